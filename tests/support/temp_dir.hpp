#pragma once
// A fresh folder under the system temp folder, removed with its content.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace pq::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pq-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    // Work a test left running in the background (a finished download's
    // staging folder being emptied, say) may remove files here at the same
    // time, and a removal that meets such a race stops half way: it is
    // tried again while that is what it meets.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
      if (!ec || (ec != std::errc::no_such_file_or_directory && ec != std::errc::directory_not_empty)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pq::testing
