#pragma once
// A signed-in session with a fixed token and account, for programs that talk
// to a fake backend without the sign-in machinery, and an event sink that
// drops every event.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/backend.hpp"
#include "api/session_access.hpp"
#include "core/event_sink.hpp"
#include "runtime/task.hpp"

namespace pq::testing {

class FixedSession final : public api::SessionAccess {
 public:
  // `api_base` may be left empty and set later through backend().
  FixedSession(std::string token, std::string account, const std::string& api_base = {})
      : token_(std::move(token)), account_(std::move(account)) {
    if (!api_base.empty()) backend_.set_base(api_base);
  }
  rt::Task<std::optional<std::string>> valid_access_token(bool) override { co_return token_; }
  void mark_session_lost(std::string_view) override {}
  std::optional<std::string> account_id() override { return account_; }
  api::NetworkStatus& network() override { return network_; }
  api::Backend& backend() override { return backend_; }

 private:
  std::string token_;
  std::string account_;
  api::NetworkStatus network_;
  api::Backend backend_;
};

class NoEvents final : public EventSink {
 public:
  Status emit(std::string_view, std::string_view) override { return {}; }
};

}  // namespace pq::testing
