/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, and reads whole
 * files into strings. Failures come back as error results, and one that follows the creation of
 * the temporary file also removes it. Write, sync, close and rename must keep this order: renaming
 * before the sync could leave incomplete content under the target's name after a crash.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace pq {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take part of the data: if 4 of 10 bytes went out, the next round sends the other
    // 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void (*g_before_rename)() = nullptr;

}  // namespace

void detail::set_before_rename_hook(void (*hook)()) { g_before_rename = hook; }

Status write_file_atomic(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, ec);
  if (ec) return err(fmt::format("cannot create folder {}: {}", dir.string(), ec.message()));

  // The name is random per attempt; a leftover of a crashed writer is skipped.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.{:016x}.tmp", path.filename().string(), rng() ^ ::getpid());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // EEXIST means the name is taken, so another is drawn; other errors end the attempts.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return err(fmt::format("cannot create {}: {}", tmp.string(), errno_text(errno)));

  // Keep the permissions of the file being replaced.
  struct stat st {};
  // fchmod ignores the umask, so a new file gets exactly 0644.
  if (::stat(path.c_str(), &st) == 0)
    ::fchmod(fd, st.st_mode & 07777);
  else
    ::fchmod(fd, 0644);

  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    // Saved first, because close and remove may overwrite errno.
    int e = errno;
    ::close(fd);
    fs::remove(tmp, ec);
    return err(fmt::format("cannot write {}: {}", path.string(), errno_text(e)));
  }
  if (::close(fd) != 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return err(fmt::format("cannot write {}: {}", path.string(), errno_text(e)));
  }
  if (g_before_rename) g_before_rename();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return err(fmt::format("cannot replace {}: {}", path.string(), errno_text(e)));
  }
  // The rename has already taken effect, so a failure to sync the folder is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  std::ostringstream ss;
  // An empty file sets failbit on ss, not on in, and yields an empty string.
  ss << in.rdbuf();
  if (in.bad()) return err(fmt::format("cannot read {}", path.string()));
  return ss.str();
}

}  // namespace pq
