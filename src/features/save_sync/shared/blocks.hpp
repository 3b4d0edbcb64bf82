#pragma once
// Moving the blocks of a saved version between the disk and the storage
// addresses the backend hands out: fetching blocks straight into the staged
// files that hold them or into a staging folder, each hashed and written
// piece by piece as it arrives and checked against its hash at its end (a
// block that fails ends the download: its staged name is never given, and
// staged files holding it are never put in place), putting a version's files back together from staged
// blocks (each file checked against its hash), uploading the blocks the backend lacks (re-read from the save files
// and checked that they did not change since they were hashed), and fetching
// one address into a file (a version's archive).
//
// The addresses come from the backend, so the clients here are strict: https
// only (plain http reaches loopback hosts alone), a connect timeout, a stall
// limit, a block body capped at the largest block and an archive capped at
// the settings' size. The requests carry none of the backend's headers.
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

namespace pq::save_sync {

inline constexpr std::size_t kBlocksInFlight = 4;
inline constexpr std::size_t kBlobUrlBatch = 200;
// The largest block the chunker makes; no block body may be larger.
inline constexpr std::uint64_t kLargestBlock = 16'777'216;

// The client of block transfers: bodies capped at the largest block.
api::ClientLimits block_client_limits(const TransferSettings& settings);

// Where a block's bytes go in a file being rebuilt: `size` bytes at `offset`
// of `file` (which exists); `shown` is the file's path in the version.
struct BlockPlace {
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string shown;
};

struct DownloadJob {
  std::string sha256;
  std::string url;
  std::filesystem::path target;  // the blocks folder joined with the hash
  std::uint64_t size = 0;        // counted into the progress once stored
  // When set, the checked block is written at each of these places instead
  // of at `target`; a place of another size fails the job.
  std::vector<BlockPlace> places = {};
  // Called, on the download's thread, once the block is stored.
  std::function<void()> stored = {};
  // Called, on the download's thread, with how many bytes from the block's
  // start are written at every place, as that grows (before the block is
  // checked against its hash: a block that fails it ends the download).
  std::function<void(std::uint64_t written)> written = {};
};

struct UploadJob {
  std::string sha256;
  std::string url;
  save_blocks::BlockSource source;
};

// Called with each finished job's size, in completion order.
using JobDone = std::function<void(std::uint64_t size)>;

// One GET of a block address: the body, or "Request failed: ..." (Offline
// when the peer could not be reached), "The download failed with HTTP {}".
rt::Task<api::ApiResult<std::string>> fetch_blob_bytes(api::HttpClient& client, std::string url);

// Fetches, checks and stores each block, at most kBlocksInFlight at a time,
// each written as it arrives from the transfer's callback (no copy of a
// whole block is gathered);
// stops at the first failure (the jobs under way are waited for, their
// results dropped) and gives that failure.
rt::Task<api::ApiStatus> download_version_files(const TransferSettings& settings, std::vector<DownloadJob> jobs,
                                                JobDone on_done);

// Reads, checks and sends each block, at most kBlocksInFlight at a time, over
// one client; stops at the first failure.
rt::Task<api::ApiStatus> upload_version_blobs(const TransferSettings& settings, std::vector<UploadJob> jobs,
                                              JobDone on_done);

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

// Exactly `size` bytes at `offset` of a save file. Blocking.
Result<std::string> read_block(const save_blocks::BlockSource& source);

inline constexpr std::string_view kArchiveTooLarge = "The saved version is larger than an archive may be.";

// What a fetched file must be, and how its transfer can be stopped.
struct BlobFileCheck {
  // The declared size: a longer body is refused as it arrives, a shorter one
  // at its end, both with `mismatch`.
  std::optional<std::uint64_t> size;
  // The SHA-256 of the whole body, in hex (either case); checked at the end.
  std::optional<std::string> sha256;
  std::string mismatch;
  // A body over the settings' archive size fails with this.
  std::string too_large = std::string(kArchiveTooLarge);
  // A failed status is told with its reason phrase ("404 Not Found"), or as
  // its number alone.
  bool status_phrase = true;
  // Given a way to end the transfer from any thread while it runs, and an
  // empty one once it ended.
  std::function<void(std::function<void()>)> hold_stop;
};

// GET of one address into one file, written piece by piece as it arrives and
// flushed to the disk before success. The file is made anew: whatever stands
// at the name (a link too) is removed first, and the name is opened only if
// nothing has taken it since. The body may not exceed the settings' archive
// size. After a failure the file may hold part of the body; the caller
// removes it.
rt::Task<api::ApiStatus> download_blob_to_file(const TransferSettings& settings, std::string url,
                                               std::filesystem::path target, BlobFileCheck check);
// The same with nothing declared. (Not a default argument: a temporary made
// for a coroutine's call inside a co_await is freed wrongly by this compiler.)
inline rt::Task<api::ApiStatus> download_blob_to_file(const TransferSettings& settings, std::string url,
                                                      std::filesystem::path target) {
  return download_blob_to_file(settings, std::move(url), std::move(target), BlobFileCheck{});
}

}  // namespace pq::save_sync
