/*
 * Runs a small HTTP server on the loopback address for tests, on one background thread that drives
 * an io_context. A coroutine accepts connections and starts another for each, which reads requests
 * in a loop, records them, picks a reply and plays it, including delays, resets, stalls and cut
 * bodies. Tests set up replies and read the log from their own thread, so both sides share that
 * state under one mutex. The server listens once the constructor returns, and the destructor stops
 * the loop and joins the thread.
 */
#include "fakes/fake_backend.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace pq::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Folds ASCII letters only, without the locale, which is enough for header names.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string default_reason(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Codes not listed still need some text in the status line: a 409 without its own reason
      // goes out as "HTTP/1.1 409 Status".
      return "Status";
  }
}

// Content-Length is the size of the full body even when the reply will be cut short. That is how a
// client can tell that a body ended early. Without the length, the client has to take the end of
// the connection as the end of the body.
std::string head_bytes(const FakeReply& r) {
  std::string out =
      "HTTP/1.1 " + std::to_string(r.status) + " " + (r.reason.empty() ? default_reason(r.status) : r.reason) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  if (!r.omit_content_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (r.close_after) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

FakeReply FakeReply::json(unsigned status, std::string body) {
  return text(status, std::move(body), "application/json");
}

FakeReply FakeReply::text(unsigned status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

FakeReply FakeReply::reset() {
  FakeReply r;
  r.action = Action::Reset;
  return r;
}

FakeReply FakeReply::hang() {
  FakeReply r;
  r.action = Action::Hang;
  return r;
}

FakeReply& FakeReply::with_header(std::string name, std::string value) {
  // Appends without replacing, so calling it twice with one name sends the header twice.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeReply& FakeReply::after(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

FakeReply& FakeReply::body_after(std::chrono::milliseconds d) {
  // This wait falls between the head and the body, whereas after() holds back the reply as a
  // whole.
  body_delay = d;
  return *this;
}

// Without a "?" find gives npos and the whole target is returned; "/a?b=1" gives "/a". Routes are
// looked up by this value, so a query never affects the match.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The first match wins; header_count tells whether the name was sent more than once.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

namespace {

bool websocket_upgrade(const http::request<http::string_body>& msg) {
  auto it = msg.find(http::field::upgrade);
  if (it == msg.end()) return false;
  std::string value(it->value());
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "websocket";
}

}  // namespace

// The mutex guards the replies, the callbacks and the log. The io_context and the acceptor belong
// to the server thread once it runs, and the connection counter is atomic so that it needs no
// lock. The io_context is declared first so that it outlives the acceptor, which depends on it.
struct FakeBackend::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread thread;

  mutable std::mutex mu;
  // Replies used once each, in the order they were pushed; a route, in contrast, answers as often
  // as it is asked.
  std::deque<FakeReply> pushed;
  std::map<std::pair<std::string, std::string>, FakeReply> routes;
  FakeReply fallback = FakeReply::text(404, "");
  std::function<FakeReply(const RecordedRequest&)> handler;
  std::function<void(int, std::string)> upgrade;
  std::vector<RecordedRequest> log;
  std::atomic<std::size_t> connections{0};

  // Logs the request, then picks the reply: the handler if one is set, else the next pushed reply,
  // else the route for the method and path, else the fallback. A pushed reply therefore goes to
  // whichever request comes next, even one that has a route.
  FakeReply choose(const RecordedRequest& req) {
    std::function<FakeReply(const RecordedRequest&)> h;
    {
      std::lock_guard lock(mu);
      log.push_back(req);
      if (handler) {
        h = handler;
      } else if (!pushed.empty()) {
        FakeReply r = std::move(pushed.front());
        pushed.pop_front();
        return r;
      } else if (auto it = routes.find({req.method, req.path()}); it != routes.end()) {
        return it->second;
      } else {
        return fallback;
      }
    }
    // Called on a copy and without the lock, so a handler may itself push replies or read the log,
    // which would deadlock otherwise. It runs on the only server thread, so a handler that blocks
    // holds up all connections.
    return h(req);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives as long as the connection, because a read may already take in the start of the next
    // request. The parser below is new for each request, as Beast's parser handles one message
    // only.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raised above Beast's defaults so that large uploads and long headers reach the test
      // instead of failing as read errors.
      parser.body_limit(64 * 1024 * 1024);
      parser.header_limit(64 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        // A request that is not HTTP gets a plain 400, as a server would.
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
            ec != asio::error::operation_aborted) {
          static constexpr std::string_view kBad =
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          // The text is static, so it stays valid while the coroutine is suspended in the write.
          co_await asio::async_write(socket, asio::buffer(kBad), asio::as_tuple(asio::use_awaitable));
          boost::system::error_code sec;
          socket.shutdown(tcp::socket::shutdown_send, sec);
        }
        co_return;
      }
      const auto& msg = parser.get();
      RecordedRequest rec;
      rec.method = std::string(msg.method_string());
      rec.target = std::string(msg.target());
      for (const auto& field : msg)
        rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = msg.body();
      bool keep_alive = msg.keep_alive();
      std::function<void(int, std::string)> take_over;
      {
        std::lock_guard lock(mu);
        // Copied under the lock, so that the callback can be called later without holding it.
        take_over = upgrade;
      }
      if (take_over && websocket_upgrade(msg)) {
        {
          std::lock_guard lock(mu);
          // An upgrade does not pass through choose(), so it is logged here to appear among the
          // requests as well.
          log.push_back(rec);
        }
        std::ostringstream head;
        head << msg.base();
        boost::system::error_code rec_ec;
        // Release detaches the descriptor from the socket, so the end of this coroutine does not
        // close it and the callback becomes its owner. The head passed along is written again from
        // the parsed request.
        const int fd = socket.release(rec_ec);
        if (!rec_ec) take_over(fd, head.str());
        co_return;
      }

      FakeReply reply = choose(rec);
      // The delay comes before the action is looked at, so a reset or a hang can be delayed too.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), reply.delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      boost::system::error_code wec;
      switch (reply.action) {
        case FakeReply::Action::Reset: {
          // Lingering with a zero timeout makes close drop the connection with a TCP reset, which
          // the client sees as an error and not as an orderly end.
          socket.set_option(asio::socket_base::linger(true, 0), wec);
          socket.close(wec);
          co_return;
        }
        case FakeReply::Action::Hang: {
          // Hold the connection open until the server stops.
          asio::steady_timer forever(socket.get_executor(), std::chrono::hours(24));
          co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        case FakeReply::Action::HangAfterHead: {
          // With a body of 1000 bytes and cut_after at 100, the head promises 1000, 100 are sent,
          // and the connection then stays open and silent. This exercises a client's read timeout.
          std::string out = head_bytes(reply) + reply.body.substr(0, reply.cut_after);
          co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
          asio::steady_timer forever(socket.get_executor(), std::chrono::hours(24));
          co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        case FakeReply::Action::CloseMidBody: {
          // Sends the same bytes as the stalled case but then closes, so the client meets the end
          // of the stream before the promised length.
          std::string out = head_bytes(reply) + reply.body.substr(0, reply.cut_after);
          co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
          socket.shutdown(tcp::socket::shutdown_both, wec);
          socket.close(wec);
          co_return;
        }
        case FakeReply::Action::Respond: {
          std::string out = head_bytes(reply);
          if (reply.body_delay.count() > 0) {
            co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
            asio::steady_timer timer(socket.get_executor(), reply.body_delay);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // The head has already been sent by itself, so it is cleared to keep it from going out
            // again with the body.
            out.clear();
          }
          out += reply.body;
          auto [werr, wn] = co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
          (void)wn;
          // Only the sending side is shut down here; the socket closes when the coroutine ends and
          // destroys it. Otherwise the loop waits for the next request on the same connection.
          if (werr || !keep_alive || reply.close_after) {
            socket.shutdown(tcp::socket::shutdown_send, wec);
            co_return;
          }
          break;
        }
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++connections;
      // Turns off Nagle's algorithm, so that small writes such as a head ahead of its delayed body
      // leave at once and the delays stay as set.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeBackend::FakeBackend() : FakeBackend(0) {}

FakeBackend::FakeBackend(unsigned short port) : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free one, which is read back after binding. The calls below
  // throw on failure, for example when a fixed port is taken, and this happens before the thread
  // exists.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  // Lets a test start a server again on a port whose earlier connections are still in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeBackend::~FakeBackend() {
  // Stop has to come before join: the accept loop keeps run() busy, so the join would otherwise
  // never return. The sockets are destroyed only after the thread has ended.
  impl_->io.stop();
  impl_->thread.join();
  // Destroying the io_context closes every socket, hung ones included.
}

unsigned short FakeBackend::port() const { return impl_->port; }
std::string FakeBackend::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeBackend::push(FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->pushed.push_back(std::move(reply));
}

void FakeBackend::route(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(reply);
}

// Drops the routes and the queue only; the fallback, the handler and the upgrade callback stay in
// place.
void FakeBackend::clear_replies() {
  std::lock_guard lock(impl_->mu);
  impl_->routes.clear();
  impl_->pushed.clear();
}

void FakeBackend::set_default(FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(reply);
}

void FakeBackend::serve_auth_verify(std::string user_id, std::optional<std::string> avatar_url) {
  // Without an avatar the field is an unquoted null: {"user":{"id":"u1","avatar_url":null}}. A
  // later call replaces the route set by an earlier one.
  std::string body = "{\"user\":{\"id\":\"" + user_id +
                     "\",\"avatar_url\":" + (avatar_url ? "\"" + *avatar_url + "\"" : std::string("null")) + "}}";
  route("POST", "/api/auth/verify", FakeReply::json(200, std::move(body)));
}

void FakeBackend::set_upgrade(std::function<void(int fd, std::string head)> upgrade) {
  std::lock_guard lock(impl_->mu);
  impl_->upgrade = std::move(upgrade);
}

void FakeBackend::set_handler(std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  // An empty function turns the handler off again, and the queue, routes and fallback are used as
  // before.
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, so a test can go through it while the server goes on
  // logging.
  return impl_->log;
}

std::size_t FakeBackend::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

// Counts accepted connections and not requests: three requests over one kept-alive connection
// count as one. Clearing the log does not reset it.
std::size_t FakeBackend::connection_count() const { return impl_->connections.load(); }

void FakeBackend::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Binds to a port chosen by the system and closes it at once, so a connection to it is normally
// refused. Nothing reserves the port afterwards, so it should be used soon.
unsigned short unused_loopback_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  unsigned short p = a.local_endpoint().port();
  a.close();
  return p;
}

}  // namespace pq::testing
