#pragma once
// The launcher's one real-time connection to the backend: a WebSocket
// ("wss://" + API host + "/api/ws"; "ws://" only to loopback) opened while
// the signed-in user's page asks for it. The connection task authenticates
// with the access token in a first "auth" frame, pings every 25 s, hands the
// events it reads to the routing (routing.hpp) and then to the page as
// "ws-event", reports "ws-status", and reconnects with a back-off of 2 to
// 30 s. A close with 4002 forces a token refresh; 4006 (parental consent
// awaited) stops it.
//
//   co_await ws_connect(state, features);   // one task, however often called
//   co_await ws_disconnect(state);          // aborts it at its next wait
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "realtime/routing.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::realtime {

inline constexpr std::string_view kWsLogTarget = "pylora_quenfel_desktop_lib::websocket";
inline constexpr int kCloseTokenRejected = 4002;
inline constexpr int kCloseAwaitingConsent = 4006;

struct WsOptions {
  // The connection's address: "wss://host[:port]/api/ws".
  std::string url;
  std::chrono::milliseconds ping_period{25'000};
  // From the start of the TCP connect to the end of the upgrade.
  std::chrono::milliseconds handshake_timeout{30'000};
  // A larger message ends the connection as a read error.
  std::size_t max_message_bytes = 1 << 20;
  // How the task waits out the back-off, and the time to the next ping;
  // unset: the runtime's timer. Each must be cancellable like that timer.
  std::function<rt::Task<void>(std::chrono::milliseconds)> sleep;
  std::function<rt::Task<void>(std::chrono::milliseconds)> ping_sleep;
  // PEM text of certificates trusted beside the system's (tests).
  std::string extra_trusted_pem;
};

// "wss://" + the API base's host and path + "/ws", from "https://..../api"
// (or "ws://" from a plain-http loopback base).
std::string websocket_url_of(std::string_view api_base);

// How one connection ended when it did not end normally.
struct WsTokenRejected {};
struct WsAwaitingConsent {};
struct WsFailed {
  std::string text;
};
using WsSessionEnd = std::variant<std::monostate, WsTokenRejected, WsAwaitingConsent, WsFailed>;

// The handle of the running connection task: aborting it makes the task stop
// at its next wait and drops the connection without a Close frame.
class WsTaskHandle {
 public:
  struct Control;
  explicit WsTaskHandle(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  void abort() const;
  bool finished() const;

 private:
  std::shared_ptr<Control> control_;
};

class WsState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::WsState";

  explicit WsState(WsOptions options = {}) : options_(std::move(options)) {}

  WsOptions& options() { return options_; }
  const WsOptions& options() const { return options_; }
  // What the events feed; lent at set-up.
  WsRoutes& routes() { return routes_; }

  // The connection stops as ws_disconnect does (a change of the signed-in
  // user): an old user's connection must not feed the new user's rings.
  void stop();

  // How many connection tasks were started (tests).
  std::size_t tasks_started() const { return started_.load(); }

 private:
  friend rt::Task<api::ApiStatus> ws_connect(std::shared_ptr<WsState> state,
                                             std::shared_ptr<api::FeatureContext> features);
  friend rt::Task<void> ws_disconnect(std::shared_ptr<WsState> state);

  WsOptions options_;
  WsRoutes routes_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  rt::AsyncMutex task_lock_;
  std::mutex handle_mu_;  // the slot itself, also touched by stop()
  std::optional<WsTaskHandle> task_;
  std::atomic<std::size_t> started_{0};
};

// Fails with "User not authenticated" when no access token can be had.
// Holds the slot lock from the running test to the stored handle, so calls
// that overlap start one task.
rt::Task<api::ApiStatus> ws_connect(std::shared_ptr<WsState> state, std::shared_ptr<api::FeatureContext> features);
rt::Task<void> ws_disconnect(std::shared_ptr<WsState> state);

// The body of the connection task.
rt::Task<void> run_backend_websocket(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<WsState> state,
                                     std::shared_ptr<std::atomic<bool>> running);
// One connection, from opening to end.
rt::Task<WsSessionEnd> websocket_session(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<WsState> state,
                                         std::shared_ptr<std::atomic<bool>> running, std::string token);

}  // namespace pq::realtime
