// The assembled application on the headless backend: pages call commands the
// way the web interface does.
#include <gtest/gtest.h>

#include "api/backend.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include "app/config.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "bindings/command_catalogue.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/recording_shell.hpp"
#include "framework/plugins.hpp"
#include "platform/shell.hpp"
#include "program/commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell_commands.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

// Starts the whole application without a real window and drives it as a page would: a command name
// and a JSON body go in through the headless backend, and the tests check the JSON answer, the
// recorded shell calls and the delivered events. The fixture holds one assembled application per
// test, and start() has to run before a test calls commands or uses the app handle. Second starts
// and native events are fed in directly, and their effect shows in the window state or in the
// pending launch request. The last test needs no application and checks the command table alone.
constexpr const char* kPipelineGameId = "3f2c1b4e-8a9d-4c7e-9b1a-2d3e4f5a6b7c";

struct Pipeline : ::testing::Test {
  // Has to stay the first member: members are initialized in declaration order, and the references
  // below bind to parts of this object.
  pq::testing::AssembledApp assembled;
  platform::RecordingShell& shell = assembled.shell;
  rt::Runtime& runtime = assembled.runtime;
  rt::HeadlessMainLoop& loop = assembled.loop;
  fw::HeadlessBackend& backend = assembled.windows;
  std::shared_ptr<ipc::CommandTable>& commands = assembled.commands;
  fw::AppHandle& app = assembled.app;

  // The first argument is the program's own name, as in argv, so tests that pass links put them
  // after it.
  void start(std::vector<std::string> args = {"pylora-quenfel"}) {
    pq::testing::AssembledApp::Options options;
    options.args = std::move(args);
    assembled.start(std::move(options));
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return assembled.call(command, body);
  }
};

TEST_F(Pipeline, PluginsAndStateAreAssembledInOrder) {
  start();
  // Compares the whole list, so a plugin that is missing, added or moved fails here, not just one
  // that is absent.
  EXPECT_EQ(app->plugin_names(),
            (std::vector<std::string>{"event", "path", "webview", "app", "image", "resources", "menu", "tray", "store",
                                      "os", "notification", "log", "single-instance", "dialog", "deep-link", "hwinfo",
                                      "updater", "process"}));
  EXPECT_NE(app->states().try_get<shell::PendingGameLaunch>(), nullptr);
  EXPECT_EQ(backend.window("main").config.width, 1440);
}

