#pragma once
// A windowing backend without a display, for tests: windows are records, web
// views have a settable URL, pages invoke commands and receive events.
#include <future>
#include <map>
#include <mutex>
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
    bool visible = false;
    bool focused = false;
    double zoom = 1.0;
    // Window operations in the order they happened ("unminimize", "show", ...).
    std::vector<std::string> operations;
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
  Status deliver_event(std::string_view label, std::string_view event,
                       std::string_view payload_json) override;
  std::vector<std::string> webview_labels() const override;
  void run(std::function<void()> ready) override;
  void quit(int exit_code) override;

  // ---- test controls ----
  // Adds a window without going through create_window (another web view).
  void add_webview(std::string label, std::string url, std::string window_label = "");
  void set_url(std::string_view label, std::string url, bool readable = true);
  void minimize(std::string_view label);
  void fail_zoom(bool fail) { fail_zoom_ = fail; }
  WindowRecord window(std::string_view label) const;
  std::vector<Delivered> delivered() const;
  std::optional<int> exit_code() const;

  // Calls a command as a page of web view `label` would; the future holds the
  // answer. Runs the IPC layer on the main loop and pumps it until answered
  // or `timeout` passes.
  InvokeResponse invoke(std::string_view label, std::string command, std::string body_json = "{}",
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  rt::HeadlessMainLoop& loop_;
  AppHandle app_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<Delivered> delivered_;
  std::optional<int> exit_code_;
  bool fail_zoom_ = false;
};

}  // namespace pq::fw
