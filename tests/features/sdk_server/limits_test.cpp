// Body size, time and connection limits of the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sdk_server/bodies.hpp"
#include "sdk_server/tokens.hpp"
#include "server_fixture.hpp"

namespace pq::sdk_server::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGame = "5c1d7e3a-8b2f-4a6c-9d0e-1f2a3b4c5d6e";

class BodyLimitTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token_ = tokens_->issue(kGame).value();
  }
  void TearDown() override {
    tokens_->revoke(token_);
    ServerTest::TearDown();
  }
  std::string post_head(std::string_view path, std::string_view framing) {
    return "POST /v1/games/" + std::string(kGame) + std::string(path) + " HTTP/1.1\r\nHost: " + host() +
           "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n" + std::string(framing) +
           "\r\n";
  }
  std::string token_;
};

TEST_F(BodyLimitTest, BodyOfTheLimitIsReadOneByteMoreIs413) {
  // Not JSON, so an answer about its syntax shows the whole body was read.
  for (std::string_view path : {"/session/heartbeat", "/lobbies"}) {
    std::string body(kBodyLimit, 'x');
    RawClient client(port());
    RawAnswer read = client.exchange(post_head(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    if (path == "/session/heartbeat") {
      EXPECT_EQ(read.status, 400u) << path;
      EXPECT_TRUE(read.body.starts_with("Failed to parse the request body as JSON: ")) << read.body;
    } else {
      EXPECT_NE(read.status, 413u) << path;
    }
    // The connection stays usable.
    RawAnswer again = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(again.status, 200u);

    body.push_back('x');
    RawAnswer over = request(post_head(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    EXPECT_EQ(over.status, 413u) << path;
    EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(BodyLimitTest, ChunkedBodyOverTheLimitIs413) {
  std::string chunked;
  const std::size_t chunk = 64 * 1024;
  std::size_t sent = 0;
  while (sent <= kBodyLimit) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    chunked += size + std::string(chunk, ' ') + "\r\n";
    sent += chunk;
  }
  chunked += "0\r\n\r\n";
  RawAnswer over = request(post_head("/session/end", "Transfer-Encoding: chunked\r\n") + chunked);
  EXPECT_EQ(over.status, 413u);
}

TEST_F(BodyLimitTest, GuardRefusalComesBeforeTheBodyLimit) {
  std::string body(kBodyLimit + 1, 'x');
  std::string head = "POST /v1/games/" + std::string(kGame) +
                     "/lobbies HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  RawAnswer a = request(head + body);
  EXPECT_EQ(a.status, 421u);
}

class TimeLimitTest : public ServerTest {
 protected:
  void SetUp() override {
    SdkServerOptions options;
    options.header_timeout = 300ms;
    options.body_timeout = 300ms;
    options.idle_timeout = 300ms;
    start(options);
  }
  // Sends `bytes` one by one, 50 ms apart, until the server closes the
  // connection; true when it closed before all were sent.
  static bool cut_while_trickling(RawClient& client, std::string_view bytes) {
    client.socket().non_blocking(true);
    for (char c : bytes) {
      beast::error_code ec;
      client.socket().write_some(asio::buffer(&c, 1), ec);
      if (ec) return true;
      std::this_thread::sleep_for(50ms);
      char byte;
      client.socket().read_some(asio::buffer(&byte, 1), ec);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    }
    return false;
  }
};

TEST_F(TimeLimitTest, SlowHeadersAreCut) {
  RawClient client(port());
  // About 4 s of trickling against a 300 ms limit for the whole header.
  std::string head = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: " + std::string(80, 'a') + "\r\n\r\n";
  EXPECT_TRUE(cut_while_trickling(client, head));
}

TEST_F(TimeLimitTest, SlowBodyIsCut) {
  RawClient client(port());
  client.send("POST /v1/health HTTP/1.1\r\nHost: " + host() +
              "\r\nContent-Type: application/json\r\nContent-Length: 80\r\n\r\n");
  EXPECT_TRUE(cut_while_trickling(client, std::string(80, ' ')));
}

TEST_F(TimeLimitTest, IdleKeepAliveConnectionCloses) {
  RawClient client(port());
  RawAnswer a = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(a.status, 200u);
  // A blocking read returns once the server closes the idle connection.
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, HeadersOverTheCapAreRefused) {
  RawClient client(port());
  RawAnswer a = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(9000, 'a') +
                                "\r\n\r\n");
  EXPECT_EQ(a.status, 431u);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, ConnectionBeyondTheLimitWaitsForOneToClose) {
  const std::string health = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 256; ++i) {
    open.push_back(std::make_unique<RawClient>(port()));
    ASSERT_EQ(open.back()->exchange(health).status, 200u);
  }
  RawClient waiting(port());  // the kernel completes the handshake; the server does not accept yet
  waiting.send(health);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.available(), 0u);
  open.front().reset();
  EXPECT_EQ(waiting.read().status, 200u);
}

TEST(SdkServerBind, TakenPortFailsWithTheBindText) {
  rt::Runtime runtime;
  auto first = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = 0});
  ASSERT_TRUE(first.ok());
  const std::uint16_t taken = first.value()->port();
  auto second = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = taken});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
}

}  // namespace
}  // namespace pq::sdk_server::testing
