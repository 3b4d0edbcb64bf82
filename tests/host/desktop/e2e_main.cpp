// Drives the desktop host in a real window: a test page exercises the command
// transport, events, the page policy, the asset protocol and the origin seen
// by the native side, then reports back through a command. Then a folder
// picker is answered, the window is maximised and restored, and closed.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "assets/policy.hpp"
#include "core/paths.hpp"
#include "desktop/desktop_host.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "support/asset_fixture.hpp"

#include <gtk/gtk.h>

namespace {

// The inline script in the head posts `inline_ran`. `on_ipc` records every command before it
// decides on the answer, so a script that got past the policy would show up in `seen.origins` even
// though the command is refused.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/test.js"></script>
<script>fetch("ipc://localhost/inline_ran", {method: "POST", body: "{}"});</script>
</head><body><div id="app">e2e</div></body></html>)";

// Runs in a sandboxed frame (an opaque origin); the test policy lists its hash.
const char* kFrameScript = "fetch('ipc://localhost/from_frame',{method:'POST',body:'{}'})";

// `FRAME_SCRIPT` must match `kFrameScript` byte for byte, because the policy admits the frame's
// script by a hash of the C++ copy. The `ping` listener is added before the first `echo` call, so
// the event that answers `ready` finds it in place. The report waits 800 ms to give the frame time
// to send its own command.
const char* kScript = R"js(
const FRAME_SCRIPT = "fetch('ipc://localhost/from_frame',{method:'POST',body:'{}'})";
const results = {};
const call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + cmd, {method: "POST", body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
};
const loads = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve(true);
  img.onerror = () => resolve(false);
  img.src = src;
});
window.addEventListener("pq-native-event", async (e) => {
  if (e.detail.event !== "ping") return;
  results.event = e.detail.payload;
  results.frozen = Object.isFrozen(Object.prototype);
  const route = await fetch("/store");
  results.route_type = route.headers.get("content-type");
  const policy = (route.headers.get("content-security-policy") || "").split(";").map((d) => d.trim());
  results.route_policy = policy.some((d) => d.startsWith("script-src "));
  results.route_unframed = policy.includes("frame-ancestors 'none'");
  results.route_page = (await route.text()).includes("id=\"app\"");
  // A large answer comes coded when the page says it reads the coding, as it
  // is otherwise; both read back to the same text.
  const largeText = JSON.stringify(Array.from({length: 200000}, (_, i) => "game " + i));
  const coded = await fetch("ipc://localhost/large", {method: "POST", body: "{}",
    headers: {"Content-Type": "application/json", "X-Accept-Body-Coding": "deflate-raw"}});
  results.coded_header = coded.headers.get("X-Body-Coding");
  results.coded_same = (await new Response(coded.body.pipeThrough(new DecompressionStream("deflate-raw"))).text()) === largeText;
  const plain = await fetch("ipc://localhost/large", {method: "POST", body: "{}"});
  results.plain_header = plain.headers.get("X-Body-Coding");
  results.plain_same = (await plain.text()) === largeText;
  const params = new URLSearchParams(location.search);
  results.media_allowed = await loads("asset://localhost" + params.get("allowed"));
  results.media_denied = await loads("asset://localhost" + params.get("denied"));
  results.media_fifo = await loads("asset://localhost" + params.get("fifo"));
  // A large image streams while commands go on being answered.
  const large = new Image();
  let settled = false;
  const largeDone = new Promise((resolve) => {
    large.onload = () => { settled = true; resolve(true); };
    large.onerror = () => { settled = true; resolve(false); };
  });
  large.src = "asset://localhost" + params.get("large");
  let ticks = 0;
  while (!settled) { await call("tick", {}); ++ticks; }
  results.large_loaded = await largeDone;
  results.large_ticks = ticks;
  results.large_size = [large.naturalWidth, large.naturalHeight];
  results.large_decoded = await large.decode().then(() => true, () => false);
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.srcdoc = "<script>" + FRAME_SCRIPT + "</" + "script>";
  document.body.appendChild(frame);
  setTimeout(() => call("report", results), 800);
});
call("echo", {hello: "world"}).then((r) => { results.echo = r; return call("ready", {}); });
)js";

