#include "downloads/install_job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "api/decode.hpp"
#include "api/http_client.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "downloads/chunks.hpp"
#include "downloads/staging_removal.hpp"
#include "events/event.hpp"
#include "runtime/serial_jobs.hpp"
#include "runtime/sync.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

// A folder of the install folder, open. `fd` stays valid while the handle
// is held, also after the cache has let the folder go.
struct FolderHandle {
  std::shared_ptr<UniqueFd> keep;  // empty for the install folder itself
  int fd = -1;
};

// Descriptors of the folders that hold the files being built, shared by the
// threads that build them: each folder is created and opened once for all
// its files, not once per file. A few dozen stay open; the rest are opened
// again when needed. Folders are made and opened one name at a time from the
// install folder's descriptor; a folder link on the way is followed, as a
// data folder the user moved elsewhere must keep working.
class FolderCache {
 public:
  static constexpr std::size_t kKeptOpen = 64;

  explicit FolderCache(int root) : root_(root) {}

  // The folder at `rel` (relative to the install folder, empty for the
  // install folder itself), created with its missing parents first; or the
  // operating system's error text.
  Result<FolderHandle> open(const std::string& rel) {
    if (rel.empty()) return FolderHandle{nullptr, root_};
    {
      std::lock_guard lock(mu_);
      if (auto it = open_.find(rel); it != open_.end()) return FolderHandle{it->second, it->second->get()};
    }
    auto made = std::make_shared<UniqueFd>();
    int at = root_;
    for (const auto& part : fs::path(rel)) {
      const std::string name = part.string();
      if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return err(os_error_text(errno));
      const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return err(os_error_text(errno));
      made->reset(next);  // closes the folder above, unless it is the root
      at = next;
    }
    std::lock_guard lock(mu_);
    if (open_.size() >= kKeptOpen) open_.clear();
    open_.emplace(rel, made);
    return FolderHandle{made, made->get()};
  }

 private:
  int root_;  // the install folder, owned by the job
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<UniqueFd>> open_;
};

// A file of the plan built under a temporary name beside its place
// ("<path>.pylora-part"), renamed over it once whole: a kill leaves the old
// file or the new, never a mix. Both names are used relative to the folder
// that holds them, opened from the install folder's descriptor: a link found
// at either name is never written through (folder links on the way, such as
// a data folder the user moved elsewhere, are followed). When every chunk of the file has a raw size,
// chunks downloaded by this run are decoded and written at their offsets as
// they arrive; the rest is written from the staged chunks after the transfer.
// Nothing takes the file's own name before the whole transfer is over.
struct FileBuild {
  enum class Phase { Closed, Open, Whole };

  std::size_t plan = 0;
  FolderCache* folders = nullptr;  // of the install folder, owned by the job
  const fs::path* root = nullptr;  // the install folder, for messages
  std::string parent;              // the folder holding the file, relative to the install folder
  std::string name;                // the file's own name
  const std::vector<ResolvedChunk>* chunks = nullptr;
  // Each chunk's offset in the file; empty when a chunk has no raw size.
  std::vector<std::uint64_t> offsets;

  // Guards what follows while the transfer runs; after it, one thread owns the file.
  std::mutex mu;
  Phase phase = Phase::Closed;
  int fd = -1;
  bool created = false;  // the file being built exists and is this run's
  // It is built at its own name: nothing stood there, so nothing is kept
  // beside it until it is whole (an update builds beside the old file).
  bool direct = false;
  bool renamed = false;  // it is whole and at its name
  // Per chunk: its raw bytes are in the temporary file.
  std::vector<unsigned char> written;
  std::size_t unwritten = 0;

  ~FileBuild() {
    if (fd >= 0) ::close(fd);
    if (created && !renamed) {
      if (auto dir = folders->open(parent); dir.ok()) ::unlinkat(dir->fd, building().c_str(), 0);
    }
  }

  std::string temp() const { return name + std::string(kPartSuffix); }
  std::string building() const { return direct ? name : temp(); }
  fs::path target() const { return *root / parent / name; }
};

struct ChunkPlace {
  FileBuild* build;
  std::size_t index;
};

// What a run knows of one chunk of the manifest, under its stored hash: one
// entry for all it needs, as a build may have many small chunks.
struct ChunkInfo {
  std::uint64_t raw_size = 0;
  bool wanted = false;   // in the list of chunks to download
  bool started = false;  // its download has begun
  // Its staged bytes were hashed by this run and matched, as they were
  // written or when the plan read them.
  bool checked = false;
  // Where its raw bytes go as it arrives, for the chunks this run downloads.
  std::vector<ChunkPlace> places;
};
using ChunkTable = std::unordered_map<std::string, ChunkInfo>;

// Splits a manifest path that is already in its normal form ("a/b/c": no
// empty or "." part, no leading or trailing separator) into its folder and
// its name, as lexically_normal, parent_path and filename would, without
// building a path. False for any other form.
bool split_normal_path(std::string_view path, std::string& parent, std::string& name) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t part = 0;  // where the current part begins
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string_view p = path.substr(part, i - part);
    if (p.empty() || p == "." || p == "..") return false;
    part = i + 1;
  }
  const std::size_t last = path.rfind('/');
  parent.assign(last == std::string_view::npos ? std::string_view() : path.substr(0, last));
  name.assign(path.substr(last == std::string_view::npos ? 0 : last + 1));
  return true;
}

// Flushes the install folder's file system in the background while chunks
// arrive, each time enough has been written since the last flush began, so
// the flush that must come before the install state finds little left to
// write (with many small files it took about a third of the install). One
// flush at a time; it keeps its own descriptor of the folder, as it may
// outlive the job.
class EarlyFlush {
 public:
  static constexpr std::uint64_t kFiles = 4096;
  static constexpr std::uint64_t kBytes = 128u << 20;

  explicit EarlyFlush(int folder) : state_(std::make_shared<State>()) {
    state_->fd.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  }

  // Counts a chunk written (`bytes` of it) from a task thread.
  void wrote(std::uint64_t bytes) {
    State& s = *state_;
    const std::uint64_t files = ++s.files;
    const std::uint64_t total = s.bytes += bytes;
    if ((files < kFiles && total < kBytes) || !s.fd || s.running.exchange(true)) return;
    s.files = 0;
    s.bytes = 0;
    boost::asio::post(rt::Runtime::current()->blocking_pool(), [state = state_] {
      (void)::syncfs(state->fd.get());
      state->running = false;
    });
  }

