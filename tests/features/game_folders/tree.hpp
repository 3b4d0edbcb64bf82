#pragma once
// Builds small folder trees for the game-folder tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace pq::testing {

class Tree {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& relative) const { return dir_.path() / relative; }

  // A file with its folders; `size` bytes of 'x' unless content is given.
  std::filesystem::path file(const std::string& relative, std::size_t size = 0) {
    return write(relative, std::string(size, 'x'));
  }
  std::filesystem::path write(const std::string& relative, const std::string& content) {
    const auto path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path folder(const std::string& relative) {
    const auto path = dir_.path() / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  // Sets a file's modification time (seconds since the epoch).
  void touch(const std::string& relative, long secs) {
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, (dir_.path() / relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  void link(const std::filesystem::path& target, const std::string& relative) {
    std::filesystem::create_directories((dir_.path() / relative).parent_path());
    std::filesystem::create_directory_symlink(target, dir_.path() / relative);
  }

 private:
  TempDir dir_;
};

}  // namespace pq::testing
