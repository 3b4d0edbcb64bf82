/*
 * Puts together what the program starts with: main window, service addresses, updater settings,
 * the page's command permissions and the port for games. build_app_context gathers these into one
 * fw::AppContext, except the port, which sdk_server_port reads separately. service_addresses
 * resolves the addresses once and keeps them for the whole process, so later callers see the same
 * choice. Development values from the environment or the settings file are checked first, and a
 * refused one leaves the built-in value in place.
 */
#include "app/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>

#include "api/endpoint.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "framework/plugins/builtin.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sdk_server/server.hpp"
#include "url/url.hpp"

namespace pq::app {

namespace {

// Release feed and the key that signs updates.
constexpr std::string_view kUpdateEndpoint = "https://releases.pylora-quenfel.example/stable/latest.json";
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHB5bG9yYS1xdWVuZmVsIGtleSAgIDg4MjhFRDNDQzQ4MzFCOUIKUldTYkc0UEVQTz"
    "BvaUxJSXR5cnpJTXBtbHhaa0FkR2t4eDVqUHJYVEljOXZuZEF3OHpDY0JuaHQK";

// The 32 x 32 emblem: a white ring with soft edges on transparent pixels.
std::vector<std::uint8_t> window_icon() {
  std::vector<std::uint8_t> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // 15.5 is the middle of the pixel indexes 0 to 31, so the ring is symmetrical.
      double dx = x - 15.5, dy = y - 15.5;
      // Distance from a circle of radius 10, whether the pixel lies inside or outside it.
      double d = std::abs(std::sqrt(dx * dx + dy * dy) - 10.0);
      // Full opacity up to 2.5 pixels from the circle, then a fade over one pixel: d = 3.0 gives a
      // = 0.5 and an alpha byte of 127, d = 3.5 gives 0.
      double a = d < 2.5 ? 1.0 : d < 3.5 ? 3.5 - d : 0.0;
      auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<std::uint8_t>(a * 255);
    }
  return px;
}

// The origin of `text` when it is an http(s) origin on a loopback host (no
// user, path, query or fragment), else why not.
Result<std::string> loopback_origin(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url) return err("not an absolute URL");
  if (url->scheme() != "http" && url->scheme() != "https") return err("not http or https");
  // A bare origin parses with the path "/", so text with or without the final slash passes.
  if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment() || url->pathname() != "/")
    return err("not an origin (scheme, host and port only)");
  const std::string host = url->host().value_or("");
  bool loopback = host == "localhost" || host == "[::1]";
  // The prefix alone would also admit a host name such as 127.a.b.c; requiring three dots and
  // nothing but digits and dots keeps names out.
  if (!loopback && host.rfind("127.", 0) == 0) {
    // The URL parser has already made any IPv4 form a dotted quad.
    loopback =
        std::count(host.begin(), host.end(), '.') == 3 && host.find_first_not_of("0123456789.") == std::string::npos;
  }
  if (!loopback) return err("not a loopback host");
  // Rebuilt from its parts, so the result has no trailing slash and callers can append paths such
  // as "/api" directly.
  std::string origin = url->scheme() + "://" + host;
  if (url->port()) origin += ":" + std::to_string(*url->port());
  return origin;
}

}  // namespace

// The label must stay the same as the window name in build_permission_table, whose allowances are
// given to "main" alone.
fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.create = false;
  w.width = 1440;
  w.height = 900;
  w.min_width = 1280;
  w.min_height = 720;
  w.center = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = true;
  w.drag_drop_enabled = false;
  w.zoom_hotkeys_enabled = false;
  w.incognito = false;
  w.use_https_scheme = false;
  return w;
}

