// The sign-in view on the headless backend: start_login opens it, the page
// navigates, the guard decides, and the web interface gets its event.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/config.hpp"
#include "app/setup.hpp"
#include "auth/auth_state.hpp"
#include "auth/session_cache.hpp"
#include "auth/sign_in_commands.hpp"
#include "auth/sign_in_view.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/recording_shell.hpp"
#include "ipc/guard.hpp"
#include "platform/credential_store.hpp"
#include "platform/shell.hpp"
#include "program/commands.hpp"
#include "shell/shell_commands.hpp"
#include "support/app_fixture.hpp"
#include "support/auth_state.hpp"
#include "support/temp_dir.hpp"

namespace pq::auth {
namespace {

constexpr const char* kOrigin = "https://id.example.test";

// Assembles the application on a headless backend, with the test's own thread as the main thread.
// Commands run on the runtime's workers and hand their view work to loop, which moves on when the
// test runs it. The members used by the application are declared before app, so they outlive it
// when the fixture is destroyed.
struct SignInView : ::testing::Test {
  pq::testing::TempDir dir;
  platform::MemoryCredentialStore store;
  auth::SessionCache cache{store, auth::RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  api::Backend road;
  std::shared_ptr<auth::AuthState> auth_state;
  // Shared with the application's managed state, so the tests can read the pending sign-in that a
  // command has stored.
  std::shared_ptr<auth::SignInFlow> sign_in = std::make_shared<auth::SignInFlow>();
  platform::RecordingShell shell;
  rt::Runtime runtime{{.worker_threads = 2}};
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  std::shared_ptr<ipc::CommandTable> commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  fw::AppHandle app;

  void SetUp() override {
    log::Config config;
    // The log goes to a file in the test's own folder, because several tests read it back to check
    // what was written and what was kept out.
    config.folder = dir.path() / "logs";
    config.to_stdout = false;
    log::init(config);
    auth_state = std::make_shared<auth::AuthState>(pq::testing::auth_state_options(
        auth::AuthConfig{kOrigin, "pylora-desktop", "https://api.example.test"}, cache, road));
    rt::set_main_thread(&loop);
  }
  void TearDown() override {
    // Done while the members still exist: the main thread must not go on pointing at loop, and the
    // log file should be closed before its folder is removed.
    rt::set_main_thread(nullptr);
    log::shutdown();
  }

  // Builds and starts the application. Shared objects are registered before build, since the
  // commands take them from the application's managed state. Without a main window the application
  // still runs, which the tests for a missing window rely on.
  void start(bool with_main_window = true) {
    fw::Builder builder;
    builder.manage_shared(auth_state);
    builder.manage_shared(sign_in);
    builder.manage_shared(pq::testing::borrowed<platform::Shell>(shell));
    builder.manage_shared(std::make_shared<shell::UiZoom>());
    builder.invoke_handler([commands = commands](fw::Invoke& invoke) {
      // Calls pass the guard before they reach the command table, so the tests go through the same
      // admission as a page does.
      return ipc::guard_invoke(invoke, [&commands](fw::Invoke& admitted) { return commands->dispatch(admitted); });
    });
    builder.setup([with_main_window](fw::App& a) -> Status {
      if (with_main_window) PQ_TRY_STATUS(app::create_main_window(a));
      if (a.backend().has_window("main"))
        a.on_window_event("main", [&a](const fw::WindowEvent& e) { app::on_main_window_event(a, e); });
      return {};
    });
    app = builder.build(app::build_app_context(), backend, runtime);
    backend.attach(app);
    fw::Builder::run(app, backend);
    if (with_main_window) {
      backend.set_url("main", "app://localhost/index.html");
      // At a scale of 1.25 this is a logical window of 1024x576, from which the expected view
      // bounds are worked out.
      backend.set_inner_size("main", {1280, 720}, 1.25);
    }
  }

  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    // Sent as the main window's own page, with its origin in the header, because the call has to
    // get through the guard.
    return backend.invoke("main", command, body, {{"Origin", "app://localhost"}});
  }
  std::string pending_state() {
    auto pending = sign_in->pending();
    return pending ? pending->state : "";
  }
  // Runs the main loop until `done` holds or two seconds pass.
  template <class F>
  bool pump_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      // The time limit turns a condition that never comes true into a failed check instead of a
      // test that hangs.
      if (std::chrono::steady_clock::now() > deadline) return false;
      // An idle loop means that the next step is still with a worker thread, so the test sleeps
      // for a moment instead of spinning.
      if (loop.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::vector<fw::HeadlessBackend::Delivered> callbacks() {
    std::vector<fw::HeadlessBackend::Delivered> out;
    for (auto& d : backend.delivered())
      if (d.event.starts_with("oauth-callback")) out.push_back(d);
    return out;
  }
  std::string log_text() { return read_file(dir.path() / "logs" / "pylora.log").value_or(""); }
};

TEST_F(SignInView, StartLoginOpensTheViewOnTheAuthorisePage) {
  start();
  auto answer = call("start_login", R"({"loginHint":null})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");

  auto view = backend.placed_webview("auth");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->window_label, "main");
  // The logical window is 1024x576 and the bar takes 40 at zoom 1, which leaves a height of 536.
  EXPECT_EQ((WebviewBounds{view->x, view->y, view->width, view->height}), (WebviewBounds{0, 40, 1024, 536}));
  const std::string state = pending_state();
  // The state in the address must be the one kept in the flow, or the redirect could not be
  // matched to this sign-in later.
  ASSERT_EQ(state.size(), 32u);
  EXPECT_TRUE(view->url.starts_with(std::string(kOrigin) + "/api/auth/oauth2/authorize?client_id=pylora-desktop&"))
      << view->url;
  EXPECT_NE(view->url.find("&state=" + state + "&"), std::string::npos) << view->url;
  EXPECT_NE(view->url.find("&ui_locales=" + road.ui_locale()), std::string::npos) << view->url;
  // Made blank, zoomed, cleared (no hint), then sent to the authorise page.
  EXPECT_EQ(backend.webview_log(), (std::vector<std::string>{"create auth about:blank", "zoom auth", "clear auth",
                                                             "navigate auth " + view->url}));
}

// Browsing data is cleared when no hint is given, and a hint of blanks counts as none. A real hint
// keeps the data and is passed on untrimmed, so its two leading spaces appear as %20%20.
TEST_F(SignInView, ALoginHintKeepsTheBrowsingDataAndIsSentAsGiven) {
  struct Case {
    const char* body;
    bool cleared;
    const char* hint_param;  // nullptr: no login_hint
  } cases[] = {
      {R"({})", true, nullptr},
      {R"({"loginHint":"   "})", true, nullptr},
      {R"({"loginHint":"  ana@example.org "})", false, "&login_hint=%20%20ana%40example.org%20"},
  };
  start();
  for (const auto& c : cases) {
    // The backend's log grows across the cases. Remembering its length lets the steps of the
    // current call be looked at alone.
    auto before = backend.webview_log().size();
    ASSERT_TRUE(call("start_login", c.body).ok) << c.body;
    auto log = backend.webview_log();
    std::vector<std::string> steps(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "clear auth"), c.cleared ? 1 : 0) << c.body;
    const std::string url = backend.placed_webview("auth")->url;
    if (c.hint_param)
      EXPECT_TRUE(url.ends_with(c.hint_param)) << url;
    else
      EXPECT_EQ(url.find("login_hint"), std::string::npos) << url;
  }
}

TEST_F(SignInView, AnotherStartLoginReplacesTheViewAndThePendingState) {
  start();
  ASSERT_TRUE(call("start_login").ok);
  const std::string first = pending_state();
  ASSERT_TRUE(call("start_login").ok);
  EXPECT_NE(pending_state(), first);
  auto log = backend.webview_log();
  auto closed = std::find(log.begin(), log.end(), "close auth");
  // The old view has to be closed before a new one is made under the same label, which is why the
  // entry after the close must be the create.
  ASSERT_NE(closed, log.end());
  EXPECT_EQ(*(closed + 1), "create auth about:blank");
  EXPECT_NE(backend.placed_webview("auth")->url.find(pending_state()), std::string::npos);
}

TEST_F(SignInView, StartLoginFailsWithoutAWindowToPlaceTheViewIn) {
  start(false);
  // Straight to the command body: no page can call without the main window.
  std::promise<Status> promise;
  auto answer = promise.get_future();
  // The pointers are passed as parameters, which the coroutine keeps in its own frame. Captures
  // would live in the temporary lambda, which is gone before the task finishes.
  runtime.spawn([](SignInView* self, std::promise<Status>* out) -> rt::Task<void> {
    out->set_value(co_await start_login(self->app, self->auth_state, self->sign_in, std::nullopt));
  }(this, &promise));
  // The loop is run while waiting, because work that the command queues for the main thread could
  // not proceed if this thread simply blocked on the future.
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  Status result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Main window not found");
  EXPECT_FALSE(backend.placed_webview("auth"));
}

TEST_F(SignInView, StartLoginFailsWhenTheWindowSizeCannotBeRead) {
  start();
  backend.fail_window_geometry(true);
  // The error text arrives as a JSON string, hence the inner quotes. No view may be left behind by
  // the failed start.
  EXPECT_EQ(call("start_login").json, "\"the window's scale factor could not be read\"");
  EXPECT_FALSE(backend.placed_webview("auth"));
}

TEST_F(SignInView, TheRedirectEndsTheSignInWithItsEvent) {
  // The third case returns a state that is not the pending one, yet it is delivered as a normal
  // callback. The view just passes on what it reads; comparing the states is left to the code
  // exchange. A redirect without a code and without an error is reported as invalid_response, so
  // the web interface hears of it too.
  struct Case {
    const char* query;  // {state} is replaced by the pending state
    const char* event;
    std::string payload;
  } cases[] = {
      {"?code=the-code&state={state}", "oauth-callback", R"({"code":"the-code","state":"{state}"})"},
      {"?code=first&state={state}&code=second", "oauth-callback", R"({"code":"second","state":"{state}"})"},
      {"?code=a%22b%5C&state=%0A", "oauth-callback", R"({"code":"a\"b\\","state":"\n"})"},
      {"?state={state}", "oauth-callback-error",
       R"({"error":"invalid_response","error_description":"The sign-in service returned no authorization code"})"},
      {"", "oauth-callback-error",
       R"({"error":"invalid_response","error_description":"The sign-in service returned no authorization code"})"},
      {"?error=access_denied", "oauth-callback-error", R"({"error":"access_denied","error_description":null})"},
      {"?error=server_error&error_description=Try+later", "oauth-callback-error",
       R"({"error":"server_error","error_description":"Try later"})"},
  };
  start();
  for (const auto& c : cases) {
    ASSERT_TRUE(call("start_login").ok);
    const std::string state = pending_state();
    auto fill = [&](std::string text) {
      // The state is new for every start, so the placeholder is filled in at run time, both in the
      // address and in the expected payload.
      for (auto at = text.find("{state}"); at != std::string::npos; at = text.find("{state}"))
        text.replace(at, 7, state);
      return text;
    };
    const std::string redirect = fill(std::string("http://app.localhost/callback") + c.query);
    // Callbacks from earlier cases stay in the backend's list, so the wait below looks for one
    // more than this.
    auto before = callbacks().size();
    const std::string shown = backend.placed_webview("auth")->url;

    // The navigation is refused, so the redirect page itself does not load. The event and the
    // closing of the view follow through the main loop and have to be waited for.
    EXPECT_FALSE(backend.page_navigates("auth", redirect)) << redirect;
    ASSERT_TRUE(pump_until([&] { return callbacks().size() > before && !backend.placed_webview("auth"); })) << redirect;
    auto got = callbacks().back();
    EXPECT_EQ(got.label, "main");
    EXPECT_EQ(got.event, c.event) << redirect;
    EXPECT_EQ(got.payload_json, fill(c.payload)) << redirect;
    EXPECT_NE(shown, redirect);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("OAuth callback error: access_denied (no detail)"), std::string::npos) << log;
  EXPECT_NE(log.find("OAuth callback error: server_error (Try later)"), std::string::npos) << log;
  EXPECT_EQ(log.find("the-code"), std::string::npos) << "a code reached the log";
}

