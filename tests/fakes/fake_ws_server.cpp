/*
 * Runs a WebSocket server on one io_context, driven by a single background thread. accept_loop()
 * counts a connection, takes its scripted mode and spawns serve(), which does the TLS handshake,
 * the upgrade and then the frame reading. What it reads goes into vectors guarded by `mu`, which
 * the test's thread copies out. In the other direction the test's calls are posted to the server
 * thread, where closures left by the newest served connection queue the frames. The client at the
 * end has no thread: each of its steps runs its own io_context on the caller's thread until done.
 */
#include "fakes/fake_ws_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "net/byte_stream.hpp"

namespace pq::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Plain and TLS connections share one stream type, so the serving below is
// compiled once.
using Ws = websocket::stream<net::ByteStream>;

// What the test asks of the newest connection, run on the server's thread.
using Action = std::function<void()>;

}  // namespace

// What one connection is still to send, in order; touched on the server
// thread only.
struct Outbox {
  // Functions, not started operations: a write touches the stream only once the drain reaches it.
  std::deque<std::function<asio::awaitable<void>()>> queued;
  bool writing = false;
};

struct FakeWsServer::Impl {
  // Declared first so that it is destroyed last: the acceptor and the streams in `keep` are bound
  // to it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  // Guards the scripted modes, the recorded data, `auth_check` and `senders`, which the test's
  // thread and the server thread share.
  mutable std::mutex mu;
  std::deque<Mode> modes;
  std::size_t accepted = 0;
  std::vector<std::string> targets, auth, messages, pongs;
  // The newest served connection's actions (set on the server thread).
  std::function<void(std::string)> send_text, send_ping;
  std::function<void(unsigned short)> close;
  std::function<void()> drop;
  // Never trimmed, so a stream outlives the serve() that read from it.
  std::vector<std::shared_ptr<void>> keep;  // the connections' streams
  std::function<bool(const std::string&)> auth_check;
  std::vector<std::function<void(std::string)>> senders;  // one per served connection

  // Modes are used up in the order they were queued. After next_mode(Stall) and
  // next_mode(RefuseUpgrade), the first connection stalls, the second is refused and the third
  // finds the queue empty and is served.
  Mode take_mode() {
    std::lock_guard lock(mu);
    if (modes.empty()) return Mode::Serve;
    Mode m = modes.front();
    modes.pop_front();
    return m;
  }

