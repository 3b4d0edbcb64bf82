#pragma once
// The plug-ins the program adds to the framework. Each answers the commands
// "plugin:<name>|<command>" that the permission table lets through.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/call_args.hpp"

namespace pq::platform {
class Notifier;
}

namespace pq::fw {

// Events: pages emit to other pages only; native listeners never hear them.
class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// Links of the program's schemes: those of the process arguments at start and
// those a second start hands over. Each list of links is announced with
// "deep-link://new-url" (a JSON array of URL texts); announcements made before
// any native listener exists are kept and delivered to the first one.
class DeepLinkPlugin final : public Plugin {
 public:
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
  explicit DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string_view name() const override { return "deep-link"; }
  void start(App& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;
  void on_native_listen(App& app, std::string_view event) override;
  // The arguments of a second start of the program.
  void receive_args(App& app, const std::vector<std::string>& args);

 private:
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  void announce(App& app, const std::vector<std::string>& links);

  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<std::string> undelivered_;  // JSON payloads
};

// One running instance: a second start hands its arguments and working folder
// to `callback` in the running one, on the main thread. The desktop build
// connects it to the session bus.
class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(App&, std::vector<std::string>, std::string)>;
  explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  void start(App& app) override { app_ = &app; }
  void second_start(std::vector<std::string> args, std::string cwd);

 private:
  Callback callback_;
  App* app_ = nullptr;
};

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// Hardware facts from /proc, /sys and /etc/os-release.
class HwinfoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "hwinfo"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// Desktop notifications. Notifications need no permission here.
class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(platform::Notifier* notifier = nullptr) : notifier_(notifier) {}
  std::string_view name() const override { return "notification"; }
  bool handle(std::string_view command, Invoke& invoke) override;

 private:
  platform::Notifier* notifier_;
};

// Plug-ins that answer no page command (dialogs, logging, the updater):
// registered under their names so the plug-in order is complete; pages cannot
// reach them.
class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace pq::fw
