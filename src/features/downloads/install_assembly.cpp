#include "downloads/install_assembly.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "downloads/install_staging.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

namespace {

// A chunk of at most this many bytes (stored and raw), going into at most
// this many files, is written without a trip to the blocking pool.
constexpr std::size_t kTaskThreadWriteBytes = 64 * 1024;
constexpr std::size_t kTaskThreadWriteFiles = 4;
// Files assembled at once.
constexpr std::size_t kAssemblyThreads = 4;
// Files being built that may hold an open descriptor during the transfer;
// a chunk bound for another file waits for assembly.
constexpr std::size_t kOpenDuringTransferMax = 32;
// A staged chunk is read in pieces of this size at assembly: a chunk of any
// size takes no more memory than that.
constexpr std::size_t kStagedReadBytes = 1024 * 1024;

// Shares the indices below `count` out among up to `threads` threads, this
// one among them, each taking the next index in turn, and waits for them.
// `make_worker` gives each thread its worker, which may keep what the thread
// reuses from one index to the next; once a worker answers false for an
// index, no thread starts another.
template <class MakeWorker>
void share_out(std::size_t count, std::size_t threads, const MakeWorker& make_worker) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  auto run = [&] {
    auto worker = make_worker();
    for (std::size_t k = next++; k < count && !stopped.load(); k = next++)
      if (!worker(k)) stopped = true;
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(std::max<std::size_t>(threads, 1), count); ++t) helpers.emplace_back(run);
  run();
}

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
Status open_file_being_built(FileBuild& b) {
  PQ_TRY(auto dir, b.folders->open(b.parent));
  int fd = ::openat(dir.fd, b.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  b.direct = fd >= 0;
  if (fd < 0) {
    if (errno != EEXIST) return err(os_error_text(errno));
    PQ_TRY(fd, create_fresh_file(dir.fd, b.temp()));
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
// time; answers its raw length. With `writing`, each write holds it.
Result<std::uint64_t> decode_into_file(std::string_view stored, const ResolvedChunk& c, StoredHash stored_hash, int fd,
                                       std::uint64_t offset, std::mutex* writing = nullptr) {
  StreamingChunkDecoder d(c, stored_hash, [fd, &offset, writing](std::string_view raw) -> Status {
    std::unique_lock<std::mutex> lock;
    if (writing != nullptr) lock = std::unique_lock(*writing);
    PQ_TRY_STATUS(pwrite_all(fd, raw, offset));
    offset += raw.size();
    return Status{};
  });
  PQ_TRY_STATUS(d.feed(stored));
  return d.finish();
}

// The same from the staged chunk, read in pieces of kStagedReadBytes into
// `buffer`.
Result<std::uint64_t> decode_staged_into_file(int staging, const ResolvedChunk& c, StoredHash stored_hash,
                                              std::string& buffer, int fd, std::uint64_t offset) {
  const int in = ::openat(staging, c.hash.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return err(fmt::format("missing chunk {}: {}", c.hash, os_error_text(errno)));
  StreamingChunkDecoder d(c, stored_hash, [fd, &offset](std::string_view raw) -> Status {
    PQ_TRY_STATUS(pwrite_all(fd, raw, offset));
    offset += raw.size();
    return Status{};
  });
  buffer.resize(kStagedReadBytes);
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

// Writes the chunks of an open file that are not in it yet from staging, at
// their offsets, and closes it. `table` tells the chunks whose staged bytes
// this run has already hashed.
Status write_rest_from_staging(FileBuild& b, int staging, const StagedPacks& packs, const ChunkTable& table,
                               std::string& stored, bool write_back) {
  Status result;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < b.chunks->size(); ++i) {
    const auto& c = (*b.chunks)[i];
    if (b.written[i] == FileBuild::kWritten) {
      at += c.raw_size;  // written early only when every raw size is known
      continue;
    }
    const auto info = table.find(c.hash);
    const bool checked = info != table.end() && info->second.checked;
    const auto stored_hash = checked ? StoredHash::AlreadyChecked : StoredHash::Check;
    Result<std::uint64_t> length = std::uint64_t{0};
    if (const PackedChunk* packed = packs.find(c.hash)) {
      if (Status read = packs.read_body(*packed, stored); !read.ok()) {
        length = err(fmt::format("missing chunk {}: {}", c.hash, read.error()));
      } else {
        length = decode_into_file(stored, c, stored_hash, b.fd, at);
      }
    } else {
      length = decode_staged_into_file(staging, c, stored_hash, stored, b.fd, at);
    }
    if (!length.ok()) {
      result = err(length.error());
      break;
    }
    at += *length;
  }
  // Its write-back starts now, as for the chunks written as they arrived.
  if (result.ok() && write_back) (void)::sync_file_range(b.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(std::exchange(b.fd, -1)) != 0 && result.ok()) result = err(os_error_text(errno));
  if (!result.ok()) return result;
  b.phase = FileBuild::Phase::Whole;
  return {};
}

// Finishes a file after the transfer: the chunks not yet in the temporary
// file are written from staging, then the file takes its name (it reaches
// the disk with the others, after assembly). `stored` is the calling
// thread's buffer, reused file to file.
Status finish_file_build(FileBuild& b, int staging, const StagedPacks& packs, const ChunkTable& table,
                         std::string& stored, bool write_back) {
  if (b.phase == FileBuild::Phase::Closed) {
    PQ_TRY_STATUS(open_file_being_built(b));
    std::fill(b.written.begin(), b.written.end(), 0);
  }
  if (b.phase == FileBuild::Phase::Open)
    PQ_TRY_STATUS(write_rest_from_staging(b, staging, packs, table, stored, write_back));
  return rename_into_place(b);
}

// The build of plan `i`, with its chunks' offsets when every chunk has a
// raw size (only then can chunks go into it as they arrive).
std::unique_ptr<FileBuild> plan_file_build(const std::vector<FilePlan>& plans, std::size_t i, FolderCache& folders,
                                           const fs::path& install_dir) {
  auto b = std::make_unique<FileBuild>();
  b->plan = i;
  b->folders = &folders;
  b->root = &install_dir;
  if (!split_normal_path(plans[i].path, b->parent, b->name)) {
    const fs::path rel = fs::path(plans[i].path).lexically_normal();
    b->parent = rel.parent_path().string();
    b->name = rel.filename().string();
  }
  b->folder_key = std::hash<std::string>{}(b->parent);
  const auto& chunks = plans[i].chunks;
  b->chunks = &chunks;
  b->written.assign(chunks.size(), 0);
  b->unwritten = chunks.size();
  const bool sized = std::all_of(chunks.begin(), chunks.end(), [](const ResolvedChunk& c) { return c.raw_size != 0; });
  if (sized && !chunks.empty()) {
    std::uint64_t at = 0;
    for (const auto& c : chunks) {
      b->offsets.push_back(at);
      at += c.raw_size;
    }
  }
  return b;
}

}  // namespace

Result<FolderHandle> FolderCache::open(const std::string& rel) {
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

FileBuild::~FileBuild() {
  if (fd >= 0) ::close(fd);
  if (created && !renamed) {
    if (auto dir = folders->open(parent); dir.ok()) ::unlinkat(dir->fd, building().c_str(), 0);
  }
}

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

bool writes_on_task_thread(const ChunkTable& chunks, const std::string& hash, std::size_t stored_size) {
  if (stored_size > kTaskThreadWriteBytes) return false;
  auto found = chunks.find(hash);
  if (found == chunks.end()) return true;  // only hashed, never written
  const ChunkInfo& c = found->second;
  return c.destinations.size() <= kTaskThreadWriteFiles && c.raw_size <= kTaskThreadWriteBytes;
}

FileBuilds::FileBuilds(const fs::path& install_dir, int install_fd, FlushSettings flush)
    : install_dir_(install_dir), folders_(install_fd), flush_(flush) {}

Status FileBuilds::prepare(const std::vector<FilePlan>& plans, InstallState& state, ChunkTable& chunks) {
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
    auto b = plan_file_build(plans, i, folders_, install_dir_);
    for (std::size_t k = 0; k < b->offsets.size(); ++k)
      chunks[plans[i].chunks[k].hash].destinations.push_back(ChunkDestination{b.get(), k});
    builds_.push_back(std::move(b));
  }
  whole_file_systems_ = builds_.size() >= flush_.whole_file_system_from;
  return {};
}

void FileBuilds::write_arrived_chunk(const ChunkTable& chunks, const std::string& hash, std::string_view stored) {
  auto found = chunks.find(hash);
  if (found != chunks.end()) write_arrived_chunk(found->second, stored);
}

void FileBuilds::write_arrived_chunk(const ChunkInfo& chunk, std::string_view stored) {
  for (const auto& destination : chunk.destinations) {
    FileBuild& b = *destination.file;
    const ResolvedChunk& c = (*b.chunks)[destination.index];
    unsigned char& mark = b.written[destination.index];
    int fd = -1;
    bool last = false;
    {
      std::lock_guard lock(b.mu);
      if (b.phase == FileBuild::Phase::Closed) {
        if (open_during_transfer_.load() >= kOpenDuringTransferMax) continue;
        if (!open_file_being_built(b).ok()) continue;
        ++open_during_transfer_;
      }
      if (b.phase != FileBuild::Phase::Open || mark != FileBuild::kNotWritten) continue;
      mark = FileBuild::kBeingWritten;
      fd = b.fd;
      last = b.unwritten == 1;
    }
    // Decoded and written outside the lock: the chunks of one file arrive
    // together, and the file stays open while one of them is unwritten.
    const std::uint64_t at = b.offsets[destination.index];
    auto length = decode_into_file(stored, c, StoredHash::AlreadyChecked, fd, at, &b.writing);
    // Its write-back starts now, so the flush finds little left (a failure
    // shows in that flush); the last chunk's starts with the whole file's,
    // on the write-back line.
    if (length.ok() && !last && !whole_file_systems_)
      (void)::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(*length), SYNC_FILE_RANGE_WRITE);
    int whole = -1;
    {
      std::lock_guard lock(b.mu);
      if (!length.ok()) {
        mark = FileBuild::kNotWritten;
        continue;
      }
      mark = FileBuild::kWritten;
      // The last chunk in: the file is whole, while others still arrive.
      if (--b.unwritten == 0) {
        whole = std::exchange(b.fd, -1);
        b.phase = FileBuild::Phase::Whole;
        --open_during_transfer_;
      }
    }
    if (whole >= 0 && whole_file_systems_) {
      close_whole(whole);
    } else if (whole >= 0) {
      hand_to_write_back(whole);
    }
  }
}

Status FileBuilds::assemble(std::vector<FilePlan>& plans, std::map<std::string, std::string> finished,
                            const std::string& build_id, int staging, const StagedPacks& packs,
                            const ChunkTable& chunks) {
  // The files made whole during the transfer are closed by now.
  write_back_line_.wait_idle();
  if (const int e = close_failure_.load(); e != 0) return err(os_error_text(e));
  // Up to kAssemblyThreads files are finished at once, each thread reusing
  // its buffer of staged bytes.
  std::vector<Status> results(builds_.size());
  share_out(builds_.size(), kAssemblyThreads, [&] {
    return [&, stored = std::string()](std::size_t k) mutable {
      results[k] = finish_file_build(*builds_[k], staging, packs, chunks, stored, !whole_file_systems_);
      return true;
    };
  });
  // The first failure in manifest order is the job's.
  for (std::size_t k = 0; k < builds_.size(); ++k) {
    PQ_TRY_STATUS(std::move(results[k]));
    auto& plan = plans[builds_[k]->plan];
    finished[std::move(plan.path)] = std::move(plan.digest);
  }
  // The files go to disk before the state names them finished: after a
  // crash before this point the state does not list them and the next run
  // builds them again.
  PQ_TRY_STATUS(flush_files());
  return write_install_state(install_dir_, InstallState{build_id, std::move(finished)});
}

void FileBuilds::close_whole(int fd) {
  if (::close(fd) == 0) return;
  int none = 0;
  close_failure_.compare_exchange_strong(none, errno);
}

void FileBuilds::hand_to_write_back(int fd) {
  auto* runtime = rt::Runtime::current();
  if (runtime == nullptr || write_back_waiting_.load() >= kWriteBackWaitingMax) return close_whole(fd);
  ++write_back_waiting_;
  // Held so that a job dropped unrun still closes its file.
  auto file = std::make_shared<UniqueFd>(fd);
  write_back_line_.post(runtime->blocking_pool(), [this, file] {
    (void)::sync_file_range(file->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    close_whole(file->release());
    --write_back_waiting_;
  });
}

Status FileBuilds::flush_files() {
  // The folders holding the files, and the folders on the way to them.
  std::set<std::string> holding{std::string()};
  for (const auto& b : builds_) {
    for (std::string rel = b->parent; !rel.empty();) {
      if (!holding.insert(rel).second) break;
      const std::size_t up = rel.rfind('/');
      rel.resize(up == std::string::npos ? 0 : up);
    }
  }
  const std::vector<std::string> folders(holding.begin(), holding.end());
  if (whole_file_systems_) return flush_file_systems(folders);
  // Files first, then folders, taken in turn by the flushing threads; the
  // first failure in that order is the install's.
  const std::size_t count = builds_.size() + folders.size();
  std::vector<Status> results(count);
  auto flush_one = [&](std::size_t k) -> Status {
    const bool is_file = k < builds_.size();
    PQ_TRY(auto dir, folders_.open(is_file ? builds_[k]->parent : folders[k - builds_.size()]));
    if (!is_file) return flush_.sync_file(dir.fd) != 0 ? err(os_error_text(errno)) : Status{};
    const UniqueFd file(::openat(dir.fd, builds_[k]->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file || flush_.sync_file(file.get()) != 0) return err(os_error_text(errno));
    return {};
  };
  // Past a failure no more flushes start; the install fails with it.
  share_out(count, flush_.threads, [&] {
    return [&](std::size_t k) {
      results[k] = flush_one(k);
      return results[k].ok();
    };
  });
  for (auto& r : results) PQ_TRY_STATUS(std::move(r));
  return flush_above();
}

Status FileBuilds::flush_file_systems(const std::vector<std::string>& folders) {
  // One flush for each file system a folder holding files lies on (a folder
  // link may lead to another), through that folder.
  std::set<dev_t> flushed;
  for (const auto& rel : folders) {
    PQ_TRY(auto dir, folders_.open(rel));
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return err(os_error_text(errno));
    if (!flushed.insert(st.st_dev).second) continue;
    if (flush_.sync_file_system(dir.fd) != 0) return err(os_error_text(errno));
  }
  return flush_above();
}

Status FileBuilds::flush_above() {
  // The install folder's own name and those of the folders above it, which
  // the job may have just made (a folder it cannot open it did not make).
  for (fs::path up = install_dir_.parent_path(); !up.empty(); up = up.parent_path()) {
    const UniqueFd above(::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above) break;
    if (flush_.sync_file(above.get()) != 0) return err(os_error_text(errno));
    if (up == up.root_path()) break;
  }
  return {};
}

}  // namespace pq::downloads
