#include "save_sync/subjects.hpp"

#include <utility>

#include "cache_db/owned_list/owned_games.hpp"
#include "events/event.hpp"
#include "media_cache/media_cache.hpp"

namespace pq::save_sync {

std::optional<std::string> owned_game_subject_in(const std::vector<records::OwnedGameShort>& list,
                                                 std::string_view game_id) {
  for (const auto& item : list) {
    const std::string game = item.game.id.to_string();
    if ((item.game_id ? item.game_id->to_string() : game) == game_id || game == game_id)
      return std::string(kOwnedSubjectPrefix) + item.id.to_string();
  }
  return std::nullopt;
}

std::optional<std::string> owned_game_subject_of_cache(const cache_db::LocalCache& cache, std::string_view game_id) {
  auto list = cache_db::load_owned_games_list(cache);
  if (!list.ok()) return std::nullopt;
  return owned_game_subject_in(*list, game_id);
}

std::optional<std::string> owned_game_subject(const std::optional<std::string>& account_id, std::string_view game_id,
                                              const std::optional<std::filesystem::path>& app_data) {
  auto cache = cache_db::open_local_cache_db(account_id, app_data);
  if (!cache.ok()) return std::nullopt;
  return owned_game_subject_of_cache(*cache, game_id);
}

std::vector<records::OwnedGameShort> cached_owned_games_for_view(const cache_db::LocalCache& cache) {
  auto list = cache_db::load_owned_games_list(cache);
  if (!list.ok()) return {};
  // One lookup for the whole list: thousands of images.
  std::vector<std::string*> images;
  images.reserve(list->size() * 2);
  for (auto& item : *list) {
    images.push_back(&item.game.main_image);
    if (item.game.icon) images.push_back(&*item.game.icon);
  }
  media::resolve_media_urls(cache, images);
  return std::move(*list);
}

void emit_library_scan_progress(EventSink& sink, std::string step, std::uint32_t found,
                                std::vector<ScanSourceCount> sources, bool done) {
  (void)events::emit(sink, kLibraryScanProgress, LibraryScanProgress{std::move(step), found, std::move(sources), done});
}

}  // namespace pq::save_sync
