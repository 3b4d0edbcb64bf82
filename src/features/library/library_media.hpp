#pragma once
// The library's images through the media cache: local copies where they
// exist, downloads started in the background for the rest, and the list
// kept once they settle. It keeps no state of its own (how many prefetches
// are still settling is the app's LibraryPrefetches), so each library call
// makes its own.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/media.hpp"

namespace pq::library {

// How many of the library's prefetches of each cache are running, so that of
// those running side by side the last to settle keeps the list. Managed
// state, one per app; counted per cache (one per account), so one user's
// prefetches never hold up another's keeping, and a cache's count is gone
// once its last prefetch settled: there is nothing to clear at a sign-out.
class LibraryPrefetches {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::library::LibraryPrefetches";

  // One more prefetch of the cache at DB_PATH is running.
  void started(const std::filesystem::path& db_path);
  // One of them settled (or did not start after all): whether it was the
  // last of that cache's running.
  bool settled(const std::filesystem::path& db_path);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, int> running_;
};

class CachedLibraryMedia final : public library::LibraryMedia {
 public:
  // Without PREFETCHES (a call that only reads the cache) a prefetch
  // downloads the images and keeps no list.
  explicit CachedLibraryMedia(std::shared_ptr<LibraryPrefetches> prefetches = nullptr)
      : prefetches_(std::move(prefetches)) {}
  std::string resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) override;
  void resolve_media_urls(const cache_db::LocalCache& cache, std::span<std::string* const> references) override;
  std::unique_ptr<cache_db::ImageTexts> image_texts(const cache_db::LocalCache& cache) override;
  // Downloads the images, then keeps the cached list's answer (as below).
  void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) override;

 private:
  std::shared_ptr<LibraryPrefetches> prefetches_;
};

// Keeps the cached list as the next serve from the cache answers it
// (cache_db::keep_owned_games_answer, the images shown from their copies
// in the media folder); a failure is logged.
void keep_cached_library_answer(const cache_db::LocalCache& cache);

}  // namespace pq::library
