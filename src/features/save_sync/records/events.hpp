#pragma once
// The events of cloud saves and the library scan: a title's sync state and
// the scan's progress.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "events/event.hpp"
#include "json/codec.hpp"
#include "records/mirror_entry.hpp"

namespace pq::save_sync {

// The cloud-save state of a title, as the web interface shows it and as the
// save-sync rows store it, in this order.
enum class SyncState {
  Synced,
  Syncing,
  Never,
  Missing,
  Error,
  Conflict,
  Paused,
  DeviceLimit,
  CloudOnly,
  Unknown,
  Observing,
  Candidate,
};

constexpr auto json_describe(json::Of<SyncState>) {
  using S = SyncState;
  return json::unit_enum<S>("SyncState", {{S::Synced, "synced"},
                                          {S::Syncing, "syncing"},
                                          {S::Never, "never"},
                                          {S::Missing, "missing"},
                                          {S::Error, "error"},
                                          {S::Conflict, "conflict"},
                                          {S::Paused, "paused"},
                                          {S::DeviceLimit, "device_limit"},
                                          {S::CloudOnly, "cloudonly"},
                                          {S::Unknown, "unknown"},
                                          {S::Observing, "observing"},
                                          {S::Candidate, "candidate"}});
}

// The payload of "save-sync-changed", sent whenever a title's state or
// progress changes. Every key is always written; `detection` and
// `candidate_path` may be missing for a reader.
struct SaveSyncChanged {
  std::string subject;
  SyncState state = SyncState::Never;
  std::uint32_t progress = 0;  // percent, 0..100
  std::optional<std::string> message;
  std::optional<std::string> detection;
  std::optional<std::string> candidate_path;
  bool operator==(const SaveSyncChanged&) const = default;
};

constexpr auto json_describe(json::Of<SaveSyncChanged>) {
  using R = SaveSyncChanged;
  return json::record<R>("SaveSyncChanged", json::required("subject", &R::subject), json::required("state", &R::state),
                         json::required("progress", &R::progress), json::optional("message", &R::message),
                         json::defaulted("detection", &R::detection),
                         json::defaulted("candidate_path", &R::candidate_path));
}

// The games one scanned source contributed.
struct ScanSourceCount {
  records::LibrarySource source = records::LibrarySource::Manual;
  std::uint32_t count = 0;
  bool operator==(const ScanSourceCount&) const = default;
};

constexpr auto json_describe(json::Of<ScanSourceCount>) {
  using R = ScanSourceCount;
  return json::record<R>("ScanSourceCount", json::required("source", &R::source), json::required("count", &R::count));
}

// The payload of "library-scan-progress": the scan's step, the games found
// so far, the counts of the sources done, and whether the scan ended.
struct LibraryScanProgress {
  std::string step;
  std::uint32_t found = 0;
  std::vector<ScanSourceCount> sources;
  bool done = false;
  bool operator==(const LibraryScanProgress&) const = default;
};

constexpr auto json_describe(json::Of<LibraryScanProgress>) {
  using R = LibraryScanProgress;
  return json::record<R>("LibraryScanProgress", json::required("step", &R::step), json::required("found", &R::found),
                         json::required("sources", &R::sources), json::required("done", &R::done));
}

// The payload of "external-game-running": a game of another launcher or an
// emulator's title the launcher started (`key` is its library item's key,
// "external:" and the backend's id) runs, or its process ended; once it ended
// the item's play time and last play include the session.
struct ExternalGameRunning {
  std::string key;
  bool running = false;
  bool operator==(const ExternalGameRunning&) const = default;
};

constexpr auto json_describe(json::Of<ExternalGameRunning>) {
  using R = ExternalGameRunning;
  return json::record<R>("ExternalGameRunning", json::required("key", &R::key), json::required("running", &R::running));
}

inline constexpr events::Event<SaveSyncChanged> kSaveSyncChanged{"save-sync-changed"};
inline constexpr events::Event<LibraryScanProgress> kLibraryScanProgress{"library-scan-progress"};
inline constexpr events::Event<ExternalGameRunning> kExternalGameRunning{
    "external-game-running",
    " A game of another launcher or an emulator's title the launcher started began running, or its process ended "
    "(its play time and last play then include the session)."};
inline constexpr events::EventList kSaveSyncEvents{kSaveSyncChanged, kLibraryScanProgress, kExternalGameRunning};

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::SyncState);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SaveSyncChanged);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ScanSourceCount);
PQ_JSON_DECLARE_CODEC(pq::save_sync::LibraryScanProgress);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ExternalGameRunning);
