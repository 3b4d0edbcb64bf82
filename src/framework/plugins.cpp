#include "framework/plugins.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/notify.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

namespace pq::fw {

template <class T>
Result<std::optional<T>> plugin_arg(const Invoke& invoke, std::string_view key) {
  const auto* text = std::get_if<std::string>(&invoke.message.body);
  if (!text)
    return err(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                           invoke.message.command, key));
  auto parsed = parse_json(*text);
  if (!parsed)
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, invoke.message.command, parsed.error()));
  const JsonObject* object = object_of(*parsed);
  if (!object) return std::optional<T>{};
  auto it = object->find(key);
  if (it == object->end() || it->second.is_null()) return std::optional<T>{};
  T value{};
  if (auto e = read_value(it->second, value))
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, invoke.message.command, *e));
  return std::optional<T>(std::move(value));
}

template Result<std::optional<std::string>> plugin_arg(const Invoke&, std::string_view);
template Result<std::optional<std::int32_t>> plugin_arg(const Invoke&, std::string_view);
template Result<std::optional<JsonValue>> plugin_arg(const Invoke&, std::string_view);

namespace {

template <class T>
bool required(Invoke& invoke, std::string_view key, T& out) {
  auto r = plugin_arg<T>(invoke, key);
  if (!r) {
    invoke.resolver.reject(r.error());
    return false;
  }
  if (!*r) {
    invoke.resolver.reject(fmt::format("command {} missing required key {}", invoke.message.command, key));
    return false;
  }
  out = std::move(**r);
  return true;
}

std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// ---- event ----

bool EventPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "emit" || command == "emit_to") {
    std::string event;
    if (!required(invoke, "event", event)) return true;
    auto payload = plugin_arg<JsonValue>(invoke, "payload");
    std::string payload_json = payload && *payload ? write_json(**payload) : "null";
    App& app = *invoke.message.app;
    if (command == "emit") {
      (void)app.emit_from_page(event, payload_json);
    } else {
      std::string target;
      if (!required(invoke, "target", target)) return true;
      // Page-to-page only: native listeners do not hear pages.
      (void)app.emit_from_page_to(target, event, payload_json);
    }
    invoke.resolver.resolve_json("null");
    return true;
  }
  if (command == "listen") {
    static std::atomic<std::uint64_t> next{1};
    invoke.resolver.resolve_json(std::to_string(next++));
    return true;
  }
  if (command == "unlisten") {
    invoke.resolver.resolve_json("null");
    return true;
  }
  return false;
}

// ---- deep links ----

std::vector<std::string> DeepLinkPlugin::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = url::Url::parse(args[i]);
    if (!url) continue;
    for (const auto& scheme : schemes_)
      if (url->scheme() == scheme) out.push_back(args[i]);
  }
  return out;
}

void DeepLinkPlugin::start(App& app) { receive_args(app, app.args()); }

void DeepLinkPlugin::receive_args(App& app, const std::vector<std::string>& args) {
  auto links = links_in(args);
  if (links.empty()) return;
  {
    std::lock_guard lock(mutex_);
    current_ = links;
  }
  announce(app, links);
}

void DeepLinkPlugin::announce(App& app, const std::vector<std::string>& links) {
  std::string payload = to_json(links);
  bool heard = app.has_native_listener(kNewUrlEvent);
  if (!heard) {
    std::lock_guard lock(mutex_);
    undelivered_.push_back(payload);
  }
  (void)app.emit(kNewUrlEvent, payload);
}

void DeepLinkPlugin::on_native_listen(App& app, std::string_view event) {
  if (event != kNewUrlEvent) return;
  std::vector<std::string> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(undelivered_);
  }
  for (const auto& payload : pending) app.emit_native(kNewUrlEvent, payload);
}

bool DeepLinkPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command != "get_current") return false;
  std::lock_guard lock(mutex_);
  invoke.resolver.resolve_json(current_.empty() ? "null" : to_json(current_));
  return true;
}

// ---- single instance ----

void SingleInstancePlugin::second_start(std::vector<std::string> args, std::string cwd) {
  if (!app_ || !callback_) return;
  auto app = app_->handle();
  rt::post_to_main([app, cb = callback_, args = std::move(args), cwd = std::move(cwd)]() mutable {
    cb(*app, std::move(args), std::move(cwd));
  });
}

// ---- os ----

namespace {

std::optional<std::string> system_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return std::nullopt;
}

}  // namespace

bool OsPlugin::handle(std::string_view command, Invoke& invoke) {
  struct utsname u {};
  uname(&u);
  std::string answer;
  if (command == "platform" || command == "os_type")
    answer = to_json("linux");
  else if (command == "family")
    answer = to_json("unix");
  else if (command == "arch")
    answer = to_json(std::string_view(u.machine));
  else if (command == "version")
    answer = to_json(std::string_view(u.release));
  else if (command == "exe_extension")
    answer = to_json("");
  else if (command == "locale")
    answer = to_json(system_locale());
  else if (command == "hostname") {
    char host[256] = {};
    answer = gethostname(host, sizeof host - 1) == 0 ? to_json(std::string_view(host)) : "null";
  } else
    return false;
  invoke.resolver.resolve_json(answer);
  return true;
}

