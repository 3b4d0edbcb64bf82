/*
 * Carries reads, writes, handshakes and shutdowns from a ByteStream to a concrete Beast stream,
 * plain TCP or TLS, which the constructor picks. Each asynchronous call goes through the virtual
 * layer, which wraps the caller's type-erased handler together with the stream's executor and
 * starts the stream's own operation; the result comes back through that wrapper. The layer owns
 * the socket, so it has to stay alive until its operations have completed.
 */
#include "net/byte_stream.hpp"

#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace pq::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// What a layer hands its TCP or TLS operation: it runs on the stream's
// executor, so the operations inside see a real one, and passes the result
// on to the caller's handler on that handler's own executor.
template <class... Args>
class OnStream {
 public:
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;

  OnStream(executor_type executor, asio::any_completion_handler<void(Args...)> handler)
      : executor_(std::move(executor)), handler_(std::move(handler)) {}

  executor_type get_executor() const noexcept { return executor_; }
  // Forwards the caller's slot, so that a cancellation emitted there reaches the socket or TLS
  // operation underneath.
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler_.get_cancellation_slot(); }
  // Moves the handler out, so this can run only once. The dispatch may call the handler inline
  // when already on its executor.
  void operator()(Args... args) { asio::dispatch(asio::append(std::move(handler_), std::move(args)...)); }

 private:
  executor_type executor_;
  asio::any_completion_handler<void(Args...)> handler_;
};

using OnIo = OnStream<boost::system::error_code, std::size_t>;
using OnDone = OnStream<boost::system::error_code>;

// Reading, writing and the end of a connection, alike over either stream.
template <class Stream>
class LayerOver : public ByteStream::Layer {
 public:
  template <class... Args>
  explicit LayerOver(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  // The unused entries of `pieces` are empty buffers. The memory behind the others belongs to the
  // caller and has to stay valid until the handler runs.
  void read_some(const ByteStream::MutablePieces& pieces, ByteStream::IoHandler handler) override {
    stream_.async_read_some(pieces, OnIo(stream_.get_executor(), std::move(handler)));
  }
  void write_some(const ByteStream::ConstPieces& pieces, ByteStream::IoHandler handler) override {
    stream_.async_write_some(pieces, OnIo(stream_.get_executor(), std::move(handler)));
  }
  void finish(beast::role_type role, boost::system::error_code& ec) override {
    using websocket::teardown;
    // Unqualified, so that argument-dependent lookup also finds the overload for this Stream; for
    // TLS that is the one that performs the TLS shutdown.
    teardown(role, stream_, ec);
  }
  void finish(beast::role_type role, ByteStream::DoneHandler handler) override {
    using websocket::async_teardown;
    async_teardown(role, stream_, OnDone(stream_.get_executor(), std::move(handler)));
  }

 protected:
  Stream stream_;
};

class PlainLayer final : public LayerOver<beast::tcp_stream> {
 public:
  explicit PlainLayer(beast::tcp_stream tcp) : LayerOver(std::move(tcp)) {}

  beast::tcp_stream& tcp() override { return stream_; }
  SSL* tls_handle() override { return nullptr; }
  void handshake(asio::ssl::stream_base::handshake_type, ByteStream::DoneHandler handler) override {
    // Posted rather than called directly, so the handler never runs inside the call that started
    // the operation.
    asio::post(asio::append(OnDone(stream_.get_executor(), std::move(handler)),
                            make_error_code(asio::error::operation_not_supported)));
  }
};

class TlsLayer final : public LayerOver<beast::ssl_stream<beast::tcp_stream>> {
 public:
  TlsLayer(beast::tcp_stream tcp, asio::ssl::context& context) : LayerOver(std::move(tcp), context) {}

  // Bytes written straight to this inner stream would bypass the TLS session.
  beast::tcp_stream& tcp() override { return stream_.next_layer(); }
  SSL* tls_handle() override { return stream_.native_handle(); }
  void handshake(asio::ssl::stream_base::handshake_type side, ByteStream::DoneHandler handler) override {
    stream_.async_handshake(side, OnDone(stream_.get_executor(), std::move(handler)));
  }
};

}  // namespace

ByteStream::ByteStream(beast::tcp_stream tcp) : layer_(std::make_unique<PlainLayer>(std::move(tcp))) {}
ByteStream::ByteStream(beast::tcp_stream tcp, asio::ssl::context& tls)
    : layer_(std::make_unique<TlsLayer>(std::move(tcp), tls)) {}
// A move hands over the layer pointer and leaves the source without one: after that the source may
// only be destroyed or assigned to. The layer itself keeps its address.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

beast::tcp_stream& ByteStream::tcp() { return layer_->tcp(); }
// Tells the kind of stream, not its progress: a TLS stream answers true even before its handshake.
bool ByteStream::secure() const { return layer_->tls_handle() != nullptr; }
SSL* ByteStream::tls_handle() { return layer_->tls_handle(); }

void teardown(beast::role_type role, ByteStream& stream, boost::system::error_code& ec) {
  stream.layer_->finish(role, ec);
}

// Closes the socket at once, for either kind, without a TLS shutdown. The hook has no way to
// report an error, so the result of the close is dropped.
void beast_close_socket(ByteStream& stream) {
  boost::system::error_code ec;
  stream.tcp().socket().close(ec);
}

}  // namespace pq::net
