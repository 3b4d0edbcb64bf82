/*
 * Buffers chunk bodies in memory, a buffer per line, and writes them in batches on the blocking
 * pool: as records into the staging packs, as raw bytes into the files being built. A hand-over
 * appends under the line's mutex and posts a turn once a batch has gathered; the turn drains the
 * line until nothing waits. `draining` allows one turn a line at a time, so the taken buffers are
 * used without the lock. The atomic counts rise at hand-over and fall after the write or drop,
 * which is how downloads see the backlog.
 */
#include "downloads/install_write_lines.hpp"

#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "core/log.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

// A turn of a line posted to the pool. Whether it runs or is dropped unrun
// with the pool, the line stops draining: one dropped unrun drops what
// waited (`drop`) and leaves the line idle.
class WriteLines::Turn {
 public:
  Turn(Line& line, std::function<void(Line&)> drop) : line_(&line), drop_(std::move(drop)) {}
  // Empties the source, so that of all the moves on the way into the pool one Turn alone still
  // ends the line's draining.
  Turn(Turn&& other) noexcept : line_(std::exchange(other.line_, nullptr)), drop_(std::move(other.drop_)) {}
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (!line_) return;
    std::lock_guard lock(line_->mu);
    drop_(*line_);
    line_->waiting_chunks = 0;
    line_->draining = false;
    line_->idle.notify_all();
  }
  // The turn ran: the drain ended the line's draining itself.
  void ran() { line_ = nullptr; }

 private:
  Line* line_;
  std::function<void(Line&)> drop_;
};

rt::Task<void> WriteLines::wait_while_far_behind() {
  // A chunk may count in both kinds of line, so the larger count is taken, not the sum. From 8192
  // waiting chunks on, the wait lasts until 4096 or fewer are left; the flush first wakes lines
  // holding less than a batch, which would otherwise not shrink.
  auto behind = [this] { return std::max(waiting_staged_.load(), waiting_files_.load()); };
  if (behind() < kWaitingChunksMax) co_return;
  flush();
  while (behind() > kWaitingChunksMax / 2 && !stop_.stopped()) co_await rt::sleep_for(kCatchUpPoll);
}

void WriteLines::hand_over(const std::string& hash, std::string_view body, const ChunkInfo* chunk) {
  // A body whose name is no hash text is not staged: it only counts.
  if (is_staged_chunk_name(hash)) {
    const std::size_t k = handed_.fetch_add(1) % kStagingPacks;
    StagingLine& line = staging_lines_[k];
    bool wake = false;
    {
      std::lock_guard lock(line.mu);
      const std::size_t before = line.waiting.size();
      encode_pack_record(line.waiting, hash, body);
      // Counts the encoded record, not the body, because the drain subtracts the size of the
      // encoded buffer.
      waiting_bytes_ += line.waiting.size() - before;
      ++line.waiting_chunks;
      ++waiting_staged_;
      wake = line.start_draining(line.waiting_chunks >= kBatchChunks || line.waiting.size() >= kBatchBytes);
    }
    // Posted after the mutex is released: a turn dropped unrun locks it again in its destructor.
    if (wake) post_staging(k);
  }
  if (chunk == nullptr || chunk->destinations.empty()) return;
  const std::size_t turn = kLinesAFolder > 1 ? handed_to_files_.fetch_add(1) % kLinesAFolder : 0;
  const std::size_t k = (chunk->destinations.front().file->folder_key + turn) % kFilesLines;
  FilesLine& line = files_lines_[k];
  bool wake = false;
  {
    std::lock_guard lock(line.mu);
    // The offset is read before the append: bodies of 100 and 50 bytes get offsets 0 and 100.
    // `chunk` is kept as a pointer and must live until the line has drained.
    line.waiting_entries.push_back(FilesEntry{chunk, line.waiting.size(), body.size()});
    line.waiting.append(body);
    waiting_bytes_ += body.size();
    ++line.waiting_chunks;
    ++waiting_files_;
    wake = line.start_draining(line.waiting_chunks >= kBatchChunks || line.waiting.size() >= kBatchBytes);
  }
  if (wake) post_files(k);
}

void WriteLines::flush() {
  for (std::size_t k = 0; k < staging_lines_.size(); ++k) {
    StagingLine& line = staging_lines_[k];
    bool wake = false;
    {
      std::lock_guard lock(line.mu);
      wake = line.start_draining(!line.waiting.empty());
    }
    if (wake) post_staging(k);
  }
  for (std::size_t k = 0; k < files_lines_.size(); ++k) {
    FilesLine& line = files_lines_[k];
    bool wake = false;
    {
      std::lock_guard lock(line.mu);
      // Tests the entries, not the bytes: an empty body adds an entry but no bytes.
      wake = line.start_draining(!line.waiting_entries.empty());
    }
    if (wake) post_files(k);
  }
}

