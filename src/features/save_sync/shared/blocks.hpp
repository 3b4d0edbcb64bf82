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
namespace detail {
// The system's text of an errno value.
std::string errno_message(int e);
// Whether `s` is a block hash: 64 lower-case hex digits.
bool is_hash_text(std::string_view s);
}  // namespace detail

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
