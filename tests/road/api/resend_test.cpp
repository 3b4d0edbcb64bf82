// No request that changes something is sent twice by the request road. The
// server here takes a request and drops its connection without an answer,
// the way a server that did the work and then lost the connection looks to
// the client. libcurl sends a request again by itself when this happens on
// a connection it reused: a read may be sent again (its rows show that the
// set-up really reaches that case), everything else reaches the server once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "api/request.hpp"
#include "support.hpp"

namespace pq::api::testing {
namespace {

// Every path below answers a first arrival by cutting the connection and any
// later one with 200; "/api/prime" always answers, keeping its connection.
class DroppedAnswer : public BackendTest {
 protected:
  DroppedAnswer() {
    backend.set_handler([this](const RecordedRequest& r) {
      if (r.path() == "/api/prime") return FakeReply::json(200, "{}");
      std::lock_guard lock(mu_);
      if (arrivals_[r.method + " " + r.path()]++ == 0) return FakeReply::reset();
      return FakeReply::json(200, R"({"again":true})");
    });
  }

  int arrivals(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu_);
    return arrivals_[method + " /api" + path];
  }

  // A read first, so a connection rests in the pool, then the request, in
  // one task on one thread: the request would ride that connection.
  rt::Task<ApiResult<Doc>> after_a_read(std::string method, std::string path, bool with_body) {
    auto primed = co_await authorized_get<Doc>(session, "/prime");
    if (!primed.ok()) co_return make_err(std::move(primed).error());
    std::optional<json::Value> body;
    if (with_body) body = json::parse(R"({"payment_transaction_id":"tx-1"})").value();
    co_return co_await authorized_request<Doc>(session, std::move(method), std::move(path), std::move(body));
  }

  ScriptedSession session{road};
  std::mutex mu_;
  std::map<std::string, int> arrivals_;
};

TEST_F(DroppedAnswer, NoRequestThatChangesSomethingIsSentTwice) {
  struct Case {
    std::string method;
    std::string path;
    bool with_body;
  };
  const Case once[] = {
      {"POST", "/store/complete-wallet-payment", true},
      {"POST", "/store/execute-purchase", true},
      {"POST", "/store/confirm-payment", true},
      {"POST", "/store/checkout/edition", true},
      {"POST", "/store/buy", true},
      {"POST", "/wallet/deposit", true},
      {"POST", "/wallet/deposit/confirm", true},
      {"POST", "/store/game/g1/in-game/buy", true},
      {"POST", "/store/game/g1/in-game/subscribe", true},
      {"POST", "/plan/subscribe", true},
      {"POST", "/plan/retry-payment", false},
      {"POST", "/keys/activate", true},
      {"POST", "/promo/redeem", true},
      {"POST", "/marketplace/listings/a1/prepare-sell", true},
      {"POST", "/account/keys", true},
      {"PUT", "/account/creator", true},
      {"PUT", "/account/profile", true},
      {"PATCH", "/account/profile", true},
      {"DELETE", "/store/payment-transaction", false},
      {"DELETE", "/account/keys/k1", true},
      {"DELETE", "/marketplace/listings/l1", false},
      {"PROPFIND", "/store/cart", false},
  };
  for (const auto& c : once) {
    auto got = run(after_a_read(c.method, c.path, c.with_body));
    EXPECT_EQ(arrivals(c.method, c.path), 1) << c.method << " " << c.path;
    ASSERT_FALSE(got.ok()) << c.method << " " << c.path;
    EXPECT_EQ(got.error().kind(), ErrorKind::Offline) << c.method << " " << c.path;
  }
  // The public road's requests that change something, the same.
  for (std::string path : {"/auth/session", "/store/cart/guest"}) {
    auto sent = [&]() -> rt::Task<ApiResult<Doc>> {
      auto primed = co_await send_public_request<Doc>(session, "/prime");
      if (!primed.ok()) co_return make_err(std::move(primed).error());
      co_return co_await send_public_post<Doc>(session, path, R"({"a":1})");
    };
    auto got = run(sent());
    EXPECT_EQ(arrivals("POST", path), 1) << path;
    EXPECT_FALSE(got.ok()) << path;
  }
  // Each of them came on a connection of its own.
  EXPECT_GE(backend.connection_count(), std::size(once) + 3);

  // A read does the same however often it arrives: libcurl's own resend on
  // a fresh connection stays, and the answer arrives.
  for (std::string path : {"/wallet/balance", "/plan"}) {
    auto got = run(after_a_read("GET", path, false));
    EXPECT_EQ(arrivals("GET", path), 2) << path;
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().text();
    EXPECT_EQ(got->text, R"({"again":true})");
  }
}

TEST(MayResend, OnlyReadsAndRequestsVouchedForMayBeSentAgain) {
  for (auto method : {"GET", "HEAD", "OPTIONS"}) EXPECT_TRUE(may_resend(method)) << method;
  for (auto method : {"POST", "PUT", "PATCH", "DELETE", "CONNECT", "TRACE", "PROPFIND", "get", ""})
    EXPECT_FALSE(may_resend(method)) << method;
  EXPECT_TRUE(may_resend("PUT", true));
  HttpRequest block{.method = "PUT", .url = "http://127.0.0.1/blob"};
  EXPECT_FALSE(may_resend(block));
  block.same_when_repeated = true;
  EXPECT_TRUE(may_resend(block));
}

}  // namespace
}  // namespace pq::api::testing
