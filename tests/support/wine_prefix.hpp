#pragma once
// A temporary Wine prefix built from registry text and files:
//
//   WinePrefixFixture wine;
//   wine.system_reg("[Software\\\\GOG.com\\\\Games\\\\1]\n\"path\"=\"C:\\\\Games\\\\A\"\n")
//       .file("drive_c/Games/A/a.exe", "MZ")
//       .drive('d', "/mnt/data");
//   auto env = wine.open();
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/windows_env.hpp"
#include "support/temp_dir.hpp"

namespace pq::testing {

class WinePrefixFixture {
 public:
  WinePrefixFixture() {
    std::filesystem::create_directories(prefix() / "drive_c" / "users");
    std::filesystem::create_directories(prefix() / "dosdevices");
    std::filesystem::create_directory_symlink("../drive_c", prefix() / "dosdevices" / "c:");
    std::filesystem::create_directory_symlink("/", prefix() / "dosdevices" / "z:");
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path prefix() const { return dir_.path() / "prefix"; }

  // The body of "system.reg" (HKEY_LOCAL_MACHINE) or "user.reg"
  // (HKEY_CURRENT_USER) in Wine's format; the header line is added.
  WinePrefixFixture& system_reg(std::string_view body) {
    return write("system.reg", std::string(header) + std::string(body));
  }
  WinePrefixFixture& user_reg(std::string_view body) {
    return write("user.reg", std::string(header) + std::string(body));
  }
  // A file below the prefix folder ("drive_c/users/x/a.txt"), with its folders.
  WinePrefixFixture& file(const std::string& relative, std::string_view content = {}) {
    return write(relative, std::string(content));
  }
  WinePrefixFixture& folder(const std::string& relative) {
    std::filesystem::create_directories(prefix() / relative);
    return *this;
  }
  // "dosdevices/<letter>:" pointing at `target`.
  WinePrefixFixture& drive(char letter, const std::filesystem::path& target) {
    const auto link = prefix() / "dosdevices" / std::string{letter, ':'};
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(target, link);
    return *this;
  }

  platform::WindowsEnvironment open() const { return platform::WindowsEnvironment::open(prefix()); }

 private:
  static constexpr std::string_view header = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";

  WinePrefixFixture& write(const std::string& relative, const std::string& content) {
    const auto path = prefix() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return *this;
  }

  TempDir dir_;
};

}  // namespace pq::testing