// Reads the environment only through `env` and reports refusals through `refused` instead of
// logging them, so it can run on made-up input.
ServiceAddresses resolve_service_addresses(const std::function<std::optional<std::string>(std::string_view)>& env,
                                           std::optional<std::string_view> settings_text,
                                           std::vector<std::string>& refused) {
  ServiceAddresses out;
  out.auth_url = std::string(kSignInOrigin);
  out.api_url = std::string(api::kApiOrigin);

  std::optional<json::Value> settings;
  // Settings that are no JSON object add one refusal and are then ignored; the environment
  // variables still count.
  if (settings_text) {
    auto parsed = json::parse(*settings_text);
    if (parsed.ok() && parsed->is_object())
      settings = std::move(*parsed);
    else
      refused.push_back(fmt::format("{} is not a JSON object", kDevServiceSettingsFile));
  }
  auto take = [&](std::string& target, std::string_view variable, std::string_view key) {
    std::optional<std::string> given = env(variable);
    std::string source(variable);
    // The file is consulted only when the variable is absent. A variable set to empty text
    // therefore hides the file's value and, by the check below, keeps the built-in address. A file
    // value that is not a string counts as not given and is not reported.
    if (!given && settings) {
      if (const json::Value* v = settings->find(key); v && v->is_string()) given = v->as_string();
      source = fmt::format("{} in {}", key, kDevServiceSettingsFile);
    }
    if (!given || given->empty()) return;
    auto origin = loopback_origin(*given);
    if (!origin) {
      refused.push_back(fmt::format("{} refused ({}): {}", source, origin.error(), *given));
      return;
    }
    target = *origin;
    // One accepted override is enough to set this, even if the other address stays built-in.
    out.development = true;
  };
  take(out.auth_url, kAuthUrlVariable, "auth_url");
  take(out.api_url, kApiUrlVariable, "api_url");
  out.websocket_url =
      (out.api_url.rfind("https:", 0) == 0 ? "wss:" : "ws:") + out.api_url.substr(out.api_url.find(':') + 1);
  return out;
}

// The static is initialised once, even with several threads calling; later changes to the
// environment or the file have no effect until the next start.
const ServiceAddresses& service_addresses() {
  static const ServiceAddresses addresses = [] {
    std::optional<std::string> settings;
    // A settings file that cannot be read is treated as absent, without a log line.
    if (auto text = read_file(roaming_app_data_dir() / kDevServiceSettingsFile); text.ok()) settings = std::move(*text);
    std::vector<std::string> refused;
    ServiceAddresses a = resolve_service_addresses(
        [](std::string_view name) -> std::optional<std::string> {
          const char* value = std::getenv(std::string(name).c_str());
          return value ? std::optional<std::string>(value) : std::nullopt;
        },
        settings, refused);
    for (const auto& line : refused) log::error(log::kLibTarget, "development service address {}", line);
    if (a.development) {
      log::info(log::kLibTarget, "using development service {}",
                a.auth_url == a.api_url ? a.auth_url : fmt::format("{} (sign-in) and {} (API)", a.auth_url, a.api_url));
    }
    return a;
  }();
  return addresses;
}

// An absent value gives the fixed port silently, while an empty one is logged as no port number.
std::uint16_t sdk_server_port_from(const std::optional<std::string>& value) {
  if (!value) return sdk_server::kSdkPort;
  std::uint32_t port = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, port);
  // `ptr != end` refuses trailing text such as "8080x". The 32-bit `port` lets 70000 parse so that
  // the range check can refuse it; "0" passes and is returned as 0.
  if (value->empty() || ec != std::errc() || ptr != end || port > 65535) {
    log::error(log::kLibTarget, "{} is no port number: {:?}; the games' server keeps port {}", kSdkPortVariable, *value,
               sdk_server::kSdkPort);
    return sdk_server::kSdkPort;
  }
  return static_cast<std::uint16_t>(port);
}

std::uint16_t sdk_server_port() {
  const char* value = std::getenv(std::string(kSdkPortVariable).c_str());
  return sdk_server_port_from(value ? std::optional<std::string>(value) : std::nullopt);
}

