#include "shell/shell_commands.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"

namespace pq::shell {

namespace {

constexpr std::string_view kWebviewTarget = "webview";
constexpr std::string_view kOnlyWeb = "Only web links can be opened.";
constexpr std::string_view kOnlyHttps = "Only https links can be opened.";
constexpr std::string_view kBadLauncherLink = "This launcher link cannot be opened.";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

double ui_zoom_factor(fw::App& app) {
  const auto* zoom = app.states().try_get<UiZoom>();
  return zoom ? zoom->factor() : 1.0;
}

Result<double> apply_ui_zoom(fw::App& app, double factor) {
  if (!std::isfinite(factor)) return err("Invalid zoom factor");
  factor = std::min(std::max(factor, 0.9), 2.0);
  app.state<UiZoom>().set(factor);
  if (app.backend().has_window("main")) {
    PQ_TRY_STATUS(app.backend().set_zoom("main", factor));
  }
  return factor;
}

std::string sanitize_frontend_log(std::string_view message) {
  std::string out;
  std::size_t count = 0;
  for (char32_t c : decode_utf8(message)) {
    if (count++ == 4000) break;
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == 0x85 || c == 0x2028 || c == 0x2029 || is_control(c))
      out += ' ';
    else
      append_utf8(out, c);
  }
  return out;
}

log::Level frontend_log_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  return log::Level::Info;
}

void write_frontend_log(std::string_view level, std::string_view message) {
  log::write(frontend_log_level(level), kWebviewTarget, sanitize_frontend_log(message));
}

bool is_plain_web_url(const url::Url& url) {
  return (url.scheme() == "http" || url.scheme() == "https") && url.host() && !url.host()->empty() &&
         url.username().empty() && url.password().empty();
}

Result<url::Url> parse_web_link(std::string_view text, bool allow_http) {
  std::string_view trimmed = trim_white_space(text);
  for (char32_t c : decode_utf8(trimmed))
    if (is_control(c)) return err(std::string(kOnlyWeb));
  auto parsed = url::Url::parse(trimmed);
  if (!parsed) return err(std::string(kOnlyWeb));
  bool scheme_ok = parsed->scheme() == "https" || (parsed->scheme() == "http" && allow_http);
  if (scheme_ok && is_plain_web_url(*parsed)) return std::move(*parsed);
  return err(std::string(allow_http ? kOnlyWeb : kOnlyHttps));
}

platform::Shell& shell_of(fw::App& app) { return app.states().get<platform::Shell>(); }

Status shell_open(platform::Shell& shell, std::string_view target) {
  if (!shell.open(target)) return err(fmt::format("Failed to open {}.", target));
  return {};
}

void shell_open_detached(platform::Shell& shell, std::string target,
                         std::function<void(const std::string& error)> on_failure) {
  std::thread([&shell, target = std::move(target), on_failure = std::move(on_failure)] {
    Status opened = shell_open(shell, target);
    if (!opened.ok() && on_failure) on_failure(opened.error());
  }).detach();
}

void run_off_ui_thread(fw::Invoke& invoke, std::function<void()> job) {
  boost::asio::post(invoke.message.app->runtime().blocking_pool(), std::move(job));
}

namespace {

constexpr std::string_view kLauncherSchemes[] = {"steam",     "uplay",      "heroic",      "origin2",
                                                 "battlenet", "curseforge", "ms-settings", "com.epicgames.launcher"};

bool is_apps_folder_link(std::string_view text) {
  if (text.size() < 18) return false;
  if (!equals_ignore_ascii_case(text.substr(0, 16), "shell:appsfolder") || text[16] != '\\') return false;
  for (char c : text.substr(17)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Status open_launcher_link(platform::Shell& shell, std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return err(std::string(kBadLauncherLink));
  for (char32_t c : decode_utf8(trimmed))
    if (is_control(c) || is_white_space(c) || c == '"') return err(std::string(kBadLauncherLink));
  if (is_apps_folder_link(trimmed)) return shell_open(shell, trimmed);
  auto parsed = url::Url::parse(trimmed);
  if (!parsed) return err(std::string(kBadLauncherLink));
  for (auto scheme : kLauncherSchemes)
    if (parsed->scheme() == scheme) return shell_open(shell, trimmed);
  return err(fmt::format("{}: links cannot be opened from Pylora Quenfel.", parsed->scheme()));
}

std::filesystem::path explorer_folder_for(const std::filesystem::path& path) {
  if (!path.is_absolute()) return path;
  for (std::filesystem::path p = path;; p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
    if (p == p.parent_path()) break;
  }
  return path;
}

Status open_in_explorer(platform::Shell& shell, const std::filesystem::path& path) {
  // The path goes to the file manager as it is: its bytes name the folder.
  auto shown = shell.reveal_folder(explorer_folder_for(path));
  if (!shown) return err(fmt::format("Failed to open folder: {}", shown.error()));
  return {};
}

Status open_web_link_target(platform::Shell& shell, std::string_view url) {
  PQ_TRY(auto link, parse_web_link(url, true));
  return shell_open(shell, link.href());
}

Status open_external_url_target(platform::Shell& shell, std::string_view url) {
  PQ_TRY(auto link, parse_web_link(url, false));
  return shell_open(shell, link.href());
}

}  // namespace pq::shell
