#pragma once
// The one signed-in session of the tests: a scripted api::SessionAccess. Its
// token answers follow a script, then repeat a steady answer; its account and
// backend user id are set by the test; a lost session answers no token and
// tells "auth-session-lost" to its recorded events. Also an event sink that
// records and one that drops every event.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/backend.hpp"
#include "api/network_status.hpp"
#include "api/session_access.hpp"
#include "core/event_sink.hpp"
#include "runtime/task.hpp"

namespace pq::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class RecordingSink : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::string(payload_json)});
    return {};
  }
  std::vector<EmittedEvent> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<EmittedEvent> events_;
};

class NoEvents final : public EventSink {
 public:
  Status emit(std::string_view, std::string_view) override { return {}; }
};

class ScriptedSession final : public api::SessionAccess {
 public:
  // Signed in as `account` (backend user "user-1") with the steady token
  // `token`, on a backend of its own (at `api_base`, or set later through
  // backend()).
  ScriptedSession(std::string token = "token-1", std::optional<std::string> account = "account-1",
                  const std::string& api_base = {})
      : own_backend_(std::make_unique<api::Backend>()),
        backend_(*own_backend_),
        steady_(std::move(token)),
        account_(std::move(account)) {
    if (!api_base.empty()) backend_.set_base(api_base);
    network_.attach(&events);
  }
  // Requests go through `backend`; `steady` is the token answer once the
  // script is used up (none: no token). No account is signed in.
  explicit ScriptedSession(api::Backend& backend, std::optional<std::string> steady = "token-1")
      : backend_(backend), steady_(std::move(steady)), account_(std::nullopt), backend_user_(std::nullopt) {
    network_.attach(&events);
  }

  // The next token answer.
  void script(std::optional<std::string> answer) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(answer));
  }
  // Who is signed in: the account (none: no usable session) and the user's
  // backend id, given only while an account is signed in.
  void set_user(std::optional<std::string> account, std::optional<std::string> backend_user) {
    std::lock_guard lock(mu_);
    account_ = std::move(account);
    backend_user_ = std::move(backend_user);
  }
  // The `force` flag of every token request, in order.
  std::vector<bool> token_calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  rt::Task<std::optional<std::string>> valid_access_token(bool force) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(force);
      if (lost_) co_return std::nullopt;
      if (!queue_.empty()) {
        answer = std::move(queue_.front());
        queue_.pop_front();
      } else {
        answer = steady_;
      }
    }
    co_return answer;
  }
  void mark_session_lost(std::string_view reason) override {
    {
      std::lock_guard lock(mu_);
      lost_ = true;
    }
    network_.set_offline_mode(false);
    (void)events.emit("auth-session-lost", "{\"reason\":\"" + std::string(reason) + "\"}");
  }
  std::optional<std::string> account_id() override {
    std::lock_guard lock(mu_);
    return account_;
  }
  std::optional<std::string> backend_user_id() override {
    std::lock_guard lock(mu_);
    return account_ ? backend_user_ : std::nullopt;
  }
  api::NetworkStatus& network() override { return network_; }
  api::Backend& backend() override { return backend_; }

  RecordingSink events;

 private:
  std::unique_ptr<api::Backend> own_backend_;
  api::Backend& backend_;
  api::NetworkStatus network_;
  std::mutex mu_;
  std::optional<std::string> steady_;
  std::deque<std::optional<std::string>> queue_;
  std::vector<bool> calls_;
  std::optional<std::string> account_;
  std::optional<std::string> backend_user_ = "user-1";
  bool lost_ = false;
};

}  // namespace pq::testing
