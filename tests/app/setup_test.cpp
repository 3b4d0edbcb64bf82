/*
 * Runs main window setup, window events and second starts against an application built on a
 * headless backend, with no real window system. Each test builds a runtime, a loop and a backend
 * first, since the application is built over them, then calls the function under test. The result
 * is read from what the backend recorded, not from the application.
 */
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "auth/sign_in_view.hpp"
#include "fakes/headless_backend.hpp"
#include "framework/plugins.hpp"

namespace {

using namespace pq;

TEST(MainWindowEvents, OnlyAResizeRefitsTheSignInView) {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  auto app = fw::Builder().build(fw::AppContext{}, backend, runtime);
  fw::WindowConfig main;
  main.width = 1000;
  main.height = 700;
  ASSERT_TRUE(app->backend().create_window(main));
  fw::WebviewConfig view;
  view.label = std::string(auth::kSignInWebviewLabel);
  view.url = "about:blank";
  ASSERT_TRUE(app->backend().create_webview("main", std::move(view)));
  // Recounts the whole log at each call, so a result of 1 after the resize means that the earlier
  // steps added no "size auth" entry and the resize added exactly one.
  auto fits = [&] {
    int n = 0;
    for (const auto& entry : backend.webview_log()) n += entry == "size auth";
    return n;
  };
  // The backend's own size changes first; the count of 0 below shows that this alone refits
  // nothing.
  backend.set_inner_size("main", {1500, 950}, 1.0);
  app::on_main_window_event(*app, {fw::WindowEventKind::Moved});
  app::on_main_window_event(*app, {fw::WindowEventKind::Focused});
  EXPECT_EQ(fits(), 0);
  app::on_main_window_event(*app, {fw::WindowEventKind::Resized, 1500, 950});
  EXPECT_EQ(fits(), 1);
  EXPECT_EQ(backend.placed_webview(auth::kSignInWebviewLabel)->width, 1500);
}

TEST(MainWindow, TakesTheConfiguredEntry) {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppContext ctx;
  fw::WindowConfig other;
  other.label = "other";
  fw::WindowConfig main;
  main.width = 1440;
  main.min_width = 1280;
  // The main entry stands second, so taking simply the first configured window would fail here.
  ctx.config.windows = {other, main};
  auto app = fw::Builder().build(std::move(ctx), backend, runtime);
  ASSERT_TRUE(app::create_main_window(*app));
  EXPECT_EQ(backend.window("main").config.width, 1440);
  EXPECT_FALSE(backend.has_window("other"));
  // A second window "main" cannot be made: the error is returned.
  EXPECT_FALSE(app::create_main_window(*app));
}

TEST(SecondStart, BringsTheWindowForwardAndAnnouncesNoNewUrl) {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  rt::set_main_thread(&loop);
  fw::HeadlessBackend backend{loop};
  fw::Builder builder;
  builder.plugin(std::make_unique<fw::DeepLinkPlugin>(std::vector<std::string>{"pylora-quenfel"}));
  auto app = builder.build(fw::AppContext{}, backend, runtime);
  backend.attach(app);
  ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
  std::vector<std::string> announced;
  app->listen(fw::DeepLinkPlugin::kNewUrlEvent, [&](const fw::Event& e) { announced.push_back(e.payload_json); });
  // Minimized beforehand, so that the state checked below can only come from the second start.
  ASSERT_TRUE(backend.minimize("main").ok());

  app::on_second_instance(*app, {"prog", "pylora-quenfel://v1/auth/verified?email=a%40b.c"}, "/tmp");
  EXPECT_TRUE(announced.empty());
  const auto& window = backend.window("main");
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The loop is a local of this test, so its registration must end before it is destroyed.
  rt::set_main_thread(nullptr);
}

}  // namespace
