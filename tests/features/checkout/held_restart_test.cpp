// A payment whose answer never came, in a program killed (SIGKILL) while it
// waited: the next run of the program, on the same data folder, finds the
// payment's outcome out through the backend's reads before it pays, and an
// equal payment then answers that instead of reaching the backend again.
// The program is this test binary run again in child mode (HeldChild below),
// an assembled application on a data folder of the parent's choosing,
// against the parent's fake backend.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_keys/signing_consent.hpp"
#include "api/in_flight.hpp"
#include "checkout/plan_records.hpp"
#include "fakes/fake_backend.hpp"
#include "json/codec.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace pq {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr const char* kDirVariable = "PQ_HELD_TEST_DIR";
constexpr const char* kApiVariable = "PQ_HELD_TEST_API";
constexpr const char* kCommandVariable = "PQ_HELD_TEST_COMMAND";
constexpr const char* kPayloadVariable = "PQ_HELD_TEST_PAYLOAD";
// Several calls in turn, one a line: the command, a tab, its payload.
constexpr const char* kCallsVariable = "PQ_HELD_TEST_CALLS";

// Child mode: one call of the command, its answer on a line of its own.
TEST(HeldChild, CallsOnce) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by HeldRestart only";
  testing::AssembledApp app;
  testing::AssembledApp::Options options;
  options.api_origin = std::getenv(kApiVariable);
  options.app_data = dir;
  options.signed_in = testing::AssembledApp::live_session("u1", std::time(nullptr));
  app.start(std::move(options));
  // The wallet payment's purchase as this run's store opened and prepared
  // it, free and with nothing to sign: the consent is not what this test is about.
  app.app->state<account_keys::SigningConsent>().opened({"pt-1", {}, 0, 0, 0, std::nullopt, std::nullopt, "usd"});
  app.app->state<account_keys::SigningConsent>().prepared({"pt-1", {}, {}, {}});
  auto r = app.call(std::getenv(kCommandVariable), std::getenv(kPayloadVariable), 60s);
  std::printf("\nANSWER %s %s\n", r.ok ? "ok" : "error", r.json.c_str());
  std::fflush(stdout);
}

// Child mode: the calls in turn, each answer on a line of its own.
TEST(HeldChild, CallsInTurn) {
  const char* dir = std::getenv(kDirVariable);
  const char* calls = std::getenv(kCallsVariable);
  if (!dir || !calls) GTEST_SKIP() << "run by HeldRestart only";
  testing::AssembledApp app;
  testing::AssembledApp::Options options;
  options.api_origin = std::getenv(kApiVariable);
  options.app_data = dir;
  options.signed_in = testing::AssembledApp::live_session("u1", std::time(nullptr));
  app.start(std::move(options));
  app.app->state<account_keys::SigningConsent>().opened({"pt-1", {}, 0, 0, 0, std::nullopt, std::nullopt, "usd"});
  app.app->state<account_keys::SigningConsent>().prepared({"pt-1", {}, {}, {}});
  std::string all(calls);
  std::size_t at = 0;
  int n = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    auto r = app.call(line.substr(0, tab), tab == std::string::npos ? "{}" : line.substr(tab + 1), 60s);
    std::printf("\nANSWER%d %s %s\n", n++, r.ok ? "ok" : "error", r.json.c_str());
    std::fflush(stdout);
  }
}

std::string plan_json(bool pro) {
  checkout::Plan p;
  p.plan = pro ? "pro" : "free";
  if (pro) {
    p.billing.tier = "pro";
    p.billing.interval = "year";
  } else {
    p.billing.payment_state = "failed";
  }
  return json::to_text(p);
}

struct Payment {
  std::string command, payload, target;
  std::string answered;  // the start of the answer
  std::string read;      // the read that finds it out
};

