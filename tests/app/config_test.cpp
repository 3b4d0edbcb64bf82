#include <gtest/gtest.h>

#include "app/config.hpp"

#include <map>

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
  EXPECT_EQ(w.min_width, 1280);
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

namespace {

using Env = std::map<std::string, std::string, std::less<>>;

pq::app::ServiceAddresses resolve(const Env& env, std::optional<std::string_view> settings,
                                  std::vector<std::string>& refused) {
  return pq::app::resolve_service_addresses(
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      settings, refused);
}

TEST(ServiceAddresses, WithoutAnOverrideTheBuiltInAddressesStay) {
  std::vector<std::string> refused;
  auto a = resolve({}, std::nullopt, refused);
  EXPECT_EQ(a.auth_url, "https://accounts.pylora-quenfel.com");
  EXPECT_EQ(a.api_url, "https://api.pylora-quenfel.com");
  EXPECT_EQ(a.websocket_url, "wss://api.pylora-quenfel.com");
  EXPECT_FALSE(a.development);
  EXPECT_TRUE(refused.empty());
}

// The development service answers the release manifest; the built-in feed's
// placeholder host is never asked.
TEST(UpdateEndpoints, TheDevelopmentServiceOrNoneForThePlaceholderFeed) {
  std::vector<std::string> refused;
  auto built_in = resolve({}, std::nullopt, refused);
  EXPECT_TRUE(pq::app::update_endpoints(built_in).empty());
  auto dev = resolve({{"PQ_API_URL", "http://127.0.0.1:29380"}}, std::nullopt, refused);
  EXPECT_EQ(pq::app::update_endpoints(dev), std::vector<std::string>{"http://127.0.0.1:29380/releases/latest.json"});
}

TEST(ServiceAddresses, OnlyLoopbackOriginsOverrideTheBuiltInOnes) {
  struct Case {
    std::string given;
    std::optional<std::string> taken;  // none: refused
  } cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://LOCALHOST:9000", "http://localhost:9000"},
      {"https://127.9.8.7", "https://127.9.8.7"},
      {"http://[::1]:7000", "http://[::1]:7000"},
      {"http://127.1:7000", "http://127.0.0.1:7000"},
      {"https://api.pylora-quenfel.com", std::nullopt},
      {"http://192.168.1.5:8000", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://localhost.example.com", std::nullopt},
      {"http://user@127.0.0.1:8000", std::nullopt},
      {"http://127.0.0.1:8000/api", std::nullopt},
      {"http://127.0.0.1:8000?x=1", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"127.0.0.1:8000", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> refused;
    auto a = resolve({{"PQ_AUTH_URL", c.given}, {"PQ_API_URL", c.given}}, std::nullopt, refused);
    if (c.taken) {
      EXPECT_EQ(a.auth_url, *c.taken) << c.given;
      EXPECT_EQ(a.api_url, *c.taken) << c.given;
      EXPECT_TRUE(a.development) << c.given;
      EXPECT_TRUE(refused.empty()) << c.given;
    } else {
      EXPECT_EQ(a.auth_url, "https://accounts.pylora-quenfel.com") << c.given;
      EXPECT_EQ(a.api_url, "https://api.pylora-quenfel.com") << c.given;
      EXPECT_FALSE(a.development) << c.given;
      EXPECT_EQ(refused.size(), 2u) << c.given;
    }
  }
}

TEST(ServiceAddresses, TheEnvironmentComesBeforeTheSettingsFile) {
  const std::string_view file = R"({"auth_url":"http://127.0.0.1:1111","api_url":"http://127.0.0.1:2222"})";
  std::vector<std::string> refused;
  auto from_file = resolve({}, file, refused);
  EXPECT_EQ(from_file.auth_url, "http://127.0.0.1:1111");
  EXPECT_EQ(from_file.api_url, "http://127.0.0.1:2222");
  EXPECT_EQ(from_file.websocket_url, "ws://127.0.0.1:2222");
  auto mixed = resolve({{"PQ_API_URL", "http://localhost:3333"}}, file, refused);
  EXPECT_EQ(mixed.auth_url, "http://127.0.0.1:1111");
  EXPECT_EQ(mixed.api_url, "http://localhost:3333");
  EXPECT_TRUE(refused.empty());

  auto broken = resolve({}, "{not json", refused);
  EXPECT_FALSE(broken.development);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("dev-service.json"), std::string::npos);
}

}  // namespace

namespace {

using namespace pq;

TEST(SdkServerPort, TheFixedPortUnlessTheOverrideIsAPortNumber) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, 39284}, {"0", 0},        {"29284", 29284}, {"65535", 65535}, {"65536", 39284},
      {"", 39284},           {"12ab", 39284}, {"-1", 39284},    {" 80", 39284},
  };
  for (const auto& c : cases) EXPECT_EQ(app::sdk_server_port_from(c.value), c.port) << c.value.value_or("<unset>");
}

}  // namespace
