#include "game_folders/folder_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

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

bool is_fresh(const FolderIndex& index, const std::optional<UtcTime>& now_write, std::int64_t now) {
  const bool same_time = index.root_write_time ? (now_write && *now_write == *index.root_write_time) : !now_write;
  if (!same_time) return false;
  return now - index.built_at < (index.incomplete ? kIncompleteLife : kCompleteLife);
}

namespace index_walk {

// One entry of a folder, in the order the folder lists them.
enum class EntryKind : std::uint8_t { skipped, folder, file };
struct Entry {
  EntryKind kind = EntryKind::skipped;
  std::uint32_t name_at = 0;  // in Listing::names
  std::uint32_t name_size = 0;
  std::uint64_t size = 0;
  UtcTime modified;
};

struct SubFolder {
  std::size_t entry;  // its place in Listing::entries
  std::string key;    // the name key of its name, empty when the name is not valid Unicode
  fs::path path;
  bool noisy;  // install mode only
};

// What reading one folder found: every entry it counts (at most
// kFolderEntries), the statistics of their files and their sub-folders.
struct Listing {
  bool opened = false;
  bool overflow = false;   // the folder has more than kFolderEntries entries
  bool timed_out = false;  // the deadline passed: the last entry counted is not looked at
  std::string names;
  std::vector<Entry> entries;
  std::vector<SubFolder> folders;
  FolderStats stats;

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.name_at, e.name_size); }
};

// Reads one folder. The listing tells links and folders apart: neither needs
// its own lookup (a folder's size and time are not kept) once one lookup has
// shown the folder searchable; files are looked up for their size and time
// only, relative to the open folder.
Listing read_folder(const fs::path& folder, bool install_mode, const Clock& clock, std::int64_t deadline,
                    std::vector<std::uint64_t>& buffer) {
  Listing out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  out.opened = true;
  bool searchable = false;
  bool reading = true;
  while (reading) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size() * sizeof(std::uint64_t));
    if (got <= 0) break;  // the end, or an error: what was read stands
    const char* bytes = reinterpret_cast<const char*>(buffer.data());
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(bytes + at);
      at += d->d_reclen;
      if (d->d_ino == 0) continue;
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (out.entries.size() == kFolderEntries) {
        out.overflow = true;
        reading = false;
        break;
      }
      Entry& entry = out.entries.emplace_back();
      if (out.entries.size() % 256 == 0 && clock.boot_nanos() > deadline) {
        out.timed_out = true;
        reading = false;
        break;
      }
      entry.name_at = static_cast<std::uint32_t>(out.names.size());
      entry.name_size = static_cast<std::uint32_t>(name.size());
      out.names.append(name);
      if (d->d_type == DT_LNK) continue;
      bool is_folder = d->d_type == DT_DIR && searchable;
      if (!is_folder) {
        struct ::statx st {};
        if (::statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) !=
            0)
          continue;
        searchable = true;
        if (S_ISLNK(st.stx_mode)) continue;
        if (S_ISDIR(st.stx_mode)) {
          is_folder = true;
        } else {
          entry.kind = EntryKind::file;
          entry.size = st.stx_size;
          entry.modified = UtcTime{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
          out.stats.record_file(classifier_name(name), entry.size, entry.modified);
        }
      }
      if (is_folder) {
        entry.kind = EntryKind::folder;
        out.folders.push_back({out.entries.size() - 1, is_valid_utf8(name) ? name_key(name) : std::string(),
                               folder / name, install_mode && is_noisy(name)});
      }
    }
  }
  ::close(fd);
  return out;
}

struct FolderJob {
  fs::path folder;
  int depth;
  Listing listing;
  std::atomic<bool> read{false};
  std::exception_ptr failed;
};

// The folders of one build in the order they are met, read by the building
// thread and, once there are enough of them, by a few helpers. Folders are
// claimed for reading in that order, at most kReadAhead past the last one
// taken; the building thread, while the folder it wants next is still being
// read, reads the next unclaimed one itself rather than wait.
class FolderWalk {
 public:
  FolderWalk(const Clock& clock, std::int64_t deadline, bool install_mode)
      : clock_(clock), deadline_(deadline), install_mode_(install_mode) {}
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  ~FolderWalk() { finish(); }

  // Only the building thread adds folders, so it reads the queue's size and
  // its own elements without the lock.
  std::size_t size() const { return jobs_.size(); }

  void add(fs::path folder, int depth) {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(std::move(folder), depth);
  }

  // The folder at `at`, read.
  FolderJob& wait(std::size_t at) {
    FolderJob& job = jobs_[at];
    for (int idle = 0; !job.read.load(std::memory_order_acquire);) {
      std::unique_lock lock(mutex_);
      if (FolderJob* next = claim()) {
        lock.unlock();
        read(*next, buffer_);
        continue;
      }
      if (++idle < kSpins) {
        lock.unlock();
        std::this_thread::yield();
        continue;
      }
      ++sleepers_;
      done_cv_.wait(lock, [&] { return job.read.load(std::memory_order_acquire); });
      --sleepers_;
    }
    if (job.failed) std::rethrow_exception(job.failed);
    return job;
  }

