#pragma once
// The desktop host on GTK 3 and WebKitGTK, the framework's windowing backend:
// the window "main" with its own webview and the webviews placed inside it,
// the app origin (app://localhost) serving the embedded web interface, the
// command transport (ipc://localhost/<command>), the asset protocol
// (asset://localhost/<path>), events into the page, navigation guards and
// single instance on the session bus.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/origin.hpp"
#include "runtime/runtime.hpp"

namespace pq::desktop {

using fw::kAppOrigin;
using fw::kIpcBase;
// The DOM event on window that carries native events into the page:
// detail = {event: <name>, payload: <JSON value>}.
inline constexpr std::string_view kPageEventName = "pq-native-event";

struct WindowOptions {
  std::string label = "main";
  int width = 1440;
  int height = 900;
  int min_width = 1280;
  int min_height = 720;
  bool decorations = false;
  bool transparent = true;
  bool resizable = true;
  std::string start_path = "/index.html";
};

struct IpcRequest {
  std::string command;
  std::string body;
  std::optional<std::string> origin;  // the Origin header; absent when not sent
  std::string webview_label;          // "" when the request came from no known webview
  std::string page_url;               // the calling webview's current URL
  std::vector<std::pair<std::string, std::string>> headers;
};

struct IpcAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Answers one request. Callable from any thread; the first call wins, later
// ones are ignored; a responder dropped without a call answers 500.
class IpcResponder {
 public:
  struct State;
  explicit IpcResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(IpcAnswer answer) const;

 private:
  std::shared_ptr<State> state_;
};

enum class LoadEvent { Started, Finished };

enum class WindowState { Normal, Maximized };

using fw::PhysicalSize;
// A size read from GTK in physical pixels (never negative).
inline PhysicalSize physical_size(int width, int height) {
  return {static_cast<std::uint32_t>(width < 0 ? 0 : width), static_cast<std::uint32_t>(height < 0 ? 0 : height)};
}

using fw::MonitorInfo;
using fw::PhysicalPosition;

// What the program decides about the main webview's navigations.
struct NavigationHooks {
  // Before the request, in the webview or any of its frames: may it go ahead?
  std::function<bool(const std::string& url, bool user_started)> allow_navigation;
  std::function<void(const std::string& url, LoadEvent event)> page_load;
  std::function<void(const std::string& url)> new_window;
  // Once the answer is in: may it be shown, in the webview itself or in a frame?
  std::function<bool(const std::string& url, bool main_frame)> allow_response;
};

// The host's events. A program that drives the host without an application
// (harnesses, benchmarks) answers the page's calls itself in on_ipc; with an
// attached application the calls go to it, and the program sets the
// navigation hooks and the second-start handler through the host.
struct HostCallbacks {
  // Calls from the page; empty: they go to the attached application.
  std::function<void(IpcRequest, IpcResponder)> on_ipc;
  // Main webview: may the navigation go ahead? Asked before the request,
  // for the view and its frames alike (the engine does not tell them apart
  // yet), with whether the user started it (a click or key press, not a
  // script: the engine's user gesture).
  std::function<bool(const std::string& url, bool user_started)> on_navigation;
  std::function<void(const std::string& url, LoadEvent)> on_page_load;
  // A page asked for a new window; it is always denied.
  std::function<void(const std::string& url)> on_new_window;
  // Main webview: may the page that answered be shown, in the webview itself
  // (main_frame) or in a frame of the page? Empty: every answer is shown.
  std::function<bool(const std::string& url, bool main_frame)> on_response;
  // A second start of the program handed over its arguments.
  std::function<void(std::vector<std::string> args)> on_second_start;
  // The window exists (main thread).
  std::function<void()> on_ready;
  std::function<void(int width, int height)> on_resize;
  // The window became maximised or normal again.
  std::function<void(WindowState)> on_window_state;
  // The window was closed; the event loop ends after this returns.
  std::function<void()> on_closed;
};

struct HostConfig {
  std::string application_id;
  // The program's name as people read it: the title of a window that names
  // none of its own, its name for the window manager and screen readers.
  std::string application_name;
  WindowOptions window;
  const assets::AssetTable* assets = nullptr;
  std::string page_policy;                 // "Content-Security-Policy" of HTML pages
  std::string card_frame_policy;           // the card frame's, at its own origin
  std::filesystem::path website_data_dir;  // local storage and cookies persist here
  std::filesystem::path asset_scope_root;  // the app-data folder of the asset scope
  bool allow_automation = false;           // test builds only
  bool single_instance = true;
  bool console_to_stdout = false;  // the page's console lines, for tests
  // Open `window` when run(argc, argv) starts; run(ready) leaves the window
  // to create_window unless window_before_ready is set.
  bool create_window_at_start = true;
  // run(ready) opens `window` (once the single-instance registration has
  // made this the first instance) before it calls ready, so that the window
  // and its webview are being made while the program's own start finishes;
  // ready finds the window open. The page's calls wait for the main loop,
  // which runs only once ready has returned.
  bool window_before_ready = false;
  // Called once the window and its webview are made, just before the window
  // is shown: work started here runs while GTK realises and maps the window,
  // not beside the display connection and the webview's creation.
  std::function<void()> before_show;
  // The command line run(ready) hands to the event loop.
  std::vector<std::string> args;
};

class DesktopHost final : public fw::Backend, public rt::MainThread {
 public:
  explicit DesktopHost(HostConfig config, HostCallbacks callbacks = {});
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // ---- the application on this host ----
  // Calls from the page go to `app` (unless HostCallbacks::on_ipc takes
  // them; "the application is starting" before this), and the window's
  // resizes reach its window listeners.
  void attach(fw::AppHandle app);
  void set_navigation_hooks(NavigationHooks hooks);
  // A second start's arguments (the single-instance hand-over).
  void on_second_start(std::function<void(std::vector<std::string>)> handler);
  // The exit status of the last run.
  int exit_code() const;

