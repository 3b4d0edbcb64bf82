#include "save_sync/shared/blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "api/decode.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/try.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "save_blocks/file_blocks.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/sha256_lanes.hpp"
#include "save_blocks/version_files.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace detail {

std::string errno_message(int e) { return std::error_code(e, std::generic_category()).message(); }

bool is_hash_text(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace detail

using detail::errno_message;
using detail::is_hash_text;

namespace {

api::ClientLimits base_limits(const TransferSettings& settings) {
  api::ClientLimits limits;
  limits.connect_timeout = settings.connect_timeout;
  limits.low_speed_bytes = 1;
  limits.low_speed_time = settings.stall_time;
  limits.ca_file = settings.ca_file;
  return limits;
}

using JobResult = api::ApiResult<std::uint64_t>;

struct Flights {
  rt::Channel<JobResult> done;
  std::size_t count = 0;
  std::optional<api::Error> failure;
};

// A block's bytes as they arrive from the transfer: hashed, and written at
// the offset they reach of each of the block's places, or into the part file
// of its staged name (renamed to that name only once the bytes hash to it).
// Nothing is gathered in memory and nothing is read twice. Bytes past the
// smallest place are hashed, never written over the block that follows.
class BlockIntake {
 public:
  explicit BlockIntake(const DownloadJob& job) : job_(job) {}
  BlockIntake(const BlockIntake&) = delete;
  BlockIntake& operator=(const BlockIntake&) = delete;
  ~BlockIntake() {
    for (const int fd : fds_) ::close(fd);
    if (!part_.empty() && !renamed_) ::unlink(part_.c_str());
  }

  // Opens every place (or makes the part file): a few opens of files that
  // exist, or one made in the staging folder.
  Status open() {
    if (job_.places.empty()) {
      part_ = job_.target;
      part_ += ".part";
      const int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return err(fmt::format("Failed to write {}: {}", job_.target.string(), errno_message(errno)));
      fds_.push_back(fd);
      return {};
    }
    for (const BlockPlace& place : job_.places) {
      const int fd = ::open(place.file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return err(fmt::format("Failed to write {}: {}", place.shown, errno_message(errno)));
      fds_.push_back(fd);
      room_ = std::min(room_, place.size);
    }
    return {};
  }

  // One piece of the body, on the transfer's thread. False ends the transfer.
  bool take(std::string_view piece) {
    hash_.update(piece);
    const std::uint64_t at = received_;
    received_ += piece.size();
    if (at >= room_) return true;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room_ - at));
    if (pending_.size() + n > kGatheredBytes && !flush()) return false;
    if (n >= kGatheredBytes) return write_at(piece.data(), n, at) && told(at + n);
    if (pending_.empty()) {
      pending_.reserve(kGatheredBytes);
      pending_at_ = at;
    }
    pending_.append(piece.data(), n);
    return true;
  }

  const std::optional<std::string>& write_failure() const { return write_failure_; }

  // Once the body ended: the hash and sizes checked, the files closed, the
  // part file given its name.
  Status finish() {
    if (!flush()) return err(*write_failure_);
    if (hex_encode(hash_.finish()) != job_.sha256) return err("A block of this save did not survive the download.");
    for (const BlockPlace& place : job_.places)
      if (received_ != place.size) return err(fmt::format("A block of {} came back the wrong size.", place.shown));
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      const int fd = std::exchange(fds_[i], -1);
      if (::close(fd) != 0) return err(fmt::format("Failed to write {}: {}", shown(i), errno_message(errno)));
    }
    fds_.clear();
    if (!part_.empty()) {
      if (::rename(part_.c_str(), job_.target.c_str()) != 0)
        return err(fmt::format("Failed to write {}: {}", job_.target.string(), errno_message(errno)));
      renamed_ = true;
    }
    return {};
  }

 private:
  // The transfer's pieces are small; writes into one file from the blocks in
  // flight wait on each other in the kernel for each call, so the pieces
  // are gathered into writes of this size.
  static constexpr std::size_t kGatheredBytes = 256u << 10;
  static constexpr std::uint64_t kToldBytes = 1u << 20;

  std::string shown(std::size_t i) const { return job_.places.empty() ? job_.target.string() : job_.places[i].shown; }

  // `n` bytes at `at` of the block, at each place.
  bool write_at(const char* data, std::size_t n, std::uint64_t at) {
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      const std::uint64_t base = job_.places.empty() ? 0 : job_.places[i].offset;
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::pwrite(fds_[i], data + done, n - done, static_cast<off_t>(base + at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          write_failure_ = fmt::format("Failed to write {}: {}", shown(i), errno_message(errno));
          return false;
        }
        done += static_cast<std::size_t>(w);
      }
    }
    return true;
  }

  // The block's first `end` bytes are written at every place. Told on in
  // steps of kToldBytes: each telling may wake a thread that checks a file,
  // and the block's end is told apart (`stored`).
  bool told(std::uint64_t end) {
    if (job_.written && end - told_ >= kToldBytes) {
      told_ = end;
      job_.written(end);
    }
    return true;
  }

  bool flush() {
    if (pending_.empty()) return true;
    const bool written = write_at(pending_.data(), pending_.size(), pending_at_);
    const std::uint64_t end = pending_at_ + pending_.size();
    pending_.clear();
    return written && told(end);
  }

  const DownloadJob& job_;
  std::vector<int> fds_;
  fs::path part_;
  bool renamed_ = false;
  Sha256 hash_;
  std::uint64_t received_ = 0;
  std::uint64_t room_ = UINT64_MAX;
  std::string pending_;  // the bytes from `pending_at_` not yet written
  std::uint64_t pending_at_ = 0;
  std::uint64_t told_ = 0;  // the bytes last told written
  std::optional<std::string> write_failure_;
};

