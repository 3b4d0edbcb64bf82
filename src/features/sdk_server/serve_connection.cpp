// A connection served: its requests read, admitted, answered and sent,
// one after another, within the time limits and the bodies' memory.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <sys/socket.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "sdk_server/routes.hpp"
#include "sdk_server/server_impl.hpp"

namespace pq::sdk_server {

namespace {

// The bytes an idle connection reads a request's start into, and those a body
// is read in.
constexpr std::size_t kFirstReadBytes = 1024;
constexpr std::size_t kBodyReadBytes = 4096;
// The room for an answer's bytes a connection keeps between requests.
constexpr std::size_t kKeptAnswerBytes = 4096;

bool expects_continue(const HttpRequest& request) {
  auto it = request.find(http::field::expect);
  if (it == request.end()) return false;
  std::string v(it->value());
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "100-continue";
}

rt::Task<void> watch_deadline(std::shared_ptr<ServedConnection> connection) {
  for (;;) {
    if (connection->done.load()) co_return;
    const SteadyClock::time_point now = SteadyClock::now();
    const SteadyClock::time_point deadline{SteadyClock::duration(connection->deadline.load(std::memory_order_relaxed))};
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

// The answer's bytes put in `out` and sent on this thread: the socket is
// non-blocking, so an answer that fits the send buffer (nearly always) goes
// out with this one send. The bytes sent, or the error; a remainder is left
// to write_rest(), which waits for the socket to become writable.
struct FirstSend {
  beast::error_code ec;
  std::size_t sent = 0;
};
FirstSend send_answer_now(tcp::socket& stream, const SdkResponse& answer, std::string& out) {
  out.clear();
  append_answer_bytes(answer, out);
  FirstSend first;
  first.sent = stream.write_some(asio::buffer(out), first.ec);
  if (first.ec == asio::error::would_block || first.ec == asio::error::try_again) first = {};
  return first;
}
rt::Task<beast::error_code> write_rest(tcp::socket& stream, const std::string& out, std::size_t sent) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out.data() + sent, out.size() - sent), kTuple);
  co_return ec;
}
// Sends an answer from `out`.
rt::Task<beast::error_code> write_answer(tcp::socket& stream, const SdkResponse& answer, std::string& out) {
  const FirstSend first = send_answer_now(stream, answer, out);
  if (first.ec || first.sent == out.size()) co_return first.ec;
  co_return co_await write_rest(stream, out, first.sent);
}

// Reads and drops what the client still sends, so that closing does not
// reset the connection before the client has read the answer. The connection
// counts as idle meanwhile.
rt::Task<void> drain(SdkServer::Impl& server, ServedConnection& connection, SteadyClock::duration limit) {
  beast::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  connection.expires_after(limit);
  connection.mark_idle();
  server.make_room_if_wanted();
  std::array<char, 2048> scratch{};
  for (;;) {
    auto [ec, n] = co_await connection.socket.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
  }
}

// Body bytes set aside for one request, given back when it is dropped.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(SdkServer::Impl* server, std::size_t bytes) : server_(server), bytes_(bytes) {}
  BodyReservation(BodyReservation&& o) noexcept
      : server_(std::exchange(o.server_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  BodyReservation& operator=(BodyReservation&& o) noexcept {
    if (this != &o) {
      release();
      server_ = std::exchange(o.server_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  ~BodyReservation() { release(); }
  void release() {
    if (server_) std::exchange(server_, nullptr)->release_body(bytes_);
  }

 private:
  SdkServer::Impl* server_ = nullptr;
  std::size_t bytes_ = 0;
};

// The answer when the bodies being read already hold the server's share of
// memory.
SdkResponse busy_answer() {
  SdkResponse res = text_answer(http::status::service_unavailable, kPlainTextContentType,
                                "The server is busy; try again in a moment.");
  res.set(http::field::retry_after, "1");
  return res;
}

// Answers `res` on a connection that then ends; with `drain_after`, what the
// client still sends is dropped first.
rt::Task<void> answer_and_close(SdkServer::Impl& server, ServedConnection& connection, SdkResponse res,
                                std::string& out, bool drain_after) {
  res.keep_alive(false);
  connection.expires_after(server.options.body_timeout);
  co_await write_answer(connection.socket, res, out);
  if (drain_after) co_await drain(server, connection, server.options.body_timeout);
}

// Serves the request whose first bytes are in `buffer`, its header arriving
// since `header_since`: true when the connection goes on to a next request.
// A frame of its own, so that an idle connection does not hold a request's
// parser and answer.
rt::Task<bool> serve_request(SdkServer::Impl& server, ServedConnection& connection, beast::flat_buffer& buffer,
                             std::string& out, SteadyClock::time_point header_since) {
  const SdkServerOptions& options = server.options;
  tcp::socket& stream = connection.socket;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
  parser.body_limit(boost::none);
  connection.expires_at(header_since + options.header_timeout);
  beast::error_code header_ec = parse_buffered_header(parser, buffer);
  if (header_ec == http::error::need_more) {
    auto [read_ec, read_n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    header_ec = read_ec;
  }
  // Closed to make room while its header was arriving: nothing to answer.
  if (!connection.header_done()) co_return false;
  if (header_ec) {
    if (connection.timed_out) co_return false;
    if (header_ec == http::error::header_limit)
      co_await answer_and_close(server, connection, empty_answer(http::status::request_header_fields_too_large), out,
                                true);
    else if (header_ec != http::error::end_of_stream && header_ec != asio::error::eof &&
             header_ec != asio::error::connection_reset)
      co_await answer_and_close(server, connection, empty_answer(http::status::bad_request), out, false);
    co_return false;
  }

  // The head decides first: a request the guard or the router refuses, or
  // one whose declared body is too long, is answered without reading a
  // body byte (and without "100 Continue").
  SdkRequest request;
  SdkAdmission admission = admit_sdk_request(server.state, parser.get(), request, server.port);
  std::optional<SdkResponse> early = std::move(admission.answer);
  const bool body_pending = !parser.is_done();
  // A body that is not read leaves the connection unusable for a next
  // request: it ends after the answer, and what the client still sends is
  // dropped.
  bool close_after = false;
  BodyReservation reservation;
  if (body_pending) {
    auto length = parser.content_length();
    if (early || admission.body_limit == 0) {
      close_after = true;
    } else if (length && *length > admission.body_limit) {
      request.body_too_large = true;
      close_after = true;
    } else {
      // An unknown (chunked) length may grow to the route's limit.
      const std::size_t bytes = length ? static_cast<std::size_t>(*length) : admission.body_limit;
      if (!server.reserve_body(bytes)) {
        early = busy_answer();
        close_after = true;
      } else {
        reservation = BodyReservation(&server, bytes);
        if (expects_continue(parser.get())) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          connection.expires_after(options.body_timeout);
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
          if (ec) co_return false;
        }
        parser.body_limit(admission.body_limit);
        connection.expires_after(options.body_timeout);
        buffer.reserve(kBodyReadBytes);
        auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (body_ec == http::error::body_limit) {
          request.body_too_large = true;
          close_after = true;
        } else if (body_ec) {
          co_return false;
        }
      }
    }
  }
  const bool keep_alive = parser.get().keep_alive();
  request.http = parser.release();

  connection.expires_never();
  SdkResponse res;
  if (early)
    res = std::move(*early);
  else
    res = co_await answer_admitted(server.state, request, *admission.route);
  // The body is no longer needed once answered.
  request = SdkRequest{};
  reservation.release();
  res.keep_alive(keep_alive && !close_after && !server.stopped.load());
  connection.expires_after(options.body_timeout);
  // Nearly always sent whole at once, without a frame for the write.
  const FirstSend first = send_answer_now(stream, res, out);
  if (first.ec) co_return false;
  if (first.sent != out.size() && co_await write_rest(stream, out, first.sent)) co_return false;
  if (!res.keep_alive()) {
    if (close_after) co_await drain(server, connection, options.body_timeout);
    co_return false;
  }
  co_return true;
}

}  // namespace

rt::Task<void> serve_connection(std::shared_ptr<SdkServer::Impl> server_param, tcp::socket socket,
                                rt::AsyncSemaphore::Permit permit_param, SteadyClock::time_point accepted) {
  // Locals, so that the permit goes back before the server can go away, also
  // when the frame is destroyed without finishing.
  std::shared_ptr<SdkServer::Impl> server = std::move(server_param);
  rt::AsyncSemaphore::Permit permit = std::move(permit_param);
  const SdkServerOptions& options = server->options;
  const SteadyClock::duration shortest = std::min({options.header_timeout, options.body_timeout, options.idle_timeout});
  auto connection = std::make_shared<ServedConnection>(std::move(socket), shortest, &server->under_way);
  server->add_live(connection.get());
  tcp::socket& stream = connection->socket;
  asio::co_spawn(stream.get_executor(), watch_deadline(connection), asio::detached);
  beast::flat_buffer buffer;
  std::string out;  // the answer's bytes, reused from request to request
  for (bool first = true;; first = false) {
    // Since when the request's header is arriving: the first request's is due
    // a header time limit after the connection was accepted, however slowly
    // its first bytes came.
    SteadyClock::time_point header_since = first ? accepted : SteadyClock::now();
    if (buffer.size() == 0) {
      // Waiting for a request's first bytes: the connection is idle and gives
      // way to a new one when every slot is taken.
      if (first)
        connection->expires_at(accepted + options.header_timeout);
      else
        connection->expires_after(options.idle_timeout);
      connection->mark_idle();
      server->make_room_if_wanted();
      // An idle connection holds little: the first read takes a request's
      // usual head whole, a larger one is read on by the parser, and what a
      // long header or a body grew the buffer to goes back, as does the room
      // a long answer took.
      if (buffer.capacity() > kFirstReadBytes) buffer.shrink_to_fit();
      if (out.capacity() > kKeptAnswerBytes) std::string().swap(out);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kTuple);
      if (ec) break;
      if (!first) header_since = SteadyClock::now();
      // While no peer can pass its share, a request begins without a frame
      // of its own (the first step of begin_request).
      const RequestTurn turn = !server->peers_may_pass_their_share()
                                   ? (connection->mark_busy(header_since) ? RequestTurn::kServe : RequestTurn::kClosed)
                                   : co_await server->begin_request(*connection, header_since);
      if (turn == RequestTurn::kClosed) break;
      if (turn == RequestTurn::kPeerOverShare) {
        // Its other requests hold the peer's share of the slots: refused
        // before its head is read, and the connection ends.
        co_await answer_and_close(*server, *connection, busy_answer(), out, true);
        break;
      }
      buffer.commit(n);
    } else if (!connection->mark_busy(header_since)) {
      // A further request already begun in the buffer: its header may give
      // way too while it is arriving.
      break;
    }
    if (!co_await serve_request(*server, *connection, buffer, out, header_since)) break;
  }
  server->remove_live(connection.get());
  connection->close();
  permit.release();
}

}  // namespace pq::sdk_server