const Payment kPayments[] = {
    {"complete_wallet_payment", R"({"paymentTransactionId":"pt-1"})", "/api/store/complete-wallet-payment",
     R"({"status":"completed"})", "GET /api/support/me/purchases"},
    {"confirm_wallet_deposit", R"({"paymentIntentId":"pi_1"})", "/api/wallet/deposit/confirm",
     R"({"balance":3500.0,"currency":"usd"})", "GET /api/wallet/balance"},
    {"subscribe_plan", R"({"tier":"pro","interval":"year"})", "/api/plan/subscribe", R"({"mode":"changed",)",
     "GET /api/plan"},
    {"retry_plan_payment", "{}", "/api/plan/retry-payment", R"({"mode":"paid",)", "GET /api/plan"},
    {"activate_code", R"({"code":"DEMO-KEY-0001","acceptNoResale":true})", "/api/keys/activate",
     R"({"asset_kind":"game","asset_id":"demo-game","title":"Demo Game",)", "POST /api/keys/preview"},
};

// The backend: the payment is carried out and its answer never sent; the
// reads show what it did.
struct Backend {
  FakeBackend server;
  std::mutex mu;
  std::string target;
  bool done = false;
  bool reads_fail = false;
  std::vector<std::string> log;

  explicit Backend(std::string pay_target) : target(std::move(pay_target)) {
    server.set_handler([this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      const std::string path = r.path();
      log.push_back(r.method + " " + path);
      if (r.method == "POST" && path == target) {
        done = true;
        return FakeReply::hang();
      }
      if (reads_fail) return FakeReply::json(503, "down");
      if (path == "/api/support/me/purchases")
        return FakeReply::json(
            200,
            done ? R"({"purchases":[{"payment_transaction_id":"pt-1","paid_at":"2026-12-30T10:00:00Z","amount":1999}]})"
                 : R"({"purchases":[{"payment_transaction_id":"pt-1","amount":1999}]})");
      if (path == "/api/wallet/balance")
        return FakeReply::json(200,
                               done ? R"({"balance":3500,"currency":"usd"})" : R"({"balance":1000,"currency":"usd"})");
      if (path == "/api/plan") return FakeReply::json(200, plan_json(done));
      if (path == "/api/keys/preview") {
        if (done) return FakeReply::json(409, R"({"error":"key_already_redeemed"})");
        return FakeReply::json(200, R"({"asset_kind":"game","asset_id":"demo-game","title":"Demo Game",)"
                                    R"("key_type":"PROMO","includes":[]})");
      }
      return FakeReply::json(404, "no route");
    });
  }
  int payments() {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(log.begin(), log.end(), "POST " + target));
  }
  std::size_t logged() {
    std::lock_guard lock(mu);
    return log.size();
  }
  std::vector<std::string> since(std::size_t from) {
    std::lock_guard lock(mu);
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
  }
};

std::string tail(const std::string& text) { return text.substr(text.size() > 2000 ? text.size() - 2000 : 0); }

// This test binary in child mode, its output read through a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;

  Child(const std::filesystem::path& dir, const std::string& api, const Payment& p)
      : Child(dir, api, "HeldChild.CallsOnce",
              {std::string(kCommandVariable) + "=" + p.command, std::string(kPayloadVariable) + "=" + p.payload}) {}
  // Several calls in turn (HeldChild.CallsInTurn), each "command\tpayload".
  Child(const std::filesystem::path& dir, const std::string& api, const std::vector<std::string>& calls)
      : Child(dir, api, "HeldChild.CallsInTurn", {std::string(kCallsVariable) + "=" + joined(calls)}) {}
  static std::string joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : "\n") + c;
    return out;
  }
  Child(const std::filesystem::path& dir, const std::string& api, const std::string& test,
        const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kDirVariable) + "=" + dir.string());
    env.push_back(std::string(kApiVariable) + "=" + api);
    for (const auto& e : extra) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  void kill_now() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Each answer line's "ok <json>" or "error <json>" (CallsInTurn), once the
  // child ends; a failed run gives one line saying so.
  std::vector<std::string> answers() {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"exit " + std::to_string(status) + ": " + tail(text)};
    std::vector<std::string> out_lines;
    for (int n = 0;; ++n) {
      const std::string mark = "\nANSWER" + std::to_string(n) + " ";
      const auto at = text.find(mark);
      if (at == std::string::npos) break;
      const auto end = text.find('\n', at + 1);
      out_lines.push_back(
          text.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size()));
    }
    return out_lines;
  }
  // The answer line's "ok <json>" or "error <json>", once the child ends.
  std::string answer() {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // A run that fails otherwise (a sanitizer's report) says so.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status) + ": " + tail(text);
    const auto at = text.find("\nANSWER ");
    if (at == std::string::npos) return "no answer: " + tail(text);
    const auto end = text.find('\n', at + 1);
    return text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool holds_left(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / "held-payments", ec) && !std::filesystem::is_empty(dir / "held-payments", ec);
}

