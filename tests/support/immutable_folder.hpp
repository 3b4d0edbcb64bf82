#pragma once
// A folder whose entries cannot be removed, even by root: the file system's
// immutable flag, taken off again at the end. ok() is false where the flag
// cannot be set (no right to, or a file system without it).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace pq::testing {

class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::filesystem::path folder) : folder_(std::move(folder)) { ok_ = set(true); }
  ~ImmutableFolder() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace pq::testing
