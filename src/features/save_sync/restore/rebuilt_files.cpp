#include "save_sync/restore/rebuilt_files.hpp"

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

using detail::errno_message;
using detail::is_hash_text;

Status write_version_files(std::span<const save_blocks::FileEntry> files, const fs::path& destination,
                           const BlockReader& blocks) {
  for (const auto& file : files) {
    auto joined = save_blocks::join_save_path(destination, file.path);
    if (!joined.ok() || !save_blocks::path_within(*joined, destination))
      return err(fmt::format("This save carries an unsafe file path: {}", file.path));
    const fs::path target = *joined;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return err(fmt::format("Failed to create {}: {}", target.parent_path().string(), ec.message()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return err(fmt::format("Failed to write {}: {}", file.path, errno_message(errno)));
    Sha256 hash;
    for (const auto& chunk : file.chunks) {
      PQ_TRY(auto bytes, blocks(chunk.sha256));
      if (bytes.size() != chunk.size_bytes)
        return err(fmt::format("A block of {} came back the wrong size.", file.path));
      hash.update(std::string_view(bytes));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return err(fmt::format("Failed to write {}: {}", file.path, errno_message(errno)));
    }
    out.close();
    if (!out) return err(fmt::format("Failed to write {}: {}", file.path, errno_message(errno)));
    auto digest = hash.finish();
    if (hex_encode(digest) != file.sha256)
      return err(fmt::format("{} did not survive the download intact.", file.path));
  }
  return {};
}

bool files_can_be_written_in_place(std::span<const save_blocks::FileEntry> files) {
  std::set<std::string_view> paths;
  for (const auto& file : files)
    if (!paths.insert(file.path).second) return false;
  return true;
}

Status create_version_files(std::span<const save_blocks::FileEntry> files, const fs::path& destination,
                            std::vector<fs::path>& made) {
  made.clear();
  made.reserve(files.size());
  for (const auto& file : files) {
    auto joined = save_blocks::join_save_path(destination, file.path);
    if (!joined.ok() || !save_blocks::path_within(*joined, destination))
      return err(fmt::format("This save carries an unsafe file path: {}", file.path));
    std::error_code ec;
    fs::create_directories(joined->parent_path(), ec);
    if (ec) return err(fmt::format("Failed to create {}: {}", joined->parent_path().string(), ec.message()));
    const int fd = ::open(joined->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || ::close(fd) != 0) return err(fmt::format("Failed to write {}: {}", file.path, errno_message(errno)));
    made.push_back(std::move(joined).value());
  }
  return {};
}

std::map<std::string, std::vector<BlockPlace>> version_block_places(std::span<const save_blocks::FileEntry> files,
                                                                    std::span<const fs::path> made) {
  std::map<std::string, std::vector<BlockPlace>> places;
  for (std::size_t i = 0; i < files.size() && i < made.size(); ++i) {
    std::uint64_t offset = 0;
    for (const auto& chunk : files[i].chunks) {
      places[chunk.sha256].push_back(BlockPlace{made[i], offset, chunk.size_bytes, files[i].path});
      offset += chunk.size_bytes;
    }
  }
  return places;
}

struct VersionFileCheck::Look {
  struct ::stat st {};
  timespec clock{};
  bool ok = false;
};

// The SHA-256 a file's bytes are fed into, in order: on the SHA
// instructions where the processor has them.
class FileDigest {
 public:
  explicit FileDigest(bool lanes) {
    if (!lanes) plain_.emplace();
  }
  void update(const std::uint8_t* data, std::size_t size) {
    if (plain_)
      plain_->update(std::span<const std::uint8_t>(data, size));
    else
      save_blocks::sha256_update(lane_, data, size);
  }
  std::string finish() {
    if (plain_) return hex_encode(plain_->finish());
    const auto digest = save_blocks::sha256_finish(lane_);
    return hex_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
  }

 private:
  save_blocks::Sha256Lane lane_;
  std::optional<Sha256> plain_;
};

struct VersionFileCheck::Cursor {
  std::vector<bool> in;        // by chunk: its block stored
  std::size_t next_chunk = 0;  // the first chunk whose block is not stored
  std::uint64_t front = 0;     // the bytes before that chunk
  // The bytes from the start that are written: `front` and what the block
  // of the chunk after it has written so far.
  std::uint64_t ready = 0;
  // Moved only by the thread holding the file (`busy`).
  std::uint64_t hashed = 0;
  std::unique_ptr<FileDigest> digest;
  bool whole = false;      // every block stored, or the download ended
  bool cut_short = false;  // ended before its stored blocks did: read again once whole
  bool read_back = true;   // whether its hash must be read from the disk
  bool queued = false;     // waiting in the queue
  bool busy = false;       // held by a thread
  bool done = false;       // its outcome recorded
};

VersionFileCheck::VersionFileCheck(std::span<const save_blocks::FileEntry> files, std::span<const fs::path> made,
                                   save_blocks::KnownFileHashes* known)
    : files_(files),
      made_(made),
      known_(known),
      checked_(files.size()),
      looks_(known ? files.size() : 0),
      cursors_(files.size()),
      stop_at_(files.size()),
      lanes_(save_blocks::sha256_lanes_available()) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& chunks = files[i].chunks;
    Cursor& f = cursors_[i];
    f.in.assign(chunks.size(), false);
    for (std::size_t c = 0; c < chunks.size(); ++c) waiting_[chunks[c].sha256].at.emplace_back(i, c);
    f.whole = chunks.empty();
    // A file of one block whose hash is the file's holds that block's bytes
    // alone, checked against that hash as they were written (a block that
    // failed it ended the download): its digest is known without reading
    // it back.
    f.read_back =
        !(chunks.size() == 1 && chunks[0].sha256 == files[i].sha256 && chunks[0].size_bytes == files[i].size_bytes);
  }
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < files.size(); ++i) wake_locked(i);
}

