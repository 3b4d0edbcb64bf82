#include "assets/asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pq::assets {

AssetFile::~AssetFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Closes the folder descriptor of the walk.
struct Folder {
  int fd = -1;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
};

Err<std::string> failed(std::string_view what) { return err(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<AssetFile> open_asset_file(const std::filesystem::path& resolved) {
  if (!resolved.is_absolute() || !resolved.has_filename()) return err("not an absolute file path");
  Folder folder;
  folder.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return failed("cannot open the root folder");
  const std::filesystem::path parent = resolved.parent_path().relative_path();
  for (const auto& part : parent) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return err("the path is not resolved");
    int next = ::openat(folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return failed("cannot open a folder of the path");
    ::close(folder.fd);
    folder.fd = next;
  }
  const std::string name = resolved.filename().string();
  if (name == "." || name == "..") return err("the path is not resolved");
  // Non-blocking, so that a FIFO does not wait here for a writer.
  int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open the file");
  AssetFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed("cannot read the file's status");
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed("cannot set the file's mode");
  return AssetFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace pq::assets
