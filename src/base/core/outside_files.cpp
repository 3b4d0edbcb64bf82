#include "core/outside_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pq {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string read_failure(const fs::path& path, std::string_view reason) {
  return fmt::format("Failed to read {}: {}", path.string(), reason);
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

Result<std::string> read_outside_file(const fs::path& path, std::size_t cap) {
  // O_NONBLOCK: a FIFO put where a file was expected must not hang the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(read_failure(path, std::strerror(errno)));
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(read_failure(path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(read_failure(path, "not a file"));
  }
  // Read one byte past the cap: the size the system reported may already be
  // out of date, so the read itself decides.
  std::string out;
  out.resize(cap + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(read_failure(path, std::strerror(e)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > cap) return err(read_failure(path, fmt::format("larger than {} bytes", cap)));
  out.resize(got);
  return out;
}

Result<FolderHandle, std::error_code> FolderHandle::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_err(last_error());
  return FolderHandle(fd);
}

Result<FolderHandle, std::error_code> FolderHandle::open_child(std::string_view name) const {
  const std::string text(name);
  const int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_err(last_error());
  return FolderHandle(fd);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code walk_folder(const FolderHandle& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  // One open listing per level; the listing owns its descriptor.
  struct Level {
    DIR* dir;
    std::string folder;
  };
  // A listing of its own: a duplicate descriptor would share the reading
  // position with the handle and with any other walk of it.
  const int first = ::openat(root.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (first < 0) return last_error();
  DIR* top = ::fdopendir(first);
  if (!top) {
    const auto ec = last_error();
    ::close(first);
    return ec;
  }
  std::vector<Level> stack;
  stack.push_back({top, {}});
  bool stopped = false;
  while (!stack.empty() && !stopped) {
    Level& level = stack.back();
    const dirent* e = ::readdir(level.dir);
    if (!e) {
      ::closedir(level.dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const int dir_fd = ::dirfd(level.dir);
    WalkEntry entry;
    entry.name = name;
    entry.folder = level.folder;
    entry.depth = static_cast<int>(stack.size());
    // The listing's type saves a look at folders and links.
    if (e->d_type == DT_DIR) {
      entry.kind = EntryKind::Folder;
    } else if (e->d_type == DT_LNK) {
      entry.kind = EntryKind::Link;
    } else {
      struct ::stat st {};
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entry.kind = kind_of(st.st_mode);
      entry.modified = st.st_mtim;
      if (entry.kind == EntryKind::File && st.st_size > 0) entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop) {
      stopped = true;
      break;
    }
    if (step != WalkStep::Enter || entry.kind != EntryKind::Folder) continue;
    const int child = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    DIR* dir = ::fdopendir(child);
    if (!dir) {
      ::close(child);
      continue;
    }
    std::string folder = level.folder.empty() ? std::string(name) : level.folder + "/" + name;
    stack.push_back({dir, std::move(folder)});  // `level` is not used past this point
  }
  for (auto& level : stack) ::closedir(level.dir);
  return {};
}

namespace {

std::error_code remove_at(int parent, const char* name) {
  struct ::stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? std::error_code{} : last_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::error_code{} : last_error();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  std::error_code ec = errno != 0 ? last_error() : std::error_code{};
  for (const auto& child : names) {
    if (ec) break;
    ec = remove_at(::dirfd(dir), child.c_str());
  }
  ::closedir(dir);
  if (ec) return ec;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

std::error_code remove_entry(const FolderHandle& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::make_error_code(std::errc::invalid_argument);
  return remove_at(folder.fd(), std::string(name).c_str());
}

}  // namespace pq