// A PNG of `side` x `side` RGBA pixels, stored without compression, so the
// file is as large as its pixels. Every byte of the image data is covered by
// the zlib and chunk checksums: a cut or altered body does not decode.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0) {
  // Built once, on the first call, and shared by all later ones.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // One step per bit, lowest bit first: when the bit shifted out is 1, the reflected CRC-32
      // polynomial is folded in.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry undoes the inversion on return, so a result can be passed back in as `crc`
  // to go on over more bytes. `chunk` relies on this to cover type and data without joining them.
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Builds the whole image in memory, first as raw rows and then as a zlib stream, before writing
// it. With side 4096 the raw rows take 4096 * (4096 * 4 + 1) = 67,112,960 bytes, the extra byte
// per row being the filter type. `side` must be above 0, or the stream would have no final block.
void write_large_png(const std::filesystem::path& path, std::uint32_t side) {
  // PNG integers and the closing zlib checksum are big-endian, so the highest byte goes out first.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  std::string raw;
  // The cast makes the product a `size_t` before it can outgrow 32 bits.
  raw.reserve(std::size_t(side) * (side * 4 + 1));
  for (std::uint32_t y = 0; y < side; ++y) {
    raw += '\0';  // no filter
    for (std::uint32_t x = 0; x < side; ++x) {
      // The colours vary with x and y, so rows or blocks that were swapped or repeated would
      // change the checksums.
      raw += static_cast<char>((x * 7 + y) & 0xFF);
      raw += static_cast<char>((x ^ y) & 0xFF);
      raw += static_cast<char>((y * 3) & 0xFF);
      raw += static_cast<char>(0xFF);
    }
  }
  // The zlib header: deflate with a 32 KiB window. Read as one number, 0x7801 = 30721 = 31 * 991,
  // and readers require that multiple of 31.
  std::string z = "\x78\x01";
  // The running sums of Adler-32, taken over the raw bytes rather than the block headers. Reducing
  // at each step keeps both below 65521, so neither addition can overflow.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored deflate block has a 16-bit length, so it holds at most 65535 bytes. The 67,112,960
  // bytes of a 4096 image make 1024 full blocks and a last one of 5120.
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The lowest bit marks the final block and the two type bits stay 0 for "stored". Stored data
    // ends on a byte boundary, so each header can be written as whole bytes.
    z += static_cast<char>(at + n == raw.size() ? 1 : 0);
    // The length goes low byte first, followed by its complement, which the decoder compares. The
    // last block of 5120 = 0x1400 bytes gets the header 01 00 14 FF EB.
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
  }
  // The second sum fills the upper half of the checksum, the first sum the lower.
  be32(z, (b << 16) | a);
  std::ofstream out(path, std::ios::binary);
  auto chunk = [&](std::string_view type, std::string_view data) {
    std::string head;
    // The length counts the data alone, while the checksum below covers the type as well.
    be32(head, static_cast<std::uint32_t>(data.size()));
    out << head << type << data;
    std::string tail;
    be32(tail, crc32(data, crc32(type)));
    out << tail;
  };
  out << "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, side);
  be32(ihdr, side);
  // The explicit length keeps the zero bytes; built from the bare literal, the string would end at
  // the first of them.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  chunk("IHDR", ihdr);
  // The stream is split into chunks of 1 MiB, which a reader joins again before inflating.
  // `substr` shortens the last piece by itself.
  for (std::size_t at = 0; at < z.size(); at += 1u << 20) chunk("IDAT", std::string_view(z).substr(at, 1u << 20));
  chunk("IEND", "");
}

// What `on_ipc` saw, keyed by command name. A repeated command overwrites its earlier entry, so
// for `tick` only the last call remains.
struct Seen {
  std::map<std::string, std::string> origins;  // command -> Origin header
  std::map<std::string, std::string> labels;
};

int failures = 0;
// Counts a failure and goes on, so one run reports every check.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

