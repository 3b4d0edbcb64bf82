#pragma once
// What the restore tests check a failed restore against, and the fault they
// put in its way.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "save_sync/restore/restore_files.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync::testing_restore {

// A folder as a failed restore must leave it: every entry below it by its
// relative path, a file with its bytes, mode and modification time, a link
// with its target, a folder by its mode (its own time changes with any
// entry made or removed in it, so it is left out).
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

// The steps of a restore counted one by one through its write seam (the
// hook it hands out), the chosen one failing with the chosen error.
struct FaultAt {
  FaultAt() = default;
  FaultAt(const FaultAt&) = delete;
  FaultAt& operator=(const FaultAt&) = delete;
  // What a restore's write_fault is set to, while the value lives.
  std::function<int(const std::filesystem::path&)> hook() {
    return [this](const std::filesystem::path&) { return ++asked == at ? with : 0; };
  }
  // From now on, the step-th step fails with `error` (0: none does).
  void arm(int step, int error = 0) {
    asked = 0;
    at = step;
    with = error;
  }
  int steps() const { return asked; }

 private:
  int asked = 0;
  int at = 0;
  int with = 0;
};
}  // namespace pq::save_sync::testing_restore
