// The window commands the permission table grants, called by the main page
// of a real window: each one is carried out or answers why not; none is
// unknown to the window plug-in.
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/config.hpp"
#include "assets/policy.hpp"
#include "core/log.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "framework/app.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/asset_fixture.hpp"

namespace {

using namespace pq;

// Every granted window command but "close", which ends the window, with the
// arguments a page sends. Queries come before the commands that change the
// window.
struct WindowCall {
  // Name without the "plugin:window|" prefix, which the page script adds. It is also the key of
  // the answer in the report.
  const char* command;
  // JSON text that goes unquoted into the page script, so it must be a valid literal there.
  const char* body;
};
// The table feeds both the page script and the loop of checks after the run, so a new entry is
// called and checked without further code.
constexpr WindowCall kCalls[] = {
    {"available_monitors", "{}"},
    {"current_monitor", R"({"label":"main"})"},
    {"cursor_position", "{}"},
    {"get_all_windows", "{}"},
    {"inner_position", R"({"label":"main"})"},
    {"inner_size", R"({"label":"main"})"},
    {"is_always_on_top", R"({"label":"main"})"},
    {"is_closable", R"({"label":"main"})"},
    {"is_decorated", R"({"label":"main"})"},
    {"is_enabled", R"({"label":"main"})"},
    {"is_focused", R"({"label":"main"})"},
    {"is_fullscreen", R"({"label":"main"})"},
    {"is_maximizable", R"({"label":"main"})"},
    {"is_maximized", R"({"label":"main"})"},
    {"is_minimizable", R"({"label":"main"})"},
    {"is_minimized", R"({"label":"main"})"},
    {"is_resizable", R"({"label":"main"})"},
    {"is_visible", R"({"label":"main"})"},
    {"monitor_from_point", R"({"label":"main","x":10,"y":10})"},
    {"outer_position", R"({"label":"main"})"},
    {"outer_size", R"({"label":"main"})"},
    {"primary_monitor", "{}"},
    {"scale_factor", R"({"label":"main"})"},
    {"theme", R"({"label":"main"})"},
    {"title", R"({"label":"main"})"},
    {"set_size", R"({"label":"main","value":{"Logical":{"width":1100,"height":750}}})"},
    {"set_position", R"({"label":"main","value":{"Physical":{"x":20,"y":20}}})"},
    {"set_fullscreen", R"({"label":"main","value":false})"},
    {"maximize", R"({"label":"main"})"},
    {"unmaximize", R"({"label":"main"})"},
    {"toggle_maximize", R"({"label":"main"})"},
    {"internal_toggle_maximize", R"({"label":"main"})"},
    {"minimize", R"({"label":"main"})"},
    {"start_dragging", R"({"label":"main"})"},
};

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><div id="app"></div></body></html>)";

// Each call is awaited before the next, so the commands run in table order. Answers are kept by
// command name; the second monitor_from_point call gets the key "off-screen" because it would
// otherwise replace the first one's answer. CALLS is defined by the text main puts in front of
// this script.
const char* kScript = R"js(
const call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
};
(async () => {
  const results = {};
  for (const [cmd, body] of CALLS) results[cmd] = await call("plugin:window|" + cmd, body);
  results["off-screen"] = await call("plugin:window|monitor_from_point", {x: -90000, y: -90000});
  await call("report", results);
})();
)js";

