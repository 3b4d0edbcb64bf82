#pragma once
// Internal to the install job: the two write lines. Bodies of small chunks
// that came whole are checked on the downloader's thread and written by two
// lines of the blocking pool, each making its files one after another (every
// file made in a folder waits for that folder's lock, and many threads
// taking turns at it spend more on the turns than on the files): one makes
// the staged chunks, one puts the raw bytes into the files being built,
// while the downloader goes on with its next chunk.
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

  // What the lines write to and report to outlives them.
  WriteLines(FileBuilds& builds, const ChunkTable& chunks, TransferStop& stop)
      : builds_(builds), chunks_(chunks), stop_(stop) {}

  // Whether a body of `bytes` fits among those waiting.
  bool has_room_for(std::size_t bytes) const { return waiting_bytes_.load() + bytes <= kWaitingBytesMax; }
  // Waits while the lines are far behind, until they have caught up by half
  // or the transfer stops.
  rt::Task<void> wait_while_far_behind();
  // Hands a checked body to the lines: its staged chunk is written by one,
  // its raw bytes go into their files by the other. A failed staging write
  // fails the transfer; a chunk that does not reach its files here is put
  // there from staging after the transfer.
  void hand_over(std::shared_ptr<StagedChunkFile> file, const std::string& hash, std::string_view body);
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

  void write_staged(StagedChunkFile& file, const std::string& hash, const std::string& body);
  void write_into_files(const std::string& hash, const std::string& body);

  FileBuilds& builds_;
  const ChunkTable& chunks_;
  TransferStop& stop_;
  // Declared before the lines, whose jobs count them down as they end.
  std::atomic<std::uint64_t> waiting_bytes_{0};
  std::atomic<std::size_t> waiting_chunks_{0};
  // A fault of the line that writes into the files is logged once a run.
  std::atomic<bool> fault_logged_{false};
  rt::SerialJobs staging_line_;
  rt::SerialJobs files_line_;
};

}  // namespace pq::downloads