 private:
  struct State {
    UniqueFd fd;
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
  };
  std::shared_ptr<State> state_;
};

namespace {
struct PartFile;
}  // namespace

// The job's view of the manager: every write checks that this run is still
// the newest one of its job, so a replaced or cancelled run changes nothing.
class InstallJob {
 public:
  InstallJob(std::shared_ptr<DownloadManager> m, Features f, PersistedJob job, JobFlags flags)
      : m_(std::move(m)), f_(std::move(f)), job_(std::move(job)), flags_(std::move(flags)) {}

  rt::Task<void> run();

 private:
  struct FilePlan {
    std::string path;
    std::vector<ResolvedChunk> chunks;
    std::string digest;
  };

  bool owns() const {
    auto it = m_->owners_.find(job_.id);
    return it != m_->owners_.end() && it->second == flags_.generation;
  }
  void drop_control() {
    auto it = m_->controls_.find(job_.id);
    if (it != m_->controls_.end() && it->second.generation == flags_.generation) m_->controls_.erase(it);
  }
  template <class Change>
  rt::Task<void> record(Change change) {
    auto guard = co_await m_->lock_.lock();
    if (owns()) m_->record_status(*f_, job_.id, change);
  }
  enum class Outcome { Completed, Cancelled };

  // The chunk downloads of a run. The job queues each batch's entries; up to
  // kChunksInFlight downloaders take them in order, and each fetches,
  // writes and counts its chunks itself, so a chunk costs the job no trip
  // of its own. The job hears from them when the queue runs low and when
  // one ends.
  enum class News { RunningLow, Ended };
  struct Downloads {
    rt::Channel<ChunkUrlEntry> queue;
    std::atomic<std::size_t> queued{0};  // entries in the queue
    rt::Channel<News> news;
    std::size_t running = 0;  // downloaders not yet ended (the job's count)
    std::mutex mu;
    std::optional<std::string> failure;  // the first, under mu
  };

  rt::Task<bool> paused_then_cancelled();
  // A look at the flags before a batch: a cancel stops the downloads under
  // way; a pause holds the job until it is lifted or the job is cancelled.
  rt::Task<bool> check_point();
  // Takes queued chunks until the queue is closed and empty, the job stops,
  // or one of its downloads fails.
  rt::Task<void> download_chunks(api::HttpClient& client, Downloads& d);
  // Records the progress count with the manager after a chunk has been
  // counted (see the body).
  rt::Task<void> report_progress();
  // Waits for the next word from the downloaders and counts those that ended.
  rt::Task<void> hear(Downloads& d);
  // Ends the queue and waits for every downloader to end.
  rt::Task<void> close_downloads(Downloads& d);
  rt::Task<api::ApiResult<Outcome>> install_build();
  rt::Task<Result<std::uint64_t>> fetch_chunk(api::HttpClient& client, const ChunkUrlEntry& entry);
  // Before the transfer: the files about to change leave the recorded state,
  // and each gets its FileBuild.
  Status prepare_builds(const std::vector<FilePlan>& plans, InstallState& state);
  // Writes a chunk that just arrived (its stored hash checked) at its places
  // in the files being built.
  void place(const std::string& hash, std::string_view stored);
  // Whether a chunk that came whole is written on the task thread: small,
  // and going into few files.
  bool writes_in_place(const std::string& hash, std::size_t stored_size) const;
  // Takes the paths and digests out of the plans for the new install state.
  Status assemble(std::vector<FilePlan>& plans, std::map<std::string, std::string> finished,
                  const std::string& build_id);
  void count_progress(std::uint64_t stored_len, std::uint64_t raw_size);

  std::shared_ptr<DownloadManager> m_;
  Features f_;
  PersistedJob job_;
  JobFlags flags_;

  // Every chunk of the manifest. Filled by the plan and the preparation;
  // while the transfer runs only its flags change (the places are read from
  // other threads then), and assembly reads it only.
  ChunkTable chunks_;
  fs::path install_dir_;
  fs::path download_root_;
  fs::path staging_dir_;
  // Descriptors of the two folders, open from phase B on; declared before
  // builds_ so they outlive the files being built.
  UniqueFd install_fd_;
  UniqueFd staging_fd_;
  std::unique_ptr<EarlyFlush> early_flush_;
  // The folders of the files being built, opened from install_fd_.
  std::unique_ptr<FolderCache> folders_;
  // The progress count and the speed window; during the transfer under
  // progress_mu_.
  std::mutex progress_mu_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  double speed_ = 0;
  // A download is recording the progress; another ended since its last look.
  std::atomic<bool> recording_{false};
  std::atomic<bool> record_again_{false};
  // Set when the job stops early: downloads under way end at their next piece.
  std::atomic<bool> abort_{false};
  // One per file plan that is built (a path listed twice: its last entry).
  std::vector<std::unique_ptr<FileBuild>> builds_;
  // Files being built that hold an open descriptor before the transfer ends.
  std::atomic<std::size_t> open_builds_{0};
  // Bytes of chunk bodies held in memory, within kBodyBytesBudget.
  std::atomic<std::uint64_t> body_bytes_{0};

  // One download's share of the budget, given back when it ends.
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

  // Chunk bodies are gathered in buffers kept for the next chunk: a fresh
  // megabyte per chunk costs more in page faults than the transfer itself.
  class BodyBuffer {
   public:
    explicit BodyBuffer(InstallJob& job) : job_(job) {
      std::lock_guard lock(job_.spare_mu_);
      if (!job_.spare_bodies_.empty()) {
        bytes = std::move(job_.spare_bodies_.back());
        job_.spare_bodies_.pop_back();
      }
    }
    ~BodyBuffer() {
      bytes.clear();
      std::lock_guard lock(job_.spare_mu_);
      if (job_.spare_bodies_.size() <= kChunksInFlight && bytes.capacity() <= kSpareBodyBytesMax)
        job_.spare_bodies_.push_back(std::move(bytes));
    }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;
    std::string bytes;

   private:
    static constexpr std::size_t kSpareBodyBytesMax = 4u << 20;
    InstallJob& job_;
  };
  std::mutex spare_mu_;
  std::vector<std::string> spare_bodies_;

