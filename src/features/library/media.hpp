#pragma once
// What the library needs of the media cache: the address to show for a media
// reference (the local copy once downloaded) and a background download of a
// list of addresses. The application hands the library its implementation.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "records/owned_game.hpp"

namespace pq::library {

class LibraryMedia {
 public:
  virtual ~LibraryMedia() = default;
  // The text to show for a media reference; never fails.
  virtual std::string resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) = 0;
  // Each reference replaced, in place, by the text resolve_media_url gives
  // for it; an implementation may serve a long list through one lookup.
  virtual void resolve_media_urls(const cache_db::LocalCache& cache, std::span<std::string* const> references) {
    for (std::string* reference : references) *reference = resolve_media_url(cache, *reference);
  }
  // The texts resolve_media_url gives, one reference after another, for a
  // whole list read from CACHE.
  virtual std::unique_ptr<cache_db::ImageTexts> image_texts(const cache_db::LocalCache& cache);
  // Starts the download of the addresses and returns at once.
  virtual void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) = 0;
};

// The remote addresses of the records' images, as the media cache collects
// them: trimmed, http(s) only, never a local copy, without repeats.
std::vector<std::string> collect_library_media_urls(const std::vector<records::OwnedGameShort>& list);
std::vector<std::string> collect_owned_game_media_urls(const records::OwnedGame& game);
std::vector<std::string> collect_dlc_media_urls(const std::vector<records::ListableDlcGame>& games);

// Point the records' images at their local copies where there are some.
void resolve_owned_games_media(LibraryMedia& media, const cache_db::LocalCache& cache,
                               std::vector<records::OwnedGameShort>& list);
void resolve_owned_game_media(LibraryMedia& media, const cache_db::LocalCache& cache, records::OwnedGame& game);
void resolve_dlc_list_media(LibraryMedia& media, const cache_db::LocalCache& cache,
                            std::vector<records::ListableDlcGame>& games);

}  // namespace pq::library
