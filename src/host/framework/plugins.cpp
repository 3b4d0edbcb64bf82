#include "framework/plugins.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/notify.hpp"
#include "platform/system_probe.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

namespace pq::fw {

// ---- event ----

bool EventPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "emit" || command == "emit_to") {
    CallArgs args(invoke);
    std::string event;
    if (!required(invoke, args, "event", event)) return true;
    auto payload = args.optional<JsonValue>("payload");
    std::string payload_json = payload && *payload ? write_json(**payload) : "null";
    App& app = *invoke.message.app;
    if (command == "emit") {
      (void)app.emit_from_page(event, payload_json);
    } else {
      std::string target;
      if (!required(invoke, args, "target", target)) return true;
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

bool OsPlugin::handle(std::string_view command, Invoke& invoke) {
  std::string answer;
  if (command == "platform" || command == "os_type")
    answer = to_json("linux");
  else if (command == "family")
    answer = to_json("unix");
  else if (command == "arch")
    answer = to_json(platform::machine_arch());
  else if (command == "version")
    answer = to_json(platform::kernel_release());
  else if (command == "exe_extension")
    answer = to_json("");
  else if (command == "locale")
    answer = to_json(platform::system_locale());
  else if (command == "hostname")
    answer = to_json(platform::host_name());
  else
    return false;
  invoke.resolver.resolve_json(answer);
  return true;
}

// ---- process ----

bool ProcessPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command == "exit") {
    auto code = CallArgs(invoke).optional<std::int32_t>("code");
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
    const platform::CpuInfo cpu = platform::cpu_info();
    invoke.resolver.resolve_json(fmt::format(R"({{"name":{},"threads":{}}})", to_json(cpu.model), cpu.threads));
  } else if (command == "get_ram_info") {
    const platform::RamInfo ram = platform::ram_info();
    invoke.resolver.resolve_json(fmt::format(R"({{"total":{},"available":{}}})", ram.total, ram.available));
  } else if (command == "get_os_info") {
    const platform::OsRelease os = platform::os_release();
    invoke.resolver.resolve_json(fmt::format(R"({{"name":{},"version":{}}})", to_json(os.name), to_json(os.version)));
  } else if (command == "get_gpu_info") {
    std::vector<std::string> cards;
    for (const platform::GpuCard& card : platform::gpu_cards())
      cards.push_back(
          fmt::format(R"({{"vendor_id":{},"device_id":{}}})", to_json(card.vendor_id), to_json(card.device_id)));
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
    auto options = CallArgs(invoke).optional<JsonValue>("options");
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
