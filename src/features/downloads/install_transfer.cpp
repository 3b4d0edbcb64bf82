#include "downloads/install_transfer.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/decode.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

namespace {

// Chunk addresses kept queued ahead of the downloads: the next batch is
// asked for when fewer remain, so the downloads never wait for an answer
// when small chunks go fast.
constexpr std::size_t kQueuedAhead = 4 * kChunkUrlBatch;
// How much of a chunk's body is gathered before it is hashed and written
// (the body stays in memory whole all the same): one trip to the blocking
// pool per MiB.
constexpr std::size_t kPartWriteBytes = 1024 * 1024;
// Free room a body keeps before each read: one read adds what waited unread
// (at most kStreamedBytesUnread) and the piece that made the transfer pause.
constexpr std::size_t kStreamedReadRoom = api::kStreamedBytesUnread + (1u << 20);

// One download's share of the body budget, given back when it ends.
class BudgetShare {
 public:
  explicit BudgetShare(std::atomic<std::uint64_t>& pool) : pool_(pool) {}
  ~BudgetShare() { give_back(); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  bool take(std::uint64_t n) {
    std::uint64_t now = pool_.load();
    do {
      if (now + n > kBodyBytesBudget) return false;
    } while (!pool_.compare_exchange_weak(now, now + n));
    mine_ += n;
    return true;
  }
  void give_back() { pool_ -= std::exchange(mine_, 0); }
  void give(std::uint64_t n) {
    n = std::min(n, mine_);
    pool_ -= n;
    mine_ -= n;
  }

 private:
  std::atomic<std::uint64_t>& pool_;
  std::uint64_t mine_ = 0;
};

}  // namespace

// The body of one chunk download. While the job's budget allows, it is kept
// whole in memory: pieces are hashed and written each time kPartWriteBytes
// have gathered, and once the name is taken the same bytes are decoded into
// the files being built, without reading them back. A body beyond the budget
// only passes through on its way to the staging file; assembly reads it from
// there.
class ChunkBody {
 public:
  ChunkBody(SpareBodies& spares, std::atomic<std::uint64_t>& budget, std::shared_ptr<StagedChunkFile> file)
      : spares_(spares), bytes_(spares.take()), share_(budget), file_(std::move(file)) {
    // What counts against the budget is the memory the body holds (its
    // capacity), and it grows in steps the share has taken first: left to
    // itself a string doubles, and a body kept near the budget would hold
    // twice it while its bytes move to the larger buffer.
    counted_ = bytes_.capacity();
    kept_ = share_.take(counted_);
    if (!kept_) counted_ = 0;
  }
  ~ChunkBody() { spares_.give_back(std::move(bytes_)); }
  ChunkBody(const ChunkBody&) = delete;
  ChunkBody& operator=(const ChunkBody&) = delete;

  // Reads the answer's body to its end; what has gathered past the last
  // write is left for the finishing trip.
  rt::Task<api::ApiStatus> read_all(api::HttpResponse& response, const TransferStop& stop) {
    for (;;) {
      if (stop.stopped()) co_return make_err(api::Error::cancelled("chunk download stopped"));
      if (kept_ && bytes_.capacity() - bytes_.size() < kStreamedReadRoom && !grow())
        PQ_CO_TRY_STATUS(co_await let_go());
      auto added = co_await response.read_some_into(bytes_);
      if (!added.ok()) {
        const api::TransportError& e = added.error();
        co_return make_err(api::Error::unread_body(e).with_text("chunk body: " + e.text));
      }
      if (*added == 0) break;
      // A piece larger than the room made the string grow on its own.
      if (kept_ && bytes_.capacity() > counted_ && share_.take(bytes_.capacity() - counted_))
        counted_ = bytes_.capacity();
      if (bytes_.size() - written_ < kPartWriteBytes) continue;
      PQ_CO_TRY_STATUS(co_await write_gathered());
      if (kept_) {
        written_ = bytes_.size();
      } else {
        bytes_.clear();
        written_ = 0;
      }
    }
    co_return api::ApiStatus{};
  }

