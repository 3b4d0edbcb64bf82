#pragma once
// The running application: managed state, plug-ins, the windowing backend,
// events, and the IPC layer that routes each call to a plug-in or to
// the program's invoke handler.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "framework/backend.hpp"
#include "framework/config.hpp"
#include "framework/invoke.hpp"
#include "framework/state.hpp"

namespace pq::rt {
class Runtime;
}

namespace pq::fw {

class App;
using AppHandle = std::shared_ptr<App>;

struct Event {
  std::string name;
  std::string payload_json;
};
using EventHandler = std::function<void(const Event&)>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs while the application is built, in registration order.
  virtual void start(App&) {}
  // Runs "plugin:<name>|<command>" calls that the permission table let
  // through. Returns false, leaving the invoke untouched, for a command the
  // plug-in does not know.
  virtual bool handle(std::string_view, Invoke&) { return false; }
  // A native listener for `event` was just added.
  virtual void on_native_listen(App&, std::string_view) {}
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(AppContext context, Backend& backend, rt::Runtime& runtime, std::unique_ptr<StateRegistry> states);

  const AppContext& context() const { return context_; }
  const AppConfig& config() const { return context_.config; }
  StateRegistry& states() { return *states_; }
  template <class T>
  T& state() const {
    return states_->get<T>();
  }
  template <class T>
  std::shared_ptr<T> state_shared() const {
    return states_->get_shared<T>();
  }
  rt::Runtime& runtime() { return runtime_; }
  AppHandle handle() { return shared_from_this(); }

  // ---- plug-ins ----
  Plugin* plugin(std::string_view name) const;
  // The plug-ins' names in registration order.
  std::vector<std::string> plugin_names() const;
  template <class P>
  P* plugin_as(std::string_view name) const {
    return dynamic_cast<P*>(plugin(name));
  }

  // ---- windows and webviews (main thread) ----
  // The windowing backend the application runs on.
  Backend& backend() const { return backend_; }
  void on_window_event(std::string_view label, WindowEventHandler handler);

  // ---- events ----
  // To every webview and every native listener of the event.
  Status emit(std::string_view event, std::string_view payload_json);
  // To the webview `label` only, and the native listeners of the event.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
  // From a page: other pages only; never reaches native listeners.
  Status emit_from_page(std::string_view event, std::string_view payload_json);
  Status emit_from_page_to(std::string_view label, std::string_view event, std::string_view payload_json);
  // To the native listeners of the event only.
  void emit_native(std::string_view event, std::string_view payload_json);
  bool has_native_listener(std::string_view event) const;
  std::uint64_t listen(std::string_view event, EventHandler handler);
  void unlisten(std::uint64_t id);

  // ---- process ----
  void exit(int code);
  // Starts the program again with the arguments of this start, then exits.
  void restart();
  const std::vector<std::string>& args() const { return args_; }

  // ---- called by the backend ----
  // One IPC call from a page; `sink` gets the one answer.
  void handle_ipc(InvokeMessage message, Resolver::Sink sink);
  void dispatch_window_event(std::string_view label, const WindowEvent& event);

 private:
  friend class Builder;
  struct Listener {
    std::uint64_t id;
    std::string event;
    EventHandler handler;
  };

  AppContext context_;
  Backend& backend_;
  rt::Runtime& runtime_;
  std::unique_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  std::function<Status(App&)> setup_;
  std::vector<std::string> args_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::vector<std::pair<std::string, WindowEventHandler>> window_listeners_;
  std::atomic<std::uint64_t> next_id_{1};
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(T value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  template <class T>
  Builder& manage_shared(std::shared_ptr<T> value) {
    states_->manage_shared<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(std::function<Status(App&)> hook);
  Builder& args(std::vector<std::string> args);

  // Builds the application and starts the plug-ins in registration order.
  AppHandle build(AppContext context, Backend& backend, rt::Runtime& runtime);
  // Runs the event loop; the set-up hook runs first, on the loop. A failed
  // set-up is fatal.
  static void run(const AppHandle& app, Backend& backend, std::function<Status(App&)> setup);
  // Runs with the set-up hook given to the builder.
  static void run(const AppHandle& app, Backend& backend);
  // Runs the set-up hook given to the builder now, on the loop's thread, for
  // a program that drives the backend's run itself (a failed set-up is fatal).
  static void set_up(App& app);
  // build + run.
  void run(AppContext context, Backend& backend, rt::Runtime& runtime);

 private:
  std::unique_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  std::function<Status(App&)> setup_;
  std::vector<std::string> args_;
};

}  // namespace pq::fw
