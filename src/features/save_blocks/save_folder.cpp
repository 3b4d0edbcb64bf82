#include "save_blocks/save_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "pathmatch/path_patterns.hpp"
#include "save_blocks/fastcdc.hpp"
#include "save_blocks/file_blocks.hpp"
#include "save_blocks/sha256_lanes.hpp"
#include "save_blocks/version_files.hpp"

namespace pq::save_blocks {

namespace fs = std::filesystem;

namespace {

Err<std::string> too_many_files() {
  return err(fmt::format("This save folder holds more than {} files, which is more than a cloud save can carry.",
                         kMaxSaveFiles));
}

Err<std::string> too_many_blocks(std::size_t limit) {
  return err(fmt::format(
      "This save folder is split into more than {} blocks, which is more than a cloud save can carry.", limit));
}

Err<std::string> failed_to_read(std::string_view path, std::string_view reason) {
  return err(fmt::format("Failed to read {}: {}", path, reason));
}

bool begins_with_prefix(std::string_view relative, std::string_view lower_prefix) {
  for (std::string_view segment : split(relative, '/'))
    if (to_lower_ascii(segment).starts_with(lower_prefix)) return true;
  return false;
}

struct PendingFolder {
  std::string local;     // the folder's own path, as the walk was given it and the names below
  std::string relative;  // text form, "" for the listed folder itself
  bool lossy = false;
  std::size_t level = 0;  // the listed folder is level 0; its files are at level 1
};

// One entry the walk found: its folder's path, its name on disk and its
// status (not following a link).
struct WalkedEntry {
  const std::string& folder;
  std::string_view name;
  const struct stat& st;

  std::string local_path() const {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out = folder;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
  }
};

bool sort_by_path(const ListedFile& a, const ListedFile& b) { return a.path < b.path; }

// One folder open for reading its names, closed when done.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (!dir_) ::close(fd);
  }
  ~OpenFolder() {
    if (dir_) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// Visits the entries below `folder` that are neither folders nor links, down
// to `max_depth` levels (a file directly in the folder is at level 1), each
// with its status and its relative text path; folders that cannot be read are
// skipped, and so are entries whose status cannot be read. Each entry's
// status is read once, relative to its open folder. The walk ends early when
// `visit` answers false.
template <class Visit>
void walk_files(const fs::path& folder, std::size_t max_depth, Visit&& visit) {
  std::vector<PendingFolder> stack;
  stack.push_back(PendingFolder{folder.native(), "", false, 0});
  while (!stack.empty()) {
    PendingFolder current = std::move(stack.back());
    stack.pop_back();
    OpenFolder open(current.local);
    if (!open.get()) continue;  // cannot be opened: skipped
    const int fd = ::dirfd(open.get());
    for (;;) {
      errno = 0;
      const struct dirent* d = ::readdir(open.get());
      if (!d) break;  // the end, or a folder that cannot be read further
      const std::string_view name(d->d_name);
      if (name.empty() || name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished or unreadable

      const bool name_exact = is_valid_utf8(name);
      std::string relative;
      relative.reserve(current.relative.size() + 1 + name.size());
      relative = current.relative;
      if (!relative.empty()) relative += '/';
      if (name_exact)
        relative += name;
      else
        relative += utf8_lossy(name);
      const bool lossy = current.lossy || !name_exact;

      if (S_ISDIR(st.st_mode)) {
        if (current.level + 1 < max_depth)
          stack.push_back(PendingFolder{WalkedEntry{current.local, name, st}.local_path(), std::move(relative), lossy,
                                        current.level + 1});
        continue;
      }
      if (S_ISLNK(st.st_mode)) continue;
      if (!visit(WalkedEntry{current.local, name, st}, std::move(relative), lossy)) return;
    }
  }
}

// Visits the regular files of `folder` that `filter` keeps (see
// list_folder_files); false when there are more than kMaxSaveFiles.
template <class Keep>
bool each_listed_file(const fs::path& folder, const ListingFilter& filter, Keep&& keep) {
  const pathmatch::PathPatternSet patterns = pathmatch::compile_path_glob(filter.exclusions);
  const bool use_patterns = !filter.exclusions.empty();
  std::string prefix;
  if (filter.file_prefix) prefix = to_lower_ascii(*filter.file_prefix);

  std::size_t kept = 0;
  bool too_many = false;
  walk_files(folder, kMaxFolderDepth, [&](const WalkedEntry& entry, std::string relative, bool lossy) {
    if (!S_ISREG(entry.st.st_mode)) return true;  // special files

    if (!prefix.empty() && !begins_with_prefix(relative, prefix)) return true;
    if (use_patterns && pathmatch::glob_matches_path(patterns, relative)) return true;

    if (kept >= kMaxSaveFiles) {
      too_many = true;
      return false;
    }
    ++kept;
    keep(entry, std::move(relative), lossy);
    return true;
  });
  return !too_many;
}

void put_le64(Sha256& hash, std::uint64_t v) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes, 8));
}

}  // namespace

