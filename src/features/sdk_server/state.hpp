#pragma once
// What every route handler is given: the server state shared by all requests,
// and the caller the guard found for this request.
#include <memory>
#include <optional>
#include <string>

namespace pq::api {
struct FeatureContext;
}

namespace pq::sdk_server {

// What the routes need of the signed-in session.
class SdkSession {
 public:
  virtual ~SdkSession() = default;
  // A session is stored, not lost, and still inside its offline window.
  virtual bool has_usable_session() = 0;
  // The signed-in user's id while the session is usable and linked to an
  // account.
  virtual std::optional<std::string> usable_session_user_id() = 0;
};

// Built once by the application's set-up and shared read-only by every
// request; mutable state lives behind the locks of its owners.
struct SdkServerState {
  std::shared_ptr<SdkSession> session;
  // Backend access, events to the web interface, clock and app data for the
  // routes that need them; none in tests of the frame.
  std::shared_ptr<api::FeatureContext> features;
};

// The caller the guard attached to an admitted request: the game its bearer
// token was issued for, or none without a registered token.
struct SdkCaller {
  std::optional<std::string> game_id;
};

}  // namespace pq::sdk_server
