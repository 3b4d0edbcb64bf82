/*
 * Starts real children and checks how they are listed, waited for and signalled, and what they
 * inherit. Where timing is out of the tests' hands they poll with short sleeps and a bounded
 * number of tries. The process table is also read from a made-up /proc folder, and Windows
 * programs start through a shell script named wine that records its arguments, so no Wine is
 * needed. Statuses follow the shell's rule: the exit code, or 128 plus the signal that ended the
 * child.
 */
#include "platform/processes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Cuts at each NUL and keeps empty pieces: "a\0\0b\0" gives a, an empty string and b. The scripts
// here print a NUL after every argument, so the last piece ends in one too.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t nul = s.find('\0', start);
    out.push_back(s.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

void write_script(const fs::path& file, const std::string& body) {
  // The temporary stream is closed by the end of this statement; Linux can refuse to run a file
  // still open for writing.
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
}

// Changes PATH for one scope.
class ScopedPath {
 public:
  // Keeps a copy, since setenv may replace the text getenv points to. PATH belongs to the whole
  // process, so the destructor puts it back even when an ASSERT leaves the test early.
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(Processes, ARealChildIsInTheSnapshot) {
  testing::TempDir dir;
  auto child = start_program("/bin/sleep", {"sleep", "30"}, SpawnOptions{.working_dir = dir.path()});
  ASSERT_TRUE(child.ok()) << child.error();
  const auto before = std::chrono::system_clock::now();
  // The child is listed from its fork on; its command line only once exec has
  // set up the new program's arguments, a moment after /proc/<pid>/exe changes.
  std::vector<ProcessInfo> table;
  const ProcessInfo* found = nullptr;
  for (int i = 0; i < 500; ++i) {
    table = ProcProcessTable().snapshot();
    // found points into table, so it is cleared when a new snapshot replaces the entries.
    found = nullptr;
    for (const auto& p : table)
      if (p.pid == child->pid()) found = &p;
    if (found && !found->command_line.empty() && found->command_line.front() == "sleep") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->command_line, (std::vector<std::string>{"sleep", "30"}));
  ASSERT_TRUE(found->executable);
  EXPECT_EQ(found->executable->filename(), "sleep");
  EXPECT_EQ(found->working_dir, fs::canonical(dir.path()));
  EXPECT_LT(std::chrono::abs(found->start_time - before), 30s);
  EXPECT_TRUE(child->kill(SIGKILL).ok());
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGKILL);
}

TEST(Processes, ProcessesThatVanishMidReadAreLeftOut) {
  testing::TempDir proc;
  std::ofstream(proc / "stat") << "cpu 1 2 3\nbtime 1700000000\nprocesses 9\n";
  auto add = [&](const std::string& pid, const std::string& stat, const char* cmdline) {
    fs::create_directories(proc / pid);
    std::ofstream(proc / pid / "stat") << stat;
    if (cmdline) std::ofstream(proc / pid / "cmdline") << std::string(cmdline, std::strlen(cmdline) + 1);
  };
  // These are fields 3 to 21 of a stat line; the number added after them is field 22, the start
  // time in clock ticks since boot.
  const std::string fields = " S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 ";
  // Five seconds of ticks after a btime of 1700000000 gives the 1700000005 checked below. The name
  // holds a space and parentheses, so splitting at the first ")" would shift the fields.
  add("41", "41 (game (x) y)" + fields + std::to_string(5 * ::sysconf(_SC_CLK_TCK)) + " 0 0\n", "game.exe");
  add("42", "42 (gone)" + fields + "1 0\n", nullptr);  // cmdline vanished
  // Complete, but not named by a number, so it is no process.
  add("self", "1 (x)" + fields + "1 0\n", "x");
  const auto table = ProcProcessTable(proc.path()).snapshot();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].pid, 41);
  EXPECT_EQ(table[0].command_line, std::vector<std::string>{"game.exe"});
  // No exe link exists in this tree; the process is still listed, just without an executable.
  EXPECT_EQ(table[0].executable, std::nullopt);
  EXPECT_EQ(table[0].start_time, std::chrono::system_clock::time_point(1700000005s))
      << "fields count from the last parenthesis";
}

TEST(Processes, TryWaitBeforeAndAfterKill) {
  auto child = start_program("/bin/sleep", {"sleep", "30"});
  ASSERT_TRUE(child.ok());
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(child->kill(SIGTERM).ok());
  std::optional<int> status;
  for (int i = 0; i < 500 && !status; ++i) {
    auto r = child->try_wait();
    ASSERT_TRUE(r.ok());
    status = *r;
    if (!status) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 128 + SIGTERM);
  // A child can be reaped once, so this status has to come from the one kept by the earlier call.
  EXPECT_EQ(*child->try_wait(), 128 + SIGTERM) << "asking again gives the same status";
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGTERM);
  EXPECT_TRUE(child->kill(SIGKILL).ok()) << "no signal goes to a reaped pid";

  auto exits = start_program("/bin/sh", {"sh", "-c", "exit 3"});
  ASSERT_TRUE(exits.ok());
  EXPECT_EQ(exits->wait().value_or(-1), 3);
}

