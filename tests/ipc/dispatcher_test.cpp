// The command table on its own: how a call finds its command, how the
// arguments are read from the page's body, and how each kind of body
// answers, on a bare application over the headless backend.
#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "fakes/headless_backend.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace pq;

// A managed state no application below registers.
struct UnmanagedState {};

// Members are built in this order and destroyed in reverse: the backend needs the loop at
// construction, and the application goes before the command table, backend, loop and runtime it
// was built with.
struct Dispatcher : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  std::shared_ptr<ipc::CommandTable> commands;
  fw::AppHandle app;

  // An application without managed state whose calls go to `table`.
  void open(ipc::CommandTable table) {
    // Must be set before a call arrives, since the handler reads `commands` through `this` on
    // every invoke. A failed ASSERT further down leaves only `open`, not the test that called it.
    commands = std::make_shared<ipc::CommandTable>(std::move(table));
    app = fw::Builder()
              .invoke_handler([this](fw::Invoke& i) { return commands->dispatch(i); })
              .build(fw::AppContext{}, backend, runtime);
    backend.attach(app);
    ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
  }
  // Returns the finished response, for asynchronous commands too, so tests can compare the answer
  // directly. The default body is an object without keys.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return backend.invoke("main", command, body);
  }
};

TEST_F(Dispatcher, CommandNamesMatchExactly) {
  ipc::CommandTable table;
  table.add_sync("read_the_answer", []() -> Status { return {}; });
  open(std::move(table));
  // The near misses differ by a capital, a leading space or a trailing one. The answer repeats the
  // name untouched, which is why two of them show a double space. A body that returns an empty
  // success answers "null".
  struct Case {
    std::string name;
    std::string answer;
  } cases[] = {
      {"read_the_answer", "null"},
      {"Read_the_answer", "\"Command Read_the_answer not found\""},
      {" read_the_answer", "\"Command  read_the_answer not found\""},
      {"read_the_answer ", "\"Command read_the_answer  not found\""},
      {"abcde", "\"Command abcde not found\""},
      {std::string(33, 'a'), "\"Command " + std::string(33, 'a') + " not found\""},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name).json, c.answer) << c.name;
}

// The arguments are read by camelCase key and type before the body runs; a
// refused argument answers with its text and the body never runs.
TEST_F(Dispatcher, ArgumentErrorsStopTheBody) {
  // Shared by the three bodies through a reference, so it has to outlive every call made below.
  int runs = 0;
  ipc::CommandTable table;
  table.add_sync(
      "set_factor",
      [&runs](double factor) -> Result<double> {
        ++runs;
        return factor;
      },
      ipc::Arg<double>{"factor"});
  // Arguments are read in the order they are listed: an empty object is refused for `level`, not
  // `message`. An optional argument still refuses a value of the wrong kind, such as 7 for a
  // string.
  table.add_sync(
      "write_line",
      [&runs](const std::string&, const std::optional<std::string>&) -> Status {
        ++runs;
        return {};
      },
      ipc::Arg<std::string>{"level"}, ipc::Arg<std::optional<std::string>>{"message"});
  // Registered as `session_id` but read as `sessionId`. The page's key must be the camelCase one,
  // and the refusal names that form.
  table.add_sync(
      "join_session",
      [&runs](const std::string&) -> Status {
        ++runs;
        return {};
      },
      ipc::Arg<std::string>{"session_id"});
  open(std::move(table));
  // A whole number is accepted where a double is wanted and answers as "3.0", and unknown keys are
  // ignored. Key case counts, so `Factor` leaves `factor` missing.
  struct Case {
    std::string command, body;
    bool ok;
    std::string answer;
  } cases[] = {
      {"set_factor", "{}", false, "\"command set_factor missing required key factor\""},
      {"set_factor", R"({"factor":"1.5"})", false,
       R"("invalid args `factor` for command `set_factor`: invalid type: string \"1.5\", expected f64")"},
      {"set_factor", R"({"factor":null})", false,
       R"("invalid args `factor` for command `set_factor`: invalid type: null, expected f64")"},
      {"set_factor", R"({"factor":3,"extra":{"x":[1]}})", true, "3.0"},
      {"set_factor", R"({"Factor":1.5})", false, "\"command set_factor missing required key factor\""},
      {"write_line", "{}", false, "\"command write_line missing required key level\""},
      {"write_line", R"({"level":"warn","message":7})", false,
       R"("invalid args `message` for command `write_line`: invalid type: integer `7`, expected a string")"},
      {"write_line", R"({"level":"warn","message":"a\nb"})", true, "null"},
      {"join_session", R"({"session_id":"s"})", false, "\"command join_session missing required key sessionId\""},
      {"join_session", R"({"sessionId":"s"})", true, "null"},
  };
  for (const auto& c : cases) {
    // Compares the counter around a single call: it must rise by one for an accepted row and stay
    // put for a refused one.
    const int before = runs;
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(r.json, c.answer) << c.command << " " << c.body;
    EXPECT_EQ(runs - before, c.ok ? 1 : 0) << c.command << " " << c.body;
  }
}