// ---- process ----

bool ProcessPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "exit") {
    auto code = plugin_arg<std::int32_t>(invoke, "code");
    if (!code) {
      invoke.resolver.reject(code.error());
      return true;
    }
    invoke.resolver.resolve_json("null");
    invoke.message.app->exit(code->value_or(0));
    return true;
  }
  if (command == "restart") {
    invoke.resolver.resolve_json("null");
    invoke.message.app->restart();
    return true;
  }
  return false;
}

// ---- hardware ----

bool HwinfoPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "get_cpu_info") {
    std::string model;
    std::istringstream cpuinfo(read_text_file("/proc/cpuinfo"));
    for (std::string line; std::getline(cpuinfo, line);)
      if (line.starts_with("model name")) {
        model = std::string(trim_ascii(line.substr(line.find(':') + 1)));
        break;
      }
    invoke.resolver.resolve_json(
        fmt::format(R"({{"name":{},"threads":{}}})", to_json(model), std::thread::hardware_concurrency()));
  } else if (command == "get_ram_info") {
    std::uint64_t total = 0, available = 0;
    std::istringstream meminfo(read_text_file("/proc/meminfo"));
    for (std::string line; std::getline(meminfo, line);) {
      auto kib = [&] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10) * 1024; };
      if (line.starts_with("MemTotal:")) total = kib();
      if (line.starts_with("MemAvailable:")) available = kib();
    }
    invoke.resolver.resolve_json(fmt::format(R"({{"total":{},"available":{}}})", total, available));
  } else if (command == "get_os_info") {
    std::string name, version;
    std::istringstream release(read_text_file("/etc/os-release"));
    for (std::string line; std::getline(release, line);) {
      auto value = [&] {
        std::string v = line.substr(line.find('=') + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      };
      if (line.starts_with("NAME=")) name = value();
      if (line.starts_with("VERSION_ID=")) version = value();
    }
    invoke.resolver.resolve_json(fmt::format(R"({{"name":{},"version":{}}})", to_json(name), to_json(version)));
  } else if (command == "get_gpu_info") {
    std::vector<std::string> cards;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
      auto n = e.path().filename().string();
      if (!n.starts_with("card") || n.find('-') != std::string::npos) continue;
      auto dev = e.path() / "device";
      auto vendor = std::string(trim_ascii(read_text_file(dev / "vendor")));
      auto device = std::string(trim_ascii(read_text_file(dev / "device")));
      cards.push_back(fmt::format(R"({{"vendor_id":{},"device_id":{}}})", to_json(vendor), to_json(device)));
    }
    std::sort(cards.begin(), cards.end());
    std::string list = "[";
    for (std::size_t i = 0; i < cards.size(); ++i) list += (i ? "," : "") + cards[i];
    invoke.resolver.resolve_json(list + "]");
  } else {
    return false;
  }
  return true;
}

// ---- notifications ----

bool NotificationPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "is_permission_granted") {
    invoke.resolver.resolve_json("true");
  } else if (command == "request_permission" || command == "permission_state") {
    invoke.resolver.resolve_json("\"granted\"");
  } else if (command == "check_permissions") {
    invoke.resolver.resolve_json(R"({"display":"granted"})");
  } else if (command == "notify" || command == "show") {
    auto options = plugin_arg<JsonValue>(invoke, "options");
    if (!options) {
      invoke.resolver.reject(options.error());
      return true;
    }
    std::string title, body;
    if (*options && (*options)->is_object()) {
      const auto& o = (*options)->as_object();
      if (auto it = o.find("title"); it != o.end() && it->second.is_string()) title = it->second.as_string();
      if (auto it = o.find("body"); it != o.end() && it->second.is_string()) body = it->second.as_string();
    }
    platform::Notifier& n = notifier_ ? *notifier_ : platform::desktop_notifier();
    std::string app_name = invoke.message.app->config().product_name;
    invoke.resolver.resolve_json("null");
    // The session bus call may take a moment; keep it off the main thread.
    rt::asio::post(invoke.message.app->runtime().blocking_pool(), [&n, app_name, title, body] {
      if (auto s = n.notify(app_name, title, body); !s)
        log::warn(log::kLibTarget, "notification not shown: {}", s.error());
    });
  } else if (command == "get_active" || command == "get_pending" || command == "list_channels") {
    // Channels, schedules and pending lists belong to mobile systems.
    invoke.resolver.resolve_json("[]");
  } else if (command == "batch" || command == "cancel" || command == "create_channel" || command == "delete_channel" ||
             command == "register_action_types" || command == "register_listener" || command == "remove_active") {
    invoke.resolver.resolve_json("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace pq::fw
