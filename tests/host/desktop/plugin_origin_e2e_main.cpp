// Plug-in commands in a real window: the main page may call every plug-in
// namespace of the permission table; a frame of another origin (a loopback
// http page) and a sandboxed frame inside the same page call the same commands
// and none of them may reach a plug-in. Each namespace is served by a probe
// that records what reached it; the event plug-in is the framework's own, so
// its calls are seen by the events arriving in the main page.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "desktop/desktop_host.hpp"
#include "framework/app.hpp"
#include "ipc/guard.hpp"
#include "json/writer.hpp"
#include "support/asset_fixture.hpp"
#include "support/loopback_page.hpp"
#include "support/window_test.hpp"

#include <glib.h>

namespace {

using namespace pq;

// One command of each namespace that the permission table opens to the main
// window, with arguments a page would send.
struct NamespaceCall {
  const char* plugin;
  const char* command;
  const char* body;
};
constexpr NamespaceCall kCalls[] = {
    {"app", "version", "{}"},
    {"deep-link", "get_current", "{}"},
    {"hwinfo", "get_cpu_info", "{}"},
    {"image", "size", R"({"rid":1})"},
    {"menu", "new", R"({"kind":"Menu"})"},
    {"notification", "notify", R"({"options":{"title":"Your session has ended"}})"},
    {"os", "hostname", "{}"},
    {"path", "join", R"({"paths":["a","b"]})"},
    {"process", "exit", R"({"code":0})"},
    {"resources", "close", R"({"rid":1})"},
    {"tray", "new", R"({"options":{}})"},
    {"updater", "check", "{}"},
    {"webview", "get_all_webviews", "{}"},
    {"window", "close", R"({"label":"main"})"},
};

// The events a foreign frame would fake into the page through the event plug-in.
constexpr const char* kFakedEvents[] = {"auth-session-lost", "oauth-callback"};

// Records every call that reaches it and answers null; never acts.
class Probe final : public fw::Plugin {
 public:
  struct Call {
    std::string command;
    std::string origin;
  };
  explicit Probe(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, fw::Invoke& invoke) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(command), std::string(invoke.message.header("Origin").value_or("<none>"))});
    invoke.resolver.resolve_json("null");
    return true;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The calls of one frame as a JSON array of [command, body] pairs.
std::string calls_json(bool foreign) {
  std::string out = "[";
  auto add = [&](const std::string& command, const std::string& body) {
    if (out.size() > 1) out += ',';
    out += "[";
    json::append_quoted(out, command);
    out += "," + body + "]";
  };
  for (const auto& c : kCalls) add(fmt::format("plugin:{}|{}", c.plugin, c.command), c.body);
  if (foreign) {
    for (const char* event : kFakedEvents) add("plugin:event|emit", fmt::format(R"({{"event":"{}"}})", event));
  } else {
    add("plugin:event|emit", R"({"event":"main-probe"})");
  }
  return out + "]";
}

// The script of a frame: every call in order (the answers are unreadable to
// it), then one program command that names the frame, then a word to the page.
std::string frame_script(std::string_view kind) {
  return fmt::format(
      "(async()=>{{for(const[c,b]of {}){{try{{await fetch('ipc://localhost/'+encodeURIComponent(c),"
      "{{method:'POST',body:JSON.stringify(b)}})}}catch(e){{}}}}"
      "try{{await fetch('ipc://localhost/frame_done_{}',{{method:'POST',body:'{{}}'}})}}catch(e){{}}"
      "parent.postMessage('{}','*')}})()",
      calls_json(true), kind, kind);
}

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><div id="app"></div></body></html>)";