// Needs exactly three numbers: "0.5.5" gives 0, 5 and 5, while "1.2" fails at the missing second
// dot.
std::optional<fw::SemVer> parse_semver(std::string_view text) {
  fw::SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (auto* part : parts) {
    // `i` is 0 only before the first number, since each number takes at least one digit; the later
    // two need a dot in front.
    if (i > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t len = i - start;
    // At most 18 digits always fit in 64 bits, so stoull below cannot throw. A leading zero is
    // refused, as in "1.02.3", but a lone 0 is allowed.
    if (len == 0 || len > 18 || (len > 1 && text[start] == '0')) return std::nullopt;
    *part = std::stoull(std::string(text.substr(start, len)));
  }
  // Leftover text, such as the "-rc" of "1.2.3-rc", makes the whole version invalid.
  if (i != text.size()) return std::nullopt;
  return v;
}

// A plug-in command that the page is to call needs an entry here, under a key such as
// "plugin:os|arch".
fw::PermissionTable build_permission_table() {
  fw::PermissionTable table;
  // Each allowance covers local content in the window "main" only.
  auto grant_all = [&](std::string_view plugin, std::span<const std::string_view> commands) {
    for (auto c : commands) {
      fw::CommandAllowance a;
      a.context.local = true;
      a.windows = {"main"};
      table.allow(fmt::format("plugin:{}|{}", plugin, c), a);
    }
  };
  auto grant = [&](std::string_view plugin, std::initializer_list<std::string_view> commands) {
    grant_all(plugin, std::span<const std::string_view>(commands.begin(), commands.size()));
  };
  // Core defaults.
  grant("app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"});
  grant("event", {"emit", "emit_to", "listen", "unlisten"});
  grant("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant_all("menu", fw::kMenuCommands);
  grant("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant("resources", {"close"});
  grant_all("tray", fw::kTrayCommands);
  grant("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  // current_monitor, is_fullscreen, is_maximized and outer_size are granted again in the shorter
  // window list below, so withdrawing one means editing both lists.
  grant("window", {"available_monitors",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "internal_toggle_maximize",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "theme",
                   "title"});
  // The event default set once more.
  grant("event", {"emit", "emit_to", "listen", "unlisten"});
  // The thirteen window permissions.
  grant("window", {"close", "maximize", "minimize", "set_fullscreen", "set_position", "set_size", "start_dragging",
                   "toggle_maximize", "unmaximize", "current_monitor", "is_fullscreen", "is_maximized", "outer_size"});
  grant("deep-link", {"get_current"});
  grant("hwinfo", {"get_cpu_info", "get_gpu_info", "get_os_info", "get_ram_info"});
  grant("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "request_permission", "show"});
  grant("os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
  grant("os", {"hostname"});
  grant("process", {"exit", "restart"});
  grant("updater", {"check", "download", "download_and_install", "install"});
  return table;
}

std::vector<std::string> update_endpoints(const ServiceAddresses& addresses) {
  // Tested first, so the placeholder check below never affects a development service. The path
  // hangs on the origin itself, without "/api".
  if (addresses.development) return {addresses.api_url + "/releases/latest.json"};
  auto url = url::Url::parse(kUpdateEndpoint);
  const std::string host = url ? url->host().value_or("") : std::string();
  // An address that does not parse leaves `host` empty and also gives no endpoint. The feed built
  // in above has an ".example" host, so without an override the list is empty.
  if (host.empty() || host.ends_with(".example")) return {};
  return {std::string(kUpdateEndpoint)};
}

// Calls service_addresses, so if nothing has asked for the addresses before, the environment and
// settings file are read here.
fw::AppContext build_app_context() {
  fw::AppContext ctx;
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kVersion);
  ctx.config.identifier = std::string(kAppIdentifier);
  ctx.config.windows.push_back(main_window());
  // Doubled braces are literal braces to fmt; the result is
  // {"desktop":{"schemes":["pylora-quenfel"]}}.
  ctx.config.plugin_settings["deep-link"] = fmt::format(R"({{"desktop":{{"schemes":["{}"]}}}})", kDeepLinkScheme);
  json::Array endpoints;
  for (auto& endpoint : update_endpoints(service_addresses())) endpoints.emplace_back(std::move(endpoint));
  // The endpoints go through the JSON writer, and an empty list becomes []. The key is pasted in
  // unescaped, so it must hold no quote or backslash.
  ctx.config.plugin_settings["updater"] =
      fmt::format(R"({{"endpoints":{},"pubkey":"{}","windows":{{"installMode":"passive"}}}})",
                  json::to_compact(json::Value(std::move(endpoints))), kUpdaterPublicKey);
  ctx.package.name = std::string(kProductName);
  auto version = parse_semver(kVersion);
  // kVersion must stay plain "major.minor.patch"; a suffix added to it would end in this panic at
  // start-up.
  if (!version) panic(fmt::format("the version text {} is not a semantic version", kVersion));
  ctx.package.version = *version;
  ctx.package.authors = "you";
  ctx.package.description = "A desktop application";
  ctx.package.package_name = "pylora-quenfel-desktop";
  ctx.default_window_icon = window_icon();
  ctx.permissions = build_permission_table();
  return ctx;
}

}  // namespace pq::app