  // Bodies of small chunks that came whole are checked on the downloader's
  // thread and written by two lines of the blocking pool, each making its
  // files one after another (every file made in a folder waits for that
  // folder's lock, and many threads taking turns at it spend more on the
  // turns than on the files): one makes the staged chunks, one puts the raw
  // bytes into the files being built, while the downloader goes on with its
  // next chunk. Within kLinedBytesMax of bodies waiting; beyond it a
  // downloader writes its chunk itself. Declared after builds_: the lines
  // are idle before the files being built go.
  struct LinedBody {
    LinedBody(std::string_view b, InstallJob& j) : bytes(b), job(j) {
      job.lined_bytes_ += bytes.size();
      ++job.lined_chunks_;
    }
    ~LinedBody() {
      job.lined_bytes_ -= bytes.size();
      --job.lined_chunks_;
    }
    LinedBody(const LinedBody&) = delete;
    LinedBody& operator=(const LinedBody&) = delete;
    const std::string bytes;
    InstallJob& job;
  };
  static constexpr std::uint64_t kLinedBytesMax = 16u << 20;
  std::atomic<std::uint64_t> lined_bytes_{0};
  // Chunks waiting in the lines. When the lines are this far behind, the
  // downloads wait until they have caught up by half, so the backlog holds
  // little memory; a download waiting looks again on its own thread, and the
  // lines spend nothing on waking it.
  static constexpr std::size_t kLinedChunksMax = 8192;
  static constexpr std::chrono::milliseconds kLineCatchUpPoll{1};
  std::atomic<std::size_t> lined_chunks_{0};
  Downloads* downloads_ = nullptr;  // of the transfer under way
  std::unique_ptr<rt::SerialJobs> staging_line_;
  std::unique_ptr<rt::SerialJobs> placing_line_;
  // Hands a checked body to the lines.
  void line_up(const std::shared_ptr<PartFile>& part, const std::string& hash, std::string_view body);
  // The first failure of the downloads (or of their writes) ends them all:
  // it is noted before the others are told to stop, whose failures then
  // only follow it.
  void fail_downloads(std::string text);
  // Waits until the lines are idle.
  rt::Task<void> lines_done();
};

namespace {

// The staged chunk exists, can be read and is what its name says; it is
// hashed a piece at a time, so a chunk of any size takes little memory. A
// link at its name is not followed.
bool staged_ok(int staging, const std::string& hash, std::uint64_t* length = nullptr) {
  const int fd = ::openat(staging, hash.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  thread_local std::string buffer;
  buffer.resize(256 * 1024);
  Sha256 sha;
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (!ok || hex_encode(sha.finish()) != hash) return false;
  if (length) *length = total;
  return true;
}

// Creates `name` in the folder `dir` as a new, empty file. Whatever stood at
// the name (a leftover of a killed run, or a link) is removed first, without
// following it; the file is then made with O_EXCL and O_NOFOLLOW, so nothing
// planted between the two steps is written through.
Result<int> create_fresh(int dir, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Whatever stands there (a leftover, a planted link) goes, unfollowed.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return err(os_error_text(errno));
    fd = ::openat(dir, name.c_str(), kFlags, 0644);
  }
  if (fd < 0) return err(os_error_text(errno));
  return fd;
}

Status write_fd_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A chunk of at most this many bytes (stored and raw), going into at most
// this many files, is written without a trip to the blocking pool.
constexpr std::size_t kInPlaceWriteBytes = 64 * 1024;
constexpr std::size_t kInPlaceWritePlaces = 4;

// Files assembled at once.
constexpr std::size_t kAssemblyThreads = 4;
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

bool is_lower_hash_text(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The names in the staging folder, read once: a chunk whose name is not
// there is not staged, and its check costs no lookup on disk (a fresh
// install of many small chunks would otherwise look each one up twice).
// Only names that can be a chunk's are kept.
std::unordered_set<std::string> staged_names(int staging) {
  std::unordered_set<std::string> names;
  const int fd = ::openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir))
    if (is_lower_hash_text(e->d_name)) names.emplace(e->d_name);
  ::closedir(dir);
  return names;
}

// A chunk being downloaded: its bytes written to "<hash>.part" (when it has
// a file) and hashed as they come, or, when it came whole before any of it
// was written, checked and written to "<hash>" at once. Until it is renamed
// into place, dropping it removes the part file.
struct PartFile {
  int fd = -1;
  int dir = -1;  // the staging folder, owned by the job
  std::string name;
  Sha256 hash;
  std::uint64_t length = 0;

  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  void discard() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    ::unlinkat(dir, name.c_str(), 0);
  }
  // Names the file; it is created with the first bytes (or at the finish),
  // on the same trip to the blocking pool.
  void name_in(int staging, std::string part_name) {
    dir = staging;
    name = std::move(part_name);
  }
  Status append(std::string_view bytes) {
    PQ_TRY_STATUS(open_if_named());
    hash.update(bytes);
    length += bytes.size();
    return fd >= 0 ? write_fd_all(fd, bytes) : Status{};
  }
  // A body that came whole before any of it was written: checked, then
  // written at the chunk's own name in one go, with no part file to rename.
  // A kill during the write leaves a file whose content does not match its
  // name, which the next run finds and fetches again.
  Status write_whole(std::string_view bytes, const std::string& expected) {
    PQ_TRY_STATUS(check_whole(bytes, expected));
    return write_checked(bytes, expected);
  }
  // The two halves of write_whole: the body is what its name says, then it
  // is written (a body whose name is no hash text only counts).
  Status check_whole(std::string_view bytes, const std::string& expected) {
    hash.update(bytes);
    length += bytes.size();
    return matches(expected);
  }
  Status write_checked(std::string_view bytes, const std::string& expected) {
    if (name.empty()) return {};
    opened = true;
    PQ_TRY(const int out, create_fresh(dir, expected));
    Status wrote = write_fd_all(out, bytes);
    if (::close(out) != 0 && wrote.ok()) wrote = err(os_error_text(errno));
    if (!wrote.ok()) ::unlinkat(dir, expected.c_str(), 0);
    return wrote;
  }
  bool touched_disk() const { return opened; }
  // Renames the file to its hash once the bytes match it.
  Status finish(const std::string& expected) {
    PQ_TRY_STATUS(open_if_named());
    PQ_TRY_STATUS(matches(expected));
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0) {
      const int e = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return err(os_error_text(e));
    }
    if (::renameat(dir, name.c_str(), dir, expected.c_str()) != 0) {
      const int e = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return err(os_error_text(e));
    }
    return {};
  }

 private:
  bool opened = false;
  // Whether the bytes hashed so far are the chunk named `expected`.
  Status matches(const std::string& expected) {
    const std::string got = hex_encode(hash.finish());
    if (got != expected) return err(fmt::format("stored chunk hash mismatch for {}: got {}", expected, got));
    return {};
  }
  Status open_if_named() {
    if (opened || name.empty()) return {};
    opened = true;
    PQ_TRY(fd, create_fresh(dir, name));
    return {};
  }
};

