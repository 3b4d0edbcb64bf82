/*
 * Drives the process-wide logger through its public calls and compares what reaches standard
 * output with what reaches the file. The fixture gives it a temporary folder and a fake clock, so
 * timestamps and rotated names are predictable. A test calls start, or log::init itself, before it
 * logs, and TearDown shuts the logger down. The last test puts a pipe in place of standard output
 * to show that a stalled console holds up neither the caller nor the file.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "fakes/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed. The logger was given a pointer to the clock
  // and a folder inside dir, so it has to stop using them first.
  void TearDown() override { log::shutdown(); }

  void start(std::uint64_t max_bytes = 4'000'000) {
    log::Config c;
    c.folder = dir.path() / "logs";
    c.clock = &clock;
    c.max_bytes = max_bytes;
    log::init(c);
  }
  // An unreadable file reads as empty text, so a log that was never written shows up as a failed
  // comparison.
  std::string file_text() { return read_file(dir.path() / "logs/pylora.log").value_or(""); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path() / "logs")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir;
  // The fraction is in nanoseconds and is cut, not rounded, to milliseconds: 123'456'789 prints as
  // .123.
  FakeClock clock{UtcTime{1'781'547'385, 123'456'789}};  // 2026-06-15T18:16:25.123Z
};

TEST_F(LogTest, LineFormatIsTheSameOnBothOutputs) {
  start();
  ::testing::internal::CaptureStdout();
  log::warn("ipc", "refused command {} from webview {}", "get_store_home", "other");
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string expected =
      "[2026-06-15T18:16:25.123Z][WARN][ipc] refused command get_store_home from webview other\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(file_text(), expected);
  EXPECT_EQ(log::format_line({0, 0}, log::Level::Error, "t", "m"), "[1970-01-01T00:00:00.000Z][ERROR][t] m");
}

TEST_F(LogTest, TheLogIsTheOwnersOnly) {
  // A log kept from an older version is narrowed too.
  ASSERT_TRUE(write_file_atomic(dir.path() / "old/pylora.log", "old line\n", FileAccess::Shared).ok());
  // The first folder does not exist yet and the second holds a file with shared access, so both
  // the creating and the narrowing path are covered.
  for (const fs::path& folder : {dir.path() / "logs", dir.path() / "old"}) {
    log::Config c;
    c.folder = folder;
    c.clock = &clock;
    c.to_stdout = false;
    log::init(c);
    log::warn("t", "line");
    log::shutdown();
    EXPECT_EQ(fs::status(folder / "pylora.log").permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << folder;
  }
  EXPECT_EQ(fs::status(dir.path() / "logs").permissions(), fs::perms::owner_all);
}

TEST_F(LogTest, LevelsBelowInfoWriteNothing) {
  start();
  ::testing::internal::CaptureStdout();
  log::debug("x", "hidden {}", 1);
  log::write(log::Level::Trace, "x", "hidden");
  log::info("x", "shown");
  log::error("x", "shown too");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("[INFO][x] shown"), std::string::npos);
  EXPECT_NE(out.find("[ERROR][x] shown too"), std::string::npos);
  // Equality with the captured output also proves that the hidden lines are missing from the file.
  EXPECT_EQ(file_text(), out);
  EXPECT_FALSE(log::enabled(log::Level::Debug));
}

TEST_F(LogTest, RotatesAtTheLimitAndKeepsFourOldFiles) {
  start(200);
  ::testing::internal::CaptureStdout();
  const std::string payload(100, 'x');  // ~150 bytes a line: one line a file
  for (int i = 0; i < 7; ++i) {
    log::info("rot", "{} {}", i, payload);
    // Gives each rotation its own second. The clock runs from 25 to at most 32 seconds, so the
    // names checked below share the same minute.
    clock.advance(std::chrono::seconds(1));
  }
  ::testing::internal::GetCapturedStdout();
  auto files = names();
  ASSERT_EQ(files.size(), 5u) << ::testing::PrintToString(files);
  // "pylora.log" sorts first, then the rotated files oldest first.
  EXPECT_EQ(files[0], "pylora.log");
  for (std::size_t i = 1; i < 5; ++i) {
    // pylora_YYYY-MM-DD_HH-MM-SS-mmm.log
    EXPECT_EQ(files[i].size(), std::string("pylora_2026-06-15_18-16-25-123.log").size()) << files[i];
    EXPECT_EQ(files[i].rfind("pylora_2026-06-15_18-16-", 0), 0u) << files[i];
  }
  // The current file holds the newest line; the oldest kept file line 2.
  EXPECT_NE(file_text().find("] 6 x"), std::string::npos);
  EXPECT_NE(read_file(dir.path() / "logs" / files[1]).value().find("] 2 x"), std::string::npos);
  for (const auto& f : files) EXPECT_LE(fs::file_size(dir.path() / "logs" / f), 200u);
}

TEST_F(LogTest, RotatedNamesStayUniqueWithinOneMillisecond) {
  // The clock stands still, so both rotations happen at the same instant. If the second reused the
  // first one's name, a file would be overwritten and only two would remain.
  start(150);
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) log::info("rot", "{} {}", i, std::string(100, 'y'));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(names().size(), 3u);
}

// Standard output replaced by a pipe that nobody reads, for one test.
class UnreadStdout {
 public:
  // Flushing first sends text already buffered to the real output and not into the pipe. The read
  // end stays open, so a full pipe refuses or blocks writes and raises no broken-pipe signal.
  UnreadStdout() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[1], STDOUT_FILENO);
  }
  ~UnreadStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Everything the pipe holds now.
  std::string take() {
    std::string out;
    // Non-blocking for the length of this call, so the loop ends when the pipe is empty and does
    // not wait for more. The two ends have separate flags, so the writing side is not changed.
    const int flags = ::fcntl(fds_[0], F_GETFL);
    ::fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    char buf[65536];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::fcntl(fds_[0], F_SETFL, flags);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LogTest, AFullStdoutDropsConsoleLinesButNeverTheFileOrTheCaller) {
  UnreadStdout console;
  start();
  // Far more than a pipe holds.
  constexpr int kLines = 5000;
  // Logs from a second thread, so that a logger stuck on the full pipe can be noticed by a
  // timeout. The lines come to some 700,000 bytes, while a Linux pipe holds 65,536 by default.
  auto writing = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i) log::info("t", "line {} {}", i, std::string(100, 'x'));
  });
  // FAIL returns from the test, and the future's destructor then waits for the thread. Without
  // draining the pipe first, that wait would never end.
  if (writing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // The logger waits for a reader: be one, so that the test ends.
    while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) console.take();
    FAIL() << "logging waited for standard output";
  }

  // The console got whole lines only, as many as it took.
  std::string shown = console.take();
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.back(), '\n');
  const std::size_t shown_lines = count_of(shown, "\n");
  // As many message starts as line ends, with a line end last: no line was cut or joined to
  // another.
  EXPECT_EQ(count_of(shown, "[INFO][t] line "), shown_lines);
  ASSERT_LT(shown_lines, static_cast<std::size_t>(kLines));

  // Once it takes lines again, the file says how many it missed.
  log::info("t", "after");
  EXPECT_TRUE(console.take().ends_with("[INFO][t] after\n"));
  const std::string file = file_text();
  EXPECT_EQ(count_of(file, "[INFO][t] line "), static_cast<std::size_t>(kLines));
  EXPECT_EQ(count_of(file, "[log] standard output is not taking log lines; they are dropped until it does"), 1u);
  // The number reported must match what the pipe really lacked: with 440 lines shown, it would be
  // 4560.
  EXPECT_NE(file.find(fmt::format("[log] {} log lines were not written to standard output, which did not take them",
                                  kLines - shown_lines)),
            std::string::npos)
      << file.substr(file.size() > 2000 ? file.size() - 2000 : 0);
}

}  // namespace
}  // namespace pq