TEST_F(Dispatcher, AsyncCommandsAnswerFromTheirTask) {
  ipc::CommandTable table;
  // Starts as true, so the later check passes only if the body ran and stored false. It is atomic
  // because the body writes it from another thread than the test's.
  std::atomic<bool> on_main{true};
  table.add_async(
      "slow_double",
      [&](std::int32_t n) -> rt::Task<Result<std::int32_t>> {
        on_main = rt::main_thread() && rt::main_thread()->is_current();
        // A real suspension, so the answer comes from a resumed task and not from the first step
        // of the coroutine.
        co_await rt::sleep_for(std::chrono::milliseconds(5));
        if (n < 0) co_return err("negative");
        co_return n * 2;
      },
      ipc::Arg<std::int32_t>{"value"});
  // The state is looked up before the body starts, so this success is never answered. The refusal
  // gives the field in camelCase, `pendingLaunch`.
  table.add_async(
      "state_missing", [](fw::AppHandle, UnmanagedState&) -> rt::Task<Status> { co_return Status{}; }, ipc::AppArg{},
      ipc::State<UnmanagedState>{"pending_launch"});
  // Bodies that fail with the request road's error answer with its text.
  table.add_sync("refused_sync",
                 []() -> api::ApiStatus { return make_err(api::Error::http(409, R"({"code":"save_conflict"})")); });
  table.add_async("offline_async", []() -> rt::Task<api::ApiResult<std::int32_t>> {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    co_return make_err(api::Error::request_failed({api::TransportErrorKind::Timeout, "error sending request"}, true));
  });
  // An exception becomes a general answer that names the command; its own text, "boom", doesn't
  // reach the page. The asynchronous twin throws after a suspension, to cover an exception that
  // leaves a resumed coroutine.
  table.add_sync("faulty_sync", []() -> Status { throw std::runtime_error("boom"); });
  table.add_async("faulty_async", []() -> rt::Task<Status> {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
  });
  open(std::move(table));
  // 21 doubles to 42, and -1 takes the error branch after the wait. 4294967296 is 2^32, too large
  // for an i32: it is refused while reading the argument, where a plain narrowing would have
  // produced 0.
  EXPECT_EQ(call("slow_double", R"({"value":21})").json, "42");
  EXPECT_FALSE(on_main.load());
  EXPECT_EQ(call("slow_double", R"({"value":-1})").json, "\"negative\"");
  EXPECT_EQ(call("slow_double", R"({"value":4294967296})").json,
            R"("invalid args `value` for command `slow_double`: invalid value: integer `4294967296`, expected i32")");
  EXPECT_EQ(call("refused_sync").json, R"("API error 409 Conflict: {\"code\":\"save_conflict\"}")");
  EXPECT_EQ(call("offline_async").json, "\"Request failed: error sending request [pylora:offline]\"");
  EXPECT_EQ(call("faulty_sync").json, "\"command faulty_sync ended without an answer\"");
  EXPECT_EQ(call("faulty_async").json, "\"command faulty_async ended without an answer\"");
  EXPECT_EQ(call("state_missing").json,
            "\"state not managed for field `pendingLaunch` on command `state_missing`. You must "
            "call `.manage()` before using this command\"");
}

// ---- a synchronous command whose body runs elsewhere ----

struct Pending {
  // Jobs wait here until the test runs them, and answers collect in order of arrival, so a test
  // can see that a call is still open.
  std::vector<std::function<void()>> jobs;
  std::vector<fw::InvokeResponse> answers;

  fw::Invoke invoke(std::string command, std::string body) {
    fw::Invoke i;
    // The name is copied into the message first, because the resolver line moves it away. The
    // resolver's callback holds `this`, so the Pending object must stay in place until the last
    // answer.
    i.message.command = command;
    i.message.body = std::move(body);
    i.resolver = fw::Resolver(std::move(command), [this](fw::InvokeResponse r) { answers.push_back(std::move(r)); });
    return i;
  }
};

// Splits a call in two: reading the arguments happens inside `dispatch`, running the body happens
// when the stored job is called.
TEST(OffloadedCommand, ArgumentsAreTakenInTheDispatchAndTheBodyRunsLater) {
  Pending pending;
  ipc::CommandTable table;
  // The second parameter decides where the body runs. This one only stores the job, which makes
  // the gap between dispatch and answer visible.
  table.add_sync_offloaded(
      "split_words", [&pending](fw::Invoke&, std::function<void()> job) { pending.jobs.push_back(std::move(job)); },
      [](const std::string& text, std::optional<bool> fail) -> Result<std::int32_t> {
        // The body can end in three ways: a returned error, an exception for empty text, or the
        // length, which is 3 for "abc".
        if (fail.value_or(false)) return err("refused: " + text);
        if (text.empty()) throw std::runtime_error("empty");
        return static_cast<std::int32_t>(text.size());
      },
      ipc::Arg<std::string>{"text"}, ipc::Arg<std::optional<bool>>{"fail"});
  ASSERT_EQ(table.commands().size(), 1u);
  // Handing the body elsewhere doesn't change the listed mode: the command still counts as
  // synchronous.
  EXPECT_EQ(table.commands()[0].mode, ipc::CommandMode::Sync);

  struct Case {
    std::string body;
    bool deferred;
    fw::InvokeResponse answer;
  } cases[] = {
      {R"({"text":"abc"})", true, {true, "3"}},
      {R"({"text":"abc","fail":true})", true, {false, R"("refused: abc")"}},
      {R"({"text":""})", true, {false, R"("command split_words ended without an answer")"}},
      {R"({"fail":true})", false, {false, R"("command split_words missing required key text")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Rows share one Pending, so leftovers would spoil the counts checked below.
    pending.jobs.clear();
    pending.answers.clear();
    auto call = pending.invoke("split_words", c.body);
    // True means the command was found, even for the row whose argument is then refused.
    ASSERT_TRUE(table.dispatch(call));
    if (c.deferred) {
      // Unanswered until the job runs, however long the dispatch's invoke lives.
      EXPECT_TRUE(pending.answers.empty());
      ASSERT_EQ(pending.jobs.size(), 1u);
      // Runs the body on this thread, so its answer is already in the list when the next check
      // counts it.
      pending.jobs.front()();
    } else {
      // A refused argument is answered during the dispatch itself, so there must be no job left to
      // run.
      EXPECT_TRUE(pending.jobs.empty());
    }
    ASSERT_EQ(pending.answers.size(), 1u);
    EXPECT_EQ(pending.answers[0].ok, c.answer.ok);
    EXPECT_EQ(pending.answers[0].json, c.answer.json);
  }
}

}  // namespace