Status pwrite_all(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Creates the folders on the way to a file being built, and the file: at
// its own name when nothing stands there (a new file of a fresh install),
// else as its temporary file, fresh. A run that does not finish removes it
// either way; the recorded state never lists a file being built.
Status open_temporary(FileBuild& b) {
  PQ_TRY(auto dir, b.folders->open(b.parent));
  int fd = ::openat(dir.fd, b.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  b.direct = fd >= 0;
  if (fd < 0) {
    if (errno != EEXIST) return err(os_error_text(errno));
    PQ_TRY(fd, create_fresh(dir.fd, b.temp()));
  }
  b.fd = fd;
  b.created = true;
  b.phase = FileBuild::Phase::Open;
  return {};
}

// The whole file takes its name. A link standing at that name is left as it
// is and what it leads to is not touched: the install fails instead.
Status rename_into_place(FileBuild& b) {
  if (b.direct) {
    b.renamed = true;
    return {};
  }
  PQ_TRY(auto dir, b.folders->open(b.parent));
  struct stat st {};
  if (::fstatat(dir.fd, b.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return err(fmt::format("{} is a link; the install does not replace it or write through it", path_text(b.target())));
  if (::renameat(dir.fd, b.temp().c_str(), dir.fd, b.name.c_str()) != 0) return err(os_error_text(errno));
  b.renamed = true;
  return {};
}

// Decodes a chunk held in memory into the file at `offset`, a piece at a
// time; answers its raw length.
Result<std::uint64_t> decode_into_file(std::string_view stored, const ResolvedChunk& c, StoredHash stored_hash, int fd,
                                       std::uint64_t offset) {
  StreamingChunkDecoder d(c, stored_hash, [fd, &offset](std::string_view raw) -> Status {
    PQ_TRY_STATUS(pwrite_all(fd, raw, offset));
    offset += raw.size();
    return Status{};
  });
  PQ_TRY_STATUS(d.feed(stored));
  return d.finish();
}

// The same from the staged chunk, read in pieces of kPartWriteBytes into
// `buffer`: a chunk of any size takes no more memory than that.
Result<std::uint64_t> decode_staged_into_file(int staging, const ResolvedChunk& c, StoredHash stored_hash,
                                              std::string& buffer, int fd, std::uint64_t offset) {
  const int in = ::openat(staging, c.hash.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return err(fmt::format("missing chunk {}: {}", c.hash, os_error_text(errno)));
  StreamingChunkDecoder d(c, stored_hash, [fd, &offset](std::string_view raw) -> Status {
    PQ_TRY_STATUS(pwrite_all(fd, raw, offset));
    offset += raw.size();
    return Status{};
  });
  buffer.resize(kPartWriteBytes);
  Status fed;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fed = err(fmt::format("missing chunk {}: {}", c.hash, os_error_text(errno)));
      break;
    }
    if (n == 0) break;
    fed = d.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!fed.ok()) break;
  }
  ::close(in);
  PQ_TRY_STATUS(std::move(fed));
  return d.finish();
}

// Files being built that may hold an open descriptor during the transfer;
// a chunk bound for another file waits for the pass after the transfer.
constexpr std::size_t kOpenBuildsMax = 32;

// Finishes a file after the transfer: the chunks not yet in the temporary
// file are read from staging, decoded, checked and written at their place,
// then the file takes its name (it reaches the disk with the others, after
// assembly). `table` tells the chunks whose staged bytes this run has
// already hashed; `stored` is the calling thread's buffer, reused file to
// file.
Status finish_build(FileBuild& b, int staging, const ChunkTable& table, std::string& stored) {
  if (b.phase == FileBuild::Phase::Closed) {
    PQ_TRY_STATUS(open_temporary(b));
    b.phase = FileBuild::Phase::Open;
    std::fill(b.written.begin(), b.written.end(), 0);
  }
  Status result;
  if (b.phase == FileBuild::Phase::Open) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < b.chunks->size(); ++i) {
      const auto& c = (*b.chunks)[i];
      if (b.written[i]) {
        at += c.raw_size;  // written early only when every raw size is known
        continue;
      }
      const auto info = table.find(c.hash);
      const bool checked = info != table.end() && info->second.checked;
      const auto stored_hash = checked ? StoredHash::AlreadyChecked : StoredHash::Check;
      auto length = decode_staged_into_file(staging, c, stored_hash, stored, b.fd, at);
      if (!length.ok()) {
        result = err(length.error());
        break;
      }
      at += *length;
    }
    if (::close(std::exchange(b.fd, -1)) != 0 && result.ok()) result = err(os_error_text(errno));
    if (!result.ok()) return result;
    b.phase = FileBuild::Phase::Whole;
  }
  return rename_into_place(b);
}

}  // namespace

rt::Task<bool> InstallJob::paused_then_cancelled() {
  while (flags_.pause->load() && !flags_.cancel->load()) co_await rt::sleep_for(kPausePoll);
  co_return flags_.cancel->load();
}

void InstallJob::count_progress(std::uint64_t stored_len, std::uint64_t raw_size) {
  window_bytes_ += stored_len;
  downloaded_ = std::min(total_, downloaded_ + (raw_size != 0 ? raw_size : stored_len));
  const auto now = std::chrono::steady_clock::now();
  const double t = std::chrono::duration<double>(now - window_start_).count();
  speed_ = static_cast<double>(window_bytes_) / std::max(t, 0.001);
  if (t >= 1.0) {
    window_start_ = now;
    window_bytes_ = 0;
  }
}

