#pragma once
// Small operations several parts of the program share: the cloud-save
// subject of an owned game, the cached owned-games list ready for the web
// view, and the library scan's progress event.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/event_sink.hpp"
#include "records/owned_game.hpp"
#include "save_sync/records/events.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kOwnedSubjectPrefix = "pylora:";
inline constexpr std::string_view kExternalSubjectPrefix = "external:";

// The backend's id that an "external:" subject names; none for a subject of
// another kind.
inline std::optional<std::string_view> external_server_id(std::string_view subject) {
  if (!subject.starts_with(kExternalSubjectPrefix)) return std::nullopt;
  return subject.substr(kExternalSubjectPrefix.size());
}

// "pylora:" + the owned game's own id for the first entry of the cached list
// whose game id (its `game_id`, else its game's id) or whose game's id is
// exactly `game_id` in hyphenated lower-case form. None when nothing matches
// or the list cannot be read.
std::optional<std::string> owned_game_subject_in(const std::vector<records::OwnedGameShort>& list,
                                                 std::string_view game_id);
std::optional<std::string> owned_game_subject_of_cache(const cache_db::LocalCache& cache, std::string_view game_id);
// The same through the signed-in account's cache; none without one.
std::optional<std::string> owned_game_subject(const std::optional<std::string>& account_id, std::string_view game_id,
                                              const std::optional<std::filesystem::path>& app_data = std::nullopt);

// The cached owned-games list with each game's main image and icon pointed
// at their local copies where there are some; empty when it cannot be read.
std::vector<records::OwnedGameShort> cached_owned_games_for_view(const cache_db::LocalCache& cache);

// "library-scan-progress" to every window; a failed send is dropped.
void emit_library_scan_progress(EventSink& sink, std::string step, std::uint32_t found,
                                std::vector<ScanSourceCount> sources, bool done);

}  // namespace pq::save_sync