  // ---- fw::Backend (main thread) ----
  // Only the window "main" exists.
  Status create_window(const fw::WindowConfig& config) override;
  // Any thread: is the window with this label open?
  bool has_window(std::string_view label) const override;
  Status unminimize(std::string_view label) override;
  Status show(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Result<std::string> webview_url(std::string_view label) const override;
  Status set_zoom(std::string_view label, double factor) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) override;
  std::vector<std::string> webview_labels() const override;
  // A placed webview runs in a web context of its own: it cannot reach the
  // app's schemes or commands, and its cookies and storage are apart from
  // the main webview's. Its navigation handler decides its frames' too. A
  // missing label fails with "webview {label} not found".
  Status create_webview(std::string_view window_label, fw::WebviewConfig config) override;
  bool has_webview(std::string_view label) const override;
  Status close_webview(std::string_view label) override;
  // Starts removing every cookie, storage and cache entry of the webview.
  Status clear_browsing_data(std::string_view label) override;
  Status set_webview_position(std::string_view label, double x, double y) override;
  Status set_webview_size(std::string_view label, double width, double height) override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  // Runs `job` on the main thread once the main window has been drawn for the
  // first time (posted at once when there is no window or it was drawn).
  void after_first_draw(std::function<void()> job) override;
  // The event loop over HostConfig::args.
  void run(std::function<void()> ready) override;
  void quit(int exit_code) override;

  // ---- the event loop ----
  // Runs the windowing event loop until quit(); returns the exit status. In a
  // second instance it hands the arguments to the first one and returns 0.
  int run(int argc, char** argv);

  void post(std::function<void()> job) override;
  bool is_current() const override;

  // Main thread only.
  // Runs a script in the page of webview `label` (the window's own or a
  // placed one) and hands its value, as text, to `done` on the main thread
  // (an error text when the script threw). Used by the end-to-end harnesses
  // to drive the page as a user would.
  void evaluate_in_webview(std::string_view label, std::string_view script,
                           std::function<void(Result<std::string>)> done);
  // Brings the window up: out of the task bar, shown and focused.
  void present();

  // Main thread: the label's GtkWindow*, null when it is not open.
  void* native_window(std::string_view label) const;

  // The window operations of the web interface (fw::Backend).
  PQ_FW_WINDOW_OPERATIONS(override)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The host's window options for a window of the application's
// configuration.
WindowOptions window_options(const fw::WindowConfig& config);

// Starts connecting to the session bus in the background, so that the
// single-instance registration of run() finds the connection made or on its
// way instead of making it then. Any thread; once per process is enough.
void start_session_bus_connection();

// The script that dispatches one event in a page.
std::string page_event_script(std::string_view event, std::string_view json_payload);

}  // namespace pq::desktop
