/*
 * Kills child processes in several ways and checks, from the parent, the line the crash hook left
 * in the log. The fixture owns a temp folder, each EXPECT_DEATH body starts logging and the hook
 * in the child, and the parent then reads the log back. Nothing set up in the child reaches the
 * parent except that file and the child's stderr.
 */
#include "core/panic.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace pq {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
// The exception cannot leave a noexcept function, so std::terminate runs.
void throw_through_noexcept() noexcept { throw std::runtime_error("out of cheese"); }
#pragma GCC diagnostic pop

class CrashHookTest : public ::testing::Test {
 protected:
  // Runs in the child of a death test: logging to the temp folder, hook on.
  void start_child() {
    log::Config c;
    c.folder = dir.path();
    c.to_stdout = false;
    log::init(c);
    install_crash_hook();
  }
  // A missing log reads as empty text, so the searches fail instead of the read.
  std::string log_text() { return read_file(dir / "pylora.log").value_or(""); }

  testing::TempDir dir;
};

TEST_F(CrashHookTest, PanicLogsLineAndBacktraceThenRunsThePreviousHook) {
  EXPECT_DEATH(
      {
        start_child();
        set_current_thread_name("worker");
        panic("boom");
      },
      "thread 'worker' panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\nboom");
  std::string text = log_text();
  EXPECT_NE(text.find("[ERROR][panic] panicked thread=worker location="), std::string::npos) << text;
  EXPECT_NE(text.find("panic_test.cpp:"), std::string::npos);
  // The match is 13 bytes long, so a size above msg + 14 means at least two bytes follow its line
  // break.
  auto msg = text.find("message=boom\n");
  ASSERT_NE(msg, std::string::npos) << text;
  // The backtrace follows on lines of its own.
  EXPECT_GT(text.size(), msg + 14);
  // Reported once: the abort after the hook is not logged again.
  EXPECT_EQ(text.find("panicked", msg), std::string::npos);
}

TEST_F(CrashHookTest, NonTextPayloadOnAnUnnamedThread) {
  // An exception leaving a thread's function ends the process, so join() never returns.
  EXPECT_DEATH(
      {
        start_child();
        std::thread([] { throw 42; }).join();
      },
      "");
  std::string text = log_text();
  EXPECT_NE(text.find("panicked thread=unnamed location="), std::string::npos) << text;
  EXPECT_NE(text.find("message=non-string payload"), std::string::npos) << text;
}

TEST_F(CrashHookTest, ExceptionTextReachesTheLine) {
  EXPECT_DEATH(
      {
        start_child();
        set_current_thread_name("main");
        throw_through_noexcept();
      },
      "");
  EXPECT_NE(log_text().find("panicked thread=main location=<unknown>:0:0 message=out of cheese"), std::string::npos)
      << log_text();
}

TEST_F(CrashHookTest, FatalSignalWritesTheLine) {
  EXPECT_DEATH(
      {
        start_child();
        set_current_thread_name("main");
        ::raise(SIGSEGV);
      },
      "");
  std::string text = log_text();
  EXPECT_NE(text.find("[ERROR][panic] panicked thread=main location=<unknown>:0:0 "
                      "message=fatal signal SIGSEGV\n"),
            std::string::npos)
      << text;
}

// An empty function stands for the default hook. Taking the hook also removes it, so none stays
// set for later tests.
TEST(PanicHook, TakeLeavesTheDefaultAndSetReplaces) {
  set_panic_hook([](const PanicInfo&) {});
  PanicHook taken = take_panic_hook();
  EXPECT_TRUE(static_cast<bool>(taken));
  EXPECT_FALSE(static_cast<bool>(take_panic_hook()));
}

}  // namespace
}  // namespace pq
