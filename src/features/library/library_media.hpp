#pragma once
// The library's images through the media cache: local copies where they
// exist, downloads started in the background for the rest, and the list
// kept once they settle. It keeps no state of its own (only how many of the
// process's prefetches are still settling), so each library call makes its
// own.
#include <string>
#include <string_view>
#include <vector>

#include "library/media.hpp"

namespace pq::library {

class CachedLibraryMedia final : public library::LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) override;
  void resolve_media_urls(const cache_db::LocalCache& cache, std::span<std::string* const> references) override;
  std::unique_ptr<cache_db::ImageTexts> image_texts(const cache_db::LocalCache& cache) override;
  // Downloads the images, then keeps the cached list's answer (as below).
  void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) override;
};

// Keeps the cached list as the next serve from the cache answers it
// (cache_db::keep_owned_games_answer, the images shown from their copies
// in the media folder); a failure is logged.
void keep_cached_library_answer(const cache_db::LocalCache& cache);

}  // namespace pq::library
