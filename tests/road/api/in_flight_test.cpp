#include "api/in_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/fs.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace pq::api {
namespace {

using namespace std::chrono_literals;

// The program ends while a call is on its way and a second one has joined
// it: both tasks are freed with the runtime, though the guard outlives it
// (the sanitizer build reports a leak otherwise), and neither got an answer.
TEST(InFlightGuard, EndingWhileACallIsJoinedLetsGoOfBothTasks) {
  InFlightGuard guard;
  std::atomic<int> started{0};
  std::atomic<int> answered{0};
  {
    rt::Runtime runtime({.worker_threads = 2});
    auto call = [&]() -> rt::Task<void> {
      std::function<rt::Task<ApiResult<std::string>>()> start = [&]() -> rt::Task<ApiResult<std::string>> {
        ++started;
        co_await rt::sleep_for(1h);
        co_return std::string("paid");
      };
      auto r = co_await guard.run<std::string>("payment:1", "pay", "busy", std::move(start));
      ++answered;
    };
    runtime.spawn(call());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (started.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(started.load(), 1);
    runtime.spawn(call());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(started.load(), 1) << "the second call joined the first";
  EXPECT_EQ(answered.load(), 0);
  guard.clear();
}

// The disk's part of a payment: its hold is written before it is sent
// (with the note, no key or call in clear), stays while its outcome is not
// known, goes once it is; when it cannot be written nothing is sent.
TEST(InFlightGuard, AHoldIsOnDiskFromBeforeTheSendUntilTheOutcomeIsKnown) {
  pq::testing::TempDir dir;
  rt::Runtime runtime({.worker_threads = 2});
  InFlightGuard guard;
  guard.keep_on_disk(dir.path() / "held", [] { return std::optional<std::string>("acct-1"); });
  auto file_text = [&]() -> std::string {
    std::string all;
    std::error_code ec;
    if (!std::filesystem::exists(dir.path() / "held", ec)) return all;
    for (const auto& f : std::filesystem::directory_iterator(dir.path() / "held"))
      all += read_file(f.path()).value_or("");
    return all;
  };
  std::string seen_at_send;
  bool reads_tell = false;
  int sent = 0;
  std::function<rt::Task<ApiResult<std::string>>()> send = [&]() -> rt::Task<ApiResult<std::string>> {
    ++sent;
    seen_at_send = file_text();
    co_return make_err(Error::http(502, "{}"));
  };
  InFlightGuard::FindOut<std::string> find_out = [&]() -> rt::Task<InFlightGuard::Finding<std::string>> {
    if (!reads_tell) co_return make_err(Error::local("no answer"));
    co_return std::optional<std::string>("paid");
  };
  std::function<std::optional<HeldNote>()> note = [] {
    json::Value params{json::Object{}};
    params["transaction"] = json::Value("pt-1");
    return std::optional<HeldNote>(HeldNote{"pay", params});
  };
  auto pay = [&]() {
    std::optional<ApiResult<std::string>> out;
    auto one = [&]() -> rt::Task<void> {
      out.emplace(co_await guard.pay_once<std::string>("payment:SECRET-KEY", "pay SECRET-CALL", "busy", send, find_out,
                                                       {}, note));
    };
    runtime.block_on(one());
    return std::move(*out);
  };
  auto first = pay();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(), kOutcomeUnknown);
  EXPECT_NE(seen_at_send.find(R"("transaction":"pt-1")"), std::string::npos) << seen_at_send;
  const std::string kept = file_text();
  EXPECT_NE(kept.find(R"("kind":"pay")"), std::string::npos);
  EXPECT_EQ(kept.find("SECRET"), std::string::npos) << kept;
  reads_tell = true;
  auto again = pay();
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(*again, "paid");
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(file_text(), "");

  // A folder that cannot be made: nothing is sent.
  ASSERT_TRUE(write_file_atomic(dir.path() / "blocked", "a file").ok());
  guard.keep_on_disk(dir.path() / "blocked" / "held", [] { return std::optional<std::string>("acct-1"); });
  auto refused = pay();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), kHoldNotWritten);
  EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace pq::api
