#include <gtest/gtest.h>

#include "app/config.hpp"

namespace {

using namespace pq;

TEST(PermissionTable, ResolvesToTheGrantedCommands) {
  auto table = app::build_permission_table();
  std::map<std::string, std::size_t> keys_per_plugin;
  std::size_t records = 0;
  for (const auto& [key, list] : table.allow_map()) {
    auto plugin = key.substr(7, key.find('|') - 7);
    ++keys_per_plugin[plugin];
    records += list.size();
  }
  EXPECT_EQ(table.allow_map().size(), 132u);
  EXPECT_EQ(records, 140u);
  EXPECT_TRUE(table.deny_map().empty());
  EXPECT_EQ(keys_per_plugin, (std::map<std::string, std::size_t>{{"app", 7},
                                                                 {"deep-link", 1},
                                                                 {"event", 4},
                                                                 {"hwinfo", 4},
                                                                 {"image", 5},
                                                                 {"menu", 22},
                                                                 {"notification", 16},
                                                                 {"os", 8},
                                                                 {"path", 8},
                                                                 {"process", 2},
                                                                 {"resources", 1},
                                                                 {"tray", 11},
                                                                 {"updater", 4},
                                                                 {"webview", 4},
                                                                 {"window", 35}}));
  EXPECT_EQ(table.allow_map().at("plugin:event|listen").size(), 2u);
  EXPECT_EQ(table.allow_map().at("plugin:window|is_maximized").size(), 2u);

  fw::CallerContext local;
  fw::CallerContext remote{false, "https://sign-in.example/"};
  struct Case {
    const char* command;
    const char* window;
    const fw::CallerContext* ctx;
    bool allowed;
  } cases[] = {
      {"plugin:os|hostname", "main", &local, true},
      {"plugin:window|minimize", "main", &local, true},
      {"plugin:window|start_dragging", "main", &local, true},
      {"plugin:window|unminimize", "main", &local, false},
      {"plugin:window|set_focus", "main", &local, false},
      {"plugin:webview|set_webview_zoom", "main", &local, false},
      {"plugin:dialog|open", "main", &local, false},
      {"plugin:store|get", "main", &local, false},
      {"plugin:log|log", "main", &local, false},
      {"plugin:os|hostname", "main", &remote, false},
      {"plugin:os|hostname", "other", &local, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.allowances_for(c.command, c.window, c.window, *c.ctx).has_value(), c.allowed) << c.command;
}

TEST(AppContext, HoldsTheFixedConfiguration) {
  auto ctx = app::build_app_context();
  EXPECT_EQ(ctx.config.identifier, "com.kolvat.pylora-quenfel-desktop");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(ctx.config.plugin_settings.size(), 2u);
  EXPECT_EQ(ctx.default_window_icon.size(), 4096u);
}

}  // namespace

namespace {

TEST(AppContext, VersionIsASemanticVersion) {
  auto ctx = pq::app::build_app_context();
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 5u);
  EXPECT_EQ(ctx.package.version.patch, 5u);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-beta", "a.b.c", "1..3"})
    EXPECT_FALSE(pq::app::parse_semver(bad)) << bad;
}

}  // namespace