TEST(HeldRestart, AKilledRunsHeldPaymentIsFoundOutAndNotPaidAgain) {
  for (const Payment& p : kPayments) {
    testing::TempDir dir;
    Backend backend(p.target);
    {
      Child first(dir.path(), backend.server.origin(), p);
      ASSERT_GT(first.pid, 0);
      ASSERT_TRUE(wait_for([&] { return backend.payments() == 1; }, 60s)) << p.command;
      first.kill_now();
    }
    EXPECT_TRUE(holds_left(dir.path())) << p.command;
    const std::size_t before = backend.logged();
    Child second(dir.path(), backend.server.origin(), p);
    const std::string answer = second.answer();
    EXPECT_EQ(answer.rfind("ok " + p.answered, 0), 0u) << p.command << ": " << answer;
    EXPECT_EQ(backend.payments(), 1) << p.command;
    // Found out by the reads, in the run after the kill.
    const auto after = backend.since(before);
    EXPECT_NE(std::find(after.begin(), after.end(), p.read), after.end()) << p.command;
    EXPECT_FALSE(holds_left(dir.path())) << p.command;
  }
}

// While the reads cannot tell, a run after the kill sends nothing: the
// equal payment is refused as not known yet, and the hold stays for the
// next run, which finds it out.
TEST(HeldRestart, ARestartWhoseReadsCannotTellSendsNothing) {
  const Payment& p = kPayments[0];
  testing::TempDir dir;
  Backend backend(p.target);
  {
    Child first(dir.path(), backend.server.origin(), p);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(wait_for([&] { return backend.payments() == 1; }, 60s));
    first.kill_now();
  }
  {
    std::lock_guard lock(backend.mu);
    backend.reads_fail = true;
  }
  {
    Child second(dir.path(), backend.server.origin(), p);
    EXPECT_EQ(second.answer(), "error \"" + std::string(api::kOutcomeUnknown) + "\"");
  }
  EXPECT_EQ(backend.payments(), 1);
  EXPECT_TRUE(holds_left(dir.path()));
  {
    std::lock_guard lock(backend.mu);
    backend.reads_fail = false;
  }
  Child third(dir.path(), backend.server.origin(), p);
  EXPECT_EQ(third.answer(), "ok " + p.answered);
  EXPECT_EQ(backend.payments(), 1);
  EXPECT_FALSE(holds_left(dir.path()));
}

