/*
 * Pairs plain structs and enums with json_describe overloads that tie each member or enumerator to
 * its name in JSON, then declares codecs and binding shapes for them at global scope.
 * LocalStorageSnapshot gathers the disk, game and worker records into one answer, while the
 * uninstall outcome and the removal payload stand alone. UninstallPlan has no description and
 * stays native. A new field has to be added both to its struct and to the description below it, as
 * nothing derives one from the other.
 */
#pragma once
// The records the local-storage view sends to the web interface: the
// worker's status, the disks, the installed games, the snapshot answered by
// get_local_storage, the outcome of an uninstall and the payload of
// "local-storage-removed". They travel one way, native to web.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "local_storage/walk.hpp"
#include "records/mirror_entry.hpp"

namespace pq::local_storage {

// The enumerators can be renamed freely, but their texts below are what the web interface
// receives, so changing a text changes the interface between the two sides.
enum class WorkerPhase { Idle, Measuring, Paused };

// This overload has to stay in the enum's namespace: an unqualified call with
// json::Of<WorkerPhase> finds it there through the template argument.
constexpr auto json_describe(json::Of<WorkerPhase>) {
  using P = WorkerPhase;
  return json::unit_enum<P>("WorkerPhase", {{P::Idle, "idle"}, {P::Measuring, "measuring"}, {P::Paused, "paused"}});
}

// The enum is not declared in this header, only its texts are. A reason added to the enum needs
// its text added here.
constexpr auto json_describe(json::Of<PauseReason>) {
  using P = PauseReason;
  return json::unit_enum<P>("PauseReason", {{P::GameRunning, "game_running"},
                                            {P::CpuBusy, "cpu_busy"},
                                            {P::Fullscreen, "fullscreen"},
                                            {P::Downloading, "downloading"}});
}

struct WorkerStatus {
  WorkerPhase phase = WorkerPhase::Idle;
  std::optional<PauseReason> reason;
  std::optional<std::string> running_title;
  std::uint32_t remaining = 0;
  // get_local_storage also hands this to the view builder, besides sending it as part of the
  // status.
  std::optional<std::string> current_key;
  // RFC 3339 UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
  std::optional<std::string> checked_at;
  bool operator==(const WorkerStatus&) const = default;
};

constexpr auto json_describe(json::Of<WorkerStatus>) {
  using R = WorkerStatus;
  // The optional members are declared as required like the others, so a new optional member should
  // follow suit to keep the record uniform.
  return json::record<R>("WorkerStatus", json::required("phase", &R::phase), json::required("reason", &R::reason),
                         json::required("running_title", &R::running_title), json::required("remaining", &R::remaining),
                         json::required("current_key", &R::current_key), json::required("checked_at", &R::checked_at));
}

enum class UninstallKind { Pylora, Launcher, Registry, Folder, Delete };

constexpr auto json_describe(json::Of<UninstallKind>) {
  using K = UninstallKind;
  return json::unit_enum<K>("UninstallKind", {{K::Pylora, "pylora"},
                                              {K::Launcher, "launcher"},
                                              {K::Registry, "registry"},
                                              {K::Folder, "folder"},
                                              {K::Delete, "delete"}});
}

// How one install can be removed: the way and what it acts on (the install
// folder for pylora and delete, the link for launcher, the command for
// registry, the uninstaller program for folder).
struct UninstallPlan {
  // A plan made without arguments is Delete with an empty target, so both fields must be filled in
  // before it is used.
  UninstallKind kind = UninstallKind::Delete;
  // Has meaning only together with `kind`: the text is a folder path for one kind and a command
  // for another, and nothing in it tells them apart.
  std::string target;
  bool operator==(const UninstallPlan&) const = default;
};

struct DiskUsage {
  std::string mount;
  std::string name;
  bool is_system = false;
  // Sizes are whole bytes. A script that reads them as ordinary JavaScript numbers has them exact
  // up to 2^53, which is 8 PiB.
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t games_bytes = 0;
  // Sent as a finished verdict, so the web interface needs no limit of its own.
  bool almost_full = false;
  bool operator==(const DiskUsage&) const = default;
};

constexpr auto json_describe(json::Of<DiskUsage>) {
  using R = DiskUsage;
  return json::record<R>("DiskUsage", json::required("mount", &R::mount), json::required("name", &R::name),
                         json::required("is_system", &R::is_system), json::required("total_bytes", &R::total_bytes),
                         json::required("free_bytes", &R::free_bytes), json::required("games_bytes", &R::games_bytes),
                         json::required("almost_full", &R::almost_full));
}

struct LocalGame {
  std::string key;
  records::LibrarySource source = records::LibrarySource::Pylora;
  std::string title;
  std::optional<std::string> cover_url;
  // Text to show. Opening the folder goes by key, since open_local_install_folder takes no path.
  std::string install_path;
  // Unset means that no size is known, which is not the same as 0, the size of an empty folder.
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> size_source;
  std::optional<std::string> measured_at;
  bool measuring = false;
  // This and uninstall_target match the two fields of UninstallPlan but are optional, so an
  // install without a plan can still be sent.
  std::optional<UninstallKind> uninstall;
  std::optional<std::string> uninstall_target;
  bool saves_inside = false;
  std::optional<std::string> game_id;
  std::optional<std::string> owned_game_id;
  std::optional<std::string> disk_mount;
  std::optional<std::string> last_played;
  bool operator==(const LocalGame&) const = default;
};

constexpr auto json_describe(json::Of<LocalGame>) {
  using R = LocalGame;
  return json::record<R>("LocalGame", json::required("key", &R::key), json::required("source", &R::source),
                         json::required("title", &R::title), json::required("cover_url", &R::cover_url),
                         json::required("install_path", &R::install_path), json::required("size_bytes", &R::size_bytes),
                         json::required("size_source", &R::size_source), json::required("measured_at", &R::measured_at),
                         json::required("measuring", &R::measuring), json::required("uninstall", &R::uninstall),
                         json::required("uninstall_target", &R::uninstall_target),
                         json::required("saves_inside", &R::saves_inside), json::required("game_id", &R::game_id),
                         json::required("owned_game_id", &R::owned_game_id),
                         json::required("disk_mount", &R::disk_mount), json::required("last_played", &R::last_played));
}

// get_local_storage fills this by position, as disks, games, worker, os, so the order of the
// members must not change without changing that call.
struct LocalStorageSnapshot {
  std::vector<DiskUsage> disks;
  std::vector<LocalGame> games;
  WorkerStatus worker;
  std::string os = "windows";
  bool operator==(const LocalStorageSnapshot&) const = default;
};

constexpr auto json_describe(json::Of<LocalStorageSnapshot>) {
  using R = LocalStorageSnapshot;
  return json::record<R>("LocalStorageSnapshot", json::required("disks", &R::disks), json::required("games", &R::games),
                         json::required("worker", &R::worker), json::required("os", &R::os));
}

struct UninstallOutcome {
  UninstallKind kind = UninstallKind::Delete;
  // Starts as false, so an outcome does not claim a removal until code sets it.
  bool removed = false;
  bool operator==(const UninstallOutcome&) const = default;
};

constexpr auto json_describe(json::Of<UninstallOutcome>) {
  using R = UninstallOutcome;
  return json::record<R>("UninstallOutcome", json::required("kind", &R::kind), json::required("removed", &R::removed));
}

// The payload of "local-storage-removed": the size key of the folder that is
// gone and the library it was listed in.
struct LocalStorageRemoved {
  // For an external game this is the mirror key, such as "abc", and not the library key
  // "external:77"; for an owned game the two are the same text.
  std::string key;
  records::LibrarySource source = records::LibrarySource::Pylora;
  bool operator==(const LocalStorageRemoved&) const = default;
};

constexpr auto json_describe(json::Of<LocalStorageRemoved>) {
  using R = LocalStorageRemoved;
  return json::record<R>("LocalStorageRemoved", json::required("key", &R::key), json::required("source", &R::source));
}

}  // namespace pq::local_storage

// The names are written out in full because these lines stand outside the namespace. UninstallPlan
// is absent from them, as it has no json_describe.
PQ_JSON_DECLARE_CODEC(pq::local_storage::WorkerPhase);
PQ_JSON_DECLARE_CODEC(pq::local_storage::PauseReason);
PQ_JSON_DECLARE_CODEC(pq::local_storage::WorkerStatus);
PQ_JSON_DECLARE_CODEC(pq::local_storage::UninstallKind);
PQ_JSON_DECLARE_CODEC(pq::local_storage::DiskUsage);
PQ_JSON_DECLARE_CODEC(pq::local_storage::LocalGame);
PQ_JSON_DECLARE_CODEC(pq::local_storage::LocalStorageSnapshot);
PQ_JSON_DECLARE_CODEC(pq::local_storage::UninstallOutcome);
PQ_JSON_DECLARE_CODEC(pq::local_storage::LocalStorageRemoved);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::WorkerPhase);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::PauseReason);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::WorkerStatus);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::UninstallKind);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::DiskUsage);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::LocalGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::LocalStorageSnapshot);
PQ_BINDINGS_DECLARE_SHAPE(pq::local_storage::UninstallOutcome);
