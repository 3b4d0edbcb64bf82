#pragma once
// Internal to the install job: the write lines. Bodies of small chunks that
// came whole are checked on the downloader's thread and written by lines of
// the blocking pool while the downloader goes on with its next chunk. Each
// line takes all that waits for it at each turn, so a steady stream of
// chunks costs no wake-up each, and the buffers it takes are handed back
// for the next turn:
// - a staging line a pack appends the chunks' records, dealt out to the
//   packs in turn, with one write for all the records it takes;
// - a files line puts the raw bytes into the files being built. The files
//   of one folder go to kLinesAFolder of them, in turn. A file made in a
//   folder waits for that folder's lock: two lines at one folder keep it
//   busy (one writes and closes its file while the other makes the next),
//   which takes over a quarter off the time the files take to make, for 40%
//   more processor time spent on the lock; one line a folder made the
//   install of 100,000 tiny files wait on that line.
// An idle line is woken once a batch has gathered for it (kBatchChunks or
// kBatchBytes), or when the lines are flushed: at a pause, when the
// downloads wait for addresses or for the lines to catch up, and at the end
// of the transfer.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/install_assembly.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/install_stop.hpp"
#include "runtime/task.hpp"

namespace pq::downloads {

class WriteLines {
 public:
  // Bytes of bodies waiting in the lines at most; beyond it a downloader
  // writes its chunk itself.
  static constexpr std::uint64_t kWaitingBytesMax = 16u << 20;
  // Chunks waiting in a line. When the lines are this far behind, the
  // downloads wait until they have caught up by half, so the backlog holds
  // little memory; a download waiting looks again on its own thread, and the
  // lines spend nothing on waking it.
  static constexpr std::size_t kWaitingChunksMax = 8192;
  static constexpr std::chrono::milliseconds kCatchUpPoll{1};
  // Lines that make files, and those that make one folder's files.
  static constexpr std::size_t kFilesLines = 2;
  static constexpr std::size_t kLinesAFolder = 2;
  static_assert(kLinesAFolder >= 1 && kLinesAFolder <= kFilesLines);
  // An idle line is woken once this much waits for it.
  static constexpr std::size_t kBatchChunks = 32;
  static constexpr std::size_t kBatchBytes = 256u << 10;

  // What the lines write to and report to outlives them.
  WriteLines(FileBuilds& builds, StagedPacks& packs, TransferStop& stop)
      : builds_(builds), packs_(packs), stop_(stop) {}
  ~WriteLines() { wait_idle_now(); }
  WriteLines(const WriteLines&) = delete;
  WriteLines& operator=(const WriteLines&) = delete;

  // Whether a body of `bytes` fits among those waiting.
  bool has_room_for(std::size_t bytes) const { return waiting_bytes_.load() + 2 * bytes <= kWaitingBytesMax; }
  // Waits while the lines are far behind, until they have caught up by half
  // or the transfer stops.
  rt::Task<void> wait_while_far_behind();
  // Hands a checked body to the lines: a staging line appends it to its
  // pack, a files line puts its raw bytes into the files `chunk` (when
  // known) names. A failed staging write fails the transfer; a chunk that
  // does not reach its files here is put there from staging after the
  // transfer.
  void hand_over(const std::string& hash, std::string_view body, const ChunkInfo* chunk);
  // Wakes the lines for what waits for them, however little.
  void flush();
  // Flushes, then waits (on the blocking pool) until the lines are idle.
  rt::Task<void> wait_idle();

 private:
  // What one line shares with the downloads handing it work. A turn posted
  // to the pool ends the line's draining whether it runs or is dropped
  // unrun with the pool (then what waited is dropped too).
  struct Line {
    std::mutex mu;
    std::condition_variable idle;
    bool draining = false;
    std::size_t waiting_chunks = 0;
    // Under `mu`: whether the caller is to post a turn, which it is when
    // `ready` and no turn is under way; the line is then set draining.
    bool start_draining(bool ready) {
      if (draining || !ready) return false;
      draining = true;
      return true;
    }
  };
  struct StagingLine : Line {
    std::string waiting;  // records, encoded as they go into the pack
    std::string taken;
  };
  // A body waiting in a files line: where it lies in the line's bytes.
  struct FilesEntry {
    const ChunkInfo* chunk;
    std::size_t at;
    std::size_t size;
  };
  struct FilesLine : Line {
    std::string waiting;
    std::vector<FilesEntry> waiting_entries;
    std::string taken;
    std::vector<FilesEntry> taken_entries;
  };
  class Turn;

  // Posts a turn of line `k` of its kind (the caller has set it draining).
  void post_staging(std::size_t k);
  void post_files(std::size_t k);
  void drain_staging(std::size_t k);
  void drain_files(std::size_t k);
  void write_staged(std::size_t k, const std::string& records);
  void write_into_files(const FilesEntry& entry, std::string_view body);
  // Blocks until every line is idle.
  void wait_idle_now();

  FileBuilds& builds_;
  StagedPacks& packs_;
  TransferStop& stop_;
  std::atomic<std::uint64_t> waiting_bytes_{0};
  std::atomic<std::size_t> waiting_staged_{0};
  std::atomic<std::size_t> waiting_files_{0};
  // A fault of the line that writes into the files is logged once a run.
  std::atomic<bool> fault_logged_{false};
  // Count the bodies staged and those put into files: the next goes to the
  // pack, or the line of its folder, that the count names.
  std::atomic<std::size_t> handed_{0};
  std::atomic<std::size_t> handed_to_files_{0};
  std::array<StagingLine, kStagingPacks> staging_lines_;
  std::array<FilesLine, kFilesLines> files_lines_;
};

}  // namespace pq::downloads
