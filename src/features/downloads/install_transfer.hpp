#pragma once
// Internal to the install job: the transfer of the missing chunks. The job
// asks for chunk addresses a batch at a time and queues them; up to
// kChunksInFlight downloaders take them in order, and each fetches, checks,
// writes and counts its chunks itself, so a chunk costs the job no trip of
// its own. The job hears from them when the queue runs low and when one
// ends. A chunk's failure is an api::Error of its kind (the server could not
// be reached, it answered outside 2xx, or something failed here), worded as
// the download shows it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "downloads/install_assembly.hpp"
#include "downloads/install_job.hpp"
#include "downloads/install_progress.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/install_stop.hpp"
#include "downloads/install_write_lines.hpp"
#include "runtime/sync.hpp"

namespace pq::downloads {

// Sends the GET of a chunk's address and answers the response once its head
// says 2xx. Fails with "chunk download failed: {}" when the address is
// refused (Local) or the request fails (Offline when the server could not be
// reached), or with "chunk download HTTP {}" for another status (Http).
rt::Task<api::ApiResult<api::HttpResponse>> request_chunk(api::HttpClient& client, const ChunkUrlEntry& entry);

// The HTTP client a job fetches its chunks with.
api::ClientLimits chunk_client_limits(const ChunkFetchLimits& limits);

enum class TransferEnd { Done, Cancelled };

// What a transfer works with; all of it outlives the transfer.
struct TransferSetup {
  Features features;      // the session the chunk-URL requests go with
  std::string urls_path;  // where the chunk addresses are asked for
  const ChunkFetchLimits& limits;
  const JobFlags& flags;
  ChunkTable& chunks;
  FileBuilds& builds;
  int staging_fd;
  StagedPacks& packs;
  ProgressCount& progress;
  JobRecords& records;
};

// Buffers of chunk bodies kept for the next chunk: a fresh megabyte per
// chunk costs more in page faults than the transfer itself.
class SpareBodies {
 public:
  std::string take();
  void give_back(std::string bytes);

 private:
  static constexpr std::size_t kKeptBytesMax = 4u << 20;
  std::mutex mu_;
  std::vector<std::string> spare_;
};

class ChunkBody;

class ChunkTransfer {
 public:
  explicit ChunkTransfer(TransferSetup setup);

  // Downloads the chunks `wanted` names, in its order (a chunk `staged`
  // lists is checked on disk first and not fetched when it matches).
  // Cancelled when the cancel flag stopped it; a pause holds it before each
  // batch and each chunk, and once more after the last.
  rt::Task<api::ApiResult<TransferEnd>> run(const std::vector<const std::string*>& wanted,
                                            const std::unordered_set<std::string>& staged);

 private:
  enum class Word { RunningLow, Ended };

  // Waits while the job is paused; answers whether it was cancelled.
  rt::Task<bool> wait_while_paused();
  // The look at the flags before a batch: a cancel stops the downloads under
  // way; a pause holds the job until it is lifted or the job is cancelled.
  rt::Task<bool> cancelled_at_check_point();
  // Queues the entries of one answer, starting downloaders up to the limit;
  // a hash the answer repeats is fetched once.
  void queue_entries(std::vector<ChunkUrlEntry>& entries, const std::unordered_set<std::string>& staged);
  // Takes queued chunks until the queue is closed and empty, the transfer
  // stops, or one of its downloads fails.
  rt::Task<void> run_downloader();
  // One chunk: fetched, checked, staged and put into its files; answers
  // its stored length.
  rt::Task<api::ApiResult<std::uint64_t>> fetch_chunk(const ChunkUrlEntry& entry);
  // The body that came, staged and written into its files: a small chunk's
  // writes go to the lines (or are made here when they are full), a larger
  // one's to the blocking pool.
  rt::Task<api::ApiResult<std::uint64_t>> store_chunk(ChunkBody& body, const std::string& hash);
  // Counts a chunk that arrived and records the progress; false when the
  // transfer has stopped meanwhile.
  rt::Task<bool> count_arrived(const std::string& hash, std::uint64_t length);
  // Waits for the next word from the downloaders and counts those that ended.
  rt::Task<void> wait_for_word();
  // Ends the queue and waits for every downloader to end and the lines to
  // write what they were handed.
  rt::Task<void> close();

  TransferSetup setup_;
  api::HttpClient client_;
  TransferStop stop_;
  ProgressReports reports_;
  // Declared after what its jobs touch, so it is idle before they go.
  WriteLines lines_;
  rt::Channel<ChunkUrlEntry> queue_;
  std::atomic<std::size_t> queued_{0};  // entries in the queue
  rt::Channel<Word> word_;
  std::size_t running_ = 0;  // downloaders not yet ended
  // Hashes the manifest does not name that were started.
  std::set<std::string> started_unknown_;
  // Bytes of chunk bodies held in memory, within kBodyBytesBudget.
  std::atomic<std::uint64_t> body_bytes_{0};
  SpareBodies spares_;
};

}  // namespace pq::downloads