  // Takes its arguments by value because the coroutine runs on after its spawner has returned.
  // `head` holds request bytes somebody else has already read off the socket; it is empty for
  // connections accepted here.
  asio::awaitable<void> serve(std::shared_ptr<Ws> ws, Mode mode, std::string head = {}) {
    boost::system::error_code ec;
    if (ws->next_layer().secure()) {
      co_await ws->next_layer().async_tls_handshake(asio::ssl::stream_base::server,
                                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    // With TLS the stall begins after the handshake, so the client sees a secured connection whose
    // upgrade is never answered. The coroutine holds `ws` while it waits, which keeps the socket
    // open.
    if (mode == Mode::Stall) {
      asio::steady_timer forever(io, std::chrono::hours(1));
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    beast::flat_buffer buffer;
    // async_read parses what the buffer already holds before it reads more, so a head put here is
    // seen as if it had just arrived.
    if (!head.empty()) {
      auto room = buffer.prepare(head.size());
      asio::buffer_copy(room, asio::buffer(head));
      buffer.commit(head.size());
    }
    http::request<http::string_body> request;
    co_await http::async_read(ws->next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      // Recorded before the refusal below, so targets() lists refused upgrades too, but not
      // stalled ones.
      std::lock_guard lock(mu);
      targets.push_back(std::string(request.target()));
    }
    if (mode == Mode::RefuseUpgrade) {
      http::response<http::string_body> refusal{http::status::forbidden, request.version()};
      refusal.body() = "no";
      refusal.prepare_payload();
      co_await http::async_write(ws->next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Beast calls this from within a read, so Pongs are noticed only because the loop below always
    // has a read pending.
    ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mu);
      pongs.emplace_back(payload);
    });
    {
      std::lock_guard lock(mu);
      keep.push_back(ws);
      // A stream takes one write at a time: every frame this side sends
      // goes through one queue per connection, drained on the server thread.
      auto outbox = std::make_shared<Outbox>();
      // Posting puts the queue and the `writing` flag on the server thread alone, so neither needs
      // the lock. If three frames are sent in a row, the first starts the drain and the other two
      // only join the queue.
      auto send = [this, outbox](std::function<asio::awaitable<void>()> write) {
        asio::post(io, [this, outbox, write = std::move(write)]() mutable {
          outbox->queued.push_back(std::move(write));
          if (outbox->writing) return;
          outbox->writing = true;
          // The lambda itself is handed over, not its awaitable: co_spawn then keeps the closure,
          // and with it `outbox`, alive while the coroutine runs.
          asio::co_spawn(
              io,
              [outbox]() -> asio::awaitable<void> {
                while (!outbox->queued.empty()) {
                  // `next` has to live until its await ends, because the coroutine reads its
                  // captured stream and text through this closure. Each write keeps its error to
                  // itself, so a failed one does not hold up the frames behind it.
                  auto next = std::move(outbox->queued.front());
                  outbox->queued.pop_front();
                  co_await next();
                }
                // Nothing suspends between finding the queue empty and this line, so no frame can
                // be queued in between and left behind.
                outbox->writing = false;
              },
              asio::detached);
        });
      };
      auto text_writer = [ws](std::string text) {
        // The closure owns the text; asio::buffer only points at it until the write is complete.
        return [ws, text = std::move(text)]() -> asio::awaitable<void> {
          boost::system::error_code e;
          ws->text(true);
          co_await ws->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, e));
        };
      };
      senders.push_back([send, text_writer](std::string text) { send(text_writer(std::move(text))); });
      send_text = [send, text_writer](std::string text) { send(text_writer(std::move(text))); };
      // The payload may have at most 125 bytes, the limit for a WebSocket control frame.
      send_ping = [send, ws](std::string payload) {
        send([ws, payload = std::move(payload)]() -> asio::awaitable<void> {
          boost::system::error_code e;
          co_await ws->async_ping(websocket::ping_data(payload), asio::redirect_error(asio::use_awaitable, e));
        });
      };
      close = [send, ws](unsigned short code) {
        send([ws, code]() -> asio::awaitable<void> {
          boost::system::error_code e;
          co_await ws->async_close(websocket::close_reason(code), asio::redirect_error(asio::use_awaitable, e));
        });
      };
      // Goes round the queue: frames still waiting are not sent first.
      drop = [ws] {
        auto& socket = ws->next_layer().tcp().socket();
        boost::system::error_code e;
        // A linger time of zero makes the close send a reset instead of the usual orderly end.
        socket.set_option(asio::socket_base::linger(true, 0), e);
        socket.close(e);
      };
    }
    bool first = true;
    for (;;) {
      beast::flat_buffer frame;
      co_await ws->async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string text = beast::buffers_to_string(frame.data());
      // Copied under the lock but called after it is released, so the check may use the server's
      // accessors, which take the same mutex. The frame is recorded first, so auth_frames()
      // includes one that is then refused.
      std::function<bool(const std::string&)> check;
      {
        std::lock_guard lock(mu);
        (first ? auth : messages).push_back(text);
        if (first) check = auth_check;
      }
      if (first && check && !check(text)) {
        co_await ws->async_close(websocket::close_reason(4002), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      first = false;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        // Counted before any handshake, so stalled, refused and failed connections are included.
        ++accepted;
      }
      // Taken here, not in serve(), so modes follow the order of acceptance however long the
      // handshakes take.
      const Mode mode = take_mode();
      auto ws = tls ? std::make_shared<Ws>(net::ByteStream(beast::tcp_stream(std::move(socket)), *tls))
                    : std::make_shared<Ws>(net::ByteStream(beast::tcp_stream(std::move(socket))));
      asio::co_spawn(io, serve(ws, mode), asio::detached);
    }
  }

  // Blocks until the action has run, which is what lets the callers capture by reference. It must
  // not be called on the server thread, for example from an auth check, as the wait would then
  // hold up the very task it waits for. For a frame, return means queued, not sent.
  void on_server(Action action) {
    std::promise<void> done;
    asio::post(io, [&] {
      action();
      done.set_value();
    });
    done.get_future().wait();
  }
};

FakeWsServer::FakeWsServer(SSL_CTX* tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    // The asio context frees its SSL_CTX when destroyed, so it is given a reference of its own and
    // the caller's stays valid.
    SSL_CTX_up_ref(tls);
    impl_->tls.emplace(tls);
  }
  // Port 0 lets the system pick a free one; url() reads it back from the acceptor.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  // Spawned before the thread starts: run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeWsServer::~FakeWsServer() {
  // The thread must have ended before `impl_` is destroyed, since the coroutines it runs use it.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeWsServer::url() const {
  return std::string(impl_->tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + "/api/ws";
}

void FakeWsServer::next_mode(Mode mode) {
  std::lock_guard lock(impl_->mu);
  impl_->modes.push_back(mode);
}

std::size_t FakeWsServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}
std::vector<std::string> FakeWsServer::targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}
std::vector<std::string> FakeWsServer::auth_frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->auth;
}
std::vector<std::string> FakeWsServer::messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages;
}
std::vector<std::string> FakeWsServer::pongs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pongs;
}