  // The body is whole in memory.
  bool kept() const { return kept_; }
  const std::string& bytes() const { return bytes_; }
  // What came after the last write to the part file.
  std::string_view unwritten() const { return std::string_view(bytes_).substr(written_); }
  const std::shared_ptr<StagedChunkFile>& file() const { return file_; }

 private:
  bool grow() {
    const std::size_t want = std::max(bytes_.size() + kStreamedReadRoom, bytes_.capacity() + bytes_.capacity() / 2);
    if (!share_.take(want)) return false;  // old and new buffers both exist while the bytes move
    bytes_.reserve(want);
    share_.give(counted_);
    counted_ = bytes_.capacity();
    if (counted_ > want && !share_.take(counted_ - want)) return false;
    return true;
  }
  // Appends what gathered since the last write to the part file.
  rt::Task<Status> write_gathered() {
    auto write = [file = file_, bytes = unwritten()]() { return file->append(bytes); };
    co_return co_await rt::run_blocking(std::move(write));
  }
  // Beyond the budget: what has gathered goes to the part file, and the rest
  // only passes through on its way there.
  rt::Task<Status> let_go() {
    PQ_CO_TRY_STATUS(co_await write_gathered());
    kept_ = false;
    std::string().swap(bytes_);  // its memory goes back, not only its bytes
    share_.give_back();
    counted_ = 0;
    written_ = 0;
    co_return Status{};
  }

  SpareBodies& spares_;
  std::string bytes_;
  BudgetShare share_;
  std::shared_ptr<StagedChunkFile> file_;
  std::size_t counted_ = 0;  // bytes of the budget the buffer holds
  bool kept_ = false;
  std::size_t written_ = 0;  // bytes of the buffer already in the part file
};

std::string SpareBodies::take() {
  std::lock_guard lock(mu_);
  if (spare_.empty()) return {};
  std::string bytes = std::move(spare_.back());
  spare_.pop_back();
  return bytes;
}

void SpareBodies::give_back(std::string bytes) {
  bytes.clear();
  std::lock_guard lock(mu_);
  if (spare_.size() <= kChunksInFlight && bytes.capacity() <= kKeptBytesMax) spare_.push_back(std::move(bytes));
}

api::ClientLimits chunk_client_limits(const ChunkFetchLimits& limits) {
  api::ClientLimits out;
  out.connect_timeout = limits.connect_timeout;
  out.low_speed_bytes = 1;
  out.low_speed_time = limits.stall_time;
  out.max_body_bytes = limits.max_chunk_bytes;
  out.ca_file = limits.ca_file;
  return out;
}

rt::Task<api::ApiResult<api::HttpResponse>> request_chunk(api::HttpClient& client, const ChunkUrlEntry& entry) {
  if (auto refused = api::refuse_url(entry.url))
    co_return make_err(api::Error::local("chunk download failed: " + *refused));
  api::HttpRequest request;
  request.method = "GET";
  request.url = entry.url;
  request.stream_body = true;
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) {
    const api::TransportError& e = sent.error();
    co_return make_err(api::Error::request_failed(e, false).with_text("chunk download failed: " + e.text));
  }
  api::HttpResponse response = std::move(*sent);
  if (response.status() < 200 || response.status() > 299) {
    const auto status = static_cast<std::uint16_t>(response.status());
    co_return make_err(
        api::Error::http(status, std::string()).with_text("chunk download HTTP " + api::status_text(status)));
  }
  co_return response;
}

ChunkTransfer::ChunkTransfer(TransferSetup setup)
    : setup_(std::move(setup)),
      client_(chunk_client_limits(setup_.limits)),
      reports_(setup_.records, setup_.progress, stop_),
      lines_(setup_.builds, setup_.packs, stop_) {}

