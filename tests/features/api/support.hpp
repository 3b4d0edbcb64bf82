#pragma once
// Shared helpers of the request-road tests: a runtime, a fake backend that the
// API base points at, an event recorder and a scripted session.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/backend.hpp"
#include "api/decode.hpp"
#include "api/events.hpp"
#include "api/request.hpp"
#include "api/send.hpp"
#include "api/session_access.hpp"
#include "fakes/fake_backend.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace pq::api::testing {

// An answer type for the request-road tests: any text that starts like a JSON
// object or array, or the literal null; the reader's description otherwise.
struct Doc {
  std::string text;
};

// A body record whose writer returns `json`, or fails with `failure`.
struct BodyRecord {
  std::string json;
  std::optional<std::string> failure;
};

}  // namespace pq::api::testing

namespace pq::api {
template <>
struct AnswerReader<testing::Doc> {
  static Result<testing::Doc> read(std::string_view text) {
    if (text == "null" || text.starts_with('{') || text.starts_with('[')) return testing::Doc{std::string(text)};
    return err("expected value at line 1 column 1");
  }
};
template <>
struct RequestBodyWriter<testing::BodyRecord> {
  static Result<json::Value> build(const testing::BodyRecord& body) {
    if (body.failure) return err(*body.failure);
    return json::parse(body.json);
  }
};
}  // namespace pq::api

namespace pq::api::testing {

using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using pq::testing::RecordedRequest;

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

// A session whose token answers are scripted: each call of valid_access_token
// takes the next scripted answer, or repeats `steady` when none is left. Its
// requests go through `backend`.
class ScriptedSession : public SessionAccess {
 public:
  explicit ScriptedSession(Backend& backend, std::optional<std::string> steady = "token-1")
      : backend_(backend), steady_(std::move(steady)) {
    network_.attach(&events);
  }
  void script(std::optional<std::string> answer) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(answer));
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
  std::optional<std::string> account_id() override { return std::nullopt; }
  NetworkStatus& network() override { return network_; }
  Backend& backend() override { return backend_; }

  std::vector<bool> token_calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  RecordingSink events;

 private:
  Backend& backend_;
  std::mutex mu_;
  std::optional<std::string> steady_;
  std::deque<std::optional<std::string>> queue_;
  std::vector<bool> calls_;
  bool lost_ = false;
  NetworkStatus network_;
};

// A runtime, a fake backend and the request road's backend aimed at it, with
// short transfer limits so a silent peer fails within a second or two, and
// its api-error events recorded.
class BackendTest : public ::testing::Test {
 protected:
  static Backend::Options road_options(const FakeBackend& server, RecordingSink& api_errors) {
    Backend::Options options;
    options.base = server.origin() + "/api";
    options.limits.connect_timeout = std::chrono::milliseconds(2000);
    options.limits.low_speed_time = std::chrono::seconds(1);
    options.limits.max_body_bytes = 1 << 20;
    options.api_errors = &api_errors;
    return options;
  }
  RecordingSink& api_errors() { return api_error_events; }

  template <class T>
  T run(rt::Task<T> task) {
    return pq::testing::run_task(runtime, std::move(task));
  }
  template <class T>
  std::future<std::optional<T>> start(rt::Task<T> task) {
    return boost::asio::co_spawn(runtime.executor(), pq::testing::boxed_task(std::move(task)), boost::asio::use_future);
  }

  rt::Runtime runtime{{.worker_threads = 2}};
  FakeBackend backend;
  RecordingSink api_error_events;
  Backend road{road_options(backend, api_error_events)};
};

}  // namespace pq::api::testing
