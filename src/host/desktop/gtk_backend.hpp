#pragma once
// The framework's windowing backend on the desktop host: the real window,
// its web view and the command transport.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_host.hpp"
#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace pq::desktop {

// What the program decides about the main web view's navigations.
struct NavigationHooks {
  // Before the request, in the view or any of its frames: may it go ahead?
  std::function<bool(const std::string& url, bool user_started)> allow_navigation;
  std::function<void(const std::string& url, LoadEvent event)> page_load;
  std::function<void(const std::string& url)> new_window;
  // Once the answer is in: may it be shown, in the view itself or in a frame?
  std::function<bool(const std::string& url, bool main_frame)> allow_response;
};

class GtkBackend final : public fw::Backend {
 public:
  // `host` carries the program's identifier, assets, policy and folders; the
  // window itself comes from create_window.
  GtkBackend(HostConfig host, std::vector<std::string> args);
  ~GtkBackend() override;

  void attach(fw::AppHandle app);
  void set_navigation_hooks(NavigationHooks hooks);
  // A second start's arguments (the single-instance hand-over).
  void on_second_start(std::function<void(std::vector<std::string>)> handler);
  DesktopHost& host() { return *host_; }

  Status create_window(const fw::WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  Status unminimize(std::string_view label) override;
  Status show(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Result<std::string> webview_url(std::string_view label) const override;
  Status set_zoom(std::string_view label, double factor) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) override;
  std::vector<std::string> webview_labels() const override;
  Status create_child_webview(std::string_view window_label, fw::ChildWebviewConfig config) override;
  bool has_webview(std::string_view label) const override;
  Status close_webview(std::string_view label) override;
  Status clear_browsing_data(std::string_view label) override;
  Status set_webview_position(std::string_view label, double x, double y) override;
  Status set_webview_size(std::string_view label, double width, double height) override;
  Result<fw::PhysicalSize> inner_size(std::string_view window_label) const override;
  Result<double> scale_factor(std::string_view window_label) const override;
  void after_first_draw(std::function<void()> job) override;
  void run(std::function<void()> ready) override;
  void quit(int exit_code) override;

  int exit_code() const { return exit_code_; }

 private:
  void handle_ipc(IpcRequest request, IpcResponder respond);

  std::unique_ptr<DesktopHost> host_;
  std::vector<std::string> args_;
  fw::AppHandle app_;
  NavigationHooks hooks_;
  std::function<void(std::vector<std::string>)> second_start_;
  std::function<void()> ready_;
  int exit_code_ = 0;
};

// The body of a refused command as the page gets it: a JSON string answer
// becomes its plain text; any other JSON stays as it is.
std::string error_body(const std::string& json);

}  // namespace pq::desktop
