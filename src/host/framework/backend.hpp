#pragma once
// The windowing side of the framework: the one surface of windows and
// webviews. The desktop host (desktop::DesktopHost) implements it on GTK and
// WebKitGTK; tests use HeadlessBackend. Code reaches it through
// fw::App::backend(). Every call is made on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "framework/config.hpp"

namespace pq::fw {

enum class WindowEventKind { Resized, Moved, Focused, Unfocused, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  double width = 0, height = 0;
};

// Decides one navigation of a webview: true lets the URL load, false stops it.
using NavigationHandler = std::function<bool(const std::string& url)>;

// A webview placed inside a window, over the window's own webview. It shows
// outside pages: it never receives the application's events and cannot call
// its commands.
struct WebviewConfig {
  std::string label;
  std::string url;                  // the first page
  NavigationHandler on_navigation;  // every navigation of the webview; empty: all load
  // A page of the webview could not be loaded (no network, unknown host, TLS
  // failure): its address and the web engine's text. Not for navigations
  // that were stopped or replaced.
  std::function<void(const std::string& url, const std::string& error)> on_load_failed;
  double x = 0, y = 0;           // logical pixels, from the window's top-left corner
  double width = 0, height = 0;  // logical pixels
};

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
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

// The window operations of the web interface, declared once for fw::Backend
// (`= 0`) and for each backend that implements them (`override`):
//   PQ_FW_WINDOW_OPERATIONS(override)
#define PQ_FW_WINDOW_OPERATIONS(tail)                                                                 \
  virtual ::pq::Status minimize(std::string_view label) tail;                                         \
  virtual ::pq::Status maximize(std::string_view label) tail;                                         \
  virtual ::pq::Status unmaximize(std::string_view label) tail;                                       \
  virtual ::pq::Status toggle_maximize(std::string_view label) tail;                                  \
  virtual ::pq::Status close(std::string_view label) tail;                                            \
  virtual ::pq::Status start_dragging(std::string_view label) tail;                                   \
  virtual ::pq::Status set_fullscreen(std::string_view label, bool fullscreen) tail;                  \
  virtual ::pq::Status set_size(std::string_view label, int logical_width, int logical_height) tail;  \
  virtual ::pq::Status set_position(std::string_view label, int logical_x, int logical_y) tail;       \
  virtual ::pq::Result<bool> is_maximized(std::string_view label) const tail;                         \
  virtual ::pq::Result<bool> is_minimized(std::string_view label) const tail;                         \
  virtual ::pq::Result<bool> is_fullscreen(std::string_view label) const tail;                        \
  virtual ::pq::Result<::pq::fw::PhysicalSize> outer_size(std::string_view label) const tail;         \
  virtual ::pq::Result<::pq::fw::PhysicalPosition> outer_position(std::string_view label) const tail; \
  virtual ::pq::Result<std::optional<::pq::fw::MonitorInfo>> current_monitor(std::string_view label) const tail;

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates a window with its own webview (both labelled config.label).
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;

  // The webview's current URL. This and set_zoom / navigate take the label
  // of any webview: a window's own or one placed inside a window.
  virtual Result<std::string> webview_url(std::string_view label) const = 0;
  virtual Status set_zoom(std::string_view label, double factor) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Hands an event to the page of a window's own webview.
  virtual Status deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // The labels of the windows' own webviews, the ones events go to.
  virtual std::vector<std::string> webview_labels() const = 0;

  // ---- webviews placed inside a window ----
  // Creates webview config.label inside `window_label` and starts loading
  // config.url. Fails when the window is missing or the label is taken.
  virtual Status create_webview(std::string_view window_label, WebviewConfig config) = 0;
  // Is there a webview (a window's own or one placed inside it) with this label?
  virtual bool has_webview(std::string_view label) const = 0;
  // Closes a placed webview; its label is free again afterwards.
  virtual Status close_webview(std::string_view label) = 0;
  // Removes cookies, storage and caches of a placed webview.
  virtual Status clear_browsing_data(std::string_view label) = 0;
  virtual Status set_webview_position(std::string_view label, double x, double y) = 0;
  virtual Status set_webview_size(std::string_view label, double width, double height) = 0;
  // The window's client area in physical pixels, and its scale factor.
  virtual Result<PhysicalSize> inner_size(std::string_view window_label) const = 0;
  virtual Result<double> scale_factor(std::string_view window_label) const = 0;

  // ---- the window operations of the web interface ----
  // On the window with this label. Sizes and positions read back are
  // physical pixels; sizes and positions set are logical ones. A label with
  // no open window fails. start_dragging starts moving the window with the
  // mouse button held down on the page, and fails when no button is down;
  // current_monitor gives the monitor that holds most of the window, none
  // when it is on none.
  PQ_FW_WINDOW_OPERATIONS(= 0)

  // Runs `job` on the loop once the main window has been drawn for the first
  // time (at once where nothing is drawn), for start-up work the window need
  // not wait for.
  virtual void after_first_draw(std::function<void()> job) { job(); }

  // Runs the event loop until quit(); `ready` runs first, on the loop.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit(int exit_code) = 0;
};

}  // namespace pq::fw
