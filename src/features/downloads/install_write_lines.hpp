#pragma once
// Internal to the install job: the write lines. Bodies of small chunks that
// came whole are checked on the downloader's thread and written by lines of
// the blocking pool, one after another, while the downloader goes on with
// its next chunk: two append the staged chunks to their packs (each line its
// own pack), two put the raw bytes into the files being built, the chunks
// dealt out to them in turn. Every file made in a folder waits for that
// folder's lock; two lines at one folder keep it busy (one writes and closes
// its file while the other makes the next), and more spend more on the turns
// than on the files.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "downloads/install_assembly.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/install_stop.hpp"
#include "runtime/serial_jobs.hpp"
#include "runtime/task.hpp"

namespace pq::downloads {

class WriteLines {
 public:
  // Bytes of bodies waiting in the lines at most; beyond it a downloader
  // writes its chunk itself.
  static constexpr std::uint64_t kWaitingBytesMax = 16u << 20;
  // Chunks waiting in the lines. When the lines are this far behind, the
  // downloads wait until they have caught up by half, so the backlog holds
  // little memory; a download waiting looks again on its own thread, and the
  // lines spend nothing on waking it.
  static constexpr std::size_t kWaitingChunksMax = 8192;
  static constexpr std::chrono::milliseconds kCatchUpPoll{1};
  // Lines of each kind: the staged chunks, the files being built.
  static constexpr std::size_t kLinesEach = kStagingPacks;

  // What the lines write to and report to outlives them.
  WriteLines(FileBuilds& builds, const ChunkTable& chunks, StagedPacks& packs, TransferStop& stop)
      : builds_(builds), chunks_(chunks), packs_(packs), stop_(stop) {}

  // Whether a body of `bytes` fits among those waiting.
  bool has_room_for(std::size_t bytes) const { return waiting_bytes_.load() + bytes <= kWaitingBytesMax; }
  // Waits while the lines are far behind, until they have caught up by half
  // or the transfer stops.
  rt::Task<void> wait_while_far_behind();
  // Hands a checked body to the lines: a staging line appends it to its
  // pack, a files line puts its raw bytes into their files. A failed staging
  // write fails the transfer; a chunk that does not reach its files here is
  // put there from staging after the transfer.
  void hand_over(const std::string& hash, std::string_view body);
  // Waits (on the blocking pool) until the lines are idle.
  rt::Task<void> wait_idle();

 private:
  // A body waiting in the lines, counted while it waits.
  struct WaitingBody {
    WaitingBody(std::string_view b, WriteLines& l) : bytes(b), lines(l) {
      lines.waiting_bytes_ += bytes.size();
      ++lines.waiting_chunks_;
    }
    ~WaitingBody() {
      lines.waiting_bytes_ -= bytes.size();
      --lines.waiting_chunks_;
    }
    WaitingBody(const WaitingBody&) = delete;
    WaitingBody& operator=(const WaitingBody&) = delete;
    const std::string bytes;
    WriteLines& lines;
  };

  void write_staged(std::size_t line, const std::string& hash, const std::string& body);
  void write_into_files(const std::string& hash, const std::string& body);

  FileBuilds& builds_;
  const ChunkTable& chunks_;
  StagedPacks& packs_;
  TransferStop& stop_;
  // Declared before the lines, whose jobs count them down as they end.
  std::atomic<std::uint64_t> waiting_bytes_{0};
  std::atomic<std::size_t> waiting_chunks_{0};
  // A fault of the line that writes into the files is logged once a run.
  std::atomic<bool> fault_logged_{false};
  // Counts the bodies handed over: the next goes to the lines it names.
  std::atomic<std::size_t> handed_{0};
  std::array<rt::SerialJobs, kLinesEach> staging_lines_;
  std::array<rt::SerialJobs, kLinesEach> files_lines_;
};

}  // namespace pq::downloads