  // The folder at `at` is taken: helpers may read further.
  void done(std::size_t at) {
    jobs_[at].listing = Listing{};
    std::unique_lock lock(mutex_);
    taken_ = at + 1;
    const std::size_t unclaimed = claimable();
    if (unclaimed >= kStartHelpersAt && !started_) {
      started_ = true;
      lock.unlock();
      start_helpers();
      return;
    }
    if (unclaimed > 0 && helpers_waiting_ > 0) work_cv_.notify_all();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& helper : helpers_) helper.join();
    helpers_.clear();
  }

 private:
  static constexpr std::size_t kReadAhead = 64;
  static constexpr std::size_t kStartHelpersAt = 4;
  static constexpr unsigned kMostHelpers = 3;
  static constexpr int kSpins = 64;
  static constexpr std::size_t kBufferWords = 4096;  // 32 KiB of directory entries a read

  // With the lock held.
  std::size_t claimable() const {
    const std::size_t end = std::min(jobs_.size(), taken_ + kReadAhead);
    return end > next_claim_ ? end - next_claim_ : 0;
  }
  FolderJob* claim() { return claimable() > 0 ? &jobs_[next_claim_++] : nullptr; }

  void read(FolderJob& job, std::vector<std::uint64_t>& buffer) {
    try {
      if (buffer.empty()) buffer.resize(kBufferWords);
      job.listing = read_folder(job.folder, install_mode_, clock_, deadline_, buffer);
    } catch (...) {
      job.failed = std::current_exception();
    }
    job.read.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (sleepers_ > 0) done_cv_.notify_all();
  }

  void start_helpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = std::min(kMostHelpers, cores > 1 ? cores - 1 : 0u);
    for (unsigned i = 0; i < count; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // no more threads: the building thread reads the rest itself
      }
    }
  }

  void help() {
    std::vector<std::uint64_t> buffer;
    int idle = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (FolderJob* job = claim()) {
        idle = 0;
        lock.unlock();
        read(*job, buffer);
        lock.lock();
      } else if (++idle < kSpins) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      } else {
        ++helpers_waiting_;
        work_cv_.wait(lock, [&] { return stopping_ || claimable() > 0; });
        --helpers_waiting_;
        idle = 0;
      }
    }
  }

  const Clock& clock_;
  const std::int64_t deadline_;
  const bool install_mode_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<FolderJob> jobs_;  // element references stay valid as it grows
  std::size_t taken_ = 0;       // folders before it are taken
  std::size_t next_claim_ = 0;  // folders before it are claimed for reading
  int sleepers_ = 0;            // the building thread, waiting for a folder
  int helpers_waiting_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
  std::vector<std::uint64_t> buffer_;
};

}  // namespace index_walk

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
  index_walk::FolderWalk walk(clock_, deadline, key.install_mode);
  walk.add(fs::path(key.folder), kRootDepth);

  // Folders are taken in the order they were met, which is breadth-first;
  // helpers may read ahead, but the budgets are spent here, in that order.
  for (std::size_t at = 0; at < walk.size(); ++at) {
    if (left == 0 || clock_.boot_nanos() > deadline) {
      index->incomplete = true;
      break;
    }
    index_walk::FolderJob& job = walk.wait(at);
    index_walk::Listing& listing = job.listing;
    if (!listing.opened) {
      walk.done(at);
      continue;
    }
    // The entries counted up to where the walk stops in this folder: all of
    // them, its first kFolderEntries (with none of its sub-folders) when it
    // has more, or as many as the budget has left.
    std::size_t take = listing.entries.size();
    bool drop_folders = false;
    if (listing.overflow && left >= kFolderEntries) {
      drop_folders = true;
      index->incomplete = true;
    } else if (take > left) {
      take = left;
      index->incomplete = true;
    }
    if (listing.timed_out) index->incomplete = true;
    left -= take;

    if (take < listing.entries.size()) {
      FolderStats stats;
      for (std::size_t i = 0; i < take; ++i) {
        const index_walk::Entry& e = listing.entries[i];
        if (e.kind == index_walk::EntryKind::file)
          stats.record_file(classifier_name(listing.name(e)), e.size, e.modified);
      }
      listing.stats = std::move(stats);
    }
    if (!drop_folders) {
      for (auto& sub : listing.folders) {
        if (sub.entry >= take) break;
        const int sub_depth = job.depth <= 1 ? 0 : (sub.noisy ? 1 : job.depth - 1);
        if (sub_depth == 0) {
          index->folders.emplace_back(std::move(sub.key), std::move(sub.path));
        } else {
          index->folders.emplace_back(std::move(sub.key), sub.path);
          walk.add(std::move(sub.path), sub_depth);
        }
      }
    }
    const bool timed_out = listing.timed_out;
    index->stats.insert_or_assign(std::move(job.folder), std::move(listing.stats));
    walk.done(at);
    if (timed_out) break;
  }
  walk.finish();
  index->built_at = clock_.boot_nanos();
  index->root_write_time = write_time(key.folder);
  return index;
}

}  // namespace pq::game_folders