TEST_F(SignInView, AnUnloadableSignInPageEndsTheSignInWithANetworkError) {
  start();
  ASSERT_TRUE(call("start_login").ok);
  const std::string state = pending_state();
  auto before = callbacks().size();
  // The failing address carries the state on purpose, so that the log can be checked for it: the
  // entry may name the origin but not the query.
  const std::string failing = std::string(kOrigin) + "/api/auth/oauth2/authorize?state=" + state;
  ASSERT_TRUE(
      backend.page_load_fails("auth", failing, "Error resolving \"id.example.test\": Name or service not known"));
  ASSERT_TRUE(pump_until([&] { return callbacks().size() > before && !backend.placed_webview("auth"); }));
  auto got = callbacks().back();
  EXPECT_EQ(got.label, "main");
  EXPECT_EQ(got.event, "oauth-callback-error");
  EXPECT_EQ(
      got.payload_json,
      R"({"error":"network_error","error_description":"Error resolving \"id.example.test\": Name or service not known"})");
  const std::string log = log_text();
  EXPECT_NE(log.find("Sign-in page failed to load from https://id.example.test"), std::string::npos) << log;
  EXPECT_EQ(log.find(state), std::string::npos) << "the sign-in state reached the log";
  // Sign In works again afterwards: a new view opens on the authorise page.
  ASSERT_TRUE(call("start_login").ok);
  ASSERT_TRUE(backend.placed_webview("auth"));
}

