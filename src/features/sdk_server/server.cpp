#include "sdk_server/server.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "core/log.hpp"
#include "runtime/sync.hpp"
#include "sdk_server/routes.hpp"

namespace pq::sdk_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool expects_continue(const HttpRequest& request) {
  auto it = request.find(http::field::expect);
  if (it == request.end()) return false;
  std::string v(it->value());
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "100-continue";
}

}  // namespace

struct SdkServer::Impl {
  Impl(rt::Executor ex, SdkServerState s, SdkServerOptions o)
      : executor(ex),
        strand(asio::make_strand(ex)),
        acceptor(strand),
        state(std::move(s)),
        options(o),
        connections(o.max_connections) {}

  rt::Executor executor;
  // The acceptor is touched only on its strand (accepting and closing).
  asio::strand<rt::Executor> strand;
  tcp::acceptor acceptor;
  SdkServerState state;
  SdkServerOptions options;
  std::uint16_t port = 0;
  rt::AsyncSemaphore connections;
  std::atomic<bool> stopped{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// A connection's socket and its time limit. Each phase (idle, header, body,
// answer) only moves the deadline; one timer per connection wakes at the
// deadline or after the shortest limit, whichever comes first, and shuts the
// socket down once the deadline has passed. A deadline is never set closer than
// the shortest limit, so the timer is never re-armed on a phase change and a
// request costs no timer operation.
//
// The connection's task and its watch run on the runtime's threads without a
// strand: the watch touches only the deadline, the flags and, under the lock,
// the descriptor (a shutdown the reading task sees as the end of the stream);
// the task closes the socket under the same lock.
struct Connection {
  Connection(tcp::socket s, Clock::duration shortest_limit)
      : socket(std::move(s)), timer(socket.get_executor()), shortest(shortest_limit) {}

  void expires_after(Clock::duration limit) {
    deadline.store((Clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void expires_never() { deadline.store(Clock::duration::max().count(), std::memory_order_relaxed); }

  // Shuts down and closes the socket; the watch stops at its next wake-up.
  void close() {
    std::lock_guard lock(mu);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    done.store(true);
  }

  tcp::socket socket;
  asio::steady_timer timer;  // the watch's alone
  const Clock::duration shortest;
  std::atomic<Clock::rep> deadline{Clock::duration::max().count()};
  std::atomic<bool> timed_out{false};
  std::atomic<bool> done{false};
  std::mutex mu;
};

rt::Task<void> watch_deadline(std::shared_ptr<Connection> connection) {
  for (;;) {
    if (connection->done.load()) co_return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline{Clock::duration(connection->deadline.load(std::memory_order_relaxed))};
    if (deadline <= now) {
      std::lock_guard lock(connection->mu);
      if (connection->done.load()) co_return;
      connection->timed_out.store(true);
      ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
      co_return;
    }
    connection->timer.expires_at(deadline - now > connection->shortest ? now + connection->shortest : deadline);
    co_await connection->timer.async_wait(kTuple);
  }
}

// Parses what the buffer already holds into the parser's header, so that a
// request that arrived whole needs no further read. need_more when the header
// is incomplete.
beast::error_code parse_buffered_header(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer) {
  beast::error_code ec = http::error::need_more;
  while (buffer.size() != 0 && !parser.is_header_done()) {
    ec = {};
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec) return ec;
    if (used == 0) return http::error::need_more;
  }
  return parser.is_header_done() ? beast::error_code{} : beast::error_code(http::error::need_more);
}

// Sends an answer from `out`. The socket is non-blocking, so an answer that
// fits the send buffer (nearly always) goes out with one send on this thread;
// only a remainder waits for the socket to become writable.
rt::Task<beast::error_code> write_answer(tcp::socket& stream, const SdkResponse& answer, std::string& out) {
  out.clear();
  append_answer_bytes(answer, out);
  beast::error_code ec;
  std::size_t sent = stream.write_some(asio::buffer(out), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec || sent == out.size()) co_return ec;
  auto [rest_ec, rest_n] =
      co_await asio::async_write(stream, asio::buffer(out.data() + sent, out.size() - sent), kTuple);
  co_return rest_ec;
}

// Reads and drops what the client still sends, so that closing does not
// reset the connection before the client has read the answer.
rt::Task<void> drain(Connection& connection, Clock::duration limit) {
  beast::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  connection.expires_after(limit);
  std::array<char, 16 * 1024> scratch{};
  for (;;) {
    auto [ec, n] = co_await connection.socket.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
  }
}

rt::Task<void> serve_connection(std::shared_ptr<SdkServer::Impl> server_param, tcp::socket socket,
                                rt::AsyncSemaphore::Permit permit_param) {
  // Locals, so that the permit goes back before the server can go away, also
  // when the frame is destroyed without finishing.
  std::shared_ptr<SdkServer::Impl> server = std::move(server_param);
  rt::AsyncSemaphore::Permit permit = std::move(permit_param);
  const SdkServerOptions& options = server->options;
  const Clock::duration shortest = std::min({options.header_timeout, options.body_timeout, options.idle_timeout});
  auto connection = std::make_shared<Connection>(std::move(socket), shortest);
  tcp::socket& stream = connection->socket;
  asio::co_spawn(stream.get_executor(), watch_deadline(connection), asio::detached);
  beast::flat_buffer buffer;
  std::string out;  // the answer's bytes, reused from request to request
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      // Between requests: wait for the next one's first bytes.
      connection->expires_after(options.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
      if (ec) break;
      buffer.commit(n);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    parser.body_limit(boost::none);
    connection->expires_after(options.header_timeout);
    beast::error_code header_ec = parse_buffered_header(parser, buffer);
    if (header_ec == http::error::need_more) {
      auto [read_ec, read_n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      header_ec = read_ec;
    }
    if (header_ec) {
      if (connection->timed_out) break;
      if (header_ec == http::error::header_limit) {
        SdkResponse res = empty_answer(http::status::request_header_fields_too_large);
        res.keep_alive(false);
        connection->expires_after(options.body_timeout);
        co_await write_answer(stream, res, out);
        co_await drain(*connection, options.body_timeout);
      } else if (header_ec != http::error::end_of_stream && header_ec != asio::error::eof &&
                 header_ec != asio::error::connection_reset) {
        SdkResponse res = empty_answer(http::status::bad_request);
        res.keep_alive(false);
        connection->expires_after(options.body_timeout);
        co_await write_answer(stream, res, out);
      }
      break;
    }

    SdkRequest request;
    bool close_after = false;
    auto length = parser.content_length();
    if (length && *length > kBodyLimit) {
      request.body_too_large = true;
      close_after = true;
    } else if (!parser.is_done()) {
      if (expects_continue(parser.get())) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        connection->expires_after(options.body_timeout);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
        if (ec) break;
      }
      parser.body_limit(kBodyLimit);
      connection->expires_after(options.body_timeout);
      auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (body_ec == http::error::body_limit) {
        request.body_too_large = true;
        close_after = true;
      } else if (body_ec) {
        break;
      }
    }
    const bool keep_alive = parser.get().keep_alive();
    request.http = parser.release();

    connection->expires_never();
    SdkResponse res = co_await answer_sdk_request(server->state, request, server->port);
    res.keep_alive(keep_alive && !close_after && !server->stopped.load());
    connection->expires_after(options.body_timeout);
    if (beast::error_code write_ec = co_await write_answer(stream, res, out)) break;
    if (!res.keep_alive()) {
      if (close_after) co_await drain(*connection, options.body_timeout);
      break;
    }
  }
  connection->close();
  permit.release();
}

}  // namespace

Result<std::shared_ptr<SdkServer>> SdkServer::bind(rt::Executor executor, SdkServerState state,
                                                   SdkServerOptions options) {
  const std::string address = "127.0.0.1:" + std::to_string(options.port);
  auto impl = std::make_shared<Impl>(executor, std::move(state), options);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("bind " + address + ": " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return err("bind " + address + ": " + ec.message());
  std::shared_ptr<SdkServer> server(new SdkServer());
  server->port_ = impl->port;
  server->impl_ = std::move(impl);
  return server;
}

SdkServer::~SdkServer() { stop(); }

std::string SdkServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

namespace {

// Moves an accepted socket onto the task thread that runs its connection, so
// that its reads and writes wait on that thread's own loop.
rt::Task<void> serve_accepted(std::shared_ptr<SdkServer::Impl> server, tcp::socket accepted,
                              rt::AsyncSemaphore::Permit permit) {
  tcp::socket socket(co_await asio::this_coro::executor);
  beast::error_code ec;
  const int fd = accepted.release(ec);
  if (!ec) socket.assign(tcp::v4(), fd, ec);
  if (ec) co_return;
  socket.non_blocking(true, ec);
  co_await serve_connection(std::move(server), std::move(socket), std::move(permit));
}

rt::Task<Status> accept_loop(std::shared_ptr<SdkServer::Impl> impl) {
  for (;;) {
    auto permit = co_await impl->connections.acquire();
    tcp::socket socket(impl->executor);
    auto [ec] = co_await impl->acceptor.async_accept(socket, kTuple);
    if (impl->stopped.load() || ec == asio::error::operation_aborted) co_return Status{};
    if (ec == asio::error::connection_aborted) continue;
    if (ec) co_return err("serve: " + ec.message());
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Each connection is a task of its own, placed on the task thread that
    // runs the fewest; it needs no strand (see Connection).
    if (rt::Runtime* runtime = rt::Runtime::current()) {
      runtime->spawn(serve_accepted(impl, std::move(socket), std::move(permit)), "sdk connection");
    } else {
      socket.non_blocking(true, ignored);
      asio::co_spawn(impl->executor, serve_connection(impl, std::move(socket), std::move(permit)), asio::detached);
    }
  }
}

}  // namespace

rt::Task<Status> SdkServer::run() {
  std::shared_ptr<Impl> impl = impl_;
  co_return co_await asio::co_spawn(impl->strand, accept_loop(impl), asio::use_awaitable);
}

void SdkServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  // Closing from the acceptor's own executor keeps it single-threaded.
  asio::post(impl_->strand, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

rt::Task<void> serve_sdk_api(SdkServerState state, SdkServerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto server = SdkServer::bind(executor, std::move(state), options);
  if (!server.ok()) {
    log::error(kLogTarget, "[sdk_server] failed to start: {}", server.error());
    co_return;
  }
  log::info(kLogTarget, "[sdk_server] listening on http://{}", server.value()->address());
  Status served = co_await server.value()->run();
  if (!served.ok()) log::error(kLogTarget, "[sdk_server] failed to start: {}", served.error());
}

}  // namespace pq::sdk_server