void WriteLines::post_staging(std::size_t k) {
  Turn turn(staging_lines_[k], [this](Line& line) {
    auto& staging = static_cast<StagingLine&>(line);
    waiting_bytes_ -= staging.waiting.size();
    waiting_staged_ -= staging.waiting_chunks;
    staging.waiting.clear();
  });
  boost::asio::post(rt::Runtime::current()->blocking_pool(), [this, k, turn = std::move(turn)]() mutable {
    // Comes before the drain; otherwise the Turn's destructor would afterwards drop chunks handed
    // over since and clear `draining` under a newer turn.
    turn.ran();
    drain_staging(k);
  });
}

void WriteLines::post_files(std::size_t k) {
  Turn turn(files_lines_[k], [this](Line& line) {
    auto& files = static_cast<FilesLine&>(line);
    waiting_bytes_ -= files.waiting.size();
    waiting_files_ -= files.waiting_chunks;
    files.waiting.clear();
    files.waiting_entries.clear();
  });
  boost::asio::post(rt::Runtime::current()->blocking_pool(), [this, k, turn = std::move(turn)]() mutable {
    turn.ran();
    drain_files(k);
  });
}

void WriteLines::drain_staging(std::size_t k) {
  StagingLine& line = staging_lines_[k];
  std::unique_lock lock(line.mu);
  while (!line.waiting.empty()) {
    line.taken.swap(line.waiting);  // the buffers change places, and keep their room
    const std::size_t chunks = std::exchange(line.waiting_chunks, 0);
    lock.unlock();
    write_staged(k, line.taken);
    waiting_bytes_ -= line.taken.size();
    waiting_staged_ -= chunks;
    line.taken.clear();
    lock.lock();
  }
  // Set under the same lock as the last look at `waiting`: a body handed over is either seen by
  // the loop or finds the line idle and can start a turn.
  line.draining = false;
  line.idle.notify_all();
}

void WriteLines::drain_files(std::size_t k) {
  FilesLine& line = files_lines_[k];
  std::unique_lock lock(line.mu);
  while (!line.waiting_entries.empty()) {
    line.taken.swap(line.waiting);
    // Swapped together with the bytes, since the entries' offsets point into that buffer.
    line.taken_entries.swap(line.waiting_entries);
    line.waiting_chunks = 0;
    lock.unlock();
    for (const FilesEntry& entry : line.taken_entries) {
      write_into_files(entry, std::string_view(line.taken).substr(entry.at, entry.size));
      // Counted down one by one: the downloads waiting for the lines to
      // catch up go on as soon as they have.
      --waiting_files_;
    }
    waiting_bytes_ -= line.taken.size();
    line.taken.clear();
    line.taken_entries.clear();
    lock.lock();
  }
  line.draining = false;
  line.idle.notify_all();
}

void WriteLines::write_staged(std::size_t k, const std::string& records) {
  Status wrote = err(std::string("chunk write stopped"));
  try {
    wrote = packs_.append_records(k, records);
  } catch (const std::exception& e) {
    wrote = err(fmt::format("chunk write: {}", e.what()));
  }
  // The drain goes on after a failure, so the waiting counts still come down.
  if (!wrote.ok()) stop_.fail(api::Error::local(std::move(wrote).error()));
}

void WriteLines::write_into_files(const FilesEntry& entry, std::string_view body) {
  try {
    builds_.write_arrived_chunk(*entry.chunk, body);
  } catch (const std::exception& e) {
    // Assembly writes the chunk from staging all the same; the fault is
    // only worth a word, once a run.
    if (!fault_logged_.exchange(true))
      log::warn(kLogTarget, "A chunk could not be written into its files as it arrived ({}); assembly writes it",
                e.what());
  }
}

void WriteLines::wait_idle_now() {
  auto wait = [](Line& line) {
    std::unique_lock lock(line.mu);
    // Idle means no turn under way, not an empty line: less than a batch may still wait, hence the
    // flush in `wait_idle`.
    line.idle.wait(lock, [&line] { return !line.draining; });
  };
  for (auto& line : staging_lines_) wait(line);
  for (auto& line : files_lines_) wait(line);
}

rt::Task<void> WriteLines::wait_idle() {
  flush();
  auto wait = [this]() {
    wait_idle_now();
    return Status{};
  };
  (void)co_await rt::run_blocking(std::move(wait));
}

}  // namespace pq::downloads