// A card confirmation whose answer never came, in a run killed while it
// waited: the next run holds it (on disk), blocks only a purchase of the same
// item meanwhile (another item opens), names it to the page, and ends it as
// the backend says: given up (the backend deletes the open transaction and
// answers "deleted"), paid (the backend lists it paid), or no longer listed
// as open (not paid). The same confirmation is never sent twice.
TEST(HeldRestart, AKilledRunsHeldCardConfirmationEndsAsTheBackendSaysAndBlocksNoOtherPurchase) {
  const std::string confirm =
      "confirm_store_payment\t"
      R"({"paymentTransactionId":"pt-1","confirmationToken":"tok_card_lost"})";
  for (const std::string ending : {"given up", "paid", "gone"}) {
    SCOPED_TRACE(ending);
    testing::TempDir dir;
    FakeBackend server;
    std::mutex mu;
    std::string listed = "open";
    std::map<std::string, int> seen;
    server.set_handler([&](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      const std::string path = r.path();
      ++seen[r.method + " " + path];
      if (path == "/api/store/confirm-payment") return FakeReply::hang();
      if (path == "/api/support/me/purchases") {
        if (listed == "gone") return FakeReply::json(200, R"({"purchases":[]})");
        return FakeReply::json(200, std::string(R"({"purchases":[{"payment_transaction_id":"pt-1",)") +
                                        (listed == "paid" ? R"("paid_at":"2026-12-30T10:00:00Z",)" : "") +
                                        R"("amount":1999,"currency":"usd","lines":[{"asset_id":"g1",)"
                                        R"("kind":"game","title":"Game One"}]}]})");
      }
      if (path == "/api/store/payment-transaction" && r.method == "DELETE") {
        listed = "gone";
        return FakeReply::json(200, R"({"status":"deleted"})");
      }
      if (path == "/api/store/buy") return FakeReply::json(409, R"({"error":"not_in_this_test"})");
      return FakeReply::json(404, "no route");
    });
    auto count = [&](const std::string& what) {
      std::lock_guard lock(mu);
      return seen[what];
    };
    {
      Child first(dir.path(), server.origin(), std::vector<std::string>{confirm});
      ASSERT_GT(first.pid, 0);
      ASSERT_TRUE(wait_for([&] { return count("POST /api/store/confirm-payment") == 1; }, 60s));
      first.kill_now();
    }
    EXPECT_TRUE(holds_left(dir.path()));
    // The next run: other purchases meanwhile and the page's list.
    {
      Child second(dir.path(), server.origin(),
                   std::vector<std::string>{"buy_self\t"
                                            R"({"assets":{"assets":[{"id":"g2"}]}})",
                                            "buy_self\t"
                                            R"({"assets":{"assets":[{"id":"g1"}]}})",
                                            "get_held_purchases\t{}"});
      const std::vector<std::string> got = second.answers();
      ASSERT_EQ(got.size(), 3u) << (got.empty() ? "" : got[0]);
      EXPECT_EQ(got[0], R"(error "API error 409 Conflict: {\"error\":\"not_in_this_test\"}")");
      EXPECT_EQ(got[1], "error \"" + std::string(api::kHeldElsewhere) + "\"");
      EXPECT_EQ(got[2], R"(ok [{"payment_transaction_id":"pt-1","state":"held","titles":["Game One"],)"
                        R"("amount":1999,"currency":"usd"}])");
    }
    EXPECT_TRUE(holds_left(dir.path()));
    // The run after: the user gives it up, or the backend's word came meanwhile.
    std::vector<std::string> calls;
    if (ending == "given up") {
      calls.push_back("delete_payment_transaction\t{}");
    } else {
      std::lock_guard lock(mu);
      listed = ending;
    }
    calls.push_back("get_held_purchases\t{}");
    calls.push_back("get_held_purchases\t{}");
    calls.push_back(confirm);
    Child third(dir.path(), server.origin(), calls);
    const std::vector<std::string> got = third.answers();
    ASSERT_EQ(got.size(), calls.size()) << (got.empty() ? "" : got[0]);
    std::size_t next = 0;
    if (ending == "given up") {
      EXPECT_EQ(got[next++], R"(ok {"status":"deleted"})");
      EXPECT_EQ(got[next++], "ok []");
    } else {
      // A purchase the list no longer holds is not named any more.
      EXPECT_EQ(got[next++], ending == "paid" ? R"(ok [{"payment_transaction_id":"pt-1","state":"paid",)"
                                                R"("titles":["Game One"],"amount":1999,"currency":"usd"}])"
                                              : R"(ok [{"payment_transaction_id":"pt-1","state":"not_paid",)"
                                                R"("titles":[],"amount":null,"currency":null}])");
    }
    EXPECT_EQ(got[next++], "ok []");
    if (ending == "paid") {
      EXPECT_EQ(got[next].rfind(R"(ok {"status":"succeeded",)", 0), 0u) << got[next];
    } else {
      // Found not made (given up, or no longer listed): answered so, not sent.
      EXPECT_EQ(got[next], "error \"" + std::string(api::kNotCarriedOut) + "\"");
    }
    EXPECT_EQ(count("POST /api/store/confirm-payment"), 1);
    EXPECT_EQ(count("POST /api/store/buy"), 1);
    EXPECT_FALSE(holds_left(dir.path()));
  }
}

}  // namespace
}  // namespace pq