// The connection is counted and takes a mode like an accepted one, but it is always served as
// plain WebSocket, even if the server itself uses TLS. The descriptor must be an IPv4 TCP socket.
void FakeWsServer::adopt(int fd, std::string head) {
  asio::post(impl_->io, [impl = impl_.get(), fd, head = std::move(head)]() mutable {
    {
      std::lock_guard lock(impl->mu);
      ++impl->accepted;
    }
    tcp::socket socket(impl->io, tcp::v4(), fd);
    auto ws = std::make_shared<Ws>(net::ByteStream(beast::tcp_stream(std::move(socket))));
    asio::co_spawn(impl->io, impl->serve(ws, impl->take_mode(), std::move(head)), asio::detached);
  });
}

void FakeWsServer::set_auth_check(std::function<bool(const std::string& frame)> check) {
  std::lock_guard lock(impl_->mu);
  impl_->auth_check = std::move(check);
}

// Returns without waiting. Connections that have ended are still among the senders; their writes
// fail and the error is dropped.
void FakeWsServer::broadcast(std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
    std::vector<std::function<void(std::string)>> all;
    {
      std::lock_guard lock(impl->mu);
      all = impl->senders;
    }
    for (auto& send : all) send(text);
  });
}

// Does nothing if no connection has been served yet. The closures are set before the first frame
// is read, so waiting for an entry in auth_frames() is enough.
void FakeWsServer::send_text(std::string text) {
  impl_->on_server([&] {
    if (impl_->send_text) impl_->send_text(std::move(text));
  });
}
void FakeWsServer::send_ping(std::string payload) {
  impl_->on_server([&] {
    if (impl_->send_ping) impl_->send_ping(std::move(payload));
  });
}
void FakeWsServer::close(unsigned short code) {
  impl_->on_server([&] {
    if (impl_->close) impl_->close(code);
  });
}
void FakeWsServer::drop() {
  impl_->on_server([&] {
    if (impl_->drop) impl_->drop();
  });
}

struct FakeWsClient::Impl {
  asio::io_context io;
  Ws ws{net::ByteStream(beast::tcp_stream(tcp::socket(io)))};

  // Runs `step` on the client's own context to its end.
  void run(asio::awaitable<void> step) {
    asio::co_spawn(io, std::move(step), asio::detached);
    io.run();
    // A context that has run out of work counts as stopped; without the restart the next run()
    // would return at once.
    io.restart();
  }
};

FakeWsClient::FakeWsClient(unsigned short port, const std::string& target, const std::string& first)
    : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().tcp().socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  // The lambda captures nothing and gets its data as parameters, because the closure is gone
  // before the coroutine runs while parameters are kept with it. The references stay valid since
  // run() blocks to the end.
  impl_->run(
      [](Ws& ws, std::string target, const std::string text, boost::system::error_code& ec) -> asio::awaitable<void> {
        co_await ws.async_handshake("127.0.0.1", target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ws.text(true);
        co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      }(impl_->ws, target, first, ec));
  if (ec) throw boost::system::system_error(ec, "WebSocket upgrade and first frame");
}

FakeWsClient::~FakeWsClient() = default;

std::string FakeWsClient::read() {
  std::string out;
  impl_->run([](Ws& ws, std::string& out) -> asio::awaitable<void> {
    beast::flat_buffer frame;
    boost::system::error_code ec;
    co_await ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
    // After a Close with 4002 this gives "closed 4002"; if the connection ended without a Close
    // frame the code is 0.
    out = ec ? "closed " + std::to_string(ws.reason().code) : beast::buffers_to_string(frame.data());
  }(impl_->ws, out));
  return out;
}

bool FakeWsServer::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, so a condition met during the final sleep still counts and a
  // limit of zero still checks once.
  return done();
}

}  // namespace pq::testing
