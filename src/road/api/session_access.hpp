#pragma once
// The one interface to the signed-in session: what the request road and every
// feature outside the sign-in layer need of it. The sign-in layer's session
// state implements it; tests use the scripted one of tests/fakes.
#include <optional>
#include <string>
#include <string_view>

#include "api/network_status.hpp"
#include "runtime/task.hpp"

namespace pq::api {

class Backend;  // api/backend.hpp

class SessionAccess {
 public:
  virtual ~SessionAccess() = default;

  // The current access token, or none (signed out, session lost, refresh
  // failed or refused). With `force` the token is refreshed even when still
  // valid, unless another task refreshed it since this call began.
  virtual rt::Task<std::optional<std::string>> valid_access_token(bool force) = 0;

  // Drops the session and tells the web interface ("auth-session-lost").
  virtual void mark_session_lost(std::string_view reason) = 0;

  // The signed-in account's id while the session is usable, none otherwise.
  virtual std::optional<std::string> account_id() = 0;

  // The signed-in user's id at the backend while the session is usable and
  // the backend has told it; none otherwise.
  virtual std::optional<std::string> backend_user_id() = 0;

  // The offline flag and failure counter of this session.
  virtual NetworkStatus& network() = 0;

  // The client, API base, request headers and api-error sink this session's
  // requests go through.
  virtual Backend& backend() = 0;
};

}  // namespace pq::api