// Passed to `posix_spawn`, so the second start gets the same environment as this process.
extern char** environ;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // A second start only hands its arguments to the running instance.
  const bool second = argc > 1 && std::string(argv[1]).rfind("pylora-quenfel:", 0) == 0;
  using pq::desktop::IpcAnswer;
  const fs::path data = pq::roaming_app_data_dir();
  const fs::path allowed = data / "cache/acc/media/dot.svg";
  // This file lies below the scope root and holds the same SVG as the allowed one, so a refusal
  // cannot be put down to a broken image.
  const fs::path denied = data / "cache/acc/library.db";
  fs::create_directories(allowed.parent_path());
  const char* svg = "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'><rect width='2' height='2'/></svg>";
  std::ofstream(allowed) << svg;
  std::ofstream(denied) << svg;
  // A FIFO in the media folder: opening it to read would wait for a writer.
  const fs::path fifo = data / "cache/acc/media/pipe.png";
  // `mkfifo` fails on an existing path, and an earlier run may have left the pipe behind.
  fs::remove(fifo);
  mkfifo(fifo.c_str(), 0600);
  // 4096 x 4096 RGBA: 64 MiB of pixels.
  const fs::path large = data / "cache/acc/media/large.png";
  write_large_png(large, 4096);

  pq::testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/test.js", kScript}};
  auto table = fixture.table();

  pq::desktop::HostConfig config;
  config.application_id = "com.kolvat.pylora-quenfel-desktop.e2e";
  // The config keeps only a pointer. `table` is declared before `host`, so it is destroyed after
  // it.
  config.assets = &table;
  // The shipped policy; the sandboxed frame's inline script is admitted by its
  // hash so the test can send a command from another origin.
  auto hashes = table.script_hashes_for_page("/index.html");
  hashes.push_back("'sha256-" + pq::base64_encode(pq::sha256(std::string_view(kFrameScript))) + "'");
  config.page_policy = pq::assets::policy_header(pq::assets::production_policy(), hashes);
  // The paths go into the query unescaped and come back through `URLSearchParams`, so they must
  // not contain `&`, `#`, `%` or `+`.
  config.window.start_path = "/index.html?allowed=" + allowed.string() + "&denied=" + denied.string() +
                             "&fifo=" + fifo.string() + "&large=" + large.string();
  config.website_data_dir = pq::local_app_data_dir() / "webview";
  config.asset_scope_root = data;
  config.console_to_stdout = true;
  // Work handed to the host for the moment the window is made: how often it
  // ran, and whether the window then existed without being shown yet.
  int before_show_runs = 0;
  bool made_not_shown = false;
  config.before_show = [&] {
    ++before_show_runs;
    GList* toplevels = gtk_window_list_toplevels();
    // An empty list counts as a failure here; without this start value the loop would pass when no
    // window exists at all.
    made_not_shown = toplevels != nullptr;
    for (GList* l = toplevels; l; l = l->next)
      made_not_shown = made_not_shown && !gtk_widget_get_visible(GTK_WIDGET(l->data));
    // Frees the list only; the windows still belong to GTK.
    g_list_free(toplevels);
  };

  Seen seen;
  // Set once the host has been built. The callbacks capture this variable by reference, so they
  // may be defined now but must not run before it is filled.
  pq::desktop::DesktopHost* host_ptr = nullptr;
  std::string report;
  // Declared ahead of its body because `on_ipc` captures it by reference; it must be assigned
  // before the host runs.
  std::function<void()> finish_when_done;
  std::function<void()> after_page;
  pq::desktop::HostCallbacks callbacks;
  callbacks.on_ipc = [&](pq::desktop::IpcRequest req, pq::desktop::IpcResponder respond) {
    seen.origins[req.command] = req.origin.value_or("<none>");
    seen.labels[req.command] = req.webview_label;
    if (req.command == "tick") {
      respond(IpcAnswer{200, "application/json", "null"});
    } else if (req.command == "large") {
      std::string text = "[";
      // Must give exactly what `JSON.stringify` makes of the page's own array, with no spaces:
      // `["game 0","game 1",...]`. The page compares the two texts in full.
      for (int i = 0; i < 200000; ++i) text += (i ? ",\"game " : "\"game ") + std::to_string(i) + "\"";
      respond(IpcAnswer{200, "application/json", text + "]"});
    } else if (req.command == "echo") {
      respond(IpcAnswer{200, "application/json", req.body});
    } else if (req.command == "ready") {
      // Answers first, then sends the `ping` that starts the main part of the page's test.
      respond(IpcAnswer{200, "application/json", "null"});
      (void)host_ptr->deliver_event("main", "ping", "{\"n\":1,\"text\":\"line\\u2028sep\"}");
    } else if (req.command == "report") {
      // Stored before `finish_when_done` runs, since that function takes a non-empty report as the
      // sign that the page is done.
      report = req.body;
      respond(IpcAnswer{200, "application/json", "null"});
      finish_when_done();
    } else {
      // `inline_ran` and `from_frame` would end here; their checks depend on the record made
      // above, not on this answer.
      respond(IpcAnswer{400, "text/plain; charset=utf-8", "Command " + req.command + " not allowed"});
    }
  };
  std::vector<std::string> handed_over;
  // Stays -1 until a child is started, which keeps `waitpid` from being called without one.
  pid_t second_pid = -1;
  // Goes on once the page has reported and the second start arrived.
  finish_when_done = [&] {
    // The report and the deep link can arrive in either order, and each arrival calls this. Taking
    // `after_page` out before calling it means the folder picker starts only once.
    if (!report.empty() && !handed_over.empty() && after_page) std::exchange(after_page, nullptr)();
  };
  // Start-up work that waits for the window's first drawing: whether the
  // window had been drawn when it ran, and work queued afterwards.
  int early_runs = 0, late_runs = 0, draws = 0;
  bool drawn_when_run = false;
  callbacks.on_ready = [&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
      g_signal_connect(l->data, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
                         ++*static_cast<int*>(count);
                         // FALSE lets the signal go on, so the window still draws itself.
                         return FALSE;
                       }),
                       &draws);
    g_list_free(toplevels);
    // The outer work must run after a drawing. The inner work is queued from inside it, when that
    // drawing is already over, and must still run rather than wait for another.
    host_ptr->after_first_draw([&] {
      ++early_runs;
      drawn_when_run = draws > 0;
      host_ptr->after_first_draw([&] { ++late_runs; });
    });
    // Start a second instance with a deep link once the first one exists.
    char link[] = "pylora-quenfel://v1/launch/game-42";
    char* child_argv[] = {argv[0], link, nullptr};
    // Starts this same program again; the link as first argument makes `second` true there.
    posix_spawn(&second_pid, argv[0], nullptr, nullptr, child_argv, environ);
  };
  callbacks.on_second_start = [&](std::vector<std::string> args) {
    // The arguments include the program name, so the link is expected at index 1.
    handed_over = std::move(args);
    finish_when_done();
  };
  callbacks.on_navigation = [](const std::string& url, bool) {
    // `about:srcdoc` has to be let through for the sandboxed frame to load its script.
    return url == "about:blank" || url == "about:srcdoc" || url.rfind("app://localhost", 0) == 0;
  };

  // ---- after the page: a folder picker, then the window operations ----
  using pq::desktop::WindowState;
  pq::rt::Runtime runtime({.worker_threads = 2});
  std::unique_ptr<pq::platform::FileDialogs> dialogs;
  const fs::path pick_start = data / "games";
  fs::create_directories(pick_start);
  std::optional<fs::path> picked;
  std::string dialog_title;
  bool dialog_had_parent = false;
  // Each step moves the phase on, and the window callbacks act only in the phase they belong to.
  // The order must match `kPhaseNames`.
  enum class Phase { Page, Dialog, Maximising, Restoring, Closing } phase = Phase::Page;
  // These results start as errors, so a step that was never reached fails its check instead of
  // passing on a default value.
  pq::Result<pq::desktop::PhysicalSize> size_before = pq::err("not read");
  pq::Result<pq::desktop::PhysicalSize> size_maximised = pq::err("not read");
  pq::Result<std::optional<pq::desktop::MonitorInfo>> monitor = pq::err("not read");
  pq::Result<bool> maximised_query = pq::err("not read"), restored_query = pq::err("not read");
  std::string unknown_window_error;
  std::vector<WindowState> states;
  bool closed = false;

  auto start_window_checks = [&] {
    phase = Phase::Maximising;
    // Read before `maximize`, as this is the size the window opened with.
    size_before = host_ptr->inner_size("main");
    monitor = host_ptr->current_monitor("main");
    auto unknown = host_ptr->minimize("login");
    // An unexpected success leaves the text empty, which then fails the comparison with the
    // expected message.
    unknown_window_error = unknown ? "" : unknown.error();
    // The rest of the sequence hangs on the state event. If the call fails, no event may come, so
    // the run ends with status 1.
    if (!host_ptr->maximize("main")) host_ptr->quit(1);
  };
  // Accepts the folder picker as it opened: the answer is its starting folder.
  std::function<void()> answer_dialog = [&] {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* chooser = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        chooser = GTK_WIDGET(l->data);
    }
    g_list_free(toplevels);
    // The chooser loads its starting folder in the background; wait for it.
    bool loaded = false;
    if (chooser) {
      char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      loaded = current && pick_start == current;
      // GTK hands over an allocated string, or null when there is no folder yet; `g_free` accepts
      // both.
      g_free(current);
    }
    if (!loaded) {
      // Tries again in 50 ms. Each timer fires once and a new one is set for every further try.
      // The timer holds a bare pointer to `answer_dialog`, which lives in `main` until the loop
      // has ended.
      host_ptr->post([&] {
        g_timeout_add(
            50,
            [](gpointer f) -> gboolean {
              (*static_cast<std::function<void()>*>(f))();
              return G_SOURCE_REMOVE;
            },
            &answer_dialog);
      });
      return;
    }
    dialog_title = gtk_window_get_title(GTK_WINDOW(chooser));
    dialog_had_parent = gtk_window_get_transient_for(GTK_WINDOW(chooser)) == host_ptr->native_window("main");
    // The same response as pressing the accept button; it lets the task waiting in `start_dialog`
    // go on.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  };
  auto start_dialog = [&] {
    phase = Phase::Dialog;
    // The coroutine takes everything as parameters and captures nothing: the lambda object is gone
    // after this statement, while parameters are kept in the coroutine's frame. Those passed by
    // reference must outlive the task.
    runtime.spawn([](pq::platform::FileDialogs& d, pq::desktop::DesktopHost& h, std::optional<fs::path>& out,
                     fs::path start, std::function<void()> next) -> pq::rt::Task<void> {
      pq::folder_dialog::PickRequest request{start, "Add a game folder"};
      out = co_await pq::folder_dialog::pick_folder(d, std::move(request));
      // Hands the next step to the host's loop, as the window checks must not run on a worker
      // thread.
      h.post(std::move(next));
    }(*dialogs, *host_ptr, picked, pick_start, start_window_checks));
    // The picker may not be open yet at this point; `answer_dialog` keeps trying until it is.
    answer_dialog();
  };
  callbacks.on_window_state = [&](WindowState state) {
    states.push_back(state);
    if (phase == Phase::Maximising && state == WindowState::Maximized) {
      // The phase changes before `unmaximize` is called, so a state event raised during that call
      // already finds the new phase.
      phase = Phase::Restoring;
      maximised_query = host_ptr->is_maximized("main");
      if (!host_ptr->unmaximize("main")) host_ptr->quit(1);
    } else if (phase == Phase::Restoring && state == WindowState::Normal) {
      phase = Phase::Closing;
      restored_query = host_ptr->is_maximized("main");
      if (!host_ptr->close("main")) host_ptr->quit(1);
    }
  };
  // The size follows the state in its own event; keep the largest one seen.
  callbacks.on_resize = [&](int, int) {
    if (phase != Phase::Maximising && phase != Phase::Restoring) return;
    auto now = host_ptr->inner_size("main");
    // The first reading replaces the initial error; after that only a wider one does, so the
    // shrinking on restore cannot overwrite the maximised size.
    if (now && (!size_maximised || now.value().width > size_maximised.value().width)) size_maximised = now;
  };
  callbacks.on_closed = [&] { closed = true; };
  after_page = start_dialog;
  // The second start must do none of the test's work; with `on_ready` in place it would start yet
  // another instance. This has to come before the host takes the callbacks.
  if (second) callbacks = {};

  pq::desktop::DesktopHost host(config, callbacks);
  host_ptr = &host;
  pq::rt::set_main_thread(&host);
  // Made only now because both lookups go through `host`, which has to exist first.
  dialogs = pq::platform::make_gtk_file_dialogs({[&](std::string_view label) { return host.has_window(label); },
                                                 [&](std::string_view label) { return host.native_window(label); }});
  // Give up after a while rather than hang the test run, saying how far it got.
  static constexpr const char* kPhaseNames[] = {"page", "folder picker", "maximising", "restoring", "closing"};
  // GTK's timer takes a plain function pointer, so the lambda below cannot capture; it reaches the
  // phase through this static pointer.
  static Phase* timed_phase = &phase;
  host.post([&] {
    g_timeout_add_seconds(
        100,
        [](gpointer h) -> gboolean {
          std::printf("FAIL timed out while %s\n", kPhaseNames[static_cast<int>(*timed_phase)]);
          static_cast<pq::desktop::DesktopHost*>(h)->quit(1);
          return G_SOURCE_REMOVE;
        },
        &host);
  });
  // Blocks until the window is closed or `quit` is called, so everything after it reads final
  // values.
  int status = host.run(argc, argv);
  pq::rt::set_main_thread(nullptr);
  // Stops the workers while the locals their tasks refer to still exist.
  runtime.shutdown();
  if (second) return status;
  int second_status = -1;
  if (second_pid > 0) waitpid(second_pid, &second_status, 0);

  std::printf("report: %s\n", report.c_str());
  for (const auto& [cmd, origin] : seen.origins) std::printf("seen %s from %s\n", cmd.c_str(), origin.c_str());
  // Searches the raw JSON text, so the needles depend on `JSON.stringify` adding no spaces and
  // keeping the order in which the page set its keys.
  auto has = [&](const std::string& needle) { return report.find(needle) != std::string::npos; };
  check(status == 0, "the page reported back");
  check(early_runs == 1 && drawn_when_run, "start-up work waiting for the first drawing runs once the window shows");
  check(late_runs == 1, "work queued after the first drawing runs at once");
  check(before_show_runs == 1 && made_not_shown,
        "work for before the window shows runs once, the window made but hidden");
  check(has(R"("echo":{"status":200,"text":"{\"hello\":\"world\"}"})"), "a command round-trips");
  check(seen.origins["echo"] == "app://localhost", "the main page's Origin is app://localhost");
  check(has(R"("coded_header":"deflate-raw")") && has(R"("coded_same":true)"),
        "a large answer comes coded when the page reads the coding, and reads back whole");
  check(has(R"("plain_header":null)") && has(R"("plain_same":true)"), "a large answer comes as it is otherwise");
  check(seen.labels["echo"] == "main", "the calling web view is main");
  // The needle stops before the U+2028 separator, so the form that character takes in the report
  // does not matter.
  check(has(R"("event":{"n":1,"text":"line)"), "a native event reaches the page");
  check(has(R"("frozen":true)"), "the object prototype is frozen");
  check(has(R"("route_type":"text/html")") && has(R"("route_policy":true)") && has(R"("route_page":true)"),
        "a client-side route gets the page with the policy header");
  check(has(R"("route_unframed":true)"), "the page's policy lets no page frame it");
  check(has(R"("media_allowed":true)"), "a cached media file loads through the asset protocol");
  check(has(R"("media_denied":false)"), "a file outside the asset scope is refused");
  check(has(R"("media_fifo":false)"), "a FIFO in the media folder is refused and does not block the window");
  check(has(R"("large_loaded":true)") && has(R"("large_size":[4096,4096])") && has(R"("large_decoded":true)"),
        "a 64 MiB image is served whole and correct");
  check(report.find(R"("large_ticks":0)") == std::string::npos && has(R"("large_ticks":)"),
        "commands are answered while the large image streams");
  // Uses `count`, because `operator[]` would add an empty entry for a command that never came.
  check(seen.origins.count("inline_ran") == 0, "an inline script does not run");
  check(seen.origins.count("from_frame") == 1 && seen.origins["from_frame"] == "null",
        "a cross-origin frame's command carries Origin null");
  // This is the raw wait status: 0 means a normal exit with code 0, and the initial -1 means no
  // child was waited for.
  check(second_status == 0, "a second start exits at once");
  check(handed_over.size() == 2 && handed_over[1] == "pylora-quenfel://v1/launch/game-42",
        "a second start hands its deep link to the first instance");
  check(picked == pick_start, "a folder picker answers its waiting task with the chosen folder");
  check(dialog_title == "Add a game folder" && dialog_had_parent,
        "the picker has its title and belongs to the main window");
  // No size is set above, so 1440 x 900 is the config's own default.
  check(size_before && size_before.value() == (pq::desktop::PhysicalSize{1440, 900}),
        "the window opens at its configured size");
  // Holds only on a 1920 x 1080 display, so the test has to be run on one.
  check(monitor && monitor.value() && monitor.value()->size == (pq::desktop::PhysicalSize{1920, 1080}),
        "the current monitor is the display's screen");
  check(unknown_window_error == "window login not found", "an operation on a window that does not exist fails");
  check(maximised_query && maximised_query.value(), "a maximised window says so");
  check(size_maximised && size_maximised.value().width > 1440, "a maximised window fills the screen");
  check(restored_query && !restored_query.value(), "a restored window is no longer maximised");
  // Compares the whole list, so a repeated or extra state event fails as well as a missing one.
  check(states == std::vector<WindowState>{WindowState::Maximized, WindowState::Normal},
        "maximising and restoring each report the window state once");
  check(closed && !host.has_window("main"), "closing the main window ends the program");
  const int total = 26;
  std::printf("%d passed, %d failed\n", total - failures, failures);
  return failures ? 1 : 0;
}