rt::Task<api::ApiResult<TransferEnd>> ChunkTransfer::run(const std::vector<const std::string*>& wanted,
                                                         const std::unordered_set<std::string>& staged) {
  bool cancelled = false;
  for (std::size_t at = 0; at < wanted.size() && !stop_.failed(); at += kChunkUrlBatch) {
    if (co_await cancelled_at_check_point()) {
      cancelled = true;
      break;
    }
    ChunkUrlsBody body;
    for (std::size_t k = at; k < std::min(wanted.size(), at + kChunkUrlBatch); ++k) body.hashes.push_back(*wanted[k]);
    auto answer = co_await api::authorized_post<ChunkUrlsResponse>(setup_.features->session, setup_.urls_path, body);
    if (!answer.ok()) {
      stop_.stop();
      co_await close();
      co_return make_err(std::move(answer).error());
    }
    queue_entries(answer->urls, staged);
    // The next batch is asked for once the queue runs low, unless the
    // downloads have stopped.
    while (queued_.load() > kQueuedAhead && running_ > 0 && !stop_.stopped()) co_await wait_for_word();
    if (stop_.stopped()) {
      cancelled = setup_.flags.cancel->load();
      break;
    }
  }
  if (cancelled) stop_.stop();
  co_await close();
  // A cancel stops the chunks under way, and they end as failures: the job
  // was cancelled all the same.
  if (cancelled || setup_.flags.cancel->load()) co_return TransferEnd::Cancelled;
  if (auto failure = stop_.failure()) co_return make_err(std::move(*failure));
  // With several chunks in flight a pause may come while the last ones
  // arrive: it still holds the job before its files are touched.
  if (!wanted.empty() && co_await cancelled_at_check_point()) co_return TransferEnd::Cancelled;
  co_return TransferEnd::Done;
}

void ChunkTransfer::queue_entries(std::vector<ChunkUrlEntry>& entries, const std::unordered_set<std::string>& staged) {
  for (auto& entry : entries) {
    auto known = setup_.chunks.find(entry.hash);
    if (known == setup_.chunks.end() ? started_unknown_.count(entry.hash) > 0 : known->second.started) continue;
    if (setup_.packs.find(entry.hash) ||
        (staged.count(entry.hash) > 0 && staged_chunk_matches(setup_.staging_fd, entry.hash))) {
      if (known != setup_.chunks.end()) known->second.checked = true;
      continue;
    }
    if (known == setup_.chunks.end()) {
      started_unknown_.insert(entry.hash);
    } else {
      known->second.started = true;
    }
    ++queued_;
    queue_.try_send(std::move(entry));
    if (running_ < kChunksInFlight) {
      ++running_;
      rt::Runtime::current()->spawn(run_downloader(), "chunk downloads");
    }
  }
}

rt::Task<bool> ChunkTransfer::wait_while_paused() {
  // What the lines hold reaches the staging folder before the job waits.
  if (setup_.flags.pause->load()) lines_.flush();
  while (setup_.flags.pause->load() && !setup_.flags.cancel->load()) co_await rt::sleep_for(kPausePoll);
  co_return setup_.flags.cancel->load();
}

rt::Task<bool> ChunkTransfer::cancelled_at_check_point() {
  if (setup_.flags.cancel->load()) stop_.stop();
  co_return co_await wait_while_paused();
}

rt::Task<void> ChunkTransfer::run_downloader() {
  for (;;) {
    std::optional<ChunkUrlEntry> entry = queue_.try_receive();
    if (!entry) {
      // Nothing queued: what the lines hold is written while the addresses come.
      lines_.flush();
      entry = co_await queue_.receive();
    }
    if (!entry) break;
    // The queue keeps a few batches ahead of the downloads.
    if (queued_.fetch_sub(1) == kQueuedAhead + 1) word_.try_send(Word::RunningLow);
    // A free place first, then the look at the flags, right before the start.
    if (co_await wait_while_paused()) stop_.stop();
    if (stop_.stopped()) break;
    // Every download ends in a length or its failure, a fault (out of
    // memory, say) as its failure.
    api::ApiResult<std::uint64_t> length = make_err(api::Error::cancelled("chunk download stopped"));
    try {
      length = co_await fetch_chunk(*entry);
    } catch (const std::exception& e) {
      length = make_err(api::Error::local(fmt::format("chunk {}: {}", entry->hash, e.what())));
    }
    if (!length.ok()) {
      // The first failure ends the job; the downloads still under way stop.
      stop_.fail(std::move(length).error());
      break;
    }
    if (!co_await count_arrived(entry->hash, *length)) break;
  }
  word_.try_send(Word::Ended);
}