VersionFileCheck::~VersionFileCheck() { abandon(); }

void VersionFileCheck::wake_locked(std::size_t i) {
  Cursor& f = cursors_[i];
  if (f.queued || f.busy || f.done || i >= made_.size() || i >= stop_at_.load()) return;
  if (!f.whole && !(f.read_back && !f.cut_short && f.ready > f.hashed)) return;
  f.queued = true;
  queue_.push_back(i);
  if (threads_.size() < kCheckThreads) threads_.emplace_back([this] { work(); });
  more_.notify_one();
}

void VersionFileCheck::refresh_locked(std::size_t i) {
  Cursor& f = cursors_[i];
  if (f.whole) return;
  const auto& chunks = files_[i].chunks;
  while (f.next_chunk < chunks.size() && f.in[f.next_chunk]) f.front += chunks[f.next_chunk++].size_bytes;
  f.whole = f.next_chunk == chunks.size();
  std::uint64_t partial = 0;
  if (!f.whole) {
    const auto& next = chunks[f.next_chunk];
    if (auto found = waiting_.find(next.sha256); found != waiting_.end())
      partial = std::min(found->second.written, next.size_bytes);
  }
  f.ready = std::max(f.ready, f.front + partial);
  wake_locked(i);
}

void VersionFileCheck::block_written(const std::string& sha256, std::uint64_t bytes) {
  auto found = waiting_.find(sha256);
  if (found == waiting_.end()) return;
  std::lock_guard lock(mu_);
  if (bytes <= found->second.written) return;
  found->second.written = bytes;
  for (const auto& [i, c] : found->second.at)
    if (c == cursors_[i].next_chunk) refresh_locked(i);
}

void VersionFileCheck::block_stored(const std::string& sha256) {
  auto found = waiting_.find(sha256);
  if (found == waiting_.end()) return;
  std::lock_guard lock(mu_);
  for (const auto& [i, c] : found->second.at) {
    Cursor& f = cursors_[i];
    if (f.whole || f.in[c]) continue;
    f.in[c] = true;
    refresh_locked(i);
  }
}

void VersionFileCheck::look(std::size_t i) {
  if (!known_) return;
  Look& at = looks_[i];
  ::clock_gettime(CLOCK_REALTIME_COARSE, &at.clock);
  at.ok = ::lstat(made_[i].c_str(), &at.st) == 0;
  // A file written in the clock's current tick could be written again
  // without its time changing: its look waits for the next tick (a few
  // milliseconds), or it is not known afterwards.
  auto older = [&at] {
    return at.st.st_mtim.tv_sec < at.clock.tv_sec ||
           (at.st.st_mtim.tv_sec == at.clock.tv_sec && at.st.st_mtim.tv_nsec < at.clock.tv_nsec);
  };
  for (int wait = 0; at.ok && !older() && wait < 20; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::clock_gettime(CLOCK_REALTIME_COARSE, &at.clock);
    at.ok = ::lstat(made_[i].c_str(), &at.st) == 0;
  }
}

void VersionFileCheck::record(std::size_t i, const Result<std::string>& digest) {
  Status outcome;
  if (!digest.ok())
    outcome = err(fmt::format("Failed to read {}: {}", files_[i].path, digest.error()));
  else if (*digest != files_[i].sha256)
    outcome = err(fmt::format("{} did not survive the download intact.", files_[i].path));
  const bool failed = !outcome.ok();
  checked_[i] = std::move(outcome);
  if (failed) {
    std::size_t at = stop_at_.load();
    while (i < at && !stop_at_.compare_exchange_weak(at, i)) {
    }
  }
}

