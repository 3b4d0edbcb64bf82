#include "game_folders/folder_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "core/text.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kIncompleteLife = 60 * kSecond;
constexpr std::int64_t kCompleteLife = 600 * kSecond;
constexpr std::int64_t kWindow = 60 * kSecond;
constexpr std::int64_t kWindowBudget = 10 * kSecond;
constexpr std::size_t kCacheEntries = 64;
constexpr std::size_t kTableLimit = 127;
constexpr std::size_t kFolderEntries = 2000;
constexpr int kRootDepth = 6;

constexpr std::string_view kNoisyFolders[] = {"node_modules",  "content",     ".git",      "data",   "lib",
                                              "renpy",         "cache",       "engine",    "redist", "binaries",
                                              "_commonredist", "__pycache__", "resources", "shader", "shadercache",
                                              "crash",         "crashes",     "logs",      "temp",   "tmp"};

bool is_noisy(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  if (lower.starts_with("streaming")) return true;
  for (auto n : kNoisyFolders)
    if (lower == n) return true;
  return false;
}

std::optional<UtcTime> write_time(const fs::path& folder) {
  struct ::stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return file_time_utc(st.st_mtim);
}

std::string canonical_text(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
  return path.native();
}

bool is_fresh(const FolderIndex& index, const std::optional<UtcTime>& now_write, std::int64_t now) {
  const bool same_time = index.root_write_time ? (now_write && *now_write == *index.root_write_time) : !now_write;
  if (!same_time) return false;
  return now - index.built_at < (index.incomplete ? kIncompleteLife : kCompleteLife);
}

}  // namespace

FolderIndexCache::FolderIndexCache(const Clock& clock) : clock_(clock) {}

std::shared_ptr<const FolderIndex> FolderIndexCache::cached(const FolderIndexKey& key) const {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key);
  return it == cache_.end() ? nullptr : it->second;
}

std::size_t FolderIndexCache::size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

std::shared_ptr<std::mutex> FolderIndexCache::build_lock(const FolderIndexKey& key) {
  std::lock_guard lock(locks_mutex_);
  if (build_locks_.size() > kTableLimit)
    std::erase_if(build_locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto& slot = build_locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void FolderIndexCache::store(const FolderIndexKey& key, std::shared_ptr<const FolderIndex> index) {
  std::lock_guard lock(cache_mutex_);
  if (auto it = cache_.find(key); it != cache_.end()) {
    it->second = std::move(index);
    return;
  }
  if (cache_.size() >= kCacheEntries) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->second->built_at < oldest->second->built_at) oldest = it;
    cache_.erase(oldest);
  }
  cache_.emplace(key, std::move(index));
}

std::shared_ptr<const FolderIndex> FolderIndexCache::get(const fs::path& folder, bool install_mode) {
  const FolderIndexKey key{folder, install_mode};
  const std::optional<UtcTime> now_write = write_time(folder);

  std::shared_ptr<const FolderIndex> fallback;
  if (auto existing = cached(key)) {
    const std::int64_t now = clock_.boot_nanos();
    if (is_fresh(*existing, now_write, now)) return existing;
    if (now - existing->built_at < kCompleteLife) fallback = std::move(existing);
  }

  const auto key_lock = build_lock(key);
  std::lock_guard hold(*key_lock);

  if (auto existing = cached(key); existing && is_fresh(*existing, now_write, clock_.boot_nanos())) return existing;

  Budget budget{20000, 400'000'000};
  bool first_build = false;
  if (!install_mode) {
    std::lock_guard lock(first_mutex_);
    if (!first_built_.contains(folder)) {
      if (first_built_.size() > kTableLimit) first_built_.clear();
      first_built_.insert(folder);
      first_build = true;
      budget = {60000, 1'200'000'000};
    }
  }
  if (!first_build) {
    std::lock_guard lock(window_mutex_);
    const std::int64_t now = clock_.boot_nanos();
    if (!window_start_ || now - *window_start_ >= kWindow) {
      window_start_ = now;
      window_sum_ = 0;
    } else if (window_sum_ >= kWindowBudget) {
      return fallback;
    }
  }

  const std::int64_t start = clock_.boot_nanos();
  auto index = build(key, budget);
  const std::int64_t took = index->built_at - start;
  {
    std::lock_guard lock(window_mutex_);
    if (window_start_ && index->built_at - *window_start_ < kWindow) {
      window_sum_ += took;
    } else {
      window_start_ = index->built_at;
      window_sum_ = took;
    }
  }
  store(key, index);
  return index;
}

std::shared_ptr<const FolderIndex> FolderIndexCache::build(const FolderIndexKey& key, Budget budget) const {
  auto index = std::make_shared<FolderIndex>();
  const std::int64_t deadline = clock_.boot_nanos() + budget.nanos;
  std::size_t left = budget.entries;
  // Each folder to read with its depth and its resolved path. A sub-folder
  // met in the walk is a folder, not a link to one (links are skipped), so
  // its resolved path is its folder's with its name added: only the root's
  // is asked of the file system.
  struct Pending {
    fs::path folder;
    int depth;
    std::string resolved;
  };
  std::string root_resolved = canonical_text(key.folder);
  std::unordered_set<std::string> visited{root_resolved};
  std::vector<Pending> level{{key.folder, kRootDepth, std::move(root_resolved)}};
  std::vector<Pending> next;
  std::vector<std::string> sub_names;

  while (!level.empty()) {
    for (const auto& [folder, depth, resolved] : level) {
      if (left == 0 || clock_.boot_nanos() > deadline) {
        index->incomplete = true;
        next.clear();
        break;
      }
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) continue;
      const int dir_fd = ::dirfd(dir);
      FolderStats stats;
      sub_names.clear();
      std::size_t taken = 0;
      bool searchable = false;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (taken == kFolderEntries) {
          sub_names.clear();  // too many entries: none of its sub-folders is listed
          index->incomplete = true;
          break;
        }
        if (left == 0) {
          index->incomplete = true;
          break;
        }
        ++taken;
        --left;
        if (taken % 256 == 0 && clock_.boot_nanos() > deadline) {
          index->incomplete = true;
          break;
        }
        // The listing tells links and folders apart: neither needs its own
        // stat (a folder's size and time are not kept) once one stat here
        // has shown the folder searchable.
        if (entry->d_type == DT_LNK) continue;
        if (entry->d_type == DT_DIR && searchable) {
          sub_names.emplace_back(name);
          continue;
        }
        struct ::stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        searchable = true;
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
          sub_names.emplace_back(name);
        } else {
          stats.record_file(classifier_name(name), static_cast<std::uint64_t>(st.st_size), file_time_utc(st.st_mtim));
        }
      }
      ::closedir(dir);
      index->stats.insert_or_assign(folder, std::move(stats));
      for (const auto& name : sub_names) {
        fs::path sub = folder / name;
        index->folders.emplace_back(is_valid_utf8(name) ? name_key(name) : std::string(), sub);
        if (depth <= 1) continue;
        const int sub_depth = key.install_mode && is_noisy(name) ? 1 : depth - 1;
        std::string sub_resolved = resolved;
        if (sub_resolved.empty() || sub_resolved.back() != '/') sub_resolved += '/';
        sub_resolved += name;
        if (visited.insert(sub_resolved).second) next.push_back({std::move(sub), sub_depth, std::move(sub_resolved)});
      }
    }
    level.swap(next);
    next.clear();
  }
  index->built_at = clock_.boot_nanos();
  index->root_write_time = write_time(key.folder);
  return index;
}

}  // namespace pq::game_folders
