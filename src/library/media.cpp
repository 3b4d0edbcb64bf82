#include "library/media.hpp"

#include <mutex>

#include "media_cache/media_cache.hpp"

namespace pq::library {

namespace {

class NoMedia final : public LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache&, std::string_view reference) override {
    return std::string(reference);
  }
  void prefetch_media(const cache_db::LocalCache&, std::vector<std::string>) override {}
};

std::mutex g_media_mu;
std::shared_ptr<LibraryMedia> g_media;

std::shared_ptr<LibraryMedia> current_media() {
  std::lock_guard lock(g_media_mu);
  if (!g_media) g_media = std::make_shared<NoMedia>();
  return g_media;
}

}  // namespace

std::shared_ptr<LibraryMedia> library_media() { return current_media(); }

void set_library_media(std::shared_ptr<LibraryMedia> media) {
  std::lock_guard lock(g_media_mu);
  g_media = std::move(media);
}

std::vector<std::string> collect_library_media_urls(const std::vector<records::OwnedGameShort>& list) {
  return media::collect_owned_games_media(list);
}

std::vector<std::string> collect_owned_game_media_urls(const records::OwnedGame& game) {
  return media::collect_game_media(game.game);
}

std::vector<std::string> collect_dlc_media_urls(const std::vector<records::ListableDlcGame>& games) {
  return media::collect_listable_dlc_media(games);
}

void resolve_owned_games_media(const cache_db::LocalCache& cache, std::vector<records::OwnedGameShort>& list) {
  auto media = current_media();
  for (auto& entry : list) {
    entry.game.main_image = media->resolve_media_url(cache, entry.game.main_image);
    if (entry.game.icon) entry.game.icon = media->resolve_media_url(cache, *entry.game.icon);
  }
}

void resolve_owned_game_media(const cache_db::LocalCache& cache, records::OwnedGame& game) {
  auto media = current_media();
  game.game.main_image = media->resolve_media_url(cache, game.game.main_image);
  if (game.game.icon) game.game.icon = media->resolve_media_url(cache, *game.game.icon);
  if (game.game.dlc)
    for (auto& dlc : *game.game.dlc) {
      dlc.main_image = media->resolve_media_url(cache, dlc.main_image);
      if (dlc.icon) dlc.icon = media->resolve_media_url(cache, *dlc.icon);
    }
}

void resolve_dlc_list_media(const cache_db::LocalCache& cache, std::vector<records::ListableDlcGame>& games) {
  auto media = current_media();
  for (auto& g : games) {
    g.main_image = media->resolve_media_url(cache, g.main_image);
    for (auto& e : g.owned_dlcs) e.main_image = media->resolve_media_url(cache, e.main_image);
  }
}

}  // namespace pq::library