// Reads the file on from where its digest stopped: up to the end of the
// blocks stored at its front, or, once it is whole, to the end of the file
// (so that its digest is that of the whole file as it lies on the disk).
// Loops while more of it became ready; gives the file up when nothing is.
void VersionFileCheck::advance(std::size_t i, std::vector<std::uint8_t>& buffer) {
  Cursor& f = cursors_[i];
  int fd = -1;
  auto release = [&](bool done) {
    if (fd >= 0) ::close(fd);
    std::lock_guard lock(mu_);
    f.busy = false;
    f.done = done;
    if (done) f.digest.reset();
    // What became ready while the file was read is read on by whoever
    // takes it next.
    if (!done) wake_locked(i);
  };
  bool looked = false;
  for (;;) {
    std::uint64_t to = 0;
    bool whole = false;
    {
      std::lock_guard lock(mu_);
      to = f.ready;
      whole = f.whole;
    }
    // A file past one that failed is not read.
    if (i >= stop_at_.load()) return release(false);
    if (!f.read_back) {
      if (!whole) return release(false);
      look(i);
      checked_[i] = Status{};
      return release(true);
    }
    if (!whole && to <= f.hashed) return release(false);
    if (whole && !looked) {
      look(i);
      looked = true;
    }
    if (fd < 0) {
      fd = ::open(made_[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        record(i, err(errno_message(errno)));
        return release(true);
      }
    }
    if (!f.digest) f.digest = std::make_unique<FileDigest>(lanes_);
    for (;;) {
      std::size_t want = buffer.size();
      if (!whole) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, to - f.hashed));
      if (want == 0) break;
      const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(f.hashed));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        record(i, err(errno_message(errno)));
        return release(true);
      }
      if (n == 0) {
        // Shorter than the blocks written into it: its digest is of what
        // the file holds, which cannot match, once it is whole.
        if (whole) break;
        f.cut_short = true;
        return release(false);
      }
      f.digest->update(buffer.data(), static_cast<std::size_t>(n));
      f.hashed += static_cast<std::uint64_t>(n);
    }
    if (whole) {
      record(i, f.digest->finish());
      return release(true);
    }
  }
}

void VersionFileCheck::work() {
  std::vector<std::uint8_t> buffer(1u << 20);
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mu_);
      more_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      i = queue_.front();
      queue_.pop_front();
      cursors_[i].queued = false;
      cursors_[i].busy = true;
    }
    advance(i, buffer);
  }
}

void VersionFileCheck::join() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  more_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void VersionFileCheck::abandon() {
  stop_at_ = 0;
  join();
}

Status VersionFileCheck::finish() {
  if (made_.size() != files_.size()) {
    abandon();
    return err("The save files were not all made.");
  }
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      cursors_[i].whole = true;
      wake_locked(i);
    }
  }
  join();
  for (auto& outcome : checked_) {
    if (!outcome) break;  // past the first failure
    if (!outcome->ok()) return std::move(*outcome);
  }
  for (std::size_t i = 0; i < looks_.size(); ++i) {
    if (!looks_[i].ok) continue;
    if (auto entry = save_blocks::known_file_hash(made_[i], looks_[i].st, looks_[i].clock.tv_sec,
                                                  looks_[i].clock.tv_nsec, files_[i].sha256))
      known_->insert(std::move(*entry));
  }
  return {};
}

Status check_version_files(std::span<const save_blocks::FileEntry> files, std::span<const fs::path> made,
                           save_blocks::KnownFileHashes* known) {
  VersionFileCheck check(files, made, known);
  return check.finish();
}

Result<std::string> read_staged_block(const fs::path& blocks_folder, const std::string& sha256) {
  if (!is_hash_text(sha256)) return err("A block of this save is missing: the block name is not a block hash");
  std::ifstream in(blocks_folder / sha256, std::ios::binary);
  if (!in) return err(fmt::format("A block of this save is missing: {}", errno_message(errno)));
  std::string bytes;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return err(fmt::format("A block of this save is missing: {}", errno_message(errno)));
  // A staged block is never larger than the largest block: a larger file
  // cannot be one and is not read into memory.
  if (static_cast<std::uint64_t>(size) > kLargestBlock)
    return err("A block of this save is missing: the staged block is too large");
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  if (!in) return err(fmt::format("A block of this save is missing: {}", errno_message(errno)));
  return bytes;
}

}  // namespace pq::save_sync
