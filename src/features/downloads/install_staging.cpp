/*
 * Keeps downloaded chunks in a job's staging folder so that a later run can find them again. Small
 * bodies are appended as records to numbered packs, and others get a file named by their hash.
 * StagedPacks::read comes first, as it sets the folder and indexes the old records; records
 * appended later are found only after index_appended. StagedChunkFile hashes a body as it arrives
 * under a temporary name and renames it once the hash matches. What is found on disk is hashed
 * again before it counts as present.
 */
#include "downloads/install_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/try.hpp"
#include "downloads/chunks.hpp"

namespace pq::downloads {

namespace {

// A write may take only part of the data, so the loop goes on with the rest; an error can leave a
// part already written.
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

// Pieces a pack is read in.
constexpr std::size_t kPackReadBytes = 1024 * 1024;

// Lowest byte first whatever the machine's own order: bytes 1, 2, 0, 0 read as 513. Going through
// unsigned char keeps bytes above 127 from turning negative.
std::uint32_t load_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void store_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Opens a pack's name for reading, only when a regular file stands there
// (no link followed, and nothing that could block the open).
int open_pack_for_read(int staging, const std::string& name) {
  const int fd = ::openat(staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is checked on the open descriptor, so it holds for the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the pack `fd` from its start, putting each record whose body
// matches its hash into `index`; answers the bytes of whole records.
std::uint64_t index_pack(int fd, std::uint32_t pack, std::unordered_map<std::string, PackedChunk>& index) {
  std::string buffer;
  std::size_t at = 0;      // the next record's place in the buffer
  std::uint64_t base = 0;  // the file offset of the buffer's first byte
  bool ended = false;
  // Makes `need` bytes from `at` on available; false at the end of the file.
  auto have = [&](std::size_t need) {
    while (buffer.size() - at < need) {
      if (ended) return false;
      // Drops the records already passed. The sum of base and at stays the file offset of the next
      // record: base 0 and at 1000 become base 1000 and at 0.
      buffer.erase(0, at);
      base += at;
      at = 0;
      const std::size_t old = buffer.size();
      buffer.resize(old + std::max(kPackReadBytes, need));
      const ssize_t n = ::read(fd, buffer.data() + old, buffer.size() - old);
      if (n < 0 && errno == EINTR) {
        buffer.resize(old);
        continue;
      }
      // Cut to what really arrived; a short read just brings another round, and a read error ends
      // the scan as the end of the file does.
      buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n <= 0) ended = true;
    }
    return true;
  };
  std::uint64_t whole = 0;
  while (have(kPackRecordHead)) {
    const char* head = buffer.data() + at;
    const std::uint32_t length = load_u32(head + 4);
    // The length is checked before a body of that size is asked for, so a damaged head cannot make
    // the buffer grow to gigabytes.
    if (load_u32(head) != kPackRecordMark || length > kPackedBodyBytesMax) break;
    const std::string_view hash(head + 8, 64);
    if (!is_staged_chunk_name(hash)) break;
    if (!have(kPackRecordHead + length)) break;
    const std::string_view body(buffer.data() + at + kPackRecordHead, length);
    if (hex_encode(sha256(body)) == hash)
      index.insert_or_assign(std::string(hash), PackedChunk{pack, length, base + at + kPackRecordHead});
    at += kPackRecordHead + length;
    // Moves past a record left out of the index too, so open_for_append keeps the records that
    // follow it.
    whole = base + at;
  }
  return whole;
}

}  // namespace

std::string staged_pack_name(std::size_t k) { return std::to_string(k) + ".pack"; }

// Needed before any append, because it sets the folder the packs are opened in. A pack that cannot
// be opened is passed over, and where two packs hold the same hash the later one wins.
void StagedPacks::read(int staging) {
  staging_ = staging;
  for (std::size_t k = 0; k < packs_.size(); ++k) {
    Pack& p = packs_[k];
    p.read.reset(open_pack_for_read(staging, staged_pack_name(k)));
    if (p.read) p.whole = index_pack(p.read.get(), static_cast<std::uint32_t>(k), index_);
  }
}

// The pointer leads into the index and stays good when other entries are added, but index_appended
// may change the place it shows.
const PackedChunk* StagedPacks::find(const std::string& hash) const {
  auto it = index_.find(hash);
  return it == index_.end() ? nullptr : &it->second;
}

// pread takes its own offset and leaves the descriptor's position alone, so reads of different
// chunks do not disturb each other. A pack that ends before the body does gives EIO rather than a
// short body. The hash is not checked again here.
Status StagedPacks::read_body(const PackedChunk& chunk, std::string& out) const {
  const int fd = packs_[chunk.pack].read.get();
  out.resize(chunk.length);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(chunk.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) return err(os_error_text(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status StagedPacks::open_for_append(std::size_t k) {
  Pack& p = packs_[k];
  p.opened_for_write = true;
  const std::string name = staged_pack_name(k);
  // Opened without O_TRUNC, as the whole records already in the pack are to stay.
  int fd = ::openat(staging_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return err(os_error_text(EISDIR));
    }
  } else if (errno == ENOENT || errno == ELOOP) {
    // Nothing there, or a link: a fresh, empty pack (the link removed
    // unfollowed).
    PQ_TRY(fd, create_fresh_file(staging_, name));
    p.whole = 0;
  } else {
    return err(os_error_text(errno));
  }
  p.write.reset(fd);
  // What follows the last whole record (a write a kill cut short) goes, so
  // the records appended now are read again after it; a pack the plan could
  // not read starts empty.
  if (!p.read) p.whole = 0;
  // With 5000 bytes of whole records in a file of 5300, the last 300 are cut and writing starts at
  // 5000. The seek is needed because the descriptor opens at offset 0.
  if (::ftruncate(fd, static_cast<off_t>(p.whole)) != 0 ||
      ::lseek(fd, static_cast<off_t>(p.whole), SEEK_SET) != static_cast<off_t>(p.whole))
    return err(os_error_text(errno));
  // A pack made just now had nothing to open when the plan read it; read_body needs this
  // descriptor at assembly.
  if (!p.read) p.read.reset(open_pack_for_read(staging_, name));
  if (!p.read) return err(os_error_text(errno != 0 ? errno : EIO));
  return {};
}

// Adds to the end of `out`, so several records can be gathered for one append_records call. The
// hash must have 64 characters, and a body over kPackedBodyBytesMax would make index_pack stop at
// this record and miss those after it.
void encode_pack_record(std::string& out, std::string_view hash, std::string_view body) {
  const std::size_t at = out.size();
  out.resize(at + kPackRecordHead);
  store_u32(out.data() + at, kPackRecordMark);
  store_u32(out.data() + at + 4, static_cast<std::uint32_t>(body.size()));
  std::memcpy(out.data() + at + 8, hash.data(), 64);
  out.append(body);
}

Status StagedPacks::append(std::size_t k, const std::string& hash, std::string_view body) {
  if (!is_staged_chunk_name(hash)) return {};  // a body whose name is no hash text only counts
  thread_local std::string record;
  record.clear();
  encode_pack_record(record, hash, body);
  return append_records(k, record);
}

// Takes whole records as encode_pack_record lays them out. Nothing here locks, so a pack needs a
// single writer at a time.
Status StagedPacks::append_records(std::size_t k, std::string_view records) {
  if (records.empty()) return {};
  Pack& p = packs_[k];
  if (!p.opened_for_write) PQ_TRY_STATUS(open_for_append(k));
  // The open is tried once per pack, so a pack that could not be opened, or that index_appended
  // has closed, ends here.
  if (!p.write) return err(os_error_text(EBADF));
  PQ_TRY_STATUS(write_fd_all(p.write.get(), records));
  // Walks the heads just written to note each body's place: with 5000 bytes in the pack before,
  // the first body lies at 5000 plus kPackRecordHead. The notes wait in `appended`, out of reach
  // of find.
  for (std::size_t at = 0; at + kPackRecordHead <= records.size();) {
    const std::uint32_t length = load_u32(records.data() + at + 4);
    p.appended.emplace_back(std::string(records.substr(at + 8, 64)),
                            PackedChunk{static_cast<std::uint32_t>(k), length, p.whole + at + kPackRecordHead});
    at += kPackRecordHead + length;
  }
  p.whole += records.size();
  return {};
}

// Changes the shared index and every pack without a lock, so all appends must have ended. The read
// descriptors stay open for read_body.
void StagedPacks::index_appended() {
  for (auto& p : packs_) {
    for (auto& [hash, chunk] : p.appended) index_.insert_or_assign(std::move(hash), chunk);
    p.appended.clear();
    p.write.reset();
  }
}

bool is_staged_chunk_name(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads the whole file, so a chunk cut short or damaged answers false and plan_file downloads it
// again. `length` may be null and is set only on a match.
bool staged_chunk_matches(int staging, const std::string& hash, std::uint64_t* length) {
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

std::unordered_set<std::string> list_staged_chunk_names(int staging) {
  std::unordered_set<std::string> names;
  // Opens the folder anew because closedir closes the descriptor it was given; the caller's own
  // stays open, with its read position untouched.
  const int fd = ::openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir))
    if (is_staged_chunk_name(e->d_name)) names.emplace(e->d_name);
  ::closedir(dir);
  return names;
}

// O_EXCL refuses any existing name, a link included, so the file is always a new one. A name taken
// again after the removal, or held by a directory, comes back as an error. The caller owns the
// descriptor.
Result<int> create_fresh_file(int dir, const std::string& name) {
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

// Does nothing once finish has taken the descriptor, so a finished chunk is not removed.
void StagedChunkFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(dir_, name_.c_str(), 0);
}

// Without a name the bytes are only hashed and counted, and nothing reaches the disk.
Status StagedChunkFile::append(std::string_view bytes) {
  PQ_TRY_STATUS(open_if_named());
  hash_.update(bytes);
  length_ += bytes.size();
  return fd_ >= 0 ? write_fd_all(fd_, bytes) : Status{};
}

Status StagedChunkFile::write_whole(std::string_view bytes, const std::string& expected) {
  PQ_TRY_STATUS(check_whole(bytes, expected));
  return write_checked(bytes, expected);
}

Status StagedChunkFile::check_whole(std::string_view bytes, const std::string& expected) {
  hash_.update(bytes);
  length_ += bytes.size();
  return matches(expected);
}

// Relies on check_whole having passed, as no hash is taken here. It writes straight under the
// final name; a file cut short by a kill is caught by staged_chunk_matches in the next run.
Status StagedChunkFile::write_checked(std::string_view bytes, const std::string& expected) {
  if (name_.empty()) return {};
  opened_ = true;
  PQ_TRY(const int out, create_fresh_file(dir_, expected));
  Status wrote = write_fd_all(out, bytes);
  // Closing can report a write that failed late, but an earlier write error is the one kept.
  if (::close(out) != 0 && wrote.ok()) wrote = err(os_error_text(errno));
  if (!wrote.ok()) ::unlinkat(dir_, expected.c_str(), 0);
  return wrote;
}

Status StagedChunkFile::finish(const std::string& expected) {
  PQ_TRY_STATUS(open_if_named());
  // On a mismatch the descriptor stays in place, so discard can still remove the file.
  PQ_TRY_STATUS(matches(expected));
  const int closing = std::exchange(fd_, -1);
  if (::close(closing) != 0) {
    // Saved first, since unlinkat may change errno.
    const int e = errno;
    ::unlinkat(dir_, name_.c_str(), 0);
    return err(os_error_text(e));
  }
  // The rename puts the complete file in place in one step, replacing a file of the same hash if
  // there is one.
  if (::renameat(dir_, name_.c_str(), dir_, expected.c_str()) != 0) {
    const int e = errno;
    ::unlinkat(dir_, name_.c_str(), 0);
    return err(os_error_text(e));
  }
  return {};
}

Status StagedChunkFile::matches(const std::string& expected) {
  const std::string got = hex_encode(hash_.finish());
  if (got != expected) return err(fmt::format("stored chunk hash mismatch for {}: got {}", expected, got));
  return {};
}

Status StagedChunkFile::open_if_named() {
  if (opened_ || name_.empty()) return {};
  opened_ = true;
  PQ_TRY(fd_, create_fresh_file(dir_, name_));
  return {};
}

}  // namespace pq::downloads