// Both counters feed the closing summary, and the failure count decides the exit code.
int failures = 0, checks = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  ++checks;
  if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  // Builds the list as script text, such as
  // [["available_monitors",{}],["current_monitor",{"label":"main"}]]. A length above 1 means that
  // something already follows the opening bracket, so a comma is due.
  std::string calls = "[";
  for (const auto& c : kCalls) {
    if (calls.size() > 1) calls += ',';
    calls += "[";
    // The name still needs quotes and escaping, while the body is JSON already and is appended as
    // it stands.
    json::append_quoted(calls, c.command);
    calls += std::string(",") + c.body + "]";
  }
  calls += "]";
  testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/app.js", "const CALLS = " + calls + ";\n" + kScript}};
  auto table = fixture.table();

  desktop::HostConfig host;
  host.application_id = "com.kolvat.pylora-quenfel-desktop.e2e-window-commands";
  // The host config holds a pointer, so the table has to outlive the backend; it is declared
  // earlier in main and therefore destroyed later.
  host.assets = &table;
  // The hashes are taken from the finished table, because the script text with the generated list
  // in it is what the page will load.
  host.page_policy = assets::policy_header(assets::production_policy(), table.script_hashes_for_page("/index.html"));
  host.single_instance = false;
  host.console_to_stdout = true;

  rt::Runtime runtime({.worker_threads = 2});
  host.args.assign(argv, argv + argc);
  desktop::DesktopHost backend(host);
  // Set before the app is built and cleared after the loop has ended, so that the main thread
  // pointer doesn't outlive the backend, a local of main.
  rt::set_main_thread(&backend);

  std::string report;
  fw::Builder builder;
  builder.invoke_handler([&](fw::Invoke& invoke) {
    if (invoke.message.command != "report") return false;
    report = std::get<std::string>(invoke.message.body);
    invoke.resolver.resolve_json("null");
    // The reply is resolved before the loop is told to stop. Code 0 is what the first check after
    // the run takes as proof that the page reported.
    backend.quit(0);
    return true;
  });
  builder.setup([](fw::App& app) {
    fw::WindowConfig main;
    main.width = 1024;
    main.height = 700;
    // This is why is_decorated is expected to answer false below.
    main.decorations = false;
    return app.backend().create_window(main);
  });
  builder.plugin(std::make_unique<desktop::WindowPlugin>(backend));
  auto app = builder.build(app::build_app_context(), backend, runtime);
  backend.attach(app);
  // If the page hasn't reported after 100 seconds, the timer ends the loop with code 1, which
  // fails the exit code check instead of leaving the test hanging.
  backend.post([&] {
    g_timeout_add_seconds(
        100,
        [](gpointer b) -> gboolean {
          std::printf("FAIL timed out\n");
          static_cast<desktop::DesktopHost*>(b)->quit(1);
          return G_SOURCE_REMOVE;
        },
        &backend);
  });
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);
  runtime.shutdown();

  std::printf("report: %s\n", report.c_str());
  check(backend.exit_code() == 0, "the page reported back");
  auto parsed = json::parse(report);
  check(parsed && parsed->is_object(), "the report is a JSON object");
  // The checks below look up answers in the object, so there is nothing to go on with if the
  // report is empty or malformed.
  if (!parsed || !parsed->is_object()) return 1;
  const auto& results = parsed->as_object();
  // A missing or misshapen entry becomes status 0 with empty text, which no check accepts, so a
  // command the page never reached counts as a failure and not as a crash.
  auto answer = [&](const std::string& key) -> std::pair<double, std::string> {
    auto it = results.find(key);
    if (it == results.end() || !it->second.is_object()) return {0, ""};
    const auto& o = it->second.as_object();
    auto status = o.find("status"), text = o.find("text");
    return {status != o.end() && status->second.is_number() ? status->second.as_number().as_f64() : 0,
            text != o.end() && text->second.is_string() ? text->second.as_string() : ""};
  };
  for (const auto& c : kCalls) {
    auto [status, text] = answer(c.command);
    const std::string key = std::string("plugin:window|") + c.command;
    // A refusal passes if it gives a reason: status 400 or above, neither "not found" nor "not
    // allowed" in the text, and more than 12 characters. A text of 12 characters fails, one of 13
    // passes; so does any status from 201 to 399 fail.
    check(status == 200 || (status >= 400 && text.find("not found") == std::string::npos &&
                            text.find("not allowed") == std::string::npos && text.size() > 12),
          fmt::format("{} answers ({} {})", key, status, text));
  }
  // Compares the reply body as raw JSON text, so a boolean is written false and a string would
  // carry its quotes.
  auto expect = [&](const char* command, const std::string& text) {
    auto [status, got] = answer(command);
    check(status == 200 && got == text, fmt::format("{} answers {} (got {} {})", command, text, status, got));
  };
  expect("get_all_windows", R"(["main"])");
  expect("is_decorated", "false");
  expect("is_resizable", "true");
  expect("is_closable", "true");
  expect("is_visible", "true");
  expect("is_always_on_top", "false");
  // The point at -90000, -90000 lies on no monitor, and the command answers that with null and
  // status 200, not with an error.
  expect("off-screen", "null");
  // For replies whose other fields depend on the display: just the part that is known beforehand
  // is searched for.
  auto contains = [&](const char* command, const std::string& part) {
    auto [status, got] = answer(command);
    check(status == 200 && got.find(part) != std::string::npos,
          fmt::format("{} answers with {} (got {} {})", command, part, status, got));
  };
  // The display of the test is one 1920 x 1080 screen.
  contains("available_monitors", R"("size":{"width":1920,"height":1080})");
  contains("primary_monitor", R"("size":{"width":1920,"height":1080})");
  contains("monitor_from_point", R"("size":{"width":1920,"height":1080})");
  // The pointer may be anywhere, so the presence of a coordinate is checked and not its value.
  contains("cursor_position", R"("x":)");
  std::printf("%d passed, %d failed\n", checks - failures, failures);
  return failures ? 1 : 0;
}
