#pragma once
// A windowing backend without a display, for tests: windows are records,
// webviews have a settable URL, pages invoke commands and receive events.
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "runtime/runtime.hpp"

namespace pq::fw {

class HeadlessBackend final : public Backend {
 public:
  struct WindowRecord {
    WindowConfig config;
    std::string url;
    bool url_readable = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = false;
    bool focused = false;
    // Where the window stands, in logical pixels (set_position).
    int x = 0, y = 0;
    double zoom = 1.0;
    // The client area in physical pixels; unset: the configured size times
    // the scale factor.
    std::optional<PhysicalSize> inner;
    double scale = 1.0;
    // Window operations in the order they happened ("unminimize", "show", ...).
    std::vector<std::string> operations;
  };
  // A webview placed inside a window.
  struct PlacedWebview {
    std::string window_label;
    std::string url;  // the last page let through by its navigation handler
    NavigationHandler on_navigation;
    std::function<void(const std::string& url, const std::string& error)> on_load_failed;
    double x = 0, y = 0, width = 0, height = 0;
    double zoom = 1.0;
  };
  struct Delivered {
    std::string label, event, payload_json;
  };

  explicit HeadlessBackend(rt::HeadlessMainLoop& loop) : loop_(loop) {}

  void attach(AppHandle app) { app_ = std::move(app); }

  Status create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  Status unminimize(std::string_view label) override;
  Status show(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Result<std::string> webview_url(std::string_view label) const override;
  Status set_zoom(std::string_view label, double factor) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) override;
  std::vector<std::string> webview_labels() const override;
  Status create_webview(std::string_view window_label, WebviewConfig config) override;
  bool has_webview(std::string_view label) const override;
  Status close_webview(std::string_view label) override;
  Status clear_browsing_data(std::string_view label) override;
  Status set_webview_position(std::string_view label, double x, double y) override;
  Status set_webview_size(std::string_view label, double width, double height) override;
  Result<PhysicalSize> inner_size(std::string_view window_label) const override;
  Result<double> scale_factor(std::string_view window_label) const override;
  // The page's window operations change the window's record; there is no
  // mouse to drag with, and no monitor.
  PQ_FW_WINDOW_OPERATIONS(override)
  void run(std::function<void()> ready) override;
  void quit(int exit_code) override;

  // ---- test controls ----
  // Adds a window without going through create_window (another window's webview).
  void add_webview(std::string label, std::string url, std::string window_label = "");
  void set_url(std::string_view label, std::string url, bool readable = true);
  void fail_zoom(bool fail) { fail_zoom_ = fail; }
  // The window's client area (physical pixels) and scale factor.
  void set_inner_size(std::string_view label, PhysicalSize size, double scale);
  // inner_size and scale_factor fail while set.
  void fail_window_geometry(bool fail) { fail_geometry_ = fail; }
  // A navigation started by the page of a placed webview (a link, a form, a
  // redirect): its handler decides; the answer is whether the page loads.
  bool page_navigates(std::string_view label, std::string url);
  // A page of a placed webview could not be loaded; false without the view.
  bool page_load_fails(std::string_view label, const std::string& url, const std::string& error);
  std::optional<PlacedWebview> placed_webview(std::string_view label) const;
  // What happened to placed webviews, in order: "create <label> <url>",
  // "zoom <label>", "position <label>", "size <label>", "clear <label>",
  // "navigate <label> <url>", "close <label>".
  std::vector<std::string> webview_log() const;
  WindowRecord window(std::string_view label) const;
  std::vector<Delivered> delivered() const;
  std::optional<int> exit_code() const;

  // Calls a command as a page of webview `label` would; the future holds the
  // answer. Runs the IPC layer on the main loop and pumps it until answered
  // or `timeout` passes.
  InvokeResponse invoke(std::string_view label, std::string command, std::string body_json = "{}",
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends the call and returns at once; the answer comes while the caller
  // runs the main loop (see pump_until).
  std::future<InvokeResponse> invoke_later(std::string_view label, std::string command, std::string body_json = "{}",
                                           std::vector<std::pair<std::string, std::string>> headers = {});
  // Runs the main loop until `done` holds; false when `timeout` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  bool has_placed(std::string_view label) const;
  // The window's client area; only under the lock.
  Result<PhysicalSize> inner_size_locked(std::string_view label) const;
  // Changes the record of window `label` under the lock, noting `operation`.
  Status change_window(std::string_view label, std::string operation, const std::function<void(WindowRecord&)>& change);
  rt::HeadlessMainLoop& loop_;
  AppHandle app_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::map<std::string, PlacedWebview, std::less<>> placed_;
  std::vector<std::string> webview_log_;
  std::vector<Delivered> delivered_;
  std::optional<int> exit_code_;
  bool fail_zoom_ = false;
  bool fail_geometry_ = false;
};

}  // namespace pq::fw
