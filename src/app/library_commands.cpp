// The owned library's commands: reads with the cache behind them, the
// favourite and the DLC switches. All run as their own tasks.
#include "app/commands.hpp"
#include "library/media.hpp"
#include "library/owned_library.hpp"
#include "media_cache/media_cache.hpp"

namespace pq::app {

namespace {

// The library's images through the media cache: local copies where they
// exist, downloads started in the background for the rest. It keeps no state.
class CachedLibraryMedia final : public library::LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) override {
    return media::resolve_media_url(cache, reference);
  }
  void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) override {
    media::prefetch_media(cache, std::move(urls));
  }
};

using Features = std::shared_ptr<api::FeatureContext>;
namespace lib = library;
namespace rec = records;

// Each body keeps the context alive for as long as it runs.
library::LibraryContext context(const Features& features) {
  return library::LibraryContext::of(*features, media_cache_for_library());
}

rt::Task<Result<std::vector<rec::OwnedGameShort>>> owned_library(Features features, std::string path) {
  co_return co_await lib::fetch_owned_library(context(features), std::move(path));
}

rt::Task<Result<std::vector<rec::OwnedGameShort>>> cached_library(Features features) {
  co_return lib::get_cached_user_library_list(context(features));
}

rt::Task<Result<std::vector<rec::OwnedGameShort>>> picker(Features features) {
  co_return co_await lib::get_owned_games_picker(context(features));
}

rt::Task<Result<std::vector<rec::GameName>>> names(Features features) {
  co_return co_await lib::get_owned_games_names(context(features));
}

rt::Task<Result<std::optional<rec::OwnedGame>>> details(Features features, std::string game_id) {
  co_return co_await lib::get_owned_game_details(context(features), std::move(game_id));
}

rt::Task<Result<std::vector<rec::ListableDlcGame>>> dlc_games(Features features) {
  co_return co_await lib::get_listable_dlc_games(context(features));
}

rt::Task<Status> favorite(Features features, std::string owned_game_id, bool is_favorite) {
  co_return co_await lib::set_owned_game_favorite(context(features), std::move(owned_game_id), is_favorite);
}

rt::Task<Result<rec::OwnedDLCUpdate>> dlc_enabled(Features features, std::string owned_dlc_id, bool enabled) {
  co_return co_await lib::set_owned_dlc_enabled(context(features), std::move(owned_dlc_id), enabled);
}

rt::Task<Result<rec::OwnedDLCUpdate>> dlc_installed(Features features, std::string owned_dlc_id, bool installed) {
  co_return co_await lib::set_owned_dlc_installed(context(features), std::move(owned_dlc_id), installed);
}

}  // namespace

library::LibraryMedia& media_cache_for_library() {
  static CachedLibraryMedia media;
  return media;
}

void register_library_commands(CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async(
      "get_user_library", [](Features f) { return owned_library(std::move(f), "/library/me"); }, features);
  table.add_async(
      "get_user_library_list", [](Features f) { return owned_library(std::move(f), "/library/me/list"); }, features);
  table.add_async("get_cached_user_library_list", &cached_library, features);
  table.add_async("get_owned_games_picker", &picker, features);
  table.add_async("get_owned_game_details", &details, features, Arg<std::string>{"game_id"});
  table.add_async("get_owned_games_names", &names, features);
  table.add_async("get_listable_dlc_games", &dlc_games, features);
  table.add_async("set_owned_game_favorite", &favorite, features, Arg<std::string>{"owned_game_id"},
                  Arg<bool>{"is_favorite"});
  table.add_async("set_owned_dlc_installed", &dlc_installed, features, Arg<std::string>{"owned_dlc_id"},
                  Arg<bool>{"installed"});
  table.add_async("set_owned_dlc_enabled", &dlc_enabled, features, Arg<std::string>{"owned_dlc_id"},
                  Arg<bool>{"enabled"});
}

}  // namespace pq::app
