#include "downloads/install_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/try.hpp"
#include "downloads/chunks.hpp"

namespace pq::downloads {

namespace {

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

}  // namespace

bool is_staged_chunk_name(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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

void StagedChunkFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(dir_, name_.c_str(), 0);
}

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

Status StagedChunkFile::write_checked(std::string_view bytes, const std::string& expected) {
  if (name_.empty()) return {};
  opened_ = true;
  PQ_TRY(const int out, create_fresh_file(dir_, expected));
  Status wrote = write_fd_all(out, bytes);
  if (::close(out) != 0 && wrote.ok()) wrote = err(os_error_text(errno));
  if (!wrote.ok()) ::unlinkat(dir_, expected.c_str(), 0);
  return wrote;
}

Status StagedChunkFile::finish(const std::string& expected) {
  PQ_TRY_STATUS(open_if_named());
  PQ_TRY_STATUS(matches(expected));
  const int closing = std::exchange(fd_, -1);
  if (::close(closing) != 0) {
    const int e = errno;
    ::unlinkat(dir_, name_.c_str(), 0);
    return err(os_error_text(e));
  }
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
