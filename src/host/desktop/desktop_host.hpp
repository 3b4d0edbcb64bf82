#pragma once
// The desktop host on GTK 3 and WebKitGTK: the window "main" with its web
// view, the app origin (app://localhost) serving the embedded web interface,
// the command transport (ipc://localhost/<command>), the asset protocol
// (asset://localhost/<path>), events into the page, navigation guards and
// single instance on the session bus.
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
  std::string webview_label;          // "" when the request came from no known web view
  std::string page_url;               // the calling web view's current URL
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

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct MonitorInfo {
  std::string name;  // the monitor's model, "" when the system names none
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;  // the part not taken by panels
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// A web view inside a window, drawn over the window's own web view. It runs in
// a web context of its own: it cannot reach the app's schemes or commands, and
// its cookies and storage are apart from the main view's.
struct ChildViewOptions {
  std::string label;
  std::string url;  // the first page
  // Decides every navigation of the view (also of its frames); empty: all load.
  std::function<bool(const std::string& url)> on_navigation;
  // The page could not be loaded: its address and the engine's text.
  std::function<void(const std::string& url, const std::string& error)> on_load_failed;
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels
};

struct HostCallbacks {
  std::function<void(IpcRequest, IpcResponder)> on_ipc;
  // Main web view: may the navigation go ahead? Asked before the request,
  // for the view and its frames alike (the engine does not tell them apart
  // yet), with whether the user started it (a click or key press, not a
  // script: the engine's user gesture).
  std::function<bool(const std::string& url, bool user_started)> on_navigation;
  std::function<void(const std::string& url, LoadEvent)> on_page_load;
  // A page asked for a new window; it is always denied.
  std::function<void(const std::string& url)> on_new_window;
  // Main web view: may the page that answered be shown, in the view itself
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
  WindowOptions window;
  const assets::AssetTable* assets = nullptr;
  std::string page_policy;                 // "Content-Security-Policy" of HTML pages
  std::filesystem::path website_data_dir;  // local storage and cookies persist here
  std::filesystem::path asset_scope_root;  // the app-data folder of the asset scope
  bool allow_automation = false;           // test builds only
  bool single_instance = true;
  bool console_to_stdout = false;  // the page's console lines, for tests
  // Open `window` when the program starts; otherwise the owner calls
  // create_main_window from on_ready.
  bool create_window_at_start = true;
};

class DesktopHost final : public rt::MainThread {
 public:
  DesktopHost(HostConfig config, HostCallbacks callbacks);
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Runs the windowing event loop until quit(); returns the exit status. In a
  // second instance it hands the arguments to the first one and returns 0.
  int run(int argc, char** argv);

  void post(std::function<void()> job) override;
  bool is_current() const override;

  // Main thread only.
  // Opens the window with its web view; false when it exists already.
  bool create_main_window(const WindowOptions& options);
  // The web view's current URL; nullopt before the first load.
  std::optional<std::string> webview_url() const;
  void unminimize();
  void show();
  // Runs `job` on the main thread once the main window has been drawn for the
  // first time (posted at once when there is no window or it was drawn).
  void after_first_draw(std::function<void()> job);
  void focus();
  void emit_to_page(std::string_view label, std::string_view event, std::string_view json_payload);
  void navigate(std::string_view url);
  // Runs a script in the main view's page and hands its value, as text, to
  // `done` on the main thread (an error text when the script threw). Used by
  // the end-to-end harnesses to drive the page as a user would.
  void evaluate_in_page(std::string_view script, std::function<void(Result<std::string>)> done);
  // The same in the page of the child view `label` (the harnesses fill in
  // the sign-in form with it).
  void evaluate_in_child(std::string_view label, std::string_view script,
                         std::function<void(Result<std::string>)> done);
  void set_zoom(double factor);
  void present();
  void quit(int status = 0);

  // Child web views (main thread). A missing label fails with "webview
  // {label} not found".
  Status create_child_view(std::string_view window_label, ChildViewOptions options);
  bool has_child_view(std::string_view label) const;
  Status close_child_view(std::string_view label);
  // Starts removing every cookie, storage and cache entry of the view's data.
  Status clear_child_view_data(std::string_view label);
  Status set_child_view_position(std::string_view label, double x, double y);
  Status set_child_view_size(std::string_view label, double width, double height);
  Status set_child_view_zoom(std::string_view label, double factor);
  Status navigate_child_view(std::string_view label, std::string_view url);
  Result<std::optional<std::string>> child_view_url(std::string_view label) const;

  // Any thread: is the window with this label open?
  bool has_window(std::string_view label) const;
  // Main thread: the label's GtkWindow*, null when it is not open.
  void* native_window(std::string_view label) const;

  // Window operations of the web interface, on the window with this label.
  // Main thread only. Sizes and positions read back are physical pixels;
  // sizes and positions set are logical ones. A label with no open window
  // fails with "window {label} not found".
  Status minimize(std::string_view label);
  Status maximize(std::string_view label);
  Status unmaximize(std::string_view label);
  Status toggle_maximize(std::string_view label);
  Status close(std::string_view label);
  // Starts moving the window with the mouse button held down on the page;
  // fails when no button is down.
  Status start_dragging(std::string_view label);
  Status set_fullscreen(std::string_view label, bool fullscreen);
  Status set_size(std::string_view label, int logical_width, int logical_height);
  Status set_position(std::string_view label, int logical_x, int logical_y);
  Result<bool> is_maximized(std::string_view label) const;
  Result<bool> is_minimized(std::string_view label) const;
  Result<bool> is_fullscreen(std::string_view label) const;
  Result<PhysicalSize> inner_size(std::string_view label) const;
  Result<PhysicalSize> outer_size(std::string_view label) const;
  Result<PhysicalPosition> outer_position(std::string_view label) const;
  Result<double> scale_factor(std::string_view label) const;
  // The monitor that holds most of the window; none when it is on none.
  Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The script that dispatches one event in a page.
std::string page_event_script(std::string_view event, std::string_view json_payload);

}  // namespace pq::desktop
