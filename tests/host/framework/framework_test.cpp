/*
 * Exercises the state registry, the resolver, JSON quoting, label globs and the permission table
 * on their own, then together in an app on a headless backend. The fixture gives that app an echo
 * plugin, a handler for the program's own commands and three webviews. A plugin call sent with
 * backend.invoke has to pass the origin and permission checks before the plugin sees it, and the
 * answer comes back through the call's resolver. Events are read back from the backend's record of
 * deliveries.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "fakes/headless_backend.hpp"
#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/state.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

// kTypeName is the text the registry prints in its fatal messages, and the death tests below match
// it, so a rename has to be made in both places.
struct Counter {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::tests::Counter";
  int value = 0;
};
struct Missing {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::tests::Missing";
};

TEST(StateRegistry, LooksUpByTypeAndSharesOneObject) {
  fw::StateRegistry states;
  states.manage(Counter{3});
  // get() hands out the stored object itself, not a copy: 3 plus 1 is seen as 4 through
  // get_shared().
  states.get<Counter>().value += 1;
  EXPECT_EQ(states.get_shared<Counter>()->value, 4);
  EXPECT_EQ(states.try_get<Missing>(), nullptr);
}

TEST(StateRegistryDeathTest, DoubleRegistrationAndMissingStateAreFatal) {
  // The threadsafe style starts the test binary again for the dying statement instead of going on
  // from a bare fork, which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fw::StateRegistry states;
        states.manage(Counter{});
        states.manage(Counter{});
      },
      "state for type 'pylora_quenfel_desktop_lib::tests::Counter' is already being managed");
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        fw::StateRegistry states;
        states.get<Missing>();
      },
      "state\\(\\) called before manage\\(\\) for pylora_quenfel_desktop_lib::tests::Missing");
}

TEST(Resolver, AnswersExactlyOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<fw::InvokeResponse> answers;
  auto sink = [&](fw::InvokeResponse r) { answers.push_back(std::move(r)); };
  {
    fw::Resolver r("first", sink);
    // Copies share one answer. The copy's "1" uses it up, so the later reject is dropped and the
    // end of the scope adds nothing. The second resolver is destroyed with no answer given, and
    // that alone produces the rejection in answers[1].
    auto copy = r;
    copy.resolve_json("1");
    r.reject("late");
  }
  { fw::Resolver r("forgotten", sink); }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "1");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].json, "\"command forgotten ended without an answer\"");
}

TEST(JsonQuote, EscapesWhatJsonRequires) { EXPECT_EQ(fw::json_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\""); }

TEST(Glob, MatchesLabels) {
  // The pattern has to cover the whole text and case counts. A star also matches nothing, as in
  // the empty text, and a question mark takes exactly one character. "a*b" fails on "acbd" because
  // the d is left over.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true}, {"main", "Main", false}, {"m*", "main", true},
               {"*", "", true},        {"ma?n", "main", true},  {"a*b", "acbd", false}};
  for (const auto& c : cases) EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match) << c.pattern;
}

TEST(PermissionTable, MatchesContextAndWindowAndDenyWins) {
  fw::PermissionTable table;
  fw::CommandAllowance local;
  local.windows = {"main"};
  table.allow("plugin:os|hostname", local);
  fw::CallerContext here;
  // A default context stands for the app's own page; this one is a remote page with its address.
  // The window is still "main" in the remote check, so the refusal comes from the context and not
  // from the window list.
  fw::CallerContext remote{false, "https://sign-in.example/"};
  EXPECT_TRUE(table.allowances_for("plugin:os|hostname", "main", "main", here));
  EXPECT_FALSE(table.allowances_for("plugin:os|hostname", "main", "auth", remote));
  EXPECT_FALSE(table.allowances_for("plugin:os|hostname", "other", "other", here));
  EXPECT_FALSE(table.allowances_for("plugin:os|arch", "main", "main", here));
  // The allowance stays in the table, yet a denial that covers the same window overrides it.
  table.deny("plugin:os|hostname", local);
  EXPECT_FALSE(table.allowances_for("plugin:os|hostname", "main", "main", here));
}

class EchoPlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  // Receives the part after the bar, so "plugin:echo|ping" arrives as "ping". Returning false
  // leaves the call unanswered here and leads to the "not found" error; true means the resolver
  // has been used.
  bool handle(std::string_view command, fw::Invoke& invoke) override {
    if (command != "ping") return false;
    invoke.resolver.resolve_json("\"pong\"");
    return true;
  }
};

// Member order matters: the backend refers to the loop, and members are destroyed in reverse, so
// the app handle is released before the backend, the loop and the runtime.
struct HeadlessApp : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;

  void SetUp() override {
    // The loop is registered before the app is built and unregistered in TearDown, while it still
    // exists.
    rt::set_main_thread(&loop);
    fw::AppContext ctx;
    // "unknown" is permitted although the plugin does not handle it, so that "not found" can be
    // told apart from "not allowed".
    for (const char* c : {"plugin:echo|ping", "plugin:echo|unknown"}) {
      fw::CommandAllowance a;
      a.windows = {"main"};
      ctx.permissions.allow(c, a);
    }
    fw::Builder builder;
    builder.plugin(std::make_unique<EchoPlugin>());
    builder.invoke_handler([](fw::Invoke& invoke) {
      if (invoke.message.command != "own") return false;
      invoke.resolver.resolve_json("true");
      return true;
    });
    app = builder.build(std::move(ctx), backend, runtime);
    backend.attach(app);
    fw::WindowConfig main;
    ASSERT_TRUE(app->backend().create_window(main));
    // This view sits in the window "main", which the allowances name, but shows a remote page. The
    // next one shows the loopback host's page. Neither may call the plugin.
    backend.add_webview("auth", "https://sign-in.example/login", "main");
    backend.add_webview("other", "http://app.localhost/");
  }
  void TearDown() override { rt::set_main_thread(nullptr); }
};

TEST_F(HeadlessApp, RoutesPluginCallsThroughThePermissionTable) {
  // A plugin command missing from the permission table is "not allowed", one that is listed but
  // unhandled is "not found". Commands without the plugin prefix go to the invoke handler and need
  // no entry in the table: "own" has none and succeeds.
  struct Case {
    const char* webview;
    const char* command;
    bool ok;
    const char* answer;
  } cases[] = {
      {"main", "plugin:echo|ping", true, "\"pong\""},
      {"main", "plugin:echo|unknown", false, "\"Command plugin:echo|unknown not found\""},
      {"main", "plugin:echo|other", false, "\"Command plugin:echo|other not allowed by ACL\""},
      {"auth", "plugin:echo|ping", false, "\"Command plugin:echo|ping not allowed by ACL\""},
      {"other", "plugin:echo|ping", false, "\"Command plugin:echo|ping not allowed by ACL\""},
      {"main", "own", true, "true"},
      {"main", "owned", false, "\"Command owned not found\""},
  };
  for (const auto& c : cases) {
    auto r = backend.invoke(c.webview, c.command, "{}");
    EXPECT_EQ(r.ok, c.ok) << c.webview << " " << c.command;
    EXPECT_EQ(r.json, c.answer) << c.webview << " " << c.command;
  }
}

// A page that asks for a command the program lacks leaves a line in the log,
// where the window tests and a developer look for it; the name is the page's
// to choose, so it cannot start a line of its own.
TEST_F(HeadlessApp, ACommandNotFoundIsLogged) {
  pq::testing::TempDir dir;
  log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir.path()});
  EXPECT_FALSE(backend.invoke("main", "owned", "{}").ok);
  EXPECT_FALSE(backend.invoke("main", "plugin:echo|unknown", "{}").ok);
  EXPECT_FALSE(backend.invoke("main", "two\nlines", "{}").ok);
  // The file is read while the log is still running, so the test relies on a line being in the
  // file once invoke has returned.
  std::ifstream in(dir.path() / "pylora.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string logged = text.str();
  for (const char* line : {"Command owned not found (asked by webview main)\n",
                           "Command plugin:echo|unknown not found (asked by webview main)\n",
                           "Command two?lines not found (asked by webview main)\n"})
    EXPECT_NE(logged.find(line), std::string::npos) << line << " in:\n" << logged;
  // Stops the log while its folder still exists; dir is removed at the end of the test.
  log::shutdown();
}

// A frame of another origin inside the main page shares the view's address;
// only the request's Origin tells it apart, and it must keep it out.
TEST_F(HeadlessApp, PluginCallsPassTheOriginCheckOfTheRequest) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // A request without an Origin passes, and so does exactly the app's own origin; another port,
  // host or scheme does not. The header's name is matched in any case, since a lower-case one
  // taken as absent would have passed. With two Origin headers the foreign one decides, even
  // though the app's own follows it.
  struct Case {
    Headers headers;
    bool ok;
  } cases[] = {
      {{}, true},
      {{{"Origin", "app://localhost"}}, true},
      {{{"origin", "http://app.localhost"}}, false},  // the loopback host is not the app
      {{{"Origin", "https://app.localhost:443"}}, false},
      {{{"Origin", "https://js.payments.example"}}, false},
      {{{"ORIGIN", "https://www.video.example"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "app://localhost:1420"}}, false},
      {{{"Origin", "app://app.localhost"}}, false},
      {{{"Origin", "http://localhost"}}, false},
      {{{"Origin", "app://local\x7fhost"}}, false},
      {{{"Origin", "https://evil.example"}, {"Origin", "app://localhost"}}, false},
  };
  for (const auto& c : cases) {
    std::string shown = c.headers.empty() ? "<none>" : c.headers.front().second;
    auto r = backend.invoke("main", "plugin:echo|ping", "{}", c.headers);
    EXPECT_EQ(r.ok, c.ok) << shown;
    EXPECT_EQ(r.json, c.ok ? "\"pong\"" : "\"Command plugin:echo|ping not allowed by ACL\"") << shown;
  }
}

TEST_F(HeadlessApp, EventsReachAllViewsOrOnlyTheTargetAndNativeListeners) {
  std::vector<std::string> heard;
  // The native listener hears emit and emit_to, but not what a page emits, and nothing after
  // unlisten: "1" and "2" out of four events. The view "main" gets all four, while "other" misses
  // only the "2" aimed at "main".
  auto id = app->listen("tick", [&](const fw::Event& e) { heard.push_back(e.payload_json); });
  ASSERT_TRUE(app->emit("tick", "1"));
  ASSERT_TRUE(app->emit_to("main", "tick", "2"));
  ASSERT_TRUE(app->emit_from_page("tick", "3"));
  app->unlisten(id);
  ASSERT_TRUE(app->emit("tick", "4"));
  // Lets the loop run what the emits queued before the deliveries are compared.
  loop.run_pending();
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "2"}));
  std::map<std::string, std::vector<std::string>> per_view;
  for (const auto& d : backend.delivered()) per_view[d.label].push_back(d.payload_json);
  EXPECT_EQ(per_view["main"], (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(per_view["other"], (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(HeadlessApp, SetupFailureIsFatalWithTheSetupText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process goes through SetUp again, so app and backend are valid there. The hook's own
  // error text has to end the fatal message.
  EXPECT_DEATH(fw::Builder::run(app, backend, [](fw::App&) -> Status { return err("no window"); }),
               "Failed to setup app: error encountered during setup hook: no window");
}

}  // namespace