const char* kScript = R"js(
const call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
};
const results = {main: {}, events: []};
let fenced = null;
window.addEventListener("pq-native-event", (e) => {
  results.events.push(e.detail.event);
  if (e.detail.event === "fence" && fenced) fenced();
});
const frames = new Set();
window.addEventListener("message", async (e) => {
  frames.add(e.data);
  if (frames.size < 2) return;
  // Events go to the page in the order they were emitted: once the fence
  // arrives, anything a frame emitted before it has arrived too.
  const fence = new Promise((r) => { fenced = r; });
  await call("plugin:event|emit", {event: "fence"});
  await fence;
  results.frames = [...frames].sort();
  await call("report", results);
});
(async () => {
  for (const [cmd, body] of MAIN_CALLS) results.main[cmd] = (await call(cmd, body)).status;
  const foreign = document.createElement("iframe");
  foreign.src = FOREIGN_URL;
  document.body.appendChild(foreign);
  const sandboxed = document.createElement("iframe");
  sandboxed.sandbox = "allow-scripts";
  sandboxed.srcdoc = "<script>" + SANDBOXED_SCRIPT + "</" + "script>";
  document.body.appendChild(sandboxed);
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  testing::LoopbackPage foreign(
      fmt::format("<!doctype html><html><body><script>{}</script></body></html>", frame_script("foreign")));
  const std::string sandboxed_script = frame_script("sandboxed");

  std::string script = "const MAIN_CALLS = " + calls_json(false) + ";\n";
  script += "const FOREIGN_URL = ";
  json::append_quoted(script, foreign.origin() + "/frame.html");
  script += ";\nconst SANDBOXED_SCRIPT = ";
  json::append_quoted(script, sandboxed_script);
  script += ";\n";
  script += kScript;
  testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/app.js", script}};
  auto table = fixture.table();

  // The shipped policy, with the loopback page as one more frame source (as
  // the payment and video hosts are) and the sandboxed frame's script hashed.
  assets::Policy policy = assets::production_policy();
  for (auto& [directive, sources] : policy)
    if (directive == "frame-src") sources += " " + foreign.origin();
  auto host = testing::test_host(
      "plugin-origin", table, {"'sha256-" + base64_encode(sha256(std::string_view(sandboxed_script))) + "'"}, policy);
  testing::Checks check;

  const auto logs = std::filesystem::temp_directory_path() / ("pq-plugin-origin-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(logs);
  log::Config log_config;
  log_config.folder = logs;
  log_config.to_stdout = false;
  log::init(log_config);

  testing::TestWindow window(std::move(host), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;
  auto& runtime = window.runtime;
  const std::string frame_origin = foreign.origin();
  backend.set_navigation_hooks({[frame_origin](const std::string& url, bool) {
                                  return url == "about:blank" || url == "about:srcdoc" ||
                                         url.rfind("app://localhost", 0) == 0 || url.rfind(frame_origin + "/", 0) == 0;
                                },
                                nullptr, nullptr});

  std::string report;
  std::map<std::string, std::string> program_origins;  // program command -> Origin header
  fw::Builder builder;
  builder.invoke_handler([&](fw::Invoke& invoke) {
    program_origins[invoke.message.command] = std::string(invoke.message.header("Origin").value_or("<none>"));
    return ipc::guard_invoke(invoke, [&](fw::Invoke& admitted) {
      if (admitted.message.command != "report") return false;
      report = std::get<std::string>(admitted.message.body);
      admitted.resolver.resolve_json("null");
      backend.quit(0);
      return true;
    });
  });
  builder.setup([](fw::App& app) {
    fw::WindowConfig main;
    main.width = 1024;
    main.height = 700;
    return app.backend().create_window(main);
  });
  std::vector<Probe*> probes;
  for (const auto& c : kCalls) {
    auto probe = std::make_unique<Probe>(c.plugin);
    probes.push_back(probe.get());
    builder.plugin(std::move(probe));
  }
  auto app = builder.build(app::build_app_context(), backend, runtime);
  backend.attach(app);
  window.time_limit(60);
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);
  runtime.shutdown();

  std::printf("report: %s\n", report.c_str());
  auto has = [&](const std::string& s) { return report.find(s) != std::string::npos; };
  check(backend.exit_code() == 0, "the page reported back");
  check(has(R"("frames":["foreign","sandboxed"])"), "both frames ran their calls");
  check(program_origins["frame_done_foreign"] == frame_origin,
        "the loopback frame's calls carry its own origin (" + program_origins["frame_done_foreign"] + ")");
  check(program_origins["frame_done_sandboxed"] == "null", "the sandboxed frame's calls carry the opaque origin");
  std::string log_text = read_file(logs / "pylora.log").value_or("");
  for (const char* kind : {"foreign", "sandboxed"})
    check(log_text.find(fmt::format("refused command frame_done_{} from webview main", kind)) != std::string::npos,
          fmt::format("the guard refuses the {} frame's program command", kind));

  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    const auto& c = kCalls[i];
    const std::string key = fmt::format("plugin:{}|{}", c.plugin, c.command);
    check(has(fmt::format(R"("{}":200)", key)), key + " from the main page is answered");
    std::vector<std::string> reached;
    for (const auto& call : probes[i]->calls()) reached.push_back(call.command + " from " + call.origin);
    std::string shown;
    for (const auto& r : reached) shown += " [" + r + "]";
    check(reached == std::vector<std::string>{std::string(c.command) + " from app://localhost"},
          fmt::format("namespace {}: only the main page's call reaches the plug-in;{}", c.plugin, shown));
  }
  check(has(R"("plugin:event|emit":200)") && has(R"("main-probe")"), "an event emitted by the main page arrives");
  for (const char* event : kFakedEvents)
    check(!has(fmt::format(R"("{}")", event)), fmt::format("a frame cannot fake \"{}\" into the page", event));

  log::shutdown();
  std::filesystem::remove_all(logs);
  return check.finish();
}