Result<FileListing> list_folder_files(const fs::path& folder, const ListingFilter& filter) {
  FileListing listing;
  const bool within = each_listed_file(folder, filter, [&](const WalkedEntry& entry, std::string relative, bool lossy) {
    const std::uint64_t size = entry.st.st_size > 0 ? static_cast<std::uint64_t>(entry.st.st_size) : 0;
    listing.files.push_back(ListedFile{std::move(relative), fs::path(entry.local_path()), lossy, size});
    listing.total_bytes += size;
  });
  if (!within) return too_many_files();
  std::sort(listing.files.begin(), listing.files.end(), sort_by_path);
  return listing;
}

Result<FileListing> list_location_files(const SaveLocation& location, const ListingFilter& filter) {
  auto save = list_folder_files(location.save_folder, filter);
  if (!save.ok() || !location.state_folder) return save;
  auto state = list_folder_files(*location.state_folder, filter);
  if (!state.ok()) return state;
  if (save->files.size() + state->files.size() > kMaxSaveFiles) return too_many_files();

  FileListing listing = std::move(*save);
  for (ListedFile& file : state->files) {
    file.path.insert(0, kStateFolderPrefix);
    listing.files.push_back(std::move(file));
  }
  std::sort(listing.files.begin(), listing.files.end(), sort_by_path);
  listing.total_bytes += state->total_bytes;
  return listing;
}

Result<std::vector<ListedFile>> list_backup_files(const SaveLocation& location, const ListingFilter& filter) {
  PQ_TRY(auto listing, list_location_files(location, filter));
  if (listing.files.empty()) return err(std::string(kNothingToBackUp));
  return std::move(listing.files);
}

namespace {

std::atomic<detail::StatView> g_stat_view{nullptr};

std::int64_t nanos_since_1970(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void detail::set_fingerprint_stat_view(StatView view) { g_stat_view.store(view); }

Result<FolderFingerprint> folder_fingerprint(const SaveLocation& location, const ListingFilter& filter,
                                             UtcTime taken_at) {
  // A time at or after this could be shared by a later write in the same
  // tick of the file system's clock.
  const std::int64_t settled_before =
      taken_at.secs * 1'000'000'000 + std::min<std::int64_t>(taken_at.nanos, 999'999'999) - kFileTimeWindowNanos;
  const detail::StatView view = g_stat_view.load();
  bool can_tell = true;
  // The line of each file from the status its listing read: no path is
  // made for the file and its status is not read twice.
  std::vector<std::string> lines;
  auto add = [&](std::string_view prefix) {
    return [&lines, &can_tell, prefix, view, settled_before](const WalkedEntry& entry, std::string relative, bool) {
      struct stat st = entry.st;
      if (view) view(st);
      if (nanos_since_1970(st.st_mtim) >= settled_before || nanos_since_1970(st.st_ctim) >= settled_before)
        can_tell = false;
      char numbers[160];
      const auto written = fmt::format_to_n(
          numbers, sizeof numbers, "{}{}{}{}{}{}{}{}{}{}{}\n", static_cast<std::uint64_t>(st.st_size), '\0',
          static_cast<std::int64_t>(st.st_mtim.tv_sec), '\0', static_cast<std::int64_t>(st.st_mtim.tv_nsec), '\0',
          static_cast<std::int64_t>(st.st_ctim.tv_sec), '\0', static_cast<std::int64_t>(st.st_ctim.tv_nsec), '\0',
          static_cast<std::uint64_t>(st.st_ino));
      std::string line;
      line.reserve(prefix.size() + relative.size() + 1 + written.size);
      line += prefix;
      line += relative;
      line += '\0';
      line.append(numbers, written.size);
      lines.push_back(std::move(line));
    };
  };
  if (!each_listed_file(location.save_folder, filter, add(""))) return too_many_files();
  if (location.state_folder) {
    if (!each_listed_file(*location.state_folder, filter, add(kStateFolderPrefix))) return too_many_files();
    if (lines.size() > kMaxSaveFiles) return too_many_files();
  }
  return FolderFingerprint{sha256_of_sorted_lines(std::move(lines)), can_tell};
}

Result<FolderFingerprint> folder_fingerprint(const SaveLocation& location, const ListingFilter& filter) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return folder_fingerprint(location, filter,
                            UtcTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)});
}

