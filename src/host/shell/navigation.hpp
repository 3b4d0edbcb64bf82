#pragma once
// The guards of the main webview: only the app's own pages load in it; web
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

// Which frame of the main webview a navigation loads: the view itself, a
// frame inside the page, or not known yet (the webview tells only once the
// answer arrives, and a navigation that is refused before never gets one).
enum class NavigationFrame { Main, Sub, NotYetKnown };

// The origins a frame inside the page may load: the video providers' players.
bool is_player_frame_origin(std::string_view url);

// The card form's page at its own origin, "app://card.localhost/card-frame.html":
// a frame of the page may load it, the view itself never.
bool is_card_frame_page(std::string_view url);

// May the main webview go to `url`? The blank page and the app's own pages
// may, in any frame. A frame inside the page may also load a player origin;
// the view itself may not. Anything else is refused, and the view stays on
// the app. A refused frame of the page is only logged. Only a navigation that
// the user started (a click, not a script: `user_started`) opens its web link
// in the browser, and only when it is not known to be a frame's: before the
// answer the webview cannot tell its frames apart.
bool check_main_navigation(platform::Shell& shell, std::string_view url, NavigationFrame frame, bool user_started);

// May the answer to a navigation the guard let through before its frame was
// known be shown? In a frame of the page by the rule above; in the view itself
// only an own page. Nothing opens in the browser here.
bool check_navigation_answer(platform::Shell& shell, std::string_view url, bool main_frame);

// Never opens a window; a plain web link opens in the browser.
void guard_new_window(platform::Shell& shell, std::string_view url);

// Remembers the last app page; a foreign page that starts to load sends the
// webview back there (it is not opened in the browser: who asked for it is
// not known here).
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
