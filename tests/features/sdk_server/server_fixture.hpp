#pragma once
// The real SDK server bound to a free loopback port, a scripted session, and
// a raw-socket client that writes request bytes as given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/feature_context.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/server.hpp"

namespace pq::sdk_server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using pq::testing::ScriptedSession;

struct RawAnswer {
  unsigned status = 0;
  std::string body;
  beast::http::fields headers;
  std::string header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// One client connection writing raw bytes.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Reads one answer; `head` answers carry no body.
  RawAnswer read(bool head = false) {
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(boost::none);
    if (head) parser.skip(true);
    if (read_limit_) {
      bounded([&](auto done) { beast::http::async_read(socket_, buffer_, parser, done); });
    } else {
      beast::http::read(socket_, buffer_, parser);
    }
    auto res = parser.release();
    RawAnswer out;
    out.status = res.result_int();
    out.body = res.body();
    for (const auto& f : res) out.headers.insert(f.name_string(), f.value());
    return out;
  }
  RawAnswer exchange(std::string_view bytes, bool head = false) {
    send(bytes);
    return read(head);
  }
  // True once the server has closed the connection (reads end of stream).
  bool closed_by_server() {
    beast::error_code ec;
    char byte;
    if (read_limit_) {
      try {
        bounded([&](auto done) { socket_.async_read_some(asio::buffer(&byte, 1), done); });
      } catch (const std::system_error& e) {
        ec = e.code();
      }
    } else {
      socket_.read_some(asio::buffer(&byte, 1), ec);
    }
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  // Bounds every later read, so that a server that never answers fails the
  // test (a read throws "timed out") instead of hanging it.
  void give_up_reading_after(std::chrono::steady_clock::duration limit) { read_limit_ = limit; }
  std::size_t available() { return socket_.available(); }
  tcp::socket& socket() { return socket_; }

 private:
  // Runs one read started by `start` for at most the read limit; throws its
  // error, or "timed out".
  template <class Start>
  void bounded(Start start) {
    bool finished = false;
    beast::error_code ec;
    start([&](beast::error_code e, std::size_t) {
      ec = e;
      finished = true;
    });
    io_.restart();
    io_.run_for(*read_limit_);
    if (!finished) {
      socket_.cancel();
      io_.restart();
      io_.run();
      ec = asio::error::timed_out;
    }
    if (ec) throw std::system_error(ec);
  }

  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<std::chrono::steady_clock::duration> read_limit_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(SdkServerOptions options = {}) {
    options.port = 0;
    SdkServerState state;
    state.session = session_;
    state.features = features_;
    state.tokens = tokens_;
    state.friends = friends_;
    state.lobby_events = lobby_events_;
    state.friend_events = friend_events_;
    state.play = play_;
    auto bound = SdkServer::bind(runtime_.executor(), state, options);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server_ = bound.value();
    runtime_.spawn(server_->run(), "sdk_server");
  }
  void SetUp() override { start(); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // One request on a fresh connection.
  RawAnswer request(const std::string& bytes, bool head = false) {
    RawClient client(port());
    return client.exchange(bytes, head);
  }

  rt::Runtime runtime_;
  std::shared_ptr<ScriptedSession> session_ = std::make_shared<ScriptedSession>();
  // The launch tokens the server's guard accepts.
  std::shared_ptr<SdkTokenRegistry> tokens_ = std::make_shared<SdkTokenRegistry>();
  // The signed-in user's friend lists and event stores the routes read.
  std::shared_ptr<FriendListCache> friends_ = std::make_shared<FriendListCache>();
  std::shared_ptr<p2p_events::P2pEventStore> lobby_events_ =
      std::make_shared<p2p_events::P2pEventStore>(SystemClock::instance());
  std::shared_ptr<friend_events::FriendEventStore> friend_events_ =
      std::make_shared<friend_events::FriendEventStore>(SystemClock::instance());
  std::shared_ptr<SdkServer> server_;
  // Backend access for the routes that call the backend; none by default.
  std::shared_ptr<api::FeatureContext> features_;
  // The play-session and achievement routes; none by default (501).
  std::shared_ptr<PlayRoutes> play_;
};

}  // namespace pq::sdk_server::testing