// The program's own commands read their keys through the command table
// (whose reading and error texts tests/ipc/dispatcher_test.cpp covers).
TEST_F(Pipeline, ArgumentErrorsStopTheBody) {
  start();
  // Answers are raw JSON text, so an expected error string carries its own quotes. The second row
  // shows two rules at once: factor 3 is answered with the limit 2.0, and the unknown key "extra"
  // is ignored.
  struct Case {
    std::string command, body;
    bool ok;
    std::string answer;
  } cases[] = {
      {"set_ui_zoom", "{}", false, "\"command set_ui_zoom missing required key factor\""},
      {"set_ui_zoom", R"({"factor":3,"extra":{"x":[1]}})", true, "2.0"},
      {"write_frontend_log", "{}", false, "\"command write_frontend_log missing required key level\""},
      {"write_frontend_log", R"({"level":"warn","message":"a\nb"})", true, "null"},
      {"open_web_link", R"({"url":"mailto:x@y.z"})", false, "\"Only web links can be opened.\""},
      {"open_external_url", R"({"url":"http://example.com"})", false, "\"Only https links can be opened.\""},
      {"open_external_url", R"({"url":" https://Example.com "})", true, "null"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(r.json, c.answer) << c.command << " " << c.body;
  }
  ASSERT_EQ(shell.calls().size(), 1u);
  EXPECT_EQ(shell.calls()[0].target, "https://example.com/");
}

TEST_F(Pipeline, LanguageAndDiagnosticsSessionReachTheRequestHeaders) {
  start();
  api::Backend& requests = assembled.auth->backend();
  const std::string id = "0123abcd-0123-abcd-0123-0123456789AB";
  EXPECT_EQ(call("set_ui_locale", R"({"locale":"fr"})").json, "null");
  EXPECT_EQ(requests.accept_language_value(), "fr, en;q=0.5");
  // The match is case-sensitive: "FR" is still answered with null, not with an error, but the
  // header falls back to plain "en" instead of keeping the earlier "fr".
  EXPECT_EQ(call("set_ui_locale", R"({"locale":"FR"})").json, "null");
  EXPECT_EQ(requests.accept_language_value(), "en");
  EXPECT_EQ(call("set_ui_locale").json, "\"command set_ui_locale missing required key locale\"");
  EXPECT_EQ(call("set_diagnostics_session", R"({"sessionId":")" + id + R"("})").json, "null");
  EXPECT_EQ(requests.diagnostics_session_id(), id);
  // Unlike the locale, the session id is optional: leaving the key out is no error and clears the
  // id set before.
  EXPECT_EQ(call("set_diagnostics_session").json, "null");
  EXPECT_EQ(requests.diagnostics_session_id(), std::nullopt);
}

TEST_F(Pipeline, RefusedCallsNeverReachTheCommand) {
  start();
  backend.add_webview("auth", "app://localhost/index.html", "main");
  EXPECT_EQ(backend.invoke("auth", "set_ui_zoom", R"({"factor":1.5})").json, "\"Command set_ui_zoom not allowed\"");
  // The main webview may call this command in other tests, so here it is the "null" Origin header
  // alone that gets the call refused.
  EXPECT_EQ(backend.invoke("main", "set_ui_zoom", R"({"factor":1.5})", {{"Origin", "null"}}).json,
            "\"Command set_ui_zoom not allowed\"");
  // Refused even when the name is unknown: the guard answers first.
  EXPECT_EQ(backend.invoke("auth", "no_such_command").json, "\"Command no_such_command not allowed\"");
  // The refusal text alone would not prove that the body was skipped; the unchanged zoom factor
  // does.
  EXPECT_NE(shell::ui_zoom_factor(*app), 1.5);
}

TEST_F(Pipeline, PluginCallsFollowThePermissionTable) {
  start();
  EXPECT_TRUE(call("plugin:os|platform").ok);
  EXPECT_EQ(call("plugin:os|platform").json, "\"linux\"");
  // Having a plugin installed is not enough: store and dialog are both in the plugin list, yet
  // these commands of theirs are refused.
  EXPECT_EQ(call("plugin:store|get").json, "\"Command plugin:store|get not allowed by ACL\"");
  EXPECT_EQ(call("plugin:dialog|message").json, "\"Command plugin:dialog|message not allowed by ACL\"");
  EXPECT_EQ(call("plugin:window|show").json, "\"Command plugin:window|show not allowed by ACL\"");
  // Let through and answered by the updater, which has no release feed to
  // read here (the built-in one is a placeholder).
  EXPECT_EQ(call("plugin:updater|install").json, "\"the updater has no endpoint\"");
  // The same webview and the same command as above, but on a foreign address: permission follows
  // the page currently loaded, not just the window's label.
  backend.set_url("main", "https://sign-in.example/");
  EXPECT_EQ(call("plugin:os|platform").json, "\"Command plugin:os|platform not allowed by ACL\"");
}

TEST_F(Pipeline, PageEmitsNeverReachNativeListeners) {
  start();
  std::atomic<int> heard{0};
  app->listen("deep-link://new-url", [&](const fw::Event&) { ++heard; });
  // The payload is a well-formed launch link, so an empty pending launch below cannot be put down
  // to a link that failed to parse.
  auto r = call("plugin:event|emit", R"({"event":"deep-link://new-url","payload":["pylora-quenfel://v1/games/)" +
                                         std::string(kPipelineGameId) + R"(/launch"]})");
  EXPECT_TRUE(r.ok);
  // Runs what is queued on the main loop first; otherwise a count of zero could just mean that the
  // delivery had not happened yet.
  loop.run_pending();
  EXPECT_EQ(heard.load(), 0);
  EXPECT_EQ(app->state<shell::PendingGameLaunch>().take(), std::nullopt);
  // The emit is not dropped: it still goes out to the web interface under its own name, and only
  // the native side stays untouched.
  ASSERT_FALSE(backend.delivered().empty());
  EXPECT_EQ(backend.delivered().back().event, "deep-link://new-url");
}

TEST_F(Pipeline, FirstStartLinkReachesTheListenerAndTheWebInterface) {
  const std::string link = "pylora-quenfel://v1/games/" + std::string(kPipelineGameId) + "/launch?join=AB";
  // Of the three extra arguments only the link with the application's scheme is kept, so
  // get_current lists one entry.
  start({"pylora-quenfel", "--flag", link, "https://not-ours.example/"});
  EXPECT_EQ(call("plugin:deep-link|get_current").json, "[\"" + link + "\"]");
  EXPECT_EQ(call("take_game_launch_request").json,
            "{\"game_id\":\"" + std::string(kPipelineGameId) + "\",\"join_code\":\"AB\"}");
  // Taking the request empties it, so a page that asks twice does not start the same launch twice.
  EXPECT_EQ(call("take_game_launch_request").json, "null");
}

