#include "platform/shell.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One way a stand-in `xdg-open` on PATH ends, after recording its argument;
// no script tail: no opener at all.
struct OpenerCase {
  const char* name;
  const char* script_tail;
  bool ok;
  const char* error;
};

// Runs `act` once per case against a stand-in opener written to `bin`, and
// checks the answer and the argument the opener was given.
template <class Act>
void expect_follows_opener(const fs::path& bin, const fs::path& record, const std::string& argument,
                           const std::vector<OpenerCase>& cases, Act act) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "xdg-open");
    fs::remove(record);
    if (c.script_tail) {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexec >/dev/null 2>&1\nprintf '%s' \"$1\" > '" << record.string()
                                      << "'\n"
                                      << c.script_tail << "\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    auto answer = act();
    EXPECT_EQ(answer.ok(), c.ok) << (answer.ok() ? std::string() : answer.error());
    if (!c.ok) {
      ASSERT_FALSE(answer.ok());
      EXPECT_FALSE(answer.error().empty());
      if (c.error) {
        EXPECT_EQ(answer.error(), c.error);
      }
    }
    if (c.script_tail) {
      EXPECT_EQ(slurp(record), argument);
    }
  }
}

// With no session bus to reach, the folder goes to the `xdg-open` found on
// PATH: here a script that records its argument and ends as told.
TEST(LinuxShell, RevealFolderFollowsTheOpenersExitStatus) {
  testing::TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path folder = dir / "My Games" / "ember";
  fs::create_directories(bin);
  fs::create_directories(folder);
  const fs::path record = dir / "argument";
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ScopedEnv path("PATH", bin.string());
  auto shell = make_linux_shell();

  const std::vector<OpenerCase> cases = {
      {"shown", "exit 0", true, ""},
      {"no file manager to start", "exit 3", false, "xdg-open exited with status 3"},
      {"the action failed", "exit 4", false, "xdg-open exited with status 4"},
      // An opener that stays with the program it started has shown the
      // folder; its much later failure is not waited for.
      {"still running", "/bin/sleep 8; exit 4", true, ""},
      {"no opener", nullptr, false, nullptr},
  };
  expect_follows_opener(bin, record, folder.string(), cases, [&] { return shell->reveal_folder(folder); });
}

// A link of a scheme no program is registered for goes to the `xdg-open`
// found on PATH; its failure is the open's failure.
TEST(LinuxShell, OpenFollowsTheOpenersExitStatus) {
  testing::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::create_directories(dir / "data");
  const fs::path record = dir / "argument";
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ScopedEnv path("PATH", bin.string());
  // No desktop files: no program is registered for any scheme.
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "data").string());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "data").string());
  auto shell = make_linux_shell();
  const std::string link = "pq-unregistered-scheme://open/this";

  const std::vector<OpenerCase> cases = {
      {"opened", "exit 0", true, ""},
      {"no program for the link", "exit 3", false, "xdg-open exited with status 3"},
      {"the action failed", "exit 4", false, "xdg-open exited with status 4"},
      {"still running", "/bin/sleep 8; exit 4", true, ""},
      {"no opener", nullptr, false, nullptr},
  };
  expect_follows_opener(bin, record, link, cases, [&] { return shell->open(link); });
}

}  // namespace
}  // namespace pq::platform
