// The whole command road in a real window: page -> transport -> framework ->
// guard -> command, and the guard's refusal of a frame of another origin.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/config.hpp"
#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "framework/app.hpp"
#include "ipc/guard.hpp"
#include "support/asset_fixture.hpp"
#include "support/window_test.hpp"

#include <glib.h>

namespace {

// A frame of another origin cannot even read the refusal: the answer is only
// readable by the app's own origin.
const char* kFrameScript =
    "fetch('ipc://localhost/echo',{method:'POST',body:'{}'}).then(r=>parent.postMessage({status:r.status},'*'),"
    "e=>parent.postMessage({unreadable:true},'*'))";

// The script is loaded as a file of the app's own origin, so the page itself needs no inline
// script.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><div id="app"></div></body></html>)";

// The page drives the whole test. It first calls echo, then adds a sandboxed frame that tries the
// same command. The frame's message starts the listener, which runs the remaining calls in order
// and sends everything collected as one report. The pauses of 300 ms give the window time to take
// its new size before it is asked. Without allow-same-origin the frame has an opaque origin,
// although its content comes from the page. The closing script tag is split in two, so that it
// does not appear whole in the source.
const char* kScript = R"js(
const call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
};
const results = {};
const sizeTo = async (width, height) => {
  await call("plugin:window|set_size", {label: "main", value: {Logical: {width, height}}});
  await new Promise((r) => setTimeout(r, 300));
  return call("plugin:window|inner_size", {label: "main"});
};
window.addEventListener("message", async (e) => {
  results.frame = e.data;
  results.unknown = await call("no_such_command", {});
  // The program's own minimum: the window takes 1280 x 720 and goes no
  // smaller.
  results.small = await sizeTo(1280, 720);
  results.below = await sizeTo(800, 500);
  await call("plugin:window|toggle_maximize", {label: "main"});
  await new Promise((r) => setTimeout(r, 300));
  results.maximized = await call("plugin:window|is_maximized", {label: "main"});
  results.size = await call("plugin:window|inner_size", {label: "main"});
  results.window_denied = await call("plugin:window|set_title", {label: "main", value: "x"});
  await call("report", results);
});
call("echo", {value: 7}).then((r) => {
  results.echo = r;
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.srcdoc = "<script>" + FRAME_SCRIPT + "</" + "script>";
  document.body.appendChild(frame);
});
)js";

}  // namespace

int main(int argc, char** argv) {
  using namespace pq;
  // The frame's script is placed in a double-quoted JavaScript string, so it must contain no
  // double quotes, backslashes or line breaks.
  std::string script = std::string("const FRAME_SCRIPT = \"") + kFrameScript + "\";\n" + kScript;
  testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/app.js", script}};
  auto table = fixture.table();

  testing::Checks check;
  // A srcdoc frame inherits the policy of its page, so its inline script runs only if this hash
  // matches its exact text.
  auto host =
      testing::test_host("app", table, {"'sha256-" + base64_encode(sha256(std::string_view(kFrameScript))) + "'"});

  // The guard's refusals are logged; the test reads them back.
  const auto logs = std::filesystem::temp_directory_path() / ("pq-app-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(logs);
  log::Config log_config;
  log_config.folder = logs;
  log_config.to_stdout = false;
  log::init(log_config);

  testing::TestWindow window(std::move(host), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;
  // The frame's own address, about:srcdoc, has to be let through as well, or the frame would not
  // load and no report would come.
  backend.set_navigation_hooks({[](const std::string& url, bool) {
                                  return url == "about:blank" || url == "about:srcdoc" ||
                                         url.rfind("app://localhost", 0) == 0;
                                },
                                nullptr, nullptr});

  std::string report;
  fw::Builder builder;
  // Each command passes the guard first, and the inner function sees only what it admits.
  // Returning false means the command is not known here, which the page receives as status 400.
  builder.invoke_handler([&](fw::Invoke& invoke) {
    return ipc::guard_invoke(invoke, [&](fw::Invoke& admitted) {
      const auto& m = admitted.message;
      // A body that is not text is treated as empty.
      const std::string body = std::holds_alternative<std::string>(m.body) ? std::get<std::string>(m.body) : "";
      if (m.command == "echo") {
        admitted.resolver.resolve_json(body);
        return true;
      }
      if (m.command == "report") {
        report = body;
        admitted.resolver.resolve_json("null");
        // The report is the page's last call. It is answered first, then the loop is ended with
        // exit code 0, which is checked below.
        backend.quit(0);
        return true;
      }
      return false;
    });
  });
  builder.setup([](fw::App& app) {
    // The starting size belongs to the test; the minimum is taken from the program's own window,
    // because the resize checks depend on it.
    fw::WindowConfig main;
    main.width = 1024;
    main.height = 700;
    const fw::WindowConfig program = app::main_window();
    main.min_width = program.min_width;
    main.min_height = program.min_height;
    return app.backend().create_window(main);
  });
  builder.plugin(std::make_unique<desktop::WindowPlugin>(backend));
  fw::AppContext context = app::build_app_context();  // its permission table
  auto app = builder.build(std::move(context), backend, window.runtime);
  // The app is built with the backend, and the backend is given the app in turn before the loop
  // starts.
  backend.attach(app);
  // If the page never reports, nothing else would end the loop.
  window.time_limit(60);
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);

  std::printf("report: %s\n", report.c_str());
  // The answers' texts are JSON inside JSON, so the expected pieces contain escaped quotes and
  // must match character for character.
  auto has = [&](const std::string& s) { return report.find(s) != std::string::npos; };
  check(backend.exit_code() == 0, "the page reported back");
  check(has(R"("echo":{"status":200,"text":"{\"value\":7}"})"), "a command from the main page is answered");
  check(has(R"("frame":{"unreadable":true})"), "a frame of another origin cannot read any answer");
  // A missing log file becomes empty text, so the check below fails instead of the program
  // breaking off.
  std::string log_text = read_file(logs / "pylora.log").value_or("");
  check(log_text.find("[WARN][ipc] refused command echo from webview main") != std::string::npos,
        "a command from a frame of another origin is refused by the guard");
  check(has(R"("unknown":{"status":400,"text":"Command no_such_command not found"})"),
        "an unknown command is rejected");
  check(has(R"("maximized":{"status":200,"text":"true"})"), "a window command of the page maximises the window");
  // Only the beginning is compared, since the size of the maximised window depends on the screen.
  check(has(R"("size":{"status":200,"text":"{\"width\":)"), "the page reads the window's size");
  check(has(R"("small":{"status":200,"text":"{\"width\":1280,\"height\":720}"})"),
        "the window takes its least size, 1280 x 720");
  // The page asked for 800 x 500 here, and the answer is the minimum.
  check(has(R"("below":{"status":200,"text":"{\"width\":1280,\"height\":720}"})"),
        "the window goes no smaller than 1280 x 720");
  check(has(R"("window_denied":{"status":400,"text":"Command plugin:window|set_title not allowed by ACL"})"),
        "a window command outside the permission table is refused");
  // Logging is shut down before its folder is removed.
  log::shutdown();
  std::filesystem::remove_all(logs);
  return check.finish();
}
