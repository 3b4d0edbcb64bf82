#pragma once
// What the request road needs of the signed-in session. The sign-in layer's
// session state implements it; tests use a scripted one.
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

  // The offline flag and failure counter of this session.
  virtual NetworkStatus& network() = 0;

  // The client, API base, request headers and api-error sink this session's
  // requests go through.
  virtual Backend& backend() = 0;
};

}  // namespace pq::api
