#pragma once
// One connected byte stream over TCP, plain or TLS, behind one type. A
// WebSocket (or HTTP) session written over it is compiled once for both
// kinds of connection: the TLS layer's operations live in byte_stream.cpp,
// and each read or write reaches them through one type-erased handler.
//
//   websocket::stream<net::ByteStream> ws(net::ByteStream(beast::tcp_stream(executor), tls));
//   co_await ws.next_layer().tcp().async_connect(results, use_awaitable);
//   co_await ws.next_layer().async_tls_handshake(asio::ssl::stream_base::client, use_awaitable);
//   co_await ws.async_handshake(host, target, use_awaitable);
//
// A read or write takes at most the first `kPieces` non-empty pieces of its
// buffer sequence; like any read_some or write_some it may move fewer bytes
// than asked.
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

namespace pq::net {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  static constexpr std::size_t kPieces = 8;
  using MutablePieces = std::array<boost::asio::mutable_buffer, kPieces>;
  using ConstPieces = std::array<boost::asio::const_buffer, kPieces>;

  // Plain TCP.
  explicit ByteStream(boost::beast::tcp_stream tcp);
  // TLS over TCP; `tls` is borrowed and outlives the stream.
  ByteStream(boost::beast::tcp_stream tcp, boost::asio::ssl::context& tls);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() { return tcp().get_executor(); }
  // The TCP layer underneath: connecting, time limits, the socket.
  boost::beast::tcp_stream& tcp();
  bool secure() const;
  // The TLS session (host name, peer checks); null on a plain stream.
  SSL* tls_handle();

  // The TLS handshake; a plain stream completes with operation_not_supported.
  template <class Token>
  auto async_tls_handshake(boost::asio::ssl::stream_base::handshake_type side, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Layer* layer, boost::asio::ssl::stream_base::handshake_type s) {
          layer->handshake(s, DoneHandler(std::move(handler)));
        },
        token, layer_.get(), side);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Layer* layer, const MutablePieces& pieces) {
          layer->read_some(pieces, IoHandler(std::move(handler)));
        },
        token, layer_.get(), pieces_of<MutablePieces>(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Layer* layer, const ConstPieces& pieces) {
          layer->write_some(pieces, IoHandler(std::move(handler)));
        },
        token, layer_.get(), pieces_of<ConstPieces>(buffers));
  }

  // What a WebSocket stream over this one calls at the end of a connection:
  // the TLS shutdown when there is TLS, then the TCP layer's.
  friend void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& ec);
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
    stream.layer_->finish(role, DoneHandler(std::forward<Handler>(handler)));
  }
  // What a WebSocket stream's time limits close.
  friend void beast_close_socket(ByteStream& stream);

  // The two kinds of connection (byte_stream.cpp).
  struct Layer {
    virtual ~Layer() = default;
    virtual boost::beast::tcp_stream& tcp() = 0;
    virtual SSL* tls_handle() = 0;
    virtual void handshake(boost::asio::ssl::stream_base::handshake_type side, DoneHandler handler) = 0;
    virtual void read_some(const MutablePieces& pieces, IoHandler handler) = 0;
    virtual void write_some(const ConstPieces& pieces, IoHandler handler) = 0;
    virtual void finish(boost::beast::role_type role, boost::system::error_code& ec) = 0;
    virtual void finish(boost::beast::role_type role, DoneHandler handler) = 0;
  };

 private:
  template <class Pieces, class Buffers>
  static Pieces pieces_of(const Buffers& buffers) {
    Pieces pieces{};
    std::size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n < pieces.size(); ++it) {
      typename Pieces::value_type piece(*it);
      if (piece.size() != 0) pieces[n++] = piece;
    }
    return pieces;
  }

  std::unique_ptr<Layer> layer_;
};

}  // namespace pq::net
