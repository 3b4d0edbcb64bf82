#include "shell/navigation.hpp"

#include "core/log.hpp"
#include "framework/origin.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell_commands.hpp"
#include "url/url.hpp"

namespace pq::shell {

namespace {

constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::navigation";
constexpr std::string_view kBlank = "about:blank";

// The players the store texts, news and guides embed: the video-sharing
// site's embed page, the live-video player, and the video-streaming
// provider's player domains ("*." for any subdomain), all on https without a
// port.
constexpr std::string_view kPlayerFrameHosts[] = {
    "videos.pylora-quenfel.com",    "live.pylora-quenfel.com",        "*.streams.pylora-quenfel.com",
    "streamcdn.pylora-quenfel.com", "*.streamcdn.pylora-quenfel.com",
};

constexpr std::string_view kCardFrameHost = "card.localhost";
constexpr std::string_view kCardFramePath = "/card-frame.html";

bool is_own_page(std::string_view text) {
  auto url = url::Url::parse(text);
  return url && fw::is_own_origin(*url);
}

rt::Task<void> return_to_app(fw::AppHandle app, std::string url) {
  auto go_back = [app, url] {
    if (auto st = app->backend().navigate("main", url); !st.ok())
      log::error(kTarget, "[navigation] could not return to the app: {}", st.error());
  };
  co_await rt::run_on_main(std::move(go_back));
}

}  // namespace

void open_link_externally(platform::Shell& shell, std::string_view text) {
  auto url = url::Url::parse(text);
  if (url && is_plain_web_url(*url)) {
    auto link = parse_web_link(text, true);
    auto could_not_open = [](const std::string& error) {
      log::warn(kTarget, "[navigation] could not open an external link: {}", error);
    };
    // The browser's start is not waited for on the UI thread.
    if (link.ok())
      shell_open_detached(shell, link->href(), could_not_open);
    else
      could_not_open(link.error());
    return;
  }
  std::string_view scheme = text.substr(0, text.find(':'));
  log::warn(kTarget, "[navigation] blocked a navigation to a {} link", scheme);
}

bool is_player_frame_origin(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url || url->scheme() != "https" || !url->username().empty() || !url->password().empty() || !url->host() ||
      url->port())
    return false;
  const std::string_view host = *url->host();
  for (std::string_view allowed : kPlayerFrameHosts) {
    if (allowed.substr(0, 2) == "*.") {
      const std::string_view parent = allowed.substr(1);  // ".streams..."
      if (host.size() > parent.size() && host.substr(host.size() - parent.size()) == parent) return true;
    } else if (host == allowed) {
      return true;
    }
  }
  return false;
}

// The card form's frame: its one page at its own origin on the app's scheme.
bool is_card_frame_page(std::string_view text) {
  auto url = url::Url::parse(text);
  return url && url->scheme() == fw::kAssetScheme && url->host() == kCardFrameHost && !url->port() &&
         url->username().empty() && url->password().empty() && url->pathname() == kCardFramePath;
}

bool check_main_navigation(platform::Shell& shell, std::string_view url, NavigationFrame frame, bool user_started) {
  if (url == kBlank) return true;
  if (is_own_page(url)) return true;
  if (frame != NavigationFrame::Main && (is_player_frame_origin(url) || is_card_frame_page(url))) return true;
  if (frame == NavigationFrame::Sub) {
    log::warn(kTarget, "[navigation] blocked a frame of the page from loading another site");
    return false;
  }
  if (!user_started) {
    log::warn(kTarget, "[navigation] blocked a navigation away from the app that the user did not start");
    return false;
  }
  open_link_externally(shell, url);
  return false;
}

bool check_navigation_answer(platform::Shell& shell, std::string_view url, bool main_frame) {
  if (!main_frame) return check_main_navigation(shell, url, NavigationFrame::Sub, false);
  return url == kBlank || is_own_page(url);
}

void guard_new_window(platform::Shell& shell, std::string_view text) {
  auto url = url::Url::parse(text);
  if (url && is_plain_web_url(*url)) open_link_externally(shell, text);
}

void MainPageTracker::on_page_load(fw::App& app, std::string_view url, PageLoad event) {
  if (url == kBlank) return;
  if (is_own_page(url)) {
    std::lock_guard lock(mutex_);
    last_app_url_ = std::string(url);
    return;
  }
  if (event != PageLoad::Started) return;
  // Nobody can tell here whether the user asked for this page, so it is not
  // handed to the browser; the navigation guard does that for a click.
  log::warn(kTarget, "[navigation] a page of another site started to load; returning to the app");
  std::optional<std::string> back = last_app_url();
  if (back) app.runtime().spawn(return_to_app(app.handle(), *back), "return_to_app");
}

std::optional<std::string> MainPageTracker::last_app_url() const {
  std::lock_guard lock(mutex_);
  return last_app_url_;
}

}  // namespace pq::shell