rt::Task<JobResult> download_one(api::HttpClient& client, DownloadJob job) {
  // Declared before the answer: the answer goes first, and with it the
  // transfer that feeds the intake.
  BlockIntake intake(job);
  // Opened here, on the transfer's own thread, which writes into the files
  // anyway: a hop to the blocking pool and back would cost two wake-ups a
  // block, each waiting for a processor on a full machine, while the
  // connection sits idle.
  Status opened = intake.open();
  if (!opened.ok()) co_return make_err(api::Error::local(std::move(opened).error()));
  api::HttpRequest request;
  request.method = "GET";
  request.url = std::move(job.url);
  request.body_sink = [i = &intake](std::string_view piece) { return i->take(piece); };
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return make_err(api::Error::request_failed(sent.error(), true));
  const unsigned status = sent->status();
  if (status < 200 || status > 299)
    co_return make_err(
        api::Error::local(fmt::format("The download failed with HTTP {}", api::status_text(std::uint16_t(status)))));
  auto body = co_await sent->read_body();
  if (intake.write_failure()) co_return make_err(api::Error::local(*intake.write_failure()));
  if (!body.ok()) co_return make_err(api::Error::request_failed(body.error(), true));
  // Only a block whose bytes hash to its name is kept: a part file is
  // removed, and staged files holding a bad block are never put in place.
  auto finished = intake.finish();
  if (!finished.ok()) co_return make_err(api::Error::local(std::move(finished).error()));
  if (job.stored) job.stored();
  co_return job.size;
}

rt::Task<JobResult> upload_one(api::HttpClient& client, UploadJob job) {
  Result<std::string> bytes = err(std::string());
  try {
    auto read = [source = &job.source] { return read_block(*source); };
    bytes = co_await rt::run_blocking(read);
  } catch (const std::exception& e) {
    co_return make_err(api::Error::local(fmt::format("Failed to read the save files: {}", e.what())));
  }
  if (!bytes.ok()) co_return make_err(api::Error::local(std::move(bytes).error()));
  if (sha256_hex(*bytes) != job.sha256) co_return make_err(save_changed_error());
  const std::uint64_t size = bytes->size();
  api::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(job.url);
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.headers.push_back({"Content-Length", std::to_string(size)});
  request.body = std::move(bytes).value();
  // The block is stored under its own hash: sent twice, it stores the same bytes.
  request.same_when_repeated = true;
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return make_err(api::Error::request_failed(sent.error(), true));
  const unsigned status = sent->status();
  if (status < 200 || status > 299)
    co_return make_err(
        api::Error::local(fmt::format("Save upload failed with HTTP {}", api::status_text(std::uint16_t(status)))));
  co_return job.source.size;
}