std::optional<std::uint64_t> folder_stamp(const fs::path& folder) {
  Sha256 hash;
  std::size_t hashed = 0;
  walk_files(folder, kStampDepth, [&](const WalkedEntry& entry, std::string, bool) {
    const struct stat& st = entry.st;
    hash.update(utf8_lossy(entry.local_path()));
    put_le64(hash, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
    put_le64(hash, st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0);
    return ++hashed < kStampFiles;
  });
  if (hashed == 0) return std::nullopt;
  auto digest = hash.finish();
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return value;
}

namespace {

// The listed files, each cut into blocks (or, without params, only hashed),
// by a few threads at once, each taking the next file, the largest first (by
// their listed sizes) so that no large file is left to one thread at the end
// while the others wait; the outcome is the one a walk in listing order
// gives: the files in that order, the first file that fails, or the block
// limit as it is passed.
Result<VersionFiles> read_listed_files(const std::vector<ListedFile>& listed,
                                       const std::optional<ChunkerParams>& params, std::size_t max_blocks,
                                       const KnownFileHashes* known = nullptr, std::size_t thread_count = kCutThreads) {
  // A name that a restore could not recreate is refused now, before anything
  // is read or uploaded: names that are not valid UTF-8 (the version would
  // carry a changed name) and names that restores refuse as unsafe.
  for (const ListedFile& file : listed) {
    if (file.lossy_name || !join_save_path("save", file.path).ok())
      return err(fmt::format(
          "This save holds a file whose name cannot be restored: {}. Rename or exclude the file to back up this "
          "save.",
          file.path));
  }

  auto read_one = [&params](const ListedFile& file, std::span<std::uint8_t> buffer) {
    return params ? cut_file(*params, file.local_path, buffer) : hash_file(file.local_path, buffer);
  };
  std::vector<std::optional<Result<CutStream>>> cuts(listed.size());
  // Files whose hash is known from moments ago are not read again.
  std::vector<std::size_t> to_read;
  to_read.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    struct ::stat st {};
    if (known && !params && ::lstat(listed[i].local_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto hit = known->find({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
      if (hit != known->end() && hit->second.size == static_cast<std::uint64_t>(st.st_size) &&
          hit->second.mtime_sec == st.st_mtim.tv_sec && hit->second.mtime_nsec == st.st_mtim.tv_nsec) {
        cuts[i] = CutStream{{}, hit->second.sha256, hit->second.size};
        continue;
      }
    }
    to_read.push_back(i);
  }
  // Equal sizes keep their listing order.
  std::stable_sort(to_read.begin(), to_read.end(),
                   [&listed](std::size_t a, std::size_t b) { return listed[a].size > listed[b].size; });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop_at{listed.size()};  // no file past a failed one is started
  std::atomic<std::size_t> blocks_seen{0};
  auto take = [&](std::size_t i, Result<CutStream> cut) {
    const bool failed = !cut.ok() || blocks_seen.fetch_add(cut->blocks.size()) + cut->blocks.size() > max_blocks;
    cuts[i] = std::move(cut);
    if (failed) {
      std::size_t at = stop_at.load();
      while (i < at && !stop_at.compare_exchange_weak(at, i)) {
      }
    }
  };
  // Only hashed, on the SHA instructions, a thread takes two files at a time
  // and hashes them side by side.
  const bool pairs = !params && sha256_lanes_available();
  auto work = [&] {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[(pairs ? 2 : 1) * kReadBufferSize]);
    const std::span<std::uint8_t> into(buffer.get(), kReadBufferSize);
    for (;;) {
      const std::size_t k = next.fetch_add(pairs ? 2 : 1);
      if (k >= to_read.size()) return;
      // Files past a failed one in listing order are not needed; those
      // before it still are, and may come later in this order.
      const std::size_t i = to_read[k];
      const std::size_t j = pairs && k + 1 < to_read.size() ? to_read[k + 1] : listed.size();
      const std::size_t stop = stop_at.load();
      if (i < stop && j < stop) {
        auto both = hash_file_pair(listed[i].local_path, listed[j].local_path, into,
                                   std::span<std::uint8_t>(buffer.get() + kReadBufferSize, kReadBufferSize));
        take(i, std::move(both.first));
        take(j, std::move(both.second));
      } else {
        if (i < stop) take(i, read_one(listed[i], into));
        if (j < stop) take(j, read_one(listed[j], into));
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max<std::size_t>(thread_count, 1), to_read.size());
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }

  VersionFiles out;
  out.files.reserve(listed.size());
  std::size_t blocks = 0;
  std::unique_ptr<std::uint8_t[]> late_buffer;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ListedFile& file = listed[i];
    // The threads count blocks in the order they finish, so they may stop
    // early before a file the walk in order still reaches: it is cut here.
    if (!cuts[i]) {
      if (!late_buffer) late_buffer.reset(new std::uint8_t[kReadBufferSize]);
      cuts[i] = read_one(file, std::span<std::uint8_t>(late_buffer.get(), kReadBufferSize));
    }
    Result<CutStream>& cut = *cuts[i];
    if (!cut.ok()) return failed_to_read(file.path, cut.error());
    blocks += cut->blocks.size();
    if (blocks > max_blocks) return too_many_blocks(max_blocks);
    FileEntry entry{file.path, cut->size, std::move(cut->sha256), {}};
    entry.chunks.reserve(cut->blocks.size());
    for (CutBlock& block : cut->blocks)
      entry.chunks.push_back(Chunk{std::move(block.sha256), block.length, block.offset});
    out.total_bytes += entry.size_bytes;
    out.files.push_back(std::move(entry));
  }
  return out;
}

// The same, the files listed first; a folder with no file is refused.
Result<VersionFiles> read_backup_files(const SaveLocation& location, const ListingFilter& filter,
                                       const std::optional<ChunkerParams>& params, std::size_t max_blocks,
                                       const KnownFileHashes* known = nullptr, std::size_t thread_count = kCutThreads) {
  PQ_TRY(auto listed, list_backup_files(location, filter));
  return read_listed_files(listed, params, max_blocks, known, thread_count);
}

}  // namespace

Result<std::optional<VersionFiles>> build_version_files_if_any(const SaveLocation& location,
                                                               const ListingFilter& filter) {
  PQ_TRY(auto listing, list_location_files(location, filter));
  if (listing.files.empty()) return std::optional<VersionFiles>();
  PQ_TRY(auto files, read_listed_files(listing.files, kSaveBlockParams, kMaxSaveBlocks));
  return std::optional<VersionFiles>(std::move(files));
}

Result<VersionFiles> build_version_files(const SaveLocation& location, const ListingFilter& filter) {
  return detail::build_version_files(location, filter, kSaveBlockParams, kMaxSaveBlocks);
}

Result<VersionFiles> hash_version_files(const SaveLocation& location, const ListingFilter& filter) {
  return read_backup_files(location, filter, std::nullopt, SIZE_MAX);
}

Result<VersionFiles> hash_version_files(const SaveLocation& location, const ListingFilter& filter,
                                        const KnownFileHashes& known) {
  return read_backup_files(location, filter, std::nullopt, SIZE_MAX, &known);
}

std::optional<std::pair<std::pair<std::uint64_t, std::uint64_t>, KnownFileHash>> known_file_hash(
    const fs::path& file, const struct ::stat& before, std::int64_t clock_sec_before, std::int64_t clock_nsec_before,
    std::string sha256) {
  struct ::stat after {};
  if (::lstat(file.c_str(), &after) != 0 || !S_ISREG(after.st_mode)) return std::nullopt;
  const bool same = after.st_dev == before.st_dev && after.st_ino == before.st_ino && after.st_size == before.st_size &&
                    after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  // A write in the clock's tick of the first look could leave the time as
  // it was: such a file is read again when asked.
  const bool older = before.st_mtim.tv_sec < clock_sec_before ||
                     (before.st_mtim.tv_sec == clock_sec_before && before.st_mtim.tv_nsec < clock_nsec_before);
  if (!same || !older) return std::nullopt;
  return std::pair{std::pair{static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino)},
                   KnownFileHash{static_cast<std::uint64_t>(before.st_size), before.st_mtim.tv_sec,
                                 before.st_mtim.tv_nsec, std::move(sha256)}};
}

namespace detail {

Result<VersionFiles> build_version_files(const SaveLocation& location, const ListingFilter& filter,
                                         const ChunkerParams& params, std::size_t max_blocks, std::size_t threads) {
  return read_backup_files(location, filter, params, max_blocks, nullptr, threads);
}

}  // namespace detail

}  // namespace pq::save_blocks