rt::Task<Result<std::uint64_t>> InstallJob::fetch_chunk(api::HttpClient& client, const ChunkUrlEntry& entry) {
  if (auto refused = api::refuse_url(entry.url)) co_return err("chunk download failed: " + *refused);
  api::HttpRequest request;
  request.method = "GET";
  request.url = entry.url;
  request.stream_body = true;
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return err("chunk download failed: " + sent.error().text);
  api::HttpResponse response = std::move(*sent);
  if (response.status() < 200 || response.status() > 299)
    co_return err("chunk download HTTP " + api::status_text(static_cast<std::uint16_t>(response.status())));

  // The body goes to "<hash>.part" as it arrives, hashed on the way, and
  // takes its name once whole and matching. A name that is not a hash text
  // (a path, say) never reaches the disk: such a body is only hashed.
  auto part = std::make_shared<PartFile>();
  if (is_lower_hash_text(entry.hash)) part->name_in(staging_fd_.get(), entry.hash + ".part");
  // While the job's budget allows, the body is kept whole in memory: pieces
  // are hashed and written each time kPartWriteBytes have gathered, and once
  // the name is taken the same bytes are decoded into the files being built,
  // without reading them back. A body beyond the budget only passes through
  // on its way to the staging file; assembly reads it from there.
  BodyBuffer buffer(*this);
  std::string& body = buffer.bytes;
  BudgetShare share(body_bytes_);
  // What counts against the budget is the memory the body holds (its
  // capacity), and it grows in steps the share has taken first: left to
  // itself a string doubles, and a body kept near the budget would hold
  // twice it while its bytes move to the larger buffer.
  std::size_t counted = body.capacity();
  bool kept = share.take(counted);
  if (!kept) counted = 0;
  auto grow = [&share, &body, &counted]() -> bool {
    const std::size_t want = std::max(body.size() + kStreamedReadRoom, body.capacity() + body.capacity() / 2);
    if (!share.take(want)) return false;  // old and new buffers both exist while the bytes move
    body.reserve(want);
    share.give(counted);
    counted = body.capacity();
    if (counted > want && !share.take(counted - want)) return false;
    return true;
  };
  std::size_t written = 0;
  for (;;) {
    if (abort_.load()) co_return err("chunk download stopped");
    if (kept && body.capacity() - body.size() < kStreamedReadRoom && !grow()) {
      // Beyond the budget: what has gathered goes to the part file, and the
      // rest only passes through on its way there.
      auto write = [part, bytes = std::string_view(body).substr(written)]() { return part->append(bytes); };
      PQ_CO_TRY_STATUS(co_await rt::spawn_blocking(std::move(write)));
      kept = false;
      std::string().swap(body);  // its memory goes back, not only its bytes
      share.give_back();
      counted = 0;
      written = 0;
    }
    auto added = co_await response.read_some_into(body);
    if (!added.ok()) co_return err("chunk body: " + added.error().text);
    if (*added == 0) break;  // the rest goes with the finishing trip
    if (kept && body.capacity() > counted) {
      // A piece larger than the room made the string grow on its own.
      if (share.take(body.capacity() - counted)) counted = body.capacity();
    }
    if (body.size() - written < kPartWriteBytes) continue;
    auto write = [part, bytes = std::string_view(body).substr(written)]() { return part->append(bytes); };
    PQ_CO_TRY_STATUS(co_await rt::spawn_blocking(std::move(write)));
    if (kept) {
      written = body.size();
    } else {
      body.clear();
      written = 0;
    }
  }
  auto finish = [this, part, &body, written, kept, &hash = entry.hash]() -> Status {
    if (!part->touched_disk()) {
      PQ_TRY_STATUS(part->write_whole(body, hash));
    } else {
      if (body.size() > written) PQ_TRY_STATUS(part->append(std::string_view(body).substr(written)));
      PQ_TRY_STATUS(part->finish(hash));
    }
    if (kept) place(hash, body);
    return {};
  };
  // A small chunk's writes go to the lines, or are made here when they are
  // full: a trip of its own to the blocking pool costs more than creating its
  // few small files.
  if (kept && !part->touched_disk() && writes_in_place(entry.hash, body.size())) {
    if (staging_line_ && lined_bytes_.load() + body.size() <= kLinedBytesMax) {
      PQ_CO_TRY_STATUS(part->check_whole(body, entry.hash));
      if (lined_chunks_.load() >= kLinedChunksMax) {
        while (lined_chunks_.load() > kLinedChunksMax / 2 && !abort_.load()) co_await rt::sleep_for(kLineCatchUpPoll);
      }
      line_up(part, entry.hash, body);
      co_return part->length;
    } else {
      PQ_CO_TRY_STATUS(finish());
    }
  } else {
    PQ_CO_TRY_STATUS(co_await rt::spawn_blocking(std::move(finish)));
  }
  if (early_flush_) early_flush_->wrote(part->length);
  co_return part->length;
}

void InstallJob::line_up(const std::shared_ptr<PartFile>& part, const std::string& hash, std::string_view body) {
  auto lined = std::make_shared<const LinedBody>(body, *this);
  auto& pool = rt::Runtime::current()->blocking_pool();
  staging_line_->post(pool, [this, part, lined, hash] {
    Status wrote = err(std::string("chunk write stopped"));
    try {
      wrote = part->write_checked(lined->bytes, hash);
    } catch (const std::exception& e) {
      wrote = err(fmt::format("chunk {}: {}", hash, e.what()));
    }
    if (!wrote.ok()) return fail_downloads(wrote.error());
    if (early_flush_) early_flush_->wrote(part->length);
  });
  // A chunk that does not reach its file here is put there from staging
  // after the transfer.
  placing_line_->post(pool, [this, lined, hash] {
    try {
      place(hash, lined->bytes);
    } catch (const std::exception&) {
    }
  });
}

rt::Task<void> InstallJob::lines_done() {
  if (!staging_line_) co_return;
  auto wait = [this]() {
    staging_line_->wait_idle();
    placing_line_->wait_idle();
    return Status{};
  };
  (void)co_await rt::spawn_blocking(std::move(wait));
}

void InstallJob::fail_downloads(std::string text) {
  {
    std::lock_guard lock(downloads_->mu);
    if (!downloads_->failure) downloads_->failure = std::move(text);
  }
  abort_.store(true);
}

