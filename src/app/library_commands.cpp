// The owned library's commands: reads with the cache behind them, the
// favourite and the DLC switches. All run as their own tasks.
#include "app/commands.hpp"
#include "library/media.hpp"
#include "library/owned_library.hpp"
#include "media_cache/media_cache.hpp"

namespace pq::app {

namespace {

// The library's images through the media cache: local copies where they
// exist, downloads started in the background for the rest.
class CachedLibraryMedia final : public library::LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) override {
    return media::resolve_media_url(cache, reference);
  }
  void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) override {
    media::prefetch_media(cache, std::move(urls));
  }
};

using auth::AuthState;
using Auth = std::shared_ptr<AuthState>;
namespace lib = library;
namespace rec = records;

// Each body keeps the session alive for as long as it runs.
library::LibraryContext context(const Auth& auth) { return {*auth, std::nullopt}; }

rt::Task<Result<std::vector<rec::OwnedGameShort>>> owned_library(Auth auth, std::string path) {
  co_return co_await lib::fetch_owned_library(context(auth), std::move(path));
}

rt::Task<Result<std::vector<rec::OwnedGameShort>>> cached_library(Auth auth) {
  co_return lib::get_cached_user_library_list(context(auth));
}

rt::Task<Result<std::vector<rec::OwnedGameShort>>> picker(Auth auth) {
  co_return co_await lib::get_owned_games_picker(context(auth));
}

rt::Task<Result<std::vector<rec::GameName>>> names(Auth auth) {
  co_return co_await lib::get_owned_games_names(context(auth));
}

rt::Task<Result<std::optional<rec::OwnedGame>>> details(Auth auth, std::string game_id) {
  co_return co_await lib::get_owned_game_details(context(auth), std::move(game_id));
}

rt::Task<Result<std::vector<rec::ListableDlcGame>>> dlc_games(Auth auth) {
  co_return co_await lib::get_listable_dlc_games(context(auth));
}

rt::Task<Status> favorite(Auth auth, std::string owned_game_id, bool is_favorite) {
  co_return co_await lib::set_owned_game_favorite(context(auth), std::move(owned_game_id), is_favorite);
}

rt::Task<Result<rec::OwnedDLCUpdate>> dlc_enabled(Auth auth, std::string owned_dlc_id, bool enabled) {
  co_return co_await lib::set_owned_dlc_enabled(context(auth), std::move(owned_dlc_id), enabled);
}

rt::Task<Result<rec::OwnedDLCUpdate>> dlc_installed(Auth auth, std::string owned_dlc_id, bool installed) {
  co_return co_await lib::set_owned_dlc_installed(context(auth), std::move(owned_dlc_id), installed);
}

}  // namespace

void register_library_commands(CommandTable& table) {
  const SharedState<AuthState> auth{"auth"};
  table.add_async(
      "get_user_library", [](Auth a) { return owned_library(std::move(a), "/library/me"); }, auth);
  table.add_async(
      "get_user_library_list", [](Auth a) { return owned_library(std::move(a), "/library/me/list"); }, auth);
  table.add_async("get_cached_user_library_list", &cached_library, auth).answers<std::vector<rec::OwnedGameShort>>();
  table.add_async("get_owned_games_picker", &picker, auth);
  table.add_async("get_owned_game_details", &details, auth, Arg<std::string>{"game_id"});
  table.add_async("get_owned_games_names", &names, auth);
  table.add_async("get_listable_dlc_games", &dlc_games, auth);
  table.add_async("set_owned_game_favorite", &favorite, auth, Arg<std::string>{"owned_game_id"},
                  Arg<bool>{"is_favorite"});
  table.add_async("set_owned_dlc_installed", &dlc_installed, auth, Arg<std::string>{"owned_dlc_id"},
                  Arg<bool>{"installed"});
  table.add_async("set_owned_dlc_enabled", &dlc_enabled, auth, Arg<std::string>{"owned_dlc_id"}, Arg<bool>{"enabled"});
}

void use_media_cache_for_library() { library::set_library_media(std::make_shared<CachedLibraryMedia>()); }

}  // namespace pq::app
