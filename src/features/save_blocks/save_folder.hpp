#pragma once
// A save's files within the limits of one cloud save: listing the save folder
// and its state folder, the metadata fingerprint that tells an unchanged save,
// the cheaper stamp that polls of a folder compare, and the version's file
// list with every file cut into blocks. These read the
// disk and may take long: run them on the blocking pool.
//
// Folders are walked with std::filesystem: symbolic links are neither listed
// nor followed, and only regular files are listed (sockets, pipes and device
// files cannot be backed up).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "save_blocks/fastcdc.hpp"
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"

namespace pq::save_blocks {

inline constexpr std::size_t kMaxSaveFiles = 5000;    // per listed folder and per save
inline constexpr std::size_t kMaxSaveBlocks = 20000;  // per save
inline constexpr std::size_t kMaxFolderDepth = 12;    // a file directly in the folder is at level 1
inline constexpr std::string_view kNothingToBackUp = "nothing_to_back_up";
// Threads that cut the files of one backup at once.
inline constexpr std::size_t kCutThreads = 4;

struct ListedFile {
  std::string path;  // relative, "/" between segments, undecodable bytes as U+FFFD
  std::filesystem::path local_path;
  bool lossy_name = false;  // a segment was not valid UTF-8 and `path` differs from the name on disk
  std::uint64_t size = 0;   // as listed (0 when it could not be read then)
};

struct FileListing {
  std::vector<ListedFile> files;  // sorted by path, bytewise
  std::uint64_t total_bytes = 0;
};

struct VersionFiles {
  std::vector<FileEntry> files;  // in listing order
  std::uint64_t total_bytes = 0;
};

// What to list: an optional name prefix (a file is kept when a segment of its
// relative path begins with it, ASCII case ignored) and exclusion patterns.
struct ListingFilter {
  std::optional<std::string> file_prefix;
  std::vector<std::string> exclusions;
};

Result<FileListing> list_folder_files(const std::filesystem::path& folder, const ListingFilter& filter);
Result<FileListing> list_location_files(const SaveLocation& location, const ListingFilter& filter);
// As list_location_files, but no file at all is the error "nothing_to_back_up".
Result<std::vector<ListedFile>> list_backup_files(const SaveLocation& location, const ListingFilter& filter);
// What a folder's fingerprint says: its value, SHA-256 over the sorted lines
// "path NUL size NUL mtime-s NUL mtime-ns NUL ctime-s NUL ctime-ns NUL inode
// LF" of the listed files (the times at the file system's full resolution:
// a time set back, as tools that keep times do, still moves the change
// time, and a file replaced by another of the same size and time has
// another inode), and whether it can tell. It cannot when a file's
// modification or change time lies within kFileTimeWindowNanos of the moment it
// was taken, or after it: a second write in the same tick of the file
// system's clock (a millisecond, or a whole second, or two, on file systems
// that keep no finer times) leaves every one of these as it was, so such a
// file is taken for changed until a later fingerprint finds it settled.
inline constexpr std::int64_t kFileTimeWindowNanos = 2'000'000'000;
struct FolderFingerprint {
  std::string value;
  bool can_tell = true;
};
// `taken_at`: the moment, read before the folder is walked, on the clock
// the file system stamps by (the wall clock); without it, the wall clock now.
Result<FolderFingerprint> folder_fingerprint(const SaveLocation& location, const ListingFilter& filter,
                                             UtcTime taken_at);
Result<FolderFingerprint> folder_fingerprint(const SaveLocation& location, const ListingFilter& filter);

// A cheap 64-bit stamp for polling a folder: over the paths, sizes and
// modification seconds of the files below `folder` (kStampDepth levels down,
// at most kStampFiles files, links not followed, special files counted);
// none when the folder cannot be read or holds no file. It changes when a
// file is added, removed, resized or touched, not when only its bytes change.
// Equal only to stamps of the same run.
inline constexpr std::size_t kStampDepth = 6;
inline constexpr std::size_t kStampFiles = 20'000;
std::optional<std::uint64_t> folder_stamp(const std::filesystem::path& folder);
// The listed files cut into blocks, with their hashes.
Result<VersionFiles> build_version_files(const SaveLocation& location, const ListingFilter& filter);
// The same, or none when the folder holds no file: the stop of a backup that
// has nothing to back up, told by its value rather than by a refusal's text.
Result<std::optional<VersionFiles>> build_version_files_if_any(const SaveLocation& location,
                                                               const ListingFilter& filter);
// The listed files with their sizes and hashes alone, no blocks: what
// build_version_files gives less the chunks, with its refusals and texts but
// the block limit.
Result<VersionFiles> hash_version_files(const SaveLocation& location, const ListingFilter& filter);

// The hash of a file read moments ago, by the file it was read from: its
// size and modification time as they were before it was read, which were
// already older than the clock then (a later write gives a later time).
struct KnownFileHash {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::string sha256;
};
// By device and inode: a file renamed since keeps its entry.
using KnownFileHashes = std::map<std::pair<std::uint64_t, std::uint64_t>, KnownFileHash>;

// The same, a listed file that is one of `known` (the same device, inode,
// size and modification time) taken with its known hash instead of read.
Result<VersionFiles> hash_version_files(const SaveLocation& location, const ListingFilter& filter,
                                        const KnownFileHashes& known);

// The entry of a file whose hash was just found, when its size and time
// were the same before it was read (`before`, from lstat) and after, and
// older than the clock at `before`; none otherwise.
std::optional<std::pair<std::pair<std::uint64_t, std::uint64_t>, KnownFileHash>> known_file_hash(
    const std::filesystem::path& file, const struct ::stat& before, std::int64_t clock_sec_before,
    std::int64_t clock_nsec_before, std::string sha256);

namespace detail {
// Test seam: each file's status as the fingerprint reads it passes through
// this first (a file system that keeps whole seconds, say, simulated by
// cutting the nanoseconds off); none: as read.
using StatView = void (*)(struct ::stat& st);
void set_fingerprint_stat_view(StatView view);

// build_version_files with other block sizes, block limit and number of
// threads, so that tests can reach the limit with small files and compare
// the outcome at several thread counts.
Result<VersionFiles> build_version_files(const SaveLocation& location, const ListingFilter& filter,
                                         const ChunkerParams& params, std::size_t max_blocks,
                                         std::size_t threads = kCutThreads);
}  // namespace detail

}  // namespace pq::save_blocks