rt::Task<bool> ChunkTransfer::count_arrived(const std::string& hash, std::uint64_t length) {
  auto chunk = setup_.chunks.find(hash);
  if (chunk != setup_.chunks.end() && is_staged_chunk_name(hash)) chunk->second.checked = true;
  const std::uint64_t raw_size = chunk == setup_.chunks.end() ? 0 : chunk->second.raw_size;
  if (stop_.stopped()) co_return false;
  setup_.progress.count(length, raw_size);
  co_await reports_.report();
  co_return true;
}

rt::Task<api::ApiResult<std::uint64_t>> ChunkTransfer::fetch_chunk(const ChunkUrlEntry& entry) {
  PQ_CO_TRY(auto response, co_await request_chunk(client_, entry));
  // The body goes to "<hash>.part" as it arrives, hashed on the way, and
  // takes its name once whole and matching. A name that is not a hash text
  // (a path, say) never reaches the disk: such a body is only hashed.
  auto file = std::make_shared<StagedChunkFile>();
  if (is_staged_chunk_name(entry.hash)) file->name_in(setup_.staging_fd, entry.hash + ".part");
  ChunkBody body(spares_, body_bytes_, std::move(file));
  PQ_CO_TRY_STATUS(co_await body.read_all(response, stop_));
  co_return co_await store_chunk(body, entry.hash);
}

rt::Task<api::ApiResult<std::uint64_t>> ChunkTransfer::store_chunk(ChunkBody& body, const std::string& hash) {
  const std::shared_ptr<StagedChunkFile>& file = body.file();
  auto finish = [this, &file, &body, &hash]() -> Status {
    if (!file->touched_disk()) {
      PQ_TRY_STATUS(file->write_whole(body.bytes(), hash));
    } else {
      if (!body.unwritten().empty()) PQ_TRY_STATUS(file->append(body.unwritten()));
      PQ_TRY_STATUS(file->finish(hash));
    }
    if (body.kept()) setup_.builds.write_arrived_chunk(setup_.chunks, hash, body.bytes());
    return {};
  };
  // A trip of its own to the blocking pool costs a small chunk more than
  // creating its few small files.
  if (body.kept() && !file->touched_disk() && writes_on_task_thread(setup_.chunks, hash, body.bytes().size())) {
    if (lines_.has_room_for(body.bytes().size())) {
      PQ_CO_TRY_STATUS(file->check_whole(body.bytes(), hash));
      co_await lines_.wait_while_far_behind();
      auto known = setup_.chunks.find(hash);
      lines_.hand_over(hash, body.bytes(), known == setup_.chunks.end() ? nullptr : &known->second);
      co_return file->length();
    }
    PQ_CO_TRY_STATUS(finish());
  } else {
    PQ_CO_TRY_STATUS(co_await rt::run_blocking(std::move(finish)));
  }
  co_return file->length();
}

rt::Task<void> ChunkTransfer::wait_for_word() {
  auto word = co_await word_.receive();
  if (word == Word::Ended) --running_;
}

rt::Task<void> ChunkTransfer::close() {
  queue_.close();
  while (running_ > 0) co_await wait_for_word();
  // The transfer is over once the chunks handed to the lines are written.
  co_await lines_.wait_idle();
  co_await reports_.finish();
}

}  // namespace pq::downloads