TEST(SignInPages, OnlyPagesOnALoopbackHostAreADevelopmentServices) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:29380/api/auth/oauth2/authorize?state=s", "http://127.0.0.1:29380"},
      {"http://localhost:8080/login", "http://localhost:8080"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      {"https://127.0.0.1/", "https://127.0.0.1"},
      {"http://127.1:5/", "http://127.0.0.1:5"},
      {"https://id.example.test/login", std::nullopt},
      {"https://127.0.0.1.example.test/", std::nullopt},
      {"http://10.0.0.1:29380/", std::nullopt},
      {"file:///tmp/login", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_origin_of(c.url), c.origin) << c.url;
}

// A page that may not load stays out of the view, and where it is an https link it goes to the
// system browser instead. Plain http, mailto and about addresses are not opened, nor is a link
// with user info. The near misses of the redirect are treated like other pages and end nothing.
TEST_F(SignInView, OtherPagesLoadOrAreBlockedAndWebLinksGoToTheBrowser) {
  struct Case {
    const char* url;
    bool loads;
    const char* opened;  // in the system browser; nullptr: nothing opened
  } cases[] = {
      {"https://id.example.test/login?step=2", true, nullptr},
      {"https://accounts.google.com/o/oauth2/auth", true, nullptr},
      {"about:blank", true, nullptr},
      {"about:srcdoc", true, nullptr},
      {"about:config", false, nullptr},
      {"http://id.example.test/login", false, nullptr},
      {"https://id.example.test:8443/login", false, "https://id.example.test:8443/login"},
      {"https://help.example.org/terms?lang=fr#top", false, "https://help.example.org/terms?lang=fr#top"},
      {"mailto:help@example.org", false, nullptr},
      {"http://app.localhost/callback/?code=c&state=s", false, nullptr},
      {"https://app.localhost/callback?code=c&state=s", false, "https://app.localhost/callback?code=c&state=s"},
      {"https://someone@evil.example/login", false, nullptr},
  };
  start();
  ASSERT_TRUE(call("start_login").ok);
  for (const auto& c : cases) {
    auto opened_before = shell.calls().size();
    const std::string before = backend.placed_webview("auth")->url;
    EXPECT_EQ(backend.page_navigates("auth", c.url), c.loads) << c.url;
    // A blocked navigation must leave the view on the page it was showing, not on a blank one.
    EXPECT_EQ(backend.placed_webview("auth")->url, c.loads ? std::string(c.url) : before) << c.url;
    // The browser is opened off the UI thread, so an expected call has to be waited for before the
    // calls are counted.
    auto calls = c.opened ? shell.wait_for_calls(opened_before + 1) : shell.calls();
    if (c.opened) {
      ASSERT_EQ(calls.size(), opened_before + 1) << c.url;
      EXPECT_EQ(calls.back().kind, "open");
      EXPECT_EQ(calls.back().target, c.opened);
    } else {
      EXPECT_EQ(calls.size(), opened_before) << c.url;
    }
  }
  // Nothing but the redirect ends the sign-in.
  loop.run_pending();
  EXPECT_TRUE(callbacks().empty());
  EXPECT_TRUE(backend.placed_webview("auth"));

  const std::string log = log_text();
  // The line break in the searched text shows that nothing follows the origin, so the path and the
  // query were dropped from the entry.
  EXPECT_NE(log.find("Blocked a sign-in webview navigation to https://help.example.org\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Blocked a sign-in webview navigation to mailto://\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("lang=fr"), std::string::npos) << "a blocked link's query reached the log";
  EXPECT_NE(log.find("Failed to open a blocked sign-in link in the browser: Only web links can be opened."),
            std::string::npos)
      << log;
}

TEST_F(SignInView, ABrowserThatFailsIsLogged) {
  start();
  ASSERT_TRUE(call("start_login").ok);
  // Set after the view is open, so the failure hits the opening of the blocked link and not the
  // start of the sign-in.
  shell.fail_with("no browser");
  EXPECT_FALSE(backend.page_navigates("auth", "https://help.example.org/"));
  // The open runs off the UI thread; its failure is logged there.
  shell.wait_for_calls(1);
  const std::string_view failed =
      "Failed to open a blocked sign-in link in the browser: Failed to open https://help.example.org/.";
  // The call is recorded before its failure is written to the log, so the log is polled as well,
  // for up to 500 times 10 ms, or 5 s.
  for (int i = 0; i < 500 && log_text().find(failed) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log_text().find(failed), std::string::npos) << log_text();
}

TEST_F(SignInView, FollowsTheWindowSizeAndTheUiZoom) {
  start();
  ASSERT_TRUE(call("start_login").ok);
  auto bounds = [&] {
    auto v = backend.placed_webview("auth");
    return WebviewBounds{v->x, v->y, v->width, v->height};
  };

  // The size is set on the window before the event is sent, because the view's bounds come from
  // reading the window. At a scale of 2, 2000x1200 is 1000x600, and 600 less the bar of 40 gives
  // 560.
  backend.set_inner_size("main", {2000, 1200}, 2.0);
  app->dispatch_window_event("main", {fw::WindowEventKind::Resized, 2000, 1200});
  EXPECT_EQ(bounds(), (WebviewBounds{0, 40, 1000, 560}));

  auto zoomed = call("set_ui_zoom", R"({"factor":1.5})");
  ASSERT_TRUE(zoomed.ok) << zoomed.json;
  EXPECT_EQ(backend.placed_webview("auth")->zoom, 1.5);
  // The bar grows with the zoom to 60, which moves the view down and takes its height to 540
  // without another resize.
  EXPECT_EQ(bounds(), (WebviewBounds{0, 60, 1000, 540}));

  // A failing size read leaves the last bounds.
  backend.fail_window_geometry(true);
  // The event names a size of 10x10, but the bounds stay put, so the handler does not fall back on
  // the event's numbers.
  app->dispatch_window_event("main", {fw::WindowEventKind::Resized, 10, 10});
  EXPECT_EQ(bounds(), (WebviewBounds{0, 60, 1000, 540}));
}

TEST_F(SignInView, WithoutTheViewResizeAndZoomDoNothing) {
  start();
  app->dispatch_window_event("main", {fw::WindowEventKind::Resized, 100, 100});
  ASSERT_TRUE(call("set_ui_zoom", R"({"factor":1.2})").ok);
  // An empty log shows that neither call creates a view just to adjust it.
  EXPECT_TRUE(backend.webview_log().empty());
}

TEST_F(SignInView, ClearingWorksWithAndWithoutTheView) {
  start();
  // Without an open view, a blank one is made for the clearing and closed again afterwards. On the
  // main thread this is done by the time the call returns, so the log can be read at once.
  clear_sign_in_webview(*app);
  EXPECT_EQ(backend.webview_log(), (std::vector<std::string>{"create auth about:blank", "clear auth", "close auth"}));
  ASSERT_TRUE(call("start_login").ok);
  auto before = backend.webview_log().size();
  // From a task: queued to the main thread.
  std::thread([&] { clear_sign_in_webview(*app); }).join();
  ASSERT_TRUE(pump_until([&] { return !backend.placed_webview("auth"); }));
  auto log = backend.webview_log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"clear auth", "close auth"}));
}

TEST_F(SignInView, ClearingWithoutTheMainWindowDoesNothing) {
  start(false);
  // A view needs the main window to be placed in, so without one the call returns quietly and
  // leaves the backend's log empty.
  clear_sign_in_webview(*app);
  EXPECT_TRUE(backend.webview_log().empty());
}

}  // namespace
}  // namespace pq::auth
