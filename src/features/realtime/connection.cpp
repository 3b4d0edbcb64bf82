/*
 * Keeps a WebSocket to the backend open while the user is connected. ws_connect starts
 * run_backend_websocket as a task, which loops: get a token, run a session, wait, try again. A
 * session opens the stream, sends the token, then routes incoming frames and sends pings until
 * something ends it, and its result tells the loop whether to retry, refresh the token or stop.
 * The shared running flag asks the task to end at its next check, while the task handle cancels it
 * in the middle of a wait.
 */
#include "realtime/connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <utility>

#include "api/http_client.hpp"
#include "core/log.hpp"
#include "events/event.hpp"
#include "json/codec.hpp"
#include "net/byte_stream.hpp"
#include "runtime/runtime.hpp"

namespace pq::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// ---- the task handle

struct WsTaskHandle::Control {
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  // Set by the completion handler given in ws_connect, also when the task ends with an exception.
  std::atomic<bool> finished{false};
};

// Returns before the task has stopped, since the emit is merely posted. The posted function owns a
// reference to the control block, so the handle may be destroyed meanwhile, and a task that
// finished first is left alone.
void WsTaskHandle::abort() const {
  // The signal belongs to the task's thread: emitted there.
  asio::post(control_->executor, [control = control_] {
    if (!control->finished.load()) control->signal.emit(asio::cancellation_type::terminal);
  });
}

bool WsTaskHandle::finished() const { return control_->finished.load(); }

