#pragma once
// A cached, bounded breadth-first index of a folder tree: every sub-folder
// with the name key of its name, and the file statistics of every folder
// read. The save-folder candidate search asks for the index of each base
// folder and install folder instead of walking them again for every title.
//
// Indexes are shared read-only; a caller may keep one after the cache has
// replaced or evicted it. Building is bounded (6 levels, 2000 entries per
// folder, 20000 entries and 0.4 s per build, 60000 and 1.2 s for the first
// build of a base folder, 10 s of building per minute apart from first
// builds) and one thread at a time builds a given key; a build of a wide
// tree reads folders ahead of its walk on up to three helper threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::game_folders {

struct FolderIndexKey {
  std::filesystem::path folder;  // as passed, compared component by component
  bool install_mode = false;     // a game's install folder rather than a base folder
  auto operator<=>(const FolderIndexKey&) const = default;
};

struct FolderIndex {
  // Every sub-folder met, breadth-first, each with the name key of its name
  // (empty for a name that is not valid Unicode). The root is not listed.
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  // The statistics of the files directly inside each folder read, the root
  // included; a folder's descendants follow it.
  std::map<std::filesystem::path, FolderStats> stats;
  std::int64_t built_at = 0;  // monotonic nanoseconds when the walk ended
  std::optional<UtcTime> root_write_time;
  bool incomplete = false;  // the walk was cut short somewhere
};

// The application keeps one as managed state; tests build their own.
class FolderIndexCache {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::game_folders::FolderIndexCache";

  explicit FolderIndexCache(const Clock& clock);
  FolderIndexCache(const FolderIndexCache&) = delete;
  FolderIndexCache& operator=(const FolderIndexCache&) = delete;

  // A fresh cached index, a newly built one, or the last one still usable
  // when building is refused; none when there is nothing to give.
  std::shared_ptr<const FolderIndex> get(const std::filesystem::path& folder, bool install_mode);
  std::shared_ptr<const FolderIndex> cached(const FolderIndexKey& key) const;
  std::size_t size() const;

 private:
  struct Budget {
    std::size_t entries;
    std::int64_t nanos;
  };
  std::shared_ptr<std::mutex> build_lock(const FolderIndexKey& key);
  std::shared_ptr<const FolderIndex> build(const FolderIndexKey& key, Budget budget) const;
  void store(const FolderIndexKey& key, std::shared_ptr<const FolderIndex> index);

  const Clock& clock_;
  mutable std::mutex cache_mutex_;
  std::map<FolderIndexKey, std::shared_ptr<const FolderIndex>> cache_;
  std::mutex locks_mutex_;
  std::map<FolderIndexKey, std::shared_ptr<std::mutex>> build_locks_;
  std::mutex first_mutex_;
  std::set<std::filesystem::path> first_built_;
  std::mutex window_mutex_;
  std::optional<std::int64_t> window_start_;
  std::int64_t window_sum_ = 0;
};

}  // namespace pq::game_folders
