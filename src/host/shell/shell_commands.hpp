#pragma once
// Zoom, the web interface's log lines, and the one way to open web links,
// other launchers' links and folders.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "platform/shell.hpp"
#include "url/url.hpp"

namespace pq::shell {

// The zoom factor of the webviews, managed by the application: 1.0 at start,
// afterwards always finite and within 0.9..2.0. Written only by set_ui_zoom;
// read by the sign-in view.
class UiZoom {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::commands::shell::UiZoom";
  double factor() const { return factor_.load(); }
  void set(double factor) { factor_.store(factor); }

 private:
  std::atomic<double> factor_{1.0};
};

// The application's zoom factor; 1.0 when it manages none.
double ui_zoom_factor(fw::App& app);

// set_ui_zoom: clamps, stores and zooms "main"; answers the factor applied
// (the command then zooms the sign-in view over it).
Result<double> apply_ui_zoom(fw::App& app, double factor);

// The message as one safe log line: LF and CR written as "\n" and "\r", other
// controls and line separators as spaces, at most 4000 characters.
std::string sanitize_frontend_log(std::string_view message);
log::Level frontend_log_level(std::string_view level);
void write_frontend_log(std::string_view level, std::string_view message);

// http(s) with a non-empty host and no user name or password.
bool is_plain_web_url(const url::Url& url);
Result<url::Url> parse_web_link(std::string_view text, bool allow_http);
// The shell the application manages.
platform::Shell& shell_of(fw::App& app);
// Opens a link or URI with the desktop's default program; fails when that
// program reports a failure, which may take a few seconds to tell.
Status shell_open(platform::Shell& shell, std::string_view target);
// Opens `target` on a thread of its own and returns at once, for callers on
// the UI thread that only log a failure: `on_failure` gets the error text
// there. `shell` must outlive the open.
void shell_open_detached(platform::Shell& shell, std::string target,
                         std::function<void(const std::string& error)> on_failure);
// Where the commands that open links run their body: on the blocking pool, so
// that waiting for the opener's verdict never holds the UI thread.
void run_off_ui_thread(fw::Invoke& invoke, std::function<void()> job);
// Opens another launcher's link or a system settings link from the allow-list.
Status open_launcher_link(platform::Shell& shell, std::string_view text);
// Shows the nearest existing folder of `path` in the file manager.
Status open_in_explorer(platform::Shell& shell, const std::filesystem::path& path);
// The folder open_in_explorer shows for `path`.
std::filesystem::path explorer_folder_for(const std::filesystem::path& path);

// The command bodies of open_web_link (http allowed) and open_external_url.
Status open_web_link_target(platform::Shell& shell, std::string_view url);
Status open_external_url_target(platform::Shell& shell, std::string_view url);

}  // namespace pq::shell