namespace {

rt::Task<void> wait_with(const std::function<rt::Task<void>(std::chrono::milliseconds)>& sleep,
                         std::chrono::milliseconds d) {
  // An empty function means the runtime's own timer.
  if (sleep) {
    co_await sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}

void emit_status(api::FeatureContext& features, bool connected) {
  (void)events::emit(features.events, kWsStatus, WsStatusPayload{connected});
}

// ---- the address

struct Endpoint {
  bool secure = false;
  std::string host;  // without IPv6 brackets
  std::string port;
  std::string target;
};

Result<Endpoint> parse_endpoint(std::string_view url) {
  Endpoint e;
  std::string_view rest;
  if (url.rfind("wss://", 0) == 0) {
    e.secure = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return err("unsupported WebSocket address");
  }
  // Plain ws only to loopback: the same rule as plain http.
  std::string as_http = (e.secure ? "https://" : "http://") + std::string(rest);
  if (auto refused = api::refuse_url(as_http)) return err(*refused);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  e.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return err("invalid WebSocket address");
    e.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    // Without a colon the position is npos, and substr then takes the whole authority as the host.
    const auto colon = authority.rfind(':');
    e.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (e.host.empty()) return err("invalid WebSocket address");
  e.port = port.empty() ? (e.secure ? "443" : "80") : std::string(port);
  return e;
}

// The certificate must chain to a trusted root and name the host (its IP
// address for an address literal).
Result<void> prepare_tls(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  boost::system::error_code ec;
  // Serves purely as a test for an address literal. A literal is matched against the certificate's
  // IP entries and sends no server name, because that TLS extension carries host names and not
  // addresses.
  asio::ip::make_address(host, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return err("bad host address");
  } else {
    // A wildcard has to stand for a whole label: a certificate name starting with "*." can match,
    // one starting with "w*." does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return err("bad host name");
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return err("bad host name");
  }
  return {};
}

std::shared_ptr<asio::ssl::context> client_tls_context(const WsOptions& options) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  // A failed load is not reported here; with verify_peer set, a missing root shows up as a failed
  // handshake. The extra certificates are added to the system's roots and do not replace them.
  ctx->set_default_verify_paths(ec);
  if (!options.extra_trusted_pem.empty()) ctx->add_certificate_authority(asio::buffer(options.extra_trusted_pem), ec);
  ctx->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

// ---- one open connection, plain or over TLS

// Plain and TLS connections share one stream type, so the session below is
// compiled once.
using WsStream = websocket::stream<net::ByteStream>;

// What the reader hands to the loop.
struct Incoming {
  boost::system::error_code error;
  bool text = false;
  std::string payload;
};
using IncomingChannel = asio::experimental::channel<void(boost::system::error_code, Incoming)>;

// Ways in which a connection simply ends, by the peer, by the network or by closing the socket on
// this side. run_session logs the read errors that are not among them.
bool quiet_read_error(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::not_connected || ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted;
}

// Runs detached beside the session loop and owns references to stream and channel, so both outlive
// a session that returns first. The send waits while the channel is full, which holds back reading
// when the loop is slow. A read error is passed on as the last item before the reader ends.
rt::Task<void> read_frames(std::shared_ptr<WsStream> ws, std::shared_ptr<IncomingChannel> channel) {
  for (;;) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    Incoming item{ec, !ec && ws->got_text(), ec ? std::string() : beast::buffers_to_string(buffer.data())};
    boost::system::error_code sent;
    co_await channel->async_send(boost::system::error_code{}, std::move(item),
                                 asio::redirect_error(asio::use_awaitable, sent));
    if (ec || sent) co_return;
  }
}

// Acts on the socket beneath the TLS and WebSocket layers, which makes a pending read complete
// with an error. Errors are ignored because the socket may be closed already.
void drop_connection(WsStream& ws) {
  boost::system::error_code ec;
  ws.next_layer().tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
  ws.next_layer().tcp().socket().close(ec);
}

// Opens the TCP connection, the TLS session when asked and the upgrade, all
// within the handshake time limit.
rt::Task<boost::system::error_code> open_stream(WsStream& ws, const Endpoint& endpoint, const WsOptions& options) {
  boost::system::error_code ec;
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto& lowest = ws.next_layer().tcp();
  lowest.expires_after(options.handshake_timeout);
  auto results =
      co_await resolver.async_resolve(endpoint.host, endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  co_await lowest.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  if (ws.next_layer().secure()) {
    // The expected host must be set before the handshake, as the certificate is checked during it.
    if (auto prepared = prepare_tls(ws.next_layer().tls_handle(), endpoint.host); !prepared)
      co_return asio::error::invalid_argument;
    co_await ws.next_layer().async_tls_handshake(asio::ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
  // An IPv6 host gets its brackets back, which parse_endpoint removed: "::1" with port 8443
  // becomes "[::1]:8443".
  std::string host_header = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  host_header += ":" + endpoint.port;
  co_await ws.async_handshake(host_header, endpoint.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  // The deadline on the TCP stream would otherwise still be in force and break the open session
  // when it passed. From here the WebSocket layer's limits apply, with its idle timeout and pings
  // turned off; the keep-alive is the JSON ping that run_session sends.
  lowest.expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = options.handshake_timeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  co_return ec;
}

// The auth frame: "token" before "type", as every object goes out.
std::string auth_frame(const std::string& token) {
  json::Object o;
  o.emplace("type", json::Value(std::string("auth")));
  o.emplace("token", json::Value(token));
  return json::to_text(json::Value(std::move(o)));
}

// features and endpoint are plain references. They stay valid because websocket_session holds what
// they refer to while it awaits this coroutine.
rt::Task<WsSessionEnd> run_session(std::shared_ptr<WsStream> ws, api::FeatureContext& features,
                                   std::shared_ptr<WsState> state, std::shared_ptr<std::atomic<bool>> running,
                                   const Endpoint& endpoint, std::string token) {
  const WsOptions& options = state->options();
  ws->read_message_max(options.max_message_bytes);
  // Dropped without a Close frame when the task is aborted or the session
  // returns; the reader then ends.
  struct Drop {
    std::shared_ptr<WsStream> ws;
    ~Drop() { drop_connection(*ws); }
  } drop{ws};

  if (auto ec = co_await open_stream(*ws, endpoint, options); ec) {
    co_return WsFailed{"WS connect failed: " + ec.message()};
  }
  ws->text(true);
  boost::system::error_code ec;
  // The frame is a temporary that lives to the end of the full expression, and so until the
  // awaited write has completed.
  co_await ws->async_write(asio::buffer(auth_frame(token)), asio::redirect_error(asio::use_awaitable, ec));
  token.clear();
  if (ec) co_return WsFailed{"WS auth send failed: " + ec.message()};

  // Connected means here that the auth frame was written, not that the backend accepted the token;
  // a refusal comes later as a close code.
  emit_status(features, true);
  start_catch_up_tasks(state->routes());

  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<IncomingChannel>(executor, 1);
  asio::co_spawn(executor, read_frames(ws, channel), asio::detached);
  struct CloseChannel {
    // Declared after drop and therefore destroyed before it: the channel is closed first, then the
    // socket. A send the reader tries after that fails, which ends read_frames.
    std::shared_ptr<IncomingChannel> channel;
    ~CloseChannel() { channel->close(); }
  } close_channel{channel};

  auto next_tick = std::chrono::steady_clock::now() + options.ping_period;
  const std::string ping = R"({"type":"ping"})";
  for (;;) {
    if (!running->load()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // The first to finish wins and the other is cancelled: index 0 is a frame, index 1 the ping
    // timer. Since the reader is a separate coroutine, a ping cancels a channel receive and not a
    // half-done read on the socket.
    auto got =
        co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) || wait_with(options.ping_sleep, left));
    if (got.index() == 1) {
      // Ticks keep to a fixed grid unless one was missed. With a period of 30 s, a tick due at 30
      // and handled at 31 is followed by 60; handled at 95, the next is 125, so a long pause leads
      // to one ping and not a burst.
      next_tick += options.ping_period;
      if (next_tick < std::chrono::steady_clock::now())
        next_tick = std::chrono::steady_clock::now() + options.ping_period;
      co_await ws->async_write(asio::buffer(ping), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    auto [receive_error, item] = std::get<0>(std::move(got));
    if (receive_error) break;
    // A frame that arrived as the user changed is the old user's: it routes
    // nowhere.
    if (!running->load()) break;
    if (item.error) {
      if (item.error == websocket::error::closed) {
        // These two codes need results of their own, because the caller answers one with a token
        // refresh and the other by not reconnecting.
        const auto code = ws->reason().code;
        if (code == kCloseTokenRejected) co_return WsTokenRejected{};
        if (code == kCloseAwaitingConsent) co_return WsAwaitingConsent{};
      } else if (!quiet_read_error(item.error)) {
        log::error(kWsLogTarget, "[WS] Read error: {}", item.error.message());
      }
      // Any other end of reading, a logged error included, counts as a session that ended and not
      // as one that failed, so the caller's wait starts from its shortest again.
      break;
    }
    if (!item.text) continue;
    // Text that does not parse is skipped without ending the session, and a "pong" is neither
    // routed nor emitted.
    auto event = json::from_text<WsEventPayload>(item.payload);
    if (!event.ok() || event->type == "pong") continue;
    route_backend_event(features, state->routes(), *event);
    (void)events::emit(features.events, kWsEvent, *event);
  }
  // When the loop ended because running was cleared, the stream is still open and gets a proper
  // Close frame here.
  if (ws->is_open()) {
    co_await ws->async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::monostate{};
}

}  // namespace

std::string websocket_url_of(std::string_view api_base) {
  std::string url(api_base);
  if (url.rfind("https://", 0) == 0) {
    url = "wss://" + url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    url = "ws://" + url.substr(7);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/ws";
}

rt::Task<WsSessionEnd> websocket_session(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<WsState> state,
                                         std::shared_ptr<std::atomic<bool>> running, std::string token) {
  auto endpoint = parse_endpoint(state->options().url);
  if (!endpoint) co_return WsFailed{"WS connect failed: " + endpoint.error()};
  auto executor = co_await asio::this_coro::executor;
  if (endpoint->secure) {
    auto tls = client_tls_context(state->options());
    auto ws = std::make_shared<WsStream>(net::ByteStream(beast::tcp_stream(executor), *tls));
    auto end = co_await run_session(ws, *features, state, running, *endpoint, std::move(token));
    co_return end;
  }
  auto ws = std::make_shared<WsStream>(net::ByteStream(beast::tcp_stream(executor)));
  auto end = co_await run_session(ws, *features, state, running, *endpoint, std::move(token));
  co_return end;
}

rt::Task<void> run_backend_websocket(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<WsState> state,
                                     std::shared_ptr<std::atomic<bool>> running) {
  std::uint64_t backoff_ms = 2000;
  for (;;) {
    if (!running->load()) co_return;
    auto token = co_await features->session.valid_access_token(false);
    if (!token) {
      log::warn(kWsLogTarget, "[WS] No valid token, stopping");
      // Cleared so that a later ws_connect does not take this ended task for a running one. No
      // status is emitted, as this task has either not connected yet or has already reported
      // false.
      running->store(false);
      co_return;
    }
    auto end = co_await websocket_session(features, state, running, std::move(*token));
    if (std::holds_alternative<std::monostate>(end)) {
      backoff_ms = 2000;
    } else if (std::holds_alternative<WsTokenRejected>(end)) {
      log::warn(kWsLogTarget, "[WS] Token rejected, forcing a refresh");
      // Only the success of the forced refresh matters here; the next turn of the loop asks the
      // session for the token again, after the usual wait.
      auto fresh = co_await features->session.valid_access_token(true);
      if (!fresh) {
        running->store(false);
        emit_status(*features, false);
        co_return;
      }
      backoff_ms = 2000;
    } else if (std::holds_alternative<WsAwaitingConsent>(end)) {
      log::info(kWsLogTarget, "[WS] Waiting for parental consent, not reconnecting");
      running->store(false);
      emit_status(*features, false);
      co_return;
    } else {
      log::error(kWsLogTarget, "[WS] Connection error: {}", std::get<WsFailed>(end).text);
    }
    // Also sent when the attempt failed before connecting, so listeners can receive false several
    // times in a row.
    emit_status(*features, false);
    if (!running->load()) co_return;
    co_await wait_with(state->options().sleep, std::chrono::milliseconds(backoff_ms));
    // Repeated failures wait 2, 4, 8 and 16 seconds, then 30, where doubling would give 32.
    backoff_ms = std::min<std::uint64_t>(backoff_ms * 2, 30'000);
  }
}

void WsState::stop() {
  // The flag goes first, so a task that is between two waits ends by itself at its next check.
  running_->store(false);
  std::lock_guard lock(handle_mu_);
  if (task_) task_->abort();
  task_.reset();
}

rt::Task<api::ApiStatus> ws_connect(std::shared_ptr<WsState> state, std::shared_ptr<api::FeatureContext> features) {
  // Checked up front so that the caller gets the unauthorized error as its answer; the task would
  // just log it. The token is then discarded, as the task fetches its own.
  auto token = co_await features->session.valid_access_token(false);
  if (!token) co_return make_err(api::Error::unauthorized());
  token.reset();
  auto guard = co_await state->task_lock_.lock();
  // Connecting while a task is running is a success that changes nothing.
  if (state->running_->load()) co_return api::ApiStatus{};
  // Nothing below may suspend while this is held: a std::mutex has to be unlocked on the thread
  // that locked it, and a coroutine may resume on another.
  std::lock_guard lock(state->handle_mu_);
  // An earlier task may still be winding down. It shares the running flag, so without the abort it
  // would see the flag raised again and carry on beside the new task.
  if (state->task_) state->task_->abort();
  state->task_.reset();
  state->running_->store(true);
  auto* runtime = rt::Runtime::current();
  auto control = std::make_shared<WsTaskHandle::Control>();
  control->executor = runtime->executor();
  state->started_.fetch_add(1);
  // The flag is already true at this point, because the task checks it first and would return at
  // once. The completion handler holds the control block, which keeps the cancellation signal
  // alive as long as the task.
  asio::co_spawn(control->executor, run_backend_websocket(features, state, state->running_),
                 asio::bind_cancellation_slot(control->signal.slot(),
                                              [control](std::exception_ptr) { control->finished.store(true); }));
  state->task_.emplace(control);
  co_return api::ApiStatus{};
}

rt::Task<void> ws_disconnect(std::shared_ptr<WsState> state) {
  // Cleared before waiting for the lock, so a session can end at its next check while that wait
  // lasts.
  state->running_->store(false);
  auto guard = co_await state->task_lock_.lock();
  std::lock_guard lock(state->handle_mu_);
  if (state->task_) state->task_->abort();
  state->task_.reset();
}

}  // namespace pq::realtime
