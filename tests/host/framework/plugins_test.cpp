/*
 * Runs the deep link, process, OS and notification plugins inside an app on the headless backend.
 * Each test calls start() with its own command line, then sends commands as the main webview or
 * feeds later arguments to the deep link plugin. Results show in the command's answer, in events
 * heard by native listeners, in the backend's exit code or in the recording notifier.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/headless_backend.hpp"
#include "fakes/recording_notifier.hpp"
#include "framework/plugins.hpp"
#include "platform/notify.hpp"

namespace {

using namespace pq;

constexpr std::string_view kLink = "pylora-quenfel://v1/games/x/launch";

struct PluginApp : ::testing::Test {
  // Declared first and so destroyed last: the notification plugin gets only a pointer to it.
  platform::RecordingNotifier notifier;
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;

  // Stands in for SetUp because the arguments differ per test, so app is empty until it has been
  // called. A plugin command that a test uses has to be in the list below, or it is refused before
  // reaching its plugin.
  void start(std::vector<std::string> args) {
    rt::set_main_thread(&loop);
    fw::AppContext ctx;
    for (const char* c : {"plugin:deep-link|get_current", "plugin:process|exit", "plugin:os|hostname",
                          "plugin:os|family", "plugin:notification|notify"}) {
      fw::CommandAllowance a;
      a.windows = {"main"};
      ctx.permissions.allow(c, a);
    }
    fw::Builder builder;
    builder.args(std::move(args));
    builder.plugin(std::make_unique<fw::DeepLinkPlugin>(std::vector<std::string>{"pylora-quenfel"}));
    builder.plugin(std::make_unique<fw::ProcessPlugin>());
    builder.plugin(std::make_unique<fw::OsPlugin>());
    builder.plugin(std::make_unique<fw::NotificationPlugin>(&notifier));
    app = builder.build(std::move(ctx), backend, runtime);
    backend.attach(app);
    ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
  }
  void TearDown() override { rt::set_main_thread(nullptr); }
};

TEST_F(PluginApp, LinksOfTheFirstStartWaitForTheFirstNativeListener) {
  // Of the four arguments only the one with the registered scheme is kept, so the answer is an
  // array with one link.
  start({"prog", std::string(kLink), "other://x", "not a url"});
  EXPECT_EQ(backend.invoke("main", "plugin:deep-link|get_current").json, "[\"" + std::string(kLink) + "\"]");
  std::vector<std::string> first, second;
  // The kept link is handed over during listen() itself; the loop has not run when first is
  // compared.
  app->listen("deep-link://new-url", [&](const fw::Event& e) { first.push_back(e.payload_json); });
  app->listen("deep-link://new-url", [&](const fw::Event& e) { second.push_back(e.payload_json); });
  EXPECT_EQ(first, std::vector<std::string>{"[\"" + std::string(kLink) + "\"]"});
  // Delivered once: the second listener only hears later announcements.
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(second.empty());

  auto* deep = app->plugin_as<fw::DeepLinkPlugin>("deep-link");
  // The scheme is recognised in any case, but the link is passed on as it was written.
  deep->receive_args(*app, {"prog", "PYLORA-QUENFEL://v1/auth/verified"});
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second, std::vector<std::string>{"[\"PYLORA-QUENFEL://v1/auth/verified\"]"});
  // Arguments without a link announce nothing, so the count stays at two.
  deep->receive_args(*app, {"prog", "--no-links"});
  EXPECT_EQ(first.size(), 2u);
}

TEST_F(PluginApp, NoLinkMeansNoCurrentLink) {
  start({"prog"});
  EXPECT_EQ(backend.invoke("main", "plugin:deep-link|get_current").json, "null");
}

TEST_F(PluginApp, ProcessExitOsAndNotifications) {
  start({"prog"});
  EXPECT_EQ(backend.invoke("main", "plugin:os|family").json, "\"unix\"");
  EXPECT_EQ(backend.invoke("main", "plugin:process|exit", R"({"code":"x"})").json,
            R"("invalid args `code` for command `plugin:process|exit`: invalid type: string \"x\", expected i32")");
  // The rejected argument must not have asked for an exit.
  EXPECT_FALSE(backend.exit_code());
  EXPECT_EQ(backend.invoke("main", "plugin:process|exit", R"({"code":3})").json, "null");
  // The exit code is looked at only after the loop has run its pending work.
  loop.run_pending();
  EXPECT_EQ(backend.exit_code(), 3);
  EXPECT_EQ(
      backend.invoke("main", "plugin:notification|notify", R"({"options":{"title":"Download done","body":"Game"}})")
          .json,
      "null");
  // The note may arrive after the command has answered, so this polls for up to 500 times 2 ms,
  // about one second.
  for (int i = 0; i < 500 && notifier.notes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(notifier.notes().size(), 1u);
  EXPECT_EQ(notifier.notes()[0].title, "Download done");
}

}  // namespace
