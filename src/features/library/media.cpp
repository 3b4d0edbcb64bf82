/*
 * Gathers the image addresses of library records for download and rewrites the records' image
 * fields to the text that should be shown. Collecting is left to the media cache, while rewriting
 * goes through the LibraryMedia passed in. The owned list is resolved as one batch, details and
 * DLC lists field by field. Optional icons and DLC lists that are absent stay absent.
 */
#include "library/media.hpp"

#include "media_cache/media_cache.hpp"

namespace pq::library {

namespace {

// One resolve_media_url after another.
class ResolvedOneByOne final : public cache_db::ImageTexts {
 public:
  ResolvedOneByOne(LibraryMedia& media, const cache_db::LocalCache& cache) : media_(media), cache_(cache) {}
  bool shown(std::string_view reference, std::string& text) override {
    text = media_.resolve_media_url(cache_, reference);
    return true;
  }

 private:
  LibraryMedia& media_;
  const cache_db::LocalCache& cache_;
};

}  // namespace

// The result refers to both this object and cache, so both must outlive it.
std::unique_ptr<cache_db::ImageTexts> LibraryMedia::image_texts(const cache_db::LocalCache& cache) {
  return std::make_unique<ResolvedOneByOne>(*this, cache);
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

void resolve_owned_games_media(LibraryMedia& media, const cache_db::LocalCache& cache,
                               std::vector<records::OwnedGameShort>& list) {
  std::vector<std::string*> references;
  // Two slots per entry, main image and icon: 3 entries give at most 6 pointers.
  references.reserve(list.size() * 2);
  for (auto& entry : list) {
    references.push_back(&entry.game.main_image);
    // Points into the optional's own string, so the list must not grow or move its entries before
    // the batch call returns.
    if (entry.game.icon) references.push_back(&*entry.game.icon);
  }
  media.resolve_media_urls(cache, references);
}

void resolve_owned_game_media(LibraryMedia& media, const cache_db::LocalCache& cache, records::OwnedGame& game) {
  game.game.main_image = media.resolve_media_url(cache, game.game.main_image);
  if (game.game.icon) game.game.icon = media.resolve_media_url(cache, *game.game.icon);
  if (game.game.dlc)
    for (auto& dlc : *game.game.dlc) {
      dlc.main_image = media.resolve_media_url(cache, dlc.main_image);
      if (dlc.icon) dlc.icon = media.resolve_media_url(cache, *dlc.icon);
    }
}

void resolve_dlc_list_media(LibraryMedia& media, const cache_db::LocalCache& cache,
                            std::vector<records::ListableDlcGame>& games) {
  for (auto& g : games) {
    g.main_image = media.resolve_media_url(cache, g.main_image);
    // The owned DLC entries inside each game carry an image of their own, resolved besides the
    // game's.
    for (auto& e : g.owned_dlcs) e.main_image = media.resolve_media_url(cache, e.main_image);
  }
}

}  // namespace pq::library