// Every job reports exactly once, a fault as its failure: the stream waits
// for each one it started before it returns. `stopped` names the job's kind
// in the failure ("block download stopped").
template <typename Job>
rt::Task<void> run_job(rt::Task<JobResult> (*transfer)(api::HttpClient&, Job), api::HttpClient* client, Job job,
                       Flights* flights, const char* stopped) {
  JobResult result = make_err(api::Error::local(stopped));
  try {
    result = co_await transfer(*client, std::move(job));
  } catch (const std::exception& e) {
    result = make_err(api::Error::local(fmt::format("{}: {}", stopped, e.what())));
  }
  flights->done.try_send(std::move(result));
}

rt::Task<void> settle_one(Flights& flights, const JobDone& on_done) {
  auto got = co_await flights.done.receive();
  --flights.count;
  if (!got) co_return;
  if (!got->ok()) {
    if (!flights.failure) flights.failure = std::move(*got).error();
    co_return;
  }
  if (!flights.failure && on_done) on_done(got->value());
}

template <class Job, class Start>
rt::Task<api::ApiStatus> run_jobs(std::vector<Job>& jobs, const JobDone& on_done, Start start) {
  Flights flights;
  for (auto& job : jobs) {
    while (flights.count >= kBlocksInFlight && !flights.failure) co_await settle_one(flights, on_done);
    if (flights.failure) break;
    ++flights.count;
    start(std::move(job), &flights);
  }
  while (flights.count > 0) co_await settle_one(flights, on_done);
  if (flights.failure) co_return make_err(std::move(*flights.failure));
  co_return api::ApiStatus{};
}

}  // namespace

api::ClientLimits block_client_limits(const TransferSettings& settings) {
  auto limits = base_limits(settings);
  limits.max_body_bytes = kLargestBlock;
  return limits;
}

rt::Task<api::ApiResult<std::string>> fetch_blob_bytes(api::HttpClient& client, std::string url) {
  api::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return make_err(api::Error::request_failed(sent.error(), true));
  const unsigned status = sent->status();
  if (status < 200 || status > 299)
    co_return make_err(
        api::Error::local(fmt::format("The download failed with HTTP {}", api::status_text(std::uint16_t(status)))));
  auto body = co_await sent->read_body();
  if (!body.ok()) co_return make_err(api::Error::request_failed(body.error(), true));
  co_return std::move(body).value();
}

rt::Task<api::ApiStatus> download_version_files(const TransferSettings& settings, std::vector<DownloadJob> jobs,
                                                JobDone on_done) {
  api::HttpClient client(block_client_limits(settings));
  auto* c = &client;
  auto start = [c](DownloadJob job, Flights* flights) {
    rt::Runtime::current()->spawn(run_job(&download_one, c, std::move(job), flights, "block download stopped"),
                                  "save block download");
  };
  co_return co_await run_jobs(jobs, on_done, start);
}

rt::Task<api::ApiStatus> upload_version_blobs(const TransferSettings& settings, std::vector<UploadJob> jobs,
                                              JobDone on_done) {
  api::HttpClient client(block_client_limits(settings));
  auto* c = &client;
  auto start = [c](UploadJob job, Flights* flights) {
    rt::Runtime::current()->spawn(run_job(&upload_one, c, std::move(job), flights, "block upload stopped"),
                                  "save block upload");
  };
  co_return co_await run_jobs(jobs, on_done, start);
}