rt::Task<void> InstallJob::download_chunks(api::HttpClient& client, Downloads& d) {
  for (;;) {
    std::optional<ChunkUrlEntry> entry = d.queue.try_receive();
    if (!entry) entry = co_await d.queue.receive();
    if (!entry) break;
    // The queue keeps a few batches ahead of the downloads.
    if (d.queued.fetch_sub(1) == kQueuedAhead + 1) d.news.try_send(News::RunningLow);
    // A free place first, then the look at the flags, right before the start.
    if (co_await paused_then_cancelled()) abort_.store(true);
    if (abort_.load()) break;
    // Every download ends in a length or its failure, a fault (out of
    // memory, say) as its failure.
    Result<std::uint64_t> length = err(std::string("chunk download stopped"));
    try {
      length = co_await fetch_chunk(client, *entry);
    } catch (const std::exception& e) {
      length = err(fmt::format("chunk {}: {}", entry->hash, e.what()));
    }
    if (!length.ok()) {
      // The first failure ends the job; the downloads still under way stop.
      fail_downloads(length.error());
      break;
    }
    auto chunk = chunks_.find(entry->hash);
    if (chunk != chunks_.end() && is_lower_hash_text(entry->hash)) chunk->second.checked = true;
    const std::uint64_t raw_size = chunk == chunks_.end() ? 0 : chunk->second.raw_size;
    if (abort_.load()) break;
    {
      std::lock_guard lock(progress_mu_);
      count_progress(*length, raw_size);
    }
    co_await report_progress();
  }
  d.news.try_send(News::Ended);
}

rt::Task<void> InstallJob::report_progress() {
  // One download records at a time, the newest count when it holds the
  // manager's lock; one that ends meanwhile only leaves word, and the one
  // recording goes round once more. Downloads no longer queue for the lock
  // one behind the other (each hand-over of it wakes another thread), and
  // the records still never go back.
  record_again_.store(true);
  while (!recording_.exchange(true)) {
    while (record_again_.exchange(false)) {
      // (No co_await inside a conditional expression: g++ 12 releases the
      // guard it yields at once.)
      std::optional<rt::AsyncMutex::Guard> guard = m_->lock_.try_lock();
      if (!guard) {
        auto waited = co_await m_->lock_.lock();
        guard.emplace(std::move(waited));
      }
      if (abort_.load()) break;
      std::uint64_t done = 0;
      double speed = 0;
      {
        std::lock_guard lock(progress_mu_);
        done = downloaded_;
        speed = speed_;
      }
      if (owns()) m_->record_progress(*f_, job_.id, done, speed);
    }
    recording_.store(false);
    // Word left after the last look above is taken up here, by this
    // download or by the one that left it.
    if (!record_again_.load() || abort_.load()) break;
  }
}

rt::Task<void> InstallJob::hear(Downloads& d) {
  auto news = co_await d.news.receive();
  if (news == News::Ended) --d.running;
}

rt::Task<void> InstallJob::close_downloads(Downloads& d) {
  d.queue.close();
  while (d.running > 0) co_await hear(d);
  // The transfer is over once the chunks handed to the lines are written.
  co_await lines_done();
}

rt::Task<bool> InstallJob::check_point() {
  if (flags_.cancel->load()) abort_.store(true);
  co_return co_await paused_then_cancelled();
}

Status InstallJob::prepare_builds(const std::vector<FilePlan>& plans, InstallState& state) {
  // The files about to change leave the recorded state first: after a kill,
  // a later run must never take a half-written file for a finished one.
  bool dropped = false;
  for (const auto& plan : plans) dropped |= state.files.erase(plan.path) > 0;
  if (dropped) PQ_TRY_STATUS(write_install_state(install_dir_, state));
  // A path listed twice is built once, from its last entry, as building
  // them in turn would leave it.
  std::unordered_map<std::string_view, std::size_t> last_of;
  last_of.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) last_of[plans[i].path] = i;
  builds_.reserve(builds_.size() + last_of.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (last_of[plans[i].path] != i) continue;
    auto b = std::make_unique<FileBuild>();
    b->plan = i;
    b->folders = folders_.get();
    b->root = &install_dir_;
    if (!split_normal_path(plans[i].path, b->parent, b->name)) {
      const fs::path rel = fs::path(plans[i].path).lexically_normal();
      b->parent = rel.parent_path().string();
      b->name = rel.filename().string();
    }
    b->chunks = &plans[i].chunks;
    b->written.assign(plans[i].chunks.size(), 0);
    b->unwritten = plans[i].chunks.size();
    const bool sized = std::all_of(plans[i].chunks.begin(), plans[i].chunks.end(),
                                   [](const ResolvedChunk& c) { return c.raw_size != 0; });
    if (sized && !plans[i].chunks.empty()) {
      std::uint64_t at = 0;
      for (std::size_t k = 0; k < plans[i].chunks.size(); ++k) {
        b->offsets.push_back(at);
        at += plans[i].chunks[k].raw_size;
        chunks_[plans[i].chunks[k].hash].places.push_back(ChunkPlace{b.get(), k});
      }
    }
    builds_.push_back(std::move(b));
  }
  return {};
}

bool InstallJob::writes_in_place(const std::string& hash, std::size_t stored_size) const {
  if (stored_size > kInPlaceWriteBytes) return false;
  auto found = chunks_.find(hash);
  if (found == chunks_.end()) return true;  // only hashed, never written
  const ChunkInfo& c = found->second;
  return c.places.size() <= kInPlaceWritePlaces && c.raw_size <= kInPlaceWriteBytes;
}

void InstallJob::place(const std::string& hash, std::string_view stored) {
  auto found = chunks_.find(hash);
  if (found == chunks_.end()) return;
  const auto& places = found->second.places;
  // Any failure here leaves the chunk for the pass after the transfer, which
  // meets it again and reports it in file order.
  for (const auto& p : places) {
    FileBuild& b = *p.build;
    const ResolvedChunk& c = (*b.chunks)[p.index];
    std::lock_guard lock(b.mu);
    if (b.phase == FileBuild::Phase::Closed) {
      if (open_builds_.load() >= kOpenBuildsMax) continue;
      if (!open_temporary(b).ok()) continue;
      ++open_builds_;
    }
    if (b.phase != FileBuild::Phase::Open || b.written[p.index]) continue;
    if (!decode_into_file(stored, c, StoredHash::AlreadyChecked, b.fd, b.offsets[p.index]).ok()) continue;
    b.written[p.index] = 1;
    // The last chunk in: the file is whole, while others still arrive.
    if (--b.unwritten == 0 && ::close(std::exchange(b.fd, -1)) == 0) {
      b.phase = FileBuild::Phase::Whole;
      --open_builds_;
    }
  }
}

