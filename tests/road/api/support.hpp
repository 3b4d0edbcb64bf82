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
#include "fakes/scripted_session.hpp"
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

using pq::testing::EmittedEvent;
using pq::testing::RecordingSink;
using pq::testing::ScriptedSession;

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
