// The server task's log lines: where it listens, and why it could not start.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "sdk_server/server.hpp"
#include "support/temp_dir.hpp"

namespace pq::sdk_server {
namespace {

// Runs the server task twice and looks for its lines in the log file: first on a port that another
// server holds, so the bind fails, then on a free one.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServeSdkApi, LogsWhereItListensAndWhyItCouldNotStart) {
  pq::testing::TempDir dir;
  log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir.path()});
  {
    // Scoped so that the runtime is gone before log::shutdown().
    rt::Runtime runtime;
    // Stays alive to the end of the scope, which keeps its port occupied for the failing start.
    auto taken = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = 0});
    ASSERT_TRUE(taken.ok());
    const std::string port = std::to_string(taken.value()->port());

    // The task ends after logging; nothing else depends on it.
    runtime.block_on(serve_sdk_api(SdkServerState{}, {.port = taken.value()->port()}));
    runtime.spawn(serve_sdk_api(SdkServerState{}, {.port = 0}));
    std::string text;
    // Polls for at most 200 x 10 ms, about two seconds of sleep; on a timeout the checks below
    // fail and print the text.
    for (int i = 0; i < 200 && text.find("listening on") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = read_file(dir / "pylora.log");
    }
    EXPECT_NE(
        text.find("[ERROR][pylora_quenfel_desktop_lib::sdk_server] [sdk_server] failed to start: bind 127.0.0.1:" +
                  port + ": Address already in use"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[INFO][pylora_quenfel_desktop_lib::sdk_server] [sdk_server] listening on http://127.0.0.1:"),
              std::string::npos)
        << text;
  }
  log::shutdown();
}

}  // namespace
}  // namespace pq::sdk_server
