/*
 * Describes the data that game discovery keeps in its store and sends to the backend, with a
 * `json_describe` for the JSON form of each type. `DiscoveredGame` and `StoredVerdict` are written
 * to the store file; `RankBody` carries `CandidatePayload` items, which in turn hold
 * `RootOptionPayload` items. The strings in the descriptors are the keys on disk and in the
 * request, so renaming one breaks the match with files already written or with the backend.
 */
#pragma once
// The records of game discovery: a discovered game as the page receives it,
// a remembered root choice, and the ranking request's items.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "game_folders/folder_evidence.hpp"
#include "json/codec.hpp"

namespace pq::game_folders {
// Sits in the namespace of `StoreIdsPayload` so that argument-dependent lookup through `json::Of`
// finds it.
constexpr auto json_describe(json::Of<StoreIdsPayload>) {
  using R = StoreIdsPayload;
  return json::record<R>("StoreIdsPayload", json::optional("steam_appid", &R::steam_appid),
                         json::optional("gog_id", &R::gog_id), json::defaulted("itch", &R::itch));
}
}  // namespace pq::game_folders

namespace pq::discovery {

// One game found on this computer; `key` is `path_sha256` of `root_path`.
struct DiscoveredGame {
  std::string key;
  std::string title;
  std::string root_path;
  std::string exe_path;
  std::optional<std::string> engine;
  bool operator==(const DiscoveredGame&) const = default;
};

// A root folder the backend chose for an executable. `exe` is the
// executable's `path_sha256`: the path itself is never stored.
struct StoredVerdict {
  std::string exe;
  // `mtime` and `size` pin the executable the choice was made for: `resolve_candidate_verdicts`
  // ignores the verdict when either differs, so a changed executable is ranked again.
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  // Must still name one of the candidate's options, or the verdict is passed over.
  std::string root_option_id;
  std::optional<std::string> engine;
  // Start of the 30-day lifetime, compared in seconds.
  UtcTime checked_at;
  bool operator==(const StoredVerdict&) const = default;
};

// One possible root folder of a candidate and the evidence read from it. `root_payloads` fills it,
// cutting `name` to 200 characters and capping the numbers, for example `exe_count` at 10'000.
struct RootOptionPayload {
  std::string option_id;
  std::string name;
  std::string location;
  std::uint32_t exe_depth = 0;
  std::optional<std::string> engine;
  std::vector<std::string> markers;
  std::vector<std::string> middleware;
  std::vector<std::string> graphics_imports;
  game_folders::StoreIdsPayload store_ids;
  std::vector<std::string> dev_markers;
  bool installer_only = false;
  std::uint32_t exe_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_mb = 0;
  std::uint64_t big_asset_mb = 0;
};

// One executable to rank. `candidate_id` is built from the position in the pending list (`c0`,
// `c1`), so it means something within a single pass only.
struct CandidatePayload {
  std::string candidate_id;
  std::string title;
  std::string exe_name;
  bool game_config_store = false;
  std::optional<std::uint32_t> gcs_type;
  // `fallback_root_option` walks these from first to last, so their order matters.
  std::vector<RootOptionPayload> roots;
};

// The ranking request: "os" is always "windows".
struct RankBody {
  std::string os;
  std::vector<CandidatePayload> candidates;
};

// A `RankBody` starts with an empty `os`; `rank_discovery_candidates` fills it from here.
inline constexpr std::string_view kRankOs = "windows";

constexpr auto json_describe(json::Of<DiscoveredGame>) {
  using R = DiscoveredGame;
  return json::record<R>("DiscoveredGame", json::required("key", &R::key), json::required("title", &R::title),
                         json::required("root_path", &R::root_path), json::required("exe_path", &R::exe_path),
                         json::defaulted("engine", &R::engine));
}

constexpr auto json_describe(json::Of<StoredVerdict>) {
  using R = StoredVerdict;
  return json::record<R>("StoredVerdict", json::required("exe", &R::exe), json::required("mtime", &R::mtime),
                         json::required("size", &R::size), json::required("root_option_id", &R::root_option_id),
                         json::defaulted("engine", &R::engine), json::required("checked_at", &R::checked_at));
}

constexpr auto json_describe(json::Of<RootOptionPayload>) {
  using R = RootOptionPayload;
  return json::record<R>("RootOptionPayload", json::required("option_id", &R::option_id),
                         json::required("name", &R::name), json::required("location", &R::location),
                         json::required("exe_depth", &R::exe_depth), json::defaulted("engine", &R::engine),
                         json::defaulted("markers", &R::markers), json::defaulted("middleware", &R::middleware),
                         json::defaulted("graphics_imports", &R::graphics_imports),
                         json::required("store_ids", &R::store_ids), json::defaulted("dev_markers", &R::dev_markers),
                         json::defaulted("installer_only", &R::installer_only),
                         json::defaulted("exe_count", &R::exe_count), json::defaulted("file_count", &R::file_count),
                         json::defaulted("total_mb", &R::total_mb), json::defaulted("big_asset_mb", &R::big_asset_mb));
}

constexpr auto json_describe(json::Of<CandidatePayload>) {
  using R = CandidatePayload;
  return json::record<R>("CandidatePayload", json::required("candidate_id", &R::candidate_id),
                         json::required("title", &R::title), json::required("exe_name", &R::exe_name),
                         json::required("game_config_store", &R::game_config_store),
                         json::optional("gcs_type", &R::gcs_type), json::defaulted("roots", &R::roots));
}

constexpr auto json_describe(json::Of<RankBody>) {
  using R = RankBody;
  return json::record<R>("RankBody", json::required("os", &R::os), json::required("candidates", &R::candidates));
}

}  // namespace pq::discovery

// Each codec declared here needs its `PQ_JSON_DEFINE_CODEC`, which `store.cpp` holds. The nested
// payloads have none of their own and are reached through their owners' descriptors.
PQ_JSON_DECLARE_CODEC(pq::discovery::DiscoveredGame);
PQ_JSON_DECLARE_CODEC(pq::discovery::StoredVerdict);
PQ_JSON_DECLARE_CODEC(pq::discovery::CandidatePayload);
PQ_JSON_DECLARE_CODEC(pq::discovery::RankBody);
