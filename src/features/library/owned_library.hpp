#pragma once
// The owned library as the web interface reads and changes it: the backend's
// lists with the per-account cache behind them (stored after every fresh
// answer, served when the backend cannot be reached or the application is
// offline), the favourite and DLC switches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/decode.hpp"
#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "bindings/describe.hpp"
#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/result.hpp"
#include "json/codec.hpp"
#include "library/media.hpp"
#include "records/collections.hpp"
#include "records/game.hpp"
#include "records/owned_game.hpp"
#include "runtime/runtime.hpp"

namespace pq::library {

inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::library";

inline constexpr std::string_view kNoCachedLibrary =
    "Offline \u2014 no cached library on this device. Connect once to sync.";
inline constexpr std::string_view kDetailNotCached =
    "Offline \u2014 this game detail is not cached. Connect once to sync.";

// The signed-in session, where its account's cache lives and the media cache
// behind the library's images.
struct LibraryContext {
  api::SessionAccess& session;
  std::filesystem::path app_data;
  LibraryMedia& media;

  static LibraryContext of(const api::FeatureContext& features, LibraryMedia& media) {
    return {features.session, features.app_data, media};
  }
};

// The signed-in account's cache ("Not authenticated" without a session).
Result<cache_db::LocalCache> open_account_cache(api::SessionAccess& session, const std::filesystem::path& app_data);

// Whether a request failed without any answer from the backend (no session,
// the backend unreachable, a request that could not go out): the lists then
// fall back to the cache. Decided on the error's kind.
bool is_network_error(const api::Error& error);

// Stores a fresh owned list and starts the download of its images. Failures
// are logged, never reported: caching never turns a good answer into an error.
void cache_owned_library(const LibraryContext& ctx, const std::vector<records::OwnedGameShort>& list);
// The cached owned list, newest first, images pointing at local copies.
Result<std::vector<records::OwnedGameShort>> load_cached_library(const LibraryContext& ctx);
// The same for ACCOUNT_ID's cache under APP_DATA ("Not authenticated"
// without one), opened, checked and read through one connection.
Result<std::vector<records::OwnedGameShort>> load_cached_library(LibraryMedia& media,
                                                                 const std::optional<std::string>& account_id,
                                                                 const std::filesystem::path& app_data);
// The same from a cache the caller opened.
Result<std::vector<records::OwnedGameShort>> load_cached_library(LibraryMedia& media,
                                                                 const cache_db::LocalCache& cache);
// The cached owned list as the commands answer it: the JSON text of
// load_cached_library's list (written from the stored texts without
// decoding them into records) and its length, with the same failures.
Result<cache_db::OwnedGamesAnswer> cached_library_answer(const LibraryContext& ctx);
Result<cache_db::OwnedGamesAnswer> cached_library_answer(LibraryMedia& media,
                                                         const std::optional<std::string>& account_id,
                                                         const std::filesystem::path& app_data);

// The owned list as a command answers it: a fresh list's records, or the
// cached list's answer text. Written, it is the JSON of the list either way.
struct OwnedLibraryAnswer {
  std::vector<records::OwnedGameShort> fresh;
  std::optional<std::string> cached;
};
std::string to_json(const OwnedLibraryAnswer& answer);
std::string to_json(OwnedLibraryAnswer&& answer);

// The cached DLC list with local images; empty when none is stored.
Result<std::vector<records::ListableDlcGame>> load_cached_dlc_list(const LibraryContext& ctx);

// ---- command bodies ----

// The owned list of "/library/me" or "/library/me/list" as the command writes
// it: the backend's list, stored; the cache's when offline or when the
// backend gave no answer and the cache holds games.
rt::Task<api::ApiResult<OwnedLibraryAnswer>> fetch_owned_library_answer(LibraryContext ctx, std::string path);
// Never fails: any failure gives an empty list.
std::vector<records::OwnedGameShort> get_cached_user_library_list(const LibraryContext& ctx);
OwnedLibraryAnswer cached_user_library_list_answer(const LibraryContext& ctx);
rt::Task<api::ApiResult<std::vector<records::OwnedGameShort>>> get_owned_games_picker(LibraryContext ctx);
rt::Task<api::ApiResult<std::vector<records::GameName>>> get_owned_games_names(LibraryContext ctx);
rt::Task<api::ApiResult<std::optional<records::OwnedGame>>> get_owned_game_details(LibraryContext ctx,
                                                                                   std::string game_id);
rt::Task<api::ApiResult<std::vector<records::ListableDlcGame>>> get_listable_dlc_games(LibraryContext ctx);

// Answers nothing once the backend accepted the change; the cached list entry
// then follows (a failure there is dropped).
rt::Task<api::ApiStatus> set_owned_game_favorite(LibraryContext ctx, std::string owned_game_id, bool is_favorite);
rt::Task<api::ApiResult<records::OwnedDLCUpdate>> set_owned_dlc_enabled(LibraryContext ctx, std::string owned_dlc_id,
                                                                        bool enabled);
rt::Task<api::ApiResult<records::OwnedDLCUpdate>> set_owned_dlc_installed(LibraryContext ctx, std::string owned_dlc_id,
                                                                          bool installed);

}  // namespace pq::library

namespace pq::bindings {
// The web interface sees the list itself.
template <>
struct ShapeOf<library::OwnedLibraryAnswer> {
  static TypeShape build(TypeSet& set) { return shape_of<std::vector<records::OwnedGameShort>>(set); }
};
}  // namespace pq::bindings
