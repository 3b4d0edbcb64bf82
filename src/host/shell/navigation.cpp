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

bool is_own_page(std::string_view text) {
  auto url = url::Url::parse(text);
  return url && fw::is_own_origin(*url);
}

rt::Task<void> return_to_app(fw::AppHandle app, std::string url) {
  auto go_back = [app, url] {
    if (auto st = app->navigate("main", url); !st.ok())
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

bool check_main_navigation(platform::Shell& shell, std::string_view url) {
  if (url == kBlank) return true;
  if (is_own_page(url)) return true;
  open_link_externally(shell, url);
  return false;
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
  open_link_externally(shell_of(app), url);
  std::optional<std::string> back = last_app_url();
  if (back) app.runtime().spawn(return_to_app(app.handle(), *back), "return_to_app");
}

std::optional<std::string> MainPageTracker::last_app_url() const {
  std::lock_guard lock(mutex_);
  return last_app_url_;
}

}  // namespace pq::shell
