// Every plug-in command the web interface is granted answers: with a value,
// or with a text saying why this build cannot do it; never "not found".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/endpoint.hpp"
#include "app/config.hpp"
#include "app/run.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/headless_backend.hpp"
#include "program/commands.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;

// The granted commands, plug-in by plug-in, as the permission table lists
// them. "framework_version" is the framework's own version query.
const std::map<std::string, std::vector<std::string>> kGranted{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"hwinfo", {"get_cpu_info", "get_gpu_info", "get_os_info", "get_ram_info"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_fullscreen",
      "set_position",
      "set_size",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize"}},
};

// Arguments and the expected answer where a call needs them or the answer is
// fixed; every other call gets {} and may answer any value. The image calls
// run in key order: "new" makes resource 1, which "rgba", "size" and then
// "plugin:resources|close" use.
struct Expect {
  std::string body = "{}";
  std::optional<bool> ok;  // unset: either
  std::optional<std::string> answer;
};
const std::map<std::string, Expect> kExpected{
    {"plugin:app|version", {"{}", true, R"("0.5.5")"}},
    {"plugin:app|name", {"{}", true, R"("Pylora Quenfel")"}},
    {"plugin:app|identifier", {"{}", true, R"("com.kolvat.pylora-quenfel-desktop")"}},
    {"plugin:event|emit", {R"({"event":"probe"})", true, "null"}},
    {"plugin:event|emit_to", {R"({"target":"main","event":"probe"})", true, "null"}},
    {"plugin:event|listen", {R"({"event":"probe","target":{"kind":"Any"},"handler":1})", true, {}}},
    {"plugin:event|unlisten", {R"({"event":"probe","eventId":1})", true, "null"}},
    {"plugin:image|from_bytes",
     {R"({"bytes":[137,80,78,71]})", false,
      R"("image files cannot be read here: this program decodes no image formats natively")"}},
    {"plugin:image|from_path",
     {R"({"path":"/tmp/x.png"})", false,
      R"("image files cannot be read here: this program decodes no image formats natively")"}},
    {"plugin:image|new", {R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})", true, "1"}},
    {"plugin:image|rgba", {R"({"rid":1})", true, "[1,2,3,4,5,6,7,8]"}},
    {"plugin:image|size", {R"({"rid":1})", true, R"({"width":2,"height":1})"}},
    {"plugin:resources|close", {R"({"rid":1})", true, "null"}},
    {"plugin:path|basename", {R"({"path":"/games/x/save.dat"})", true, R"("save.dat")"}},
    {"plugin:path|dirname", {R"({"path":"/games/x/save.dat"})", true, R"("/games/x")"}},
    {"plugin:path|extname", {R"({"path":"/games/x/save.dat"})", true, R"("dat")"}},
    {"plugin:path|is_absolute", {R"({"path":"games/x"})", true, "false"}},
    {"plugin:path|join", {R"({"paths":["games","x","..","y"]})", true, R"("games/y")"}},
    {"plugin:path|normalize", {R"({"path":"/games/./x/../y/"})", true, R"("/games/y")"}},
    {"plugin:path|resolve", {R"({"paths":["/games","x"]})", true, R"("/games/x")"}},
    {"plugin:path|resolve_directory", {R"({"directory":"appData","path":"saves"})", true, {}}},
    // Exit and restart are recorded by the headless windows; this start has
    // no arguments to start again with.
    {"plugin:process|exit", {R"({"code":0})", true, "null"}},
    {"plugin:process|restart", {"{}", true, "null"}},
    {"plugin:updater|check", {R"({"allowDowngrades":true})", true, "null"}},
    {"plugin:updater|download", {"{}", false, R"("no update is pending: check for one first")"}},
    {"plugin:updater|download_and_install", {"{}", false, R"("no update is pending: check for one first")"}},
    {"plugin:updater|install", {"{}", false, R"("no update has been downloaded")"}},
    {"plugin:webview|get_all_webviews", {"{}", true, R"([{"label":"main","windowLabel":"main"}])"}},
    {"plugin:webview|internal_toggle_devtools",
     {"{}", false, R"("the developer tools are not available in this build")"}},
    {"plugin:webview|webview_position", {R"({"label":"main"})", true, R"({"x":0,"y":0})"}},
    {"plugin:webview|webview_size", {R"({"label":"main"})", true, R"({"width":1440,"height":900})"}},
};

struct GrantedCommands : ::testing::Test {
  FakeBackend releases;
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend windows{loop};
  pq::testing::TempDir dir;
  platform::RecordingShell shell;
  fw::AppHandle app;

  void SetUp() override {
    rt::set_main_thread(&loop);
    // The release feed has nothing to offer.
    releases.route("GET", "/stable/latest.json", FakeReply::json(204, ""));
    fw::AppContext context = app::build_app_context();
    context.config.plugin_settings["updater"] =
        fmt::format(R"({{"endpoints":["{}/stable/latest.json"],"pubkey":"AAAA"}})", releases.origin());
    auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
    app = app::assemble(commands, {}, pq::testing::memory_auth_services(dir.path()),
                        pq::testing::borrowed<platform::Shell>(shell))
              .build(std::move(context), windows, runtime);
    windows.attach(app);
    fw::Builder::run(app, windows);
    windows.set_url("main", "app://localhost/index.html");
  }
  void TearDown() override { rt::set_main_thread(nullptr); }
};

TEST_F(GrantedCommands, TheGrantIsExactlyTheListedCommands) {
  std::set<std::string> listed, granted;
  for (const auto& [plugin, commands] : kGranted)
    for (const auto& c : commands) listed.insert(fmt::format("plugin:{}|{}", plugin, c));
  for (const auto& [key, records] : app->context().permissions.allow_map()) granted.insert(key);
  EXPECT_EQ(listed.size(), 132u);
  EXPECT_EQ(granted, listed);
}

// A command names the managed state it takes; the assembled program manages
// every one of them, so none answers that its state is missing.
TEST_F(GrantedCommands, EveryStateACommandTakesIsManaged) {
  const ipc::CommandTable table = program::build_command_table();
  EXPECT_EQ(table.unmanaged_states(app->states()), std::vector<std::string>{});
  fw::StateRegistry none;
  const auto missing = table.unmanaged_states(none);
  EXPECT_NE(std::find(missing.begin(), missing.end(), "scan_library: engine"), missing.end());
  // The key commands' offload runs on the managed KeyCommandLine.
  EXPECT_NE(std::find(missing.begin(), missing.end(), "get_device_id: offload"), missing.end());
}

// A command names the states it uses; only the listed ones take the whole
// application (AppArg), each for what no managed state holds.
TEST(CommandTable, OnlyTheListedCommandsTakeTheWholeApplication) {
  const std::map<std::string, std::string> listed = {
      {"set_ui_zoom", "zooms the main window's webview and the sign-in view"},
      {"start_login", "opens the sign-in view over the main window"},
  };
  std::set<std::string> taking;
  const auto commands = program::build_command_table().commands();
  for (const auto& command : commands)
    for (const auto& param : command.params)
      if (param.kind == ipc::ParamKind::App) taking.insert(command.name);
  for (const auto& name : taking)
    EXPECT_TRUE(listed.contains(name)) << name
                                       << " takes the whole application: name the states it uses (State<T>, "
                                          "SharedState<T>), or list it here with what no state holds";
  for (const auto& [name, why] : listed)
    EXPECT_TRUE(taking.contains(name)) << name << " no longer takes the application: drop it from the list";
  EXPECT_GT(commands.size(), 300u) << "the program's commands were not found";
}

TEST_F(GrantedCommands, EveryGrantedCommandAnswers) {
  for (const auto& [plugin, commands] : kGranted) {
    // The window's commands are carried out by the desktop window.
    if (plugin == "window") continue;
    std::vector<std::string> ordered = commands;
    std::sort(ordered.begin(), ordered.end());
    for (const auto& command : ordered) {
      const std::string key = fmt::format("plugin:{}|{}", plugin, command);
      const auto found = kExpected.find(key);
      Expect expect = found == kExpected.end() ? Expect{} : found->second;
      // The program builds no menu and no tray icon, and says so.
      if (plugin == "menu") expect = {"{}", false, R"("menus are not available: this program builds no menu")"};
      if (plugin == "tray") expect = {"{}", false, R"("the tray is not available: this program has no tray icon")"};
      auto r = windows.invoke("main", key, expect.body, {{"Origin", "app://localhost"}}, std::chrono::seconds(10));
      EXPECT_NE(r.json, fmt::format(R"("Command {} not found")", key));
      EXPECT_NE(r.json, fmt::format(R"("Command {} not allowed by ACL")", key));
      EXPECT_EQ(r.json.find("ended without an answer"), std::string::npos) << key;
      if (!r.ok) {
        // A refusal says why in a text of its own.
        EXPECT_TRUE(r.json.size() > 12 && r.json.front() == '"') << key << ": " << r.json;
      }
      if (expect.ok) {
        EXPECT_EQ(r.ok, *expect.ok) << key << ": " << r.json;
      }
      if (expect.answer) {
        EXPECT_EQ(r.json, *expect.answer) << key;
      }
    }
  }
  // The headless windows saw the exit and the restart.
  EXPECT_EQ(windows.exit_code(), 0);
}

}  // namespace
