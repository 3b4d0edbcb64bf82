/*
 * Drives the fake HTTP server over raw TCP sockets, so the tests check exact bytes and how a
 * connection ended. Each test starts its own server, sets up replies or a handler, sends
 * handwritten requests through exchange and then, where needed, reads the server's log or
 * counters. Because exchange blocks until the server closes, a request must either ask for
 * Connection: close or meet a reply that ends the connection.
 */
#include "fakes/fake_backend.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace pq::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends raw request bytes and returns everything the server sent until it
// closed the connection, plus the error that ended the read.
std::pair<std::string, boost::system::error_code> exchange(unsigned short port, const std::string& raw) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(raw));
  std::string out;
  boost::system::error_code ec;
  // The error_code overload doesn't throw: an orderly close arrives as eof and a reset as
  // connection_reset, and out keeps whatever came before either.
  asio::read(s, asio::dynamic_buffer(out), ec);
  return {out, ec};
}

TEST(FakeBackend, PushedRepliesComeFirstThenRoutesThenTheDefault) {
  FakeBackend backend;
  backend.route("GET", "/api/a", FakeReply::json(200, "{\"r\":1}").with_header("x-trace-id", "t1"));
  backend.push(FakeReply::text(503, "down"));
  const std::string get = "GET /api/a?q=1 HTTP/1.1\r\nHost: x\r\nX-Two: 1\r\nX-Two: 2\r\nConnection: close\r\n\r\n";

  // This call uses up the pushed 503, so the same bytes reach the route on the next call.
  EXPECT_EQ(exchange(backend.port(), get).first.substr(0, 12), "HTTP/1.1 503");
  auto [routed, ec] = exchange(backend.port(), get);
  EXPECT_NE(routed.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(routed.find("x-trace-id: t1\r\n"), std::string::npos);
  EXPECT_TRUE(routed.ends_with("\r\n\r\n{\"r\":1}"));
  auto other =
      exchange(backend.port(), "POST /api/b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(other.first.substr(0, 12), "HTTP/1.1 404");

  auto log = backend.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/api/a?q=1");
  EXPECT_EQ(log[0].path(), "/api/a");
  EXPECT_EQ(log[0].header_count("x-two"), 2u);
  EXPECT_EQ(log[0].header("X-TWO"), "1");
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].body, "abc");
  EXPECT_FALSE(log[2].has_header("authorization"));
}

TEST(FakeBackend, ResetAndCloseMidBodyEndTheConnection) {
  FakeBackend backend;
  backend.push(FakeReply::reset());
  FakeReply cut = FakeReply::text(200, "0123456789");
  cut.action = FakeReply::Action::CloseMidBody;
  cut.cut_after = 4;
  backend.push(cut);
  // No Connection: close is needed, since both queued replies end the connection themselves.
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

  auto [nothing, reset_ec] = exchange(backend.port(), get);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(reset_ec, asio::error::connection_reset);
  auto [partial, eof] = exchange(backend.port(), get);
  // The head still announces all 10 bytes although only 4 follow, which lets a client notice the
  // cut.
  EXPECT_NE(partial.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_TRUE(partial.ends_with("\r\n\r\n0123"));
}

TEST(FakeBackend, HandlerSeesEveryRequestAndConnectionsAreCounted) {
  FakeBackend backend;
  backend.set_handler([](const RecordedRequest& r) { return FakeReply::text(200, r.method + " " + r.target); });
  auto [echo, ec] = exchange(backend.port(), "DELETE /x/y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(echo.ends_with("DELETE /x/y"));
  EXPECT_EQ(backend.connection_count(), 1u);
  EXPECT_NE(unused_loopback_port(), 0);
}

}  // namespace
}  // namespace pq::testing