Result<std::string> read_block(const save_blocks::BlockSource& source) {
  const std::string shown = source.local_path.string();
  if (source.size > kLargestBlock) return err(fmt::format("Failed to read {}: {}", shown, errno_message(EFBIG)));
  int fd = ::open(source.local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(fmt::format("Failed to read {}: {}", shown, errno_message(errno)));
  std::string bytes(static_cast<std::size_t>(source.size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(source.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : 0;
      ::close(fd);
      return err(
          fmt::format("Failed to read {}: {}", shown, e ? errno_message(e) : std::string("unexpected end of file")));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

namespace {

// The declared length, when the header is all digits.
std::optional<std::uint64_t> declared_length(std::optional<std::string_view> length) {
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *length) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Removes what stands at the name and makes the file anew; a name taken in
// between (a link planted, say) is refused, never written through.
Result<int> open_fresh(const fs::path& target) {
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return err(fmt::format("Failed to write {}: {}", target.string(), errno_message(errno)));
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(fmt::format("Failed to write {}: {}", target.string(), errno_message(errno)));
  return fd;
}

}  // namespace

rt::Task<api::ApiStatus> download_blob_to_file(const TransferSettings& settings, std::string url, fs::path target,
                                               BlobFileCheck check) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      co_return make_err(
          api::Error::local(fmt::format("Failed to create {}: {}", target.parent_path().string(), ec.message())));
  }
  // A declared size below the cap is the cap: a longer body stops at once.
  std::uint64_t cap = settings.max_archive_bytes;
  if (check.size && *check.size < cap) cap = *check.size;
  auto limits = base_limits(settings);
  // The client's own cap stands a little above, so that the count below sees
  // the first byte too many and names the fault.
  constexpr std::uint64_t kCountedAbove = 4u << 20;
  limits.max_body_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(cap + kCountedAbove, SIZE_MAX));
  api::HttpClient client(limits);
  api::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.stream_body = true;
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return make_err(api::Error::request_failed(sent.error(), true));
  const unsigned status = sent->status();
  if (status < 200 || status > 299)
    co_return make_err(api::Error::local(
        fmt::format("The download failed with HTTP {}",
                    check.status_phrase ? api::status_text(std::uint16_t(status)) : std::to_string(status))));
  auto over = [&](std::uint64_t n) -> std::optional<api::Error> {
    if (check.size && n > *check.size) return api::Error::local(check.mismatch);
    if (n > settings.max_archive_bytes) return api::Error::local(check.too_large);
    return std::nullopt;
  };
  if (auto length = declared_length(sent->header("Content-Length")))
    if (auto refused = over(*length)) co_return make_err(std::move(*refused));
  auto opened = co_await rt::run_blocking([t = &target] { return open_fresh(*t); });
  if (!opened.ok()) co_return make_err(api::Error::local(std::move(opened).error()));
  const int fd = *opened;
  if (check.hold_stop) check.hold_stop(sent->stopper());
  // Pieces are gathered and written on the blocking pool a few at a time.
  constexpr std::size_t kWriteAt = 1u << 20;
  std::string pending;
  std::uint64_t total = 0;
  Sha256 digest;
  auto flush = [fd, p = &pending, t = &target]() -> Status {
    std::size_t at = 0;
    while (at < p->size()) {
      ssize_t n = ::write(fd, p->data() + at, p->size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(fmt::format("Failed to write {}: {}", t->string(), errno_message(errno)));
      at += static_cast<std::size_t>(n);
    }
    p->clear();
    return {};
  };
  api::ApiStatus outcome;
  for (;;) {
    const std::size_t before = pending.size();
    auto got = co_await sent->read_some_into(pending);
    if (!got.ok()) {
      outcome = make_err(api::Error::request_failed(got.error(), true));
      break;
    }
    total += *got;
    if (auto refused = over(total)) {
      outcome = make_err(std::move(*refused));
      break;
    }
    if (check.sha256) digest.update(std::string_view(pending).substr(before));
    if (*got == 0 || pending.size() >= kWriteAt) {
      auto written = co_await rt::run_blocking(flush);
      if (!written.ok()) {
        outcome = make_err(api::Error::local(std::move(written).error()));
        break;
      }
    }
    if (*got == 0) break;
  }
  if (check.hold_stop) check.hold_stop(nullptr);
  if (outcome.ok() && check.size && total != *check.size) outcome = make_err(api::Error::local(check.mismatch));
  if (outcome.ok() && check.sha256 && !same_hex(hex_encode(digest.finish()), *check.sha256))
    outcome = make_err(api::Error::local(check.mismatch));
  // Only bytes on the disk count as written. The error number of the flush or the close, 0 when both went well.
  auto close_it = [fd, sync = outcome.ok()]() -> int {
    const int synced = sync && ::fsync(fd) != 0 ? errno : 0;
    const int closed = ::close(fd) != 0 ? errno : 0;
    return synced ? synced : closed;
  };
  const int failed = co_await rt::run_blocking(close_it);
  if (outcome.ok() && failed != 0)
    outcome =
        make_err(api::Error::local(fmt::format("Failed to write {}: {}", target.string(), errno_message(failed))));
  co_return outcome;
}

}  // namespace pq::save_sync
