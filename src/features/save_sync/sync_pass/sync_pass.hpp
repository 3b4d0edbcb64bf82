#pragma once
// The sync pass over every cloud-save subject of the signed-in user: the
// backend's cloud saves, the external games of the local library and the
// owned games with the save profiles the backend publishes for them. Every
// subject gets its row made sure of, its save folder detected again, its
// portability data and cloud summary applied and the row committed; last,
// the save-folder candidates that need it are ranked. The pass never moves
// save data. Backend failures never end it; only the local cache's do.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/session_access.hpp"
#include "cache_db/db.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "records/owned_game.hpp"
#include "runtime/task.hpp"
#include "save_sync/detection/detection.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

// What the pass works with. Unset functions: nothing forgotten, no install
// folders, no folder search; the chooser and the ranking builder fall back
// to the stand-in chooser and `build_rank_request`.
struct SyncPass {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SyncPass";
  api::SessionAccess* session = nullptr;
  SaveSyncState* state = nullptr;
  EventSink* events = nullptr;
  std::function<Result<cache_db::LocalCache>()> open_cache;
  std::function<SteamRoots()> steam_roots;
  FolderSearch search;
  CandidateChooser chooser;
  RankRequestBuilder build_rank;
  // Writes a confirmed folder into the external game's mirror entry.
  MirrorSaveFolder mirror_save_folder;
  // The keys of the games this device forgot (whole subject texts), and the
  // slugs of the emulators it forgot.
  std::function<std::vector<std::string>()> forgotten_games;
  std::function<std::vector<std::string>()> forgotten_emulators;
  // Where the download manager installed an owned game (by game id).
  std::function<rt::Task<std::optional<std::filesystem::path>>(std::string game_id)> game_install_path;
};

// The save profiles and portability data of the subjects, asked for in
// batches of 200 (each subject encoded). A failed batch ends the asking; what
// came before it is kept. Never fails.
struct SaveProfiles {
  std::map<std::string, std::vector<SaveProfile>> profiles;
  std::map<std::string, SubjectPortability> portability;
};
inline constexpr std::size_t kProfileBatch = 200;
rt::Task<SaveProfiles> fetch_save_profiles(api::SessionAccess& session, std::vector<std::string> subjects);

// The games the signed-in user owns: the backend's list (stored in the
// cache), else the cached list (switching to offline mode after a network
// failure), else nothing with the reason logged. Never fails.
rt::Task<std::vector<records::OwnedGameShort>> owned_games_for_sync(
    api::SessionAccess& session, std::function<Result<cache_db::LocalCache>()> open_cache);

// The games this device was told to forget, from the files in `folder`: the
// keys of the "games" list of "forgotten-games.json". Empty when the file or
// its list is missing or unreadable. (The forgotten emulators come from the
// emulator code's own store.)
std::vector<std::string> load_forgotten_game_keys(const std::filesystem::path& folder);

// The subject of an owned game: "pylora:" and its id.
std::string owned_subject(const records::OwnedGameShort& game);

// The pass. `force_ranking` ranks every subject that needs it, past the
// pacing of unforced runs (the library scan sets it, the refresh does not).
rt::Task<Status> refresh_save_states(std::shared_ptr<const SyncPass> pass, bool force_ranking);

}  // namespace pq::save_sync
