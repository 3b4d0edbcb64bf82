#include <gtest/gtest.h>

#include "api/events.hpp"
#include "app/setup.hpp"
#include "framework/headless.hpp"

namespace {

using namespace pq;

TEST(AppHandleCell, KeepsTheFirstHandle) {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  auto first = fw::Builder().build(fw::AppContext{}, backend, runtime);
  auto second = fw::Builder().build(fw::AppContext{}, backend, runtime);
  app::AppHandleCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(second));
  EXPECT_EQ(cell.get(), first);
}

TEST(MainWindowEvents, OnlyAResizeRefitsTheSignInView) {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  auto app = fw::Builder().build(fw::AppContext{}, backend, runtime);
  int fits = 0;
  app::set_sign_in_fit_hook([&](fw::App&) { ++fits; });
  app::on_main_window_event(*app, {fw::WindowEventKind::Moved});
  app::on_main_window_event(*app, {fw::WindowEventKind::Focused});
  EXPECT_EQ(fits, 0);
  app::on_main_window_event(*app, {fw::WindowEventKind::Resized, 1500, 950});
  EXPECT_EQ(fits, 1);
  app::set_sign_in_fit_hook(nullptr);
  app::on_main_window_event(*app, {fw::WindowEventKind::Resized, 1500, 950});
  EXPECT_EQ(fits, 1);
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
  ctx.config.windows = {other, main};
  auto app = fw::Builder().build(std::move(ctx), backend, runtime);
  ASSERT_TRUE(app::create_main_window(*app));
  EXPECT_EQ(backend.window("main").config.width, 1440);
  EXPECT_FALSE(backend.has_window("other"));
  // A second window "main" cannot be made: the error is returned.
  EXPECT_FALSE(app::create_main_window(*app));
}

}  // namespace

namespace {

TEST(SetupHook, ApiErrorsReachThePagesThroughTheApplication) {
  pq::rt::Runtime runtime;
  pq::rt::HeadlessMainLoop loop;
  pq::fw::HeadlessBackend backend{loop};
  auto app = pq::fw::Builder().build(pq::fw::AppContext{}, backend, runtime);
  backend.attach(app);
  ASSERT_TRUE(pq::app::setup_app(*app, nullptr).ok());
  pq::api::emit_api_error("GET", "/store/home?x=1", 500, R"({"code":"boom"})", std::nullopt, false);
  auto delivered = backend.delivered();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().event, "api-error");
  EXPECT_NE(delivered.back().payload_json.find(R"("path":"/store/home")"), std::string::npos)
      << delivered.back().payload_json;
}

}  // namespace
