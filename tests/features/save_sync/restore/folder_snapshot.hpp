#pragma once
// A folder as a failed restore must leave it: every entry below it by its
// relative path, a file with its bytes, mode and modification time, a link
// with its target, a folder by its mode (its own time changes with any
// entry made or removed in it, so it is left out).
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "support/file_tree.hpp"

namespace pq::save_sync::testing_restore {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    struct ::stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string& entry = out[it->path().lexically_relative(folder).native()];
    if (S_ISLNK(st.st_mode)) {
      entry = "link " + fs::read_symlink(it->path()).native();
    } else if (S_ISDIR(st.st_mode)) {
      entry = fmt::format("folder {:o}", st.st_mode & 07777);
    } else {
      entry = fmt::format("file {:o} {}.{:09} ", st.st_mode & 07777, st.st_mtim.tv_sec, st.st_mtim.tv_nsec) +
              pq::testing::slurp(it->path());
    }
  }
  return out;
}

}  // namespace pq::save_sync::testing_restore
