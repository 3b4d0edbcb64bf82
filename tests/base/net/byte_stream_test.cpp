/*
 * Sends data between two ByteStream ends joined over loopback, in plain and in TLS form, to show
 * that both carry it alike. Each parameterised test builds a Pair, which connects the sockets at
 * once but leaves TLS unnegotiated, then starts its coroutine with Pair::run and awaits
 * Pair::handshakes before data moves. One test writes a long buffer sequence, another layers a
 * WebSocket session on top, and the last checks a refused handshake.
 */
#include "net/byte_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "support/temp_dir.hpp"
#include "support/tls_loopback.hpp"

namespace pq::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

// Two ends of one loopback connection, both plain or both TLS (the client
// trusting any certificate: the stream is under test, not the checks).
struct Pair {
  explicit Pair(bool tls) {
    if (tls) {
      loopback.emplace(dir.path() / "cert.pem", "peer", "IP:127.0.0.1");
      // The asio context takes over the handle it is given and frees it when destroyed, so it gets
      // a reference of its own beside the one loopback holds.
      SSL_CTX_up_ref(loopback->ssl);
      server_tls.emplace(loopback->ssl);
      client_tls.emplace(asio::ssl::context::tls_client);
      client_tls->set_verify_mode(asio::ssl::verify_none);
    }
    // Port 0 lets the system pick a free port. The blocking connect finishes before accept is
    // called because the listening socket queues it, so one thread can do both.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client_socket(io);
    client_socket.connect(acceptor.local_endpoint());
    tcp::socket server_socket = acceptor.accept();
    server.emplace(tls ? ByteStream(beast::tcp_stream(std::move(server_socket)), *server_tls)
                       : ByteStream(beast::tcp_stream(std::move(server_socket))));
    client.emplace(tls ? ByteStream(beast::tcp_stream(std::move(client_socket)), *client_tls)
                       : ByteStream(beast::tcp_stream(std::move(client_socket))));
  }

  // Both TLS handshakes, at once; a plain pair has none.
  static awaitable<void> handshakes(ByteStream& server, ByteStream& client) {
    if (!server.secure()) co_return;
    co_await (server.async_tls_handshake(asio::ssl::stream_base::server, use_awaitable) &&
              client.async_tls_handshake(asio::ssl::stream_base::client, use_awaitable));
  }

  // body stays in this frame until io.run() returns, so a coroutine lambda's captures outlive its
  // suspensions. get() rethrows what the coroutine threw. Call this once per Pair: an io_context
  // that ran out of work stays stopped.
  template <class Body>
  void run(Body body) {
    auto done = asio::co_spawn(io, body(), asio::use_future);
    io.run();
    done.get();
  }

  testing::TempDir dir;
  asio::io_context io;
  std::optional<testing::LoopbackTls> loopback;
  std::optional<asio::ssl::context> server_tls, client_tls;
  // Declared last so that the streams are destroyed before the contexts and the io_context they
  // use.
  std::optional<ByteStream> server, client;
};

class ByteStreamKinds : public ::testing::TestWithParam<bool> {};

TEST_P(ByteStreamKinds, ALongBufferSequenceArrivesWhole) {
  Pair pair(GetParam());
  EXPECT_EQ(pair.server->secure(), GetParam());
  EXPECT_EQ(pair.client->tls_handle() != nullptr, GetParam());
  // More pieces than one call takes, empty ones among them.
  std::vector<std::string> pieces;
  std::vector<asio::const_buffer> sequence;
  std::string whole;
  for (int i = 0; i < 3 * static_cast<int>(ByteStream::kPieces); ++i) {
    pieces.push_back(i % 5 == 0 ? std::string() : std::string(100 + i * 37, static_cast<char>('a' + i % 26)));
    whole += pieces.back();
  }
  // Views are taken only once pieces has stopped growing, as a reallocation would move the strings
  // they point into.
  for (const auto& piece : pieces) sequence.push_back(asio::buffer(piece));
  std::string received(whole.size(), '\0');
  pair.run([&]() -> awaitable<void> {
    co_await Pair::handshakes(*pair.server, *pair.client);
    // Both sides run together: a write awaited alone could fill the socket buffers and wait
    // forever for a reader.
    auto [read, written] = co_await (asio::async_read(*pair.server, asio::buffer(received), use_awaitable) &&
                                     asio::async_write(*pair.client, sequence, use_awaitable));
    EXPECT_EQ(read, whole.size());
    EXPECT_EQ(written, whole.size());
  });
  EXPECT_EQ(received, whole);
}

TEST_P(ByteStreamKinds, CarriesAWebSocketSessionToItsClose) {
  Pair pair(GetParam());
  websocket::stream<ByteStream> server(std::move(*pair.server));
  websocket::stream<ByteStream> client(std::move(*pair.client));
  std::vector<std::string> heard;
  boost::system::error_code end;
  auto serve = [&]() -> awaitable<void> {
    co_await server.async_accept(use_awaitable);
    for (;;) {
      beast::flat_buffer frame;
      // The client's close arrives here as an error; redirected into end, it finishes the loop
      // instead of throwing.
      co_await server.async_read(frame, asio::redirect_error(use_awaitable, end));
      if (end) co_return;
      heard.push_back(beast::buffers_to_string(frame.data()));
      co_await server.async_write(frame.data(), use_awaitable);
    }
  };
  auto talk = [&]() -> awaitable<void> {
    co_await client.async_handshake("127.0.0.1", "/", use_awaitable);
    // A TLS record carries at most 16384 bytes, so the 70000-byte text needs at least five.
    for (std::string text : {std::string("first"), std::string(70000, 'x')}) {
      co_await client.async_write(asio::buffer(text), use_awaitable);
      beast::flat_buffer echo;
      co_await client.async_read(echo, use_awaitable);
      EXPECT_EQ(beast::buffers_to_string(echo.data()), text);
    }
    // 4001 lies in the range WebSocket leaves to applications. The server's pending read receives
    // it and reports closed, which lets serve() finish too.
    co_await client.async_close(websocket::close_reason(4001), use_awaitable);
  };
  pair.run([&]() -> awaitable<void> {
    co_await Pair::handshakes(server.next_layer(), client.next_layer());
    co_await (serve() && talk());
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"first", std::string(70000, 'x')}));
  EXPECT_EQ(end, websocket::error::closed);
  EXPECT_EQ(server.reason().code, 4001);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ByteStreamKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(ByteStream, APlainStreamRefusesATlsHandshake) {
  Pair pair(false);
  boost::system::error_code ec;
  pair.run([&]() -> awaitable<void> {
    // Nothing serves the other end, so the error must come from the stream itself, without waiting
    // for a peer.
    co_await pair.client->async_tls_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  });
  EXPECT_EQ(ec, asio::error::operation_not_supported);
}

}  // namespace
}  // namespace pq::net
