#pragma once
// The guards of the main web view: only the app's own pages load in it; web
// links open in the system browser; no page opens a window.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/origin.hpp"
#include "platform/shell.hpp"

namespace pq::shell {

enum class PageLoad { Started, Finished };

// Opens a plain web link in the system browser; anything else is only logged.
void open_link_externally(platform::Shell& shell, std::string_view url);

// May the main web view go to `url`? The blank page and the app's own pages
// may; anything else is refused (a web link opens in the browser instead).
bool check_main_navigation(platform::Shell& shell, std::string_view url);

// Never opens a window; a plain web link opens in the browser.
void guard_new_window(platform::Shell& shell, std::string_view url);

// Remembers the last app page; a foreign page that starts to load sends the
// web view back there.
class MainPageTracker {
 public:
  explicit MainPageTracker(std::string start_url = std::string(fw::kAppOrigin) + "/")
      : last_app_url_(std::move(start_url)) {}
  void on_page_load(fw::App& app, std::string_view url, PageLoad event);
  std::optional<std::string> last_app_url() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_app_url_;
};

}  // namespace pq::shell