// The desktop host opens the main window while the application is still
// being assembled: the set-up keeps that window and wires the rest as usual.
TEST_F(Pipeline, MainWindowOpenedBeforeTheSetUpIsKept) {
  // Built from the program's own configuration so that it carries the label the set-up looks for.
  // The width 1234 differs from the usual 1440 and so tells the kept window from a newly made one.
  fw::WindowConfig early = app::main_window();
  early.width = 1234;
  ASSERT_TRUE(backend.create_window(early));
  const std::string link = "pylora-quenfel://v1/games/" + std::string(kPipelineGameId) + "/launch";
  start({"pylora-quenfel", link});
  EXPECT_EQ(backend.window("main").config.width, 1234);
  EXPECT_EQ(call("take_game_launch_request").json,
            "{\"game_id\":\"" + std::string(kPipelineGameId) + "\",\"join_code\":null}");
}

TEST_F(Pipeline, SecondStartBringsTheWindowForwardAndHandsItsLaunchLinkOver) {
  start();
  // Minimized first, so that the restored and focused state below can only come from the second
  // start.
  ASSERT_TRUE(backend.minimize("main").ok());
  auto* single = app->plugin_as<fw::SingleInstancePlugin>("single-instance");
  ASSERT_NE(single, nullptr);
  const std::string id2 = "00000000-0000-4000-8000-000000000002";
  single->second_start({"pylora-quenfel", "pylora-quenfel://v1/games/" + id2 + "/launch"}, "/tmp");
  // The second start's work is finished on the main loop, so the window and the request are read
  // only after it has run.
  loop.run_pending();
  auto w = backend.window("main");
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
  // The page is told and asks "Launch …?" with the request it takes.
  EXPECT_EQ(call("take_game_launch_request").json, "{\"game_id\":\"" + id2 + "\",\"join_code\":null}");
  ASSERT_FALSE(backend.delivered().empty());
  EXPECT_EQ(backend.delivered().back().event, "game-launch-request");
  // Arguments that are not links of our scheme are ignored.
  single->second_start({"pylora-quenfel", "--flag", "https://example.com/v1/games/" + id2 + "/launch"}, "/tmp");
  loop.run_pending();
  // The first request was already taken above, so null here means that the second set of arguments
  // added nothing.
  EXPECT_EQ(call("take_game_launch_request").json, "null");
}

TEST_F(Pipeline, MalformedDeliveryChangesNothing) {
  start();
  // The last payload holds a valid link followed by a bad entry: one bad entry voids the whole
  // delivery, so the valid link is not stored either.
  for (const char* payload : {"not json", "{}", "[1]",
                              "[\"pylora-quenfel://v1/games/3f2c1b4e-8a9d-4c7e-9b1a-2d3e4f5a6b7c/launch\",\"no url\"]"})
    app->emit_native("deep-link://new-url", payload);
  EXPECT_EQ(app->state<shell::PendingGameLaunch>().take(), std::nullopt);
}

TEST(CommandTable, KnowsEachCommandOnceWithItsParameters) {
  auto table = program::build_command_table();
  auto commands = table.commands();
  ASSERT_FALSE(commands.empty());
  std::set<std::string> seen;
  for (const auto& c : commands) {
    // insert() reports false in its second part when the name is already in the set, which is how
    // a command registered twice is caught.
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    // Checked from the table towards the catalogue: each registered command needs an entry, and
    // both have to agree on whether it runs synchronously. A catalogue entry without a command
    // would not fail here.
    const auto* entry = bindings::find_catalogue_entry(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(c.mode == ipc::CommandMode::Sync, entry->sync) << c.name;
  }
  // Pages send camelCase keys for snake_case parameters: the underscore goes and the next letter
  // is raised, while a single word stays as it is.
  EXPECT_EQ(ipc::camel_case_key("payload_hex"), "payloadHex");
  EXPECT_EQ(ipc::camel_case_key("session_id"), "sessionId");
  EXPECT_EQ(ipc::camel_case_key("factor"), "factor");
}

}  // namespace