// The end of a child is told as it happens, once, and the child is still
// there to be waited for by its owner.
TEST(Processes, TheEndOfAChildIsToldWithoutReapingIt) {
  auto child = start_program("/bin/sleep", {"sleep", "30"});
  ASSERT_TRUE(child.ok());
  std::atomic<int> told{0};
  // The callback may run on another thread, hence the atomic; a counter rather than a flag shows a
  // second call.
  when_child_ends(*child, [&] { ++told; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(told.load(), 0) << "it still runs";
  ASSERT_TRUE(child->kill(SIGTERM).ok());
  for (int i = 0; i < 500 && told.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGTERM) << "the owner still reaps it";

  // A child that has ended and been waited for is told at once.
  auto ended = start_program("/bin/sh", {"sh", "-c", "exit 0"});
  ASSERT_TRUE(ended.ok());
  ASSERT_EQ(ended->wait().value_or(-1), 0);
  // A plain bool will do, as the call has to happen before when_child_ends returns.
  bool at_once = false;
  when_child_ends(*ended, [&] { at_once = true; });
  EXPECT_TRUE(at_once);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(told.load(), 1) << "told once";
}

TEST(Processes, ArgumentsAndEnvironmentArriveUnchanged) {
  testing::TempDir dir;
  const auto out = dir / "out";
  ::setenv("PQ_TEST_KEPT", "kept", 1);
  ::setenv("PQ_TEST_REPLACED", "old", 1);
  // Text that a shell would act on if it read the arguments again: the first would create the file
  // pwned, whose absence is checked at the end.
  const std::vector<std::string> tricky = {"$(touch " + (dir / "pwned").string() + ")",
                                           "a b  c",
                                           "\"quoted\"",
                                           "'single'",
                                           "`uname`",
                                           "semi;colon",
                                           "",
                                           "star*",
                                           "back\\slash"};
  // The last "sh" becomes $0, so the tricky arguments start at $1 and "$@" holds exactly those.
  std::vector<std::string> args = {"sh", "-c",
                                   "printf '%s\\0' \"$@\" > \"$OUT\"; printf '%s|%s|%s|%s' \"$PQ_TEST_KEPT\" "
                                   "\"$PQ_TEST_REPLACED\" \"$PQ_TEST_NEW\" \"$PQ_TEST_TWICE\" > \"$OUT.env\"",
                                   "sh"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  // The list is laid over the inherited environment: KEPT comes from the parent, REPLACED gives
  // way to new, a value may contain "=", and of two entries for TWICE the later wins, hence
  // kept|new|x=y|2.
  auto child = start_program("/bin/sh", args,
                             SpawnOptions{.environment = {{"OUT", out.string()},
                                                          {"PQ_TEST_REPLACED", "new"},
                                                          {"PQ_TEST_NEW", "x=y"},
                                                          {"PQ_TEST_TWICE", "1"},
                                                          {"PQ_TEST_TWICE", "2"}}});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->wait().value_or(-1), 0);
  EXPECT_EQ(split_nul(slurp(out)), tricky);
  EXPECT_EQ(slurp(out.string() + ".env"), "kept|new|x=y|2");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  ::unsetenv("PQ_TEST_KEPT");
  ::unsetenv("PQ_TEST_REPLACED");
}

TEST(Processes, NoDescriptorAboveTwoReachesTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable on purpose
  const int file = ::open("/proc/self/status", O_RDONLY);
  auto child = start_program("/bin/sleep", {"sleep", "30"});
  ASSERT_TRUE(child.ok());
  // The program may hold a file of its own open for a moment while it starts
  // (its locale data); an inherited descriptor would stay open for good.
  const std::vector<std::string> expected{"0", "1", "2"};
  std::vector<std::string> open_fds;
  for (int attempt = 0; attempt < 100; ++attempt) {
    open_fds.clear();
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd"))
      open_fds.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(open_fds.begin(), open_fds.end());
    if (open_fds == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open_fds, expected);
  (void)child->kill(SIGKILL);
  (void)child->wait();
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(file);
}

TEST(WindowsPrograms, StartThroughWineWithThePrefix) {
  testing::TempDir bin;
  const auto record = bin / "record";
  // This script writes its path and arguments, each ended by a NUL, to record and its WINEPREFIX
  // to record.prefix.
  write_script(bin / "wine", "printf '%s\\0' \"$0\" \"$@\" > \"" + record.string() +
                                 "\"\nprintf '%s' \"$WINEPREFIX\" > \"" + record.string() + ".prefix\"\n");
  // The script's folder comes first, so it is found ahead of an installed wine.
  ScopedPath path(bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  const fs::path prefix = bin / "games prefix";
  auto child = start_windows_program("/games/My Game/Game.EXE", {"-windowed", "$(id)"}, prefix);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->wait().value_or(-1), 0);
  const auto argv = split_nul(slurp(record));
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], (bin / "wine").string());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"/games/My Game/Game.EXE", "-windowed", "$(id)"}));
  EXPECT_EQ(slurp(record.string() + ".prefix"), prefix.string());
}

TEST(WindowsPrograms, NoWineGivesAClearError) {
  testing::TempDir empty;
  // PATH now holds just an empty folder, so the lookup fails even where Wine is installed.
  ScopedPath path(empty.path().string());
  auto child = start_windows_program("/games/setup.bat", {}, std::nullopt);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "Windows programs need Wine, and no \"wine\" was found on PATH");
}

TEST(WindowsPrograms, WhichFilesStartThroughWine) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"a.exe", true},    {"A.EXE", true}, {"run.bat", true},    {"run.Cmd", true},      {"game", false},
      {"game.sh", false}, {"exe", false},  {"a.exe.txt", false}, {"/x.exe/game", false},
  };
  // The extension of the last path part decides, in any letter case: run.Cmd passes, while exe has
  // no dot and in /x.exe/game the folder has the extension.
  for (const auto& [name, windows] : cases) EXPECT_EQ(is_windows_program(name), windows) << name;
}

}  // namespace
}  // namespace pq::platform
