#pragma once
// A version's files rebuilt from its blocks in the restore's staging folder:
// written from staged blocks, or made empty for the blocks to be written
// straight into them as they arrive (the places each block goes), and each
// file checked against its hash, while the blocks still arrive or after.
//
// Blocking file work.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/settings.hpp"

#include "save_sync/shared/blocks.hpp"

namespace pq::save_sync {

// The bytes of one block, by its hash; an error ends the writing.
using BlockReader = std::function<Result<std::string>(const std::string& sha256)>;

// Writes each file of the list below `destination` (which must exist) from
// its blocks in chunk order, checking each block's length and the file's
// hash. Blocking.
Status write_version_files(std::span<const save_blocks::FileEntry> files, const std::filesystem::path& destination,
                           const BlockReader& blocks);

// Whether each file of the list has a path of its own, so that its blocks can
// be written straight into it as they arrive.
bool files_can_be_written_in_place(std::span<const save_blocks::FileEntry> files);

// Makes each file of the list, empty, below `destination` (which must exist),
// with the checks and texts of write_version_files; `made` gets each file's
// path, in the list's order. Blocking.
Status create_version_files(std::span<const save_blocks::FileEntry> files, const std::filesystem::path& destination,
                            std::vector<std::filesystem::path>& made);

// Where each block goes in the files create_version_files made: every chunk
// of every file at the sum of the sizes of the chunks before it.
std::map<std::string, std::vector<BlockPlace>> version_block_places(std::span<const save_blocks::FileEntry> files,
                                                                    std::span<const std::filesystem::path> made);

// Threads that check the rebuilt files at once.
inline constexpr std::size_t kCheckThreads = 4;

// Checks the hash of each file of a version written in place, on threads of
// its own, while the other blocks still download: each file's digest follows
// its bytes in order, taking each run of blocks at the file's front as soon
// as all of them are stored (read back moments after they were written,
// while the disk cache still holds them), so that a file's check ends with
// its last block instead of starting there. The outcome is
// check_version_files's.
class VersionFileCheck {
 public:
  VersionFileCheck(std::span<const save_blocks::FileEntry> files, std::span<const std::filesystem::path> made,
                   save_blocks::KnownFileHashes* known = nullptr);
  ~VersionFileCheck();
  VersionFileCheck(const VersionFileCheck&) = delete;
  VersionFileCheck& operator=(const VersionFileCheck&) = delete;

  // A block stored at all its places (its bytes checked against its hash
  // and written): the files it continues are read on from where they were.
  void block_stored(const std::string& sha256);
  // The first `bytes` of a block are written at all its places: a file
  // whose front reaches that block is read on as far as they go. Its
  // verdict still waits for the download: a block that fails its own hash
  // ends it, and the check is then abandoned.
  void block_written(const std::string& sha256, std::uint64_t bytes);
  // Checks what is left (every file read to its end, whatever blocks were
  // told), waits for every file and gives the first failure in the list's
  // order. Blocking.
  Status finish();
  // Stops checking; waits for the files under way. Blocking.
  void abandon();

 private:
  struct Look;
  struct Cursor;
  void wake_locked(std::size_t i);
  void refresh_locked(std::size_t i);
  void look(std::size_t i);
  void record(std::size_t i, const Result<std::string>& digest);
  void advance(std::size_t i, std::vector<std::uint8_t>& buffer);
  void work();
  void join();

  std::span<const save_blocks::FileEntry> files_;
  std::span<const std::filesystem::path> made_;
  save_blocks::KnownFileHashes* known_;
  std::vector<std::optional<Status>> checked_;
  std::vector<Look> looks_;
  struct Holders {
    std::vector<std::pair<std::size_t, std::size_t>> at;  // each file and chunk that holds the block
    std::uint64_t written = 0;                            // its bytes written so far
  };
  std::map<std::string, Holders, std::less<>> waiting_;  // by block
  std::vector<Cursor> cursors_;                          // by file
  std::deque<std::size_t> queue_;  // files with bytes to read on, or whole, in the order they became so
  std::atomic<std::size_t> stop_at_;
  const bool lanes_;
  bool closing_ = false;
  std::mutex mu_;
  std::condition_variable more_;
  std::vector<std::thread> threads_;
};

// Checks the hash of each file once its blocks were written in place, a few
// files at once; the first file in the list's order that fails is named, as
// write_version_files names it. When all pass, `known` (when given) gets each
// file that did not change while it was checked, so that a read of the same
// files moments later need not hash them again. Blocking.
Status check_version_files(std::span<const save_blocks::FileEntry> files, std::span<const std::filesystem::path> made,
                           save_blocks::KnownFileHashes* known = nullptr);

// The staged file of one block. A hash that is not 64 hex digits is never
// used as a file name. Blocking.
Result<std::string> read_staged_block(const std::filesystem::path& blocks_folder, const std::string& sha256);

}  // namespace pq::save_sync