Status InstallJob::assemble(std::vector<FilePlan>& plans, std::map<std::string, std::string> finished,
                            const std::string& build_id) {
  // Up to kAssemblyThreads files are finished at once.
  std::vector<Status> results(builds_.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::string stored;
    for (std::size_t k = next++; k < builds_.size(); k = next++)
      results[k] = finish_build(*builds_[k], staging_fd_.get(), chunks_, stored);
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(kAssemblyThreads, builds_.size()); ++t) helpers.emplace_back(work);
    work();
  }
  // The first failure in manifest order is the job's.
  for (std::size_t k = 0; k < builds_.size(); ++k) {
    PQ_TRY_STATUS(std::move(results[k]));
    auto& plan = plans[builds_[k]->plan];
    finished[std::move(plan.path)] = std::move(plan.digest);
  }
  // The files go to disk together, once, before the state names them
  // finished: after a crash before this point the state does not list them
  // and the next run builds them again. One flush of the folder's file
  // system costs what one file's flush does; a flush per file made an
  // install of many small files wait on the disk for each of them.
  if (::syncfs(install_fd_.get()) != 0) return err(os_error_text(errno));
  return write_install_state(install_dir_, InstallState{build_id, std::move(finished)});
}

rt::Task<api::ApiResult<InstallJob::Outcome>> InstallJob::install_build() {
  // A. Manifest
  PQ_CO_TRY(auto manifest_path, api::api_path("/downloads/builds/{}/manifest", job_.build_id));
  PQ_CO_TRY(auto manifest, co_await api::authorized_get<ManifestResponse>(f_->session, manifest_path));

  // B. Folders
  {
    auto guard = co_await m_->lock_.lock();
    if (!m_->download_root_) co_return err("Download root not initialized");
    PQ_CO_TRY(install_dir_, install_folder(m_->library_in_state(), job_.game_id));
    PQ_CO_TRY(staging_dir_, staging_folder(*m_->download_root_, job_.id));
    download_root_ = *m_->download_root_;
  }
  {
    std::error_code ec;
    fs::create_directories(install_dir_, ec);
    if (ec) co_return err(ec.message());
    fs::create_directories(staging_dir_, ec);
    if (ec) co_return err(ec.message());
  }
  // Files are made relative to these two folders. The install folder may be
  // a link the user made; the staging folder is ours, and no link in it is
  // followed.
  install_fd_.reset(::open(install_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!install_fd_) co_return err(os_error_text(errno));
  folders_ = std::make_unique<FolderCache>(install_fd_.get());
  early_flush_ = std::make_unique<EarlyFlush>(install_fd_.get());
  staging_fd_.reset(::open(staging_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging_fd_) co_return err(fmt::format("{}: {}", path_text(staging_dir_), os_error_text(errno)));
  InstallState old_state = read_install_state_file(install_dir_).value_or(InstallState{});

  // C. Plan
  // The chunks to download, in the order first met; each names its entry's key.
  std::vector<const std::string*> wanted;
  std::map<std::string, std::string> finished;
  std::vector<FilePlan> plans;
  std::uint64_t present = 0;
  {
    std::vector<std::string_view> paths;
    paths.reserve(manifest.files.size());
    for (const auto& file : manifest.files) paths.push_back(file.path);
    PQ_CO_TRY_STATUS(check_manifest_paths(paths));
  }
  const std::unordered_set<std::string> staged = staged_names(staging_fd_.get());
  for (auto& file : manifest.files) {
    PQ_CO_TRY(auto chunks, resolve_chunks(file.chunks));
    // The manifest's own form of the chunks is not read again.
    std::vector<ManifestChunk>().swap(file.chunks);
    for (const auto& c : chunks) chunks_[c.hash].raw_size = c.raw_size;
    std::string digest = chunk_list_digest(chunks);
    auto old = old_state.files.find(file.path);
    std::error_code ec;
    if (old != old_state.files.end() && old->second == digest && fs::is_regular_file(install_dir_ / file.path, ec)) {
      present += file.size;
      finished[file.path] = digest;
      continue;
    }
    for (const auto& c : chunks) {
      std::uint64_t len = 0;
      auto& [hash, info] = *chunks_.find(c.hash);
      if (staged.count(c.hash) > 0 && staged_ok(staging_fd_.get(), c.hash, &len)) {
        info.checked = true;
        present += c.raw_size != 0 ? c.raw_size : len;
      } else if (!std::exchange(info.wanted, true)) {
        wanted.push_back(&hash);
      }
    }
    plans.push_back(FilePlan{file.path, std::move(chunks), std::move(digest)});
  }
  total_ = manifest.total_bytes;
  downloaded_ = std::min(total_, present);

  // D. Start of transfer
  // The job has started: it shows as running, unless a pause already came
  // (the flag is read under the manager's lock, as the pause is given), so
  // a paused job never reads as running while it waits. (Only trivially
  // destructible captures inside co_await: g++ 12 destroys such a closure
  // twice.)
  co_await record(
      [total = total_, done = downloaded_, update = job_.is_update, pause = flags_.pause.get()](PersistedJob& j) {
        j.total_bytes = total;
        j.downloaded_bytes = done;
        if (pause->load()) {
          j.status = DownloadJobStatus::Paused;
        } else {
          j.status = update ? DownloadJobStatus::Updating : DownloadJobStatus::Downloading;
        }
      });
  const auto& lim = m_->limits();
  api::ClientLimits client_limits;
  client_limits.connect_timeout = lim.connect_timeout;
  client_limits.low_speed_bytes = 1;
  client_limits.low_speed_time = lim.stall_time;
  client_limits.max_body_bytes = lim.max_chunk_bytes;
  client_limits.ca_file = lim.ca_file;
  api::HttpClient client(client_limits);
  window_start_ = std::chrono::steady_clock::now();
  window_bytes_ = 0;

  // E. Batches and chunks: up to kChunksInFlight downloads at once; each
  // reports when it ends, in whatever order they end.
  PQ_CO_TRY(auto urls_path, api::api_path("/downloads/builds/{}/chunk-urls", job_.build_id));
  auto prepare = [this, &plans, &old_state]() { return prepare_builds(plans, old_state); };
  PQ_CO_TRY_STATUS(co_await rt::spawn_blocking(std::move(prepare)));
  staging_line_ = std::make_unique<rt::SerialJobs>();
  placing_line_ = std::make_unique<rt::SerialJobs>();
  Downloads downloads;
  downloads_ = &downloads;
  // A hash the answer repeats is fetched once; one the manifest does not
  // name is kept here.
  std::set<std::string> started_unknown;
  bool cancelled = false;
  auto failure = [&downloads]() {
    std::lock_guard lock(downloads.mu);
    return downloads.failure.has_value();
  };
  for (std::size_t at = 0; at < wanted.size() && !failure(); at += kChunkUrlBatch) {
    if (co_await check_point()) {
      cancelled = true;
      break;
    }
    ChunkUrlsBody body;
    for (std::size_t k = at; k < std::min(wanted.size(), at + kChunkUrlBatch); ++k) body.hashes.push_back(*wanted[k]);
    auto answer = co_await api::authorized_post<ChunkUrlsResponse>(f_->session, urls_path, body);
    if (!answer.ok()) {
      abort_.store(true);
      co_await close_downloads(downloads);
      co_return make_err(std::move(answer).error());
    }
    for (auto& entry : answer->urls) {
      auto known = chunks_.find(entry.hash);
      if (known == chunks_.end() ? started_unknown.count(entry.hash) > 0 : known->second.started) continue;
      if (staged.count(entry.hash) > 0 && staged_ok(staging_fd_.get(), entry.hash)) {
        if (known != chunks_.end()) known->second.checked = true;
        continue;
      }
      if (known == chunks_.end()) {
        started_unknown.insert(entry.hash);
      } else {
        known->second.started = true;
      }
      ++downloads.queued;
      downloads.queue.try_send(std::move(entry));
      if (downloads.running < kChunksInFlight) {
        ++downloads.running;
        rt::Runtime::current()->spawn(download_chunks(client, downloads), "chunk downloads");
      }
    }
    // The next batch is asked for once the queue runs low, unless the
    // downloads have stopped.
    while (downloads.queued.load() > kQueuedAhead && downloads.running > 0 && !abort_.load()) co_await hear(downloads);
    if (abort_.load()) {
      cancelled = flags_.cancel->load();
      break;
    }
  }
  if (cancelled) abort_.store(true);
  co_await close_downloads(downloads);
  // A cancel stops the chunks under way, and they end as failures: the job
  // was cancelled all the same.
  if (cancelled || flags_.cancel->load()) co_return Outcome::Cancelled;
  if (failure()) {
    std::lock_guard lock(downloads.mu);
    co_return err(*downloads.failure);
  }
  // With several chunks in flight a pause may come while the last ones
  // arrive: it still holds the job before its files are touched.
  if (!wanted.empty() && co_await check_point()) co_return Outcome::Cancelled;

  // F, G. Assembly and install state (no pause or cancel check from here on)
  auto assembly = [this, &plans, finished = std::move(finished), build_id = manifest.build_id]() mutable {
    return assemble(plans, std::move(finished), build_id);
  };
  PQ_CO_TRY_STATUS(co_await rt::spawn_blocking(std::move(assembly)));

  // H. Mark installed
  PQ_CO_TRY(auto mark_path, api::api_path("/library/me/games/{}/install", job_.owned_game_id));
  const MarkInstalledBody mark_body{job_.build_id};
  PQ_CO_TRY(auto marked, co_await api::authorized_post<MarkInstalledResponse>(f_->session, mark_path, mark_body));
  (void)marked;
  // The staging folder leaves its place at once; its chunks are deleted
  // once the job has completed. Where it cannot be set aside, it is removed
  // here.
  staging_fd_.reset();
  auto set_staging_aside = [this]() -> std::optional<fs::path> {
    auto aside = set_aside(staging_dir_, download_root_);
    if (!aside) remove_folder_now(staging_dir_);
    return aside;
  };
  auto aside = co_await rt::spawn_blocking(std::move(set_staging_aside));
  if (aside) rt::Runtime::current()->spawn(remove_set_aside(std::move(*aside)), "staging removal");
  co_return Outcome::Completed;
}

rt::Task<void> InstallJob::run() {
  // One job of a game at a time; uninstalling waits here too. While another
  // job of the game (a paused one, say) holds it, this one shows as queued.
  auto game = m_->try_lock_game(job_.game_id);
  if (!game) {
    co_await record([](PersistedJob& j) { j.status = DownloadJobStatus::Queued; });
    game = co_await m_->lock_game(job_.game_id);
  }
  api::ApiResult<Outcome> outcome = Outcome::Cancelled;
  // A fault anywhere in the run ends the job as failed, like any error.
  try {
    if (!flags_.cancel->load()) outcome = co_await install_build();
  } catch (const std::exception& e) {
    outcome = make_err(api::Error::local(fmt::format("install failed: {}", e.what())));
  }
  // Files built for a run that did not finish go before its end is recorded.
  if (!builds_.empty()) {
    auto drop = [this]() -> Status {
      builds_.clear();
      return {};
    };
    (void)co_await rt::spawn_blocking(std::move(drop));
  }
  // The run lets go of the game before its end shows, so whatever the page
  // does next about the game finds it free.
  game.reset();
  auto guard = co_await m_->lock_.lock();
  if (!owns()) co_return;
  if (!outcome.ok()) {
    const std::string text = outcome.error().text();
    m_->record_status(*f_, job_.id, [&text](PersistedJob& j) {
      j.status = DownloadJobStatus::Failed;
      j.error = text;
    });
    drop_control();
  } else if (*outcome == Outcome::Cancelled) {
    m_->record_status(*f_, job_.id, [](PersistedJob& j) {
      j.status = DownloadJobStatus::Cancelled;
      j.error.reset();
    });
  } else {
    m_->record_status(*f_, job_.id, [](PersistedJob& j) {
      j.downloaded_bytes = j.total_bytes;
      j.status = DownloadJobStatus::Completed;
      j.error.reset();
    });
    drop_control();
    // Last, once the staging folder is gone and the completion is saved: a
    // kill before this point leaves a job that runs again, never a game
    // listed installed with its download unfinished.
    guard.release();
    m_->report_installed(*f_, job_.owned_game_id, install_dir_);
  }
}

rt::Task<void> run_download_job(std::shared_ptr<DownloadManager> manager, Features f, PersistedJob job,
                                JobFlags flags) {
  InstallJob task(std::move(manager), std::move(f), std::move(job), std::move(flags));
  co_await task.run();
}

}  // namespace pq::downloads
