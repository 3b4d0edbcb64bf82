/*
 * Assembles the application and routes its traffic. Builder::build moves the collected parts into
 * a shared App, settles the plug-in list and starts the plug-ins; Builder::run then enters the
 * backend's loop, where the set-up hook runs first. Page calls enter at handle_ipc and go to a
 * plug-in, after a permission check, or to the invoke handler. Events go out to webviews on the
 * main thread and to native listeners on the emitting thread. One mutex guards both listener lists
 * and is released before handlers run.
 */
#include "framework/app.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "framework/origin.hpp"
#include "framework/plugins.hpp"
#include "framework/plugins/builtin.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

extern char** environ;

namespace pq::fw {

// The backend and the runtime are held by reference, so both must outlive the App.
App::App(AppContext context, Backend& backend, rt::Runtime& runtime, std::unique_ptr<StateRegistry> states)
    : context_(std::move(context)), backend_(backend), runtime_(runtime), states_(std::move(states)) {}

// The App keeps ownership of the returned plug-in; null means that no plug-in has this name.
Plugin* App::plugin(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.emplace_back(p->name());
  return out;
}

void App::on_window_event(std::string_view label, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_listeners_.emplace_back(std::string(label), std::move(handler));
}

void App::dispatch_window_event(std::string_view label, const WindowEvent& event) {
  // Handlers are copied out and called without the lock: the mutex is not recursive, so a handler
  // that registers another one would otherwise deadlock.
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [l, h] : window_listeners_)
      if (l == label) handlers.push_back(h);
  }
  for (const auto& h : handlers) h(event);
}

namespace {

// Window and web-view work belongs to the main thread; calls from tasks are
// forwarded there.
template <class F>
void on_main(F f) {
  // Without a registered main thread, or when already on it, the job runs before on_main returns;
  // otherwise it is queued and the caller goes on at once.
  auto* main = rt::main_thread();
  if (!main || main->is_current())
    f();
  else
    rt::post_to_main(std::move(f));
}

}  // namespace

Status App::emit(std::string_view event, std::string_view payload_json) {
  // The job may run after the caller's views are gone, so it owns copies of the strings, and
  // `self` keeps the App alive until then.
  std::string name(event), payload(payload_json);
  on_main([this, self = shared_from_this(), name, payload] {
    for (const auto& label : backend_.webview_labels()) (void)backend_.deliver_event(label, name, payload);
  });
  // Runs on the calling thread, so when the webview job was queued, native listeners may see the
  // event before the pages do.
  emit_native(name, payload);
  return {};
}

Status App::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::string target(label), name(event), payload(payload_json);
  // The window is looked up when the job runs, not when it is queued. If it has closed by then the
  // event is dropped, yet the caller still gets success and the native listeners are still called.
  on_main([this, self = shared_from_this(), target, name, payload] {
    if (backend_.has_window(target)) (void)backend_.deliver_event(target, name, payload);
  });
  emit_native(name, payload);
  return {};
}

Status App::emit_from_page(std::string_view event, std::string_view payload_json) {
  std::string name(event), payload(payload_json);
  on_main([this, self = shared_from_this(), name, payload] {
    for (const auto& label : backend_.webview_labels()) (void)backend_.deliver_event(label, name, payload);
  });
  return {};
}

void App::emit_native(std::string_view event, std::string_view payload_json) {
  // Works on a copy, so handlers may call listen or unlisten. A handler removed while this round
  // is under way can therefore still be called once more.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
      if (l.event == event) handlers.push_back(l.handler);
  }
  Event e{std::string(event), std::string(payload_json)};
  for (const auto& h : handlers) h(e);
}

bool App::has_native_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : listeners_)
    if (l.event == event) return true;
  return false;
}

Status App::emit_from_page_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::string target(label), name(event), payload(payload_json);
  on_main([this, self = shared_from_this(), target, name, payload] {
    if (backend_.has_window(target)) (void)backend_.deliver_event(target, name, payload);
  });
  return {};
}

std::uint64_t App::listen(std::string_view event, EventHandler handler) {
  std::uint64_t id = next_id_++;
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back({id, std::string(event), std::move(handler)});
  }
  // The plug-ins are told after the listener is stored and the lock released, so a hook can call
  // has_native_listener, which takes the same mutex, and find the new entry.
  for (const auto& p : plugins_) p->on_native_listen(*this, event);
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void App::exit(int code) {
  on_main([this, self = shared_from_this(), code] { backend_.quit(code); });
}

void App::restart() {
  // With no stored arguments nothing is started and the program just exits.
  if (!args_.empty()) {
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The other pointers refer
    // into args_, which must stay unchanged until the call returns.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the standard streams go to the new process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The program file by its path: after an update replaced it,
    // /proc/self/exe still names the old, deleted file.
    std::string program = "/proc/self/exe";
    std::error_code ec;
    std::string resolved = std::filesystem::read_symlink(program, ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    // For example, "/opt/app (deleted)" becomes "/opt/app". It is used only if an executable is
    // there now; otherwise the /proc link stays, which still reaches the running program's file.
    if (!ec && resolved.ends_with(kDeleted)) {
      resolved.resize(resolved.size() - kDeleted.size());
      if (::access(resolved.c_str(), X_OK) == 0) program = resolved;
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno. A failure is only logged; the
    // exit below still happens.
    if (rc != 0) log::error(log::kLibTarget, "could not restart: {}", std::strerror(rc));
  }
  // This is App::exit, which asks the backend to quit on the main thread, not the C library
  // function.
  exit(0);
}

namespace {

// The calling page as the permission table sees it. The webview's address
// does not tell who calls: a frame of another origin inside one of our pages
// shares the view's address, but its requests carry its own Origin. A call is
// local only when its Origin header, when sent, names our origin (the same
// test the program's guard makes) and the view shows one of our pages.
CallerContext caller_context(const InvokeMessage& message) {
  CallerContext context;
  // Here the URL patterns of remote records are matched against the Origin value, not against a
  // full page address.
  if (auto origin = message.header("Origin"); origin && !is_own_origin_header(*origin)) {
    context.local = false;
    context.url = std::string(*origin);
    return context;
  }
  const Caller& caller = message.caller;
  // A view without an address counts as remote with an empty URL, which a pattern such as "*"
  // still matches.
  if (!caller.url) {
    context.local = false;
    return context;
  }
  auto parsed = url::Url::parse(*caller.url);
  context.local = parsed && is_own_origin(*parsed);
  if (!context.local) context.url = *caller.url;
  return context;
}

// A command this program does not have: the page is told so, and the log
// keeps the name the page sent (shortened, control characters shown as '?').
void not_found(Invoke& invoke) {
  std::string shown = invoke.message.command.substr(0, 120);
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and turn UTF-8 text into '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  log::warn(log::kLibTarget, "Command {} not found (asked by webview {})", shown, invoke.message.caller.webview_label);
  invoke.resolver.reject(fmt::format("Command {} not found", invoke.message.command));
}

}  // namespace

void App::handle_ipc(InvokeMessage message, Resolver::Sink sink) {
  // A copy, because the message is moved into the invoke below while the command is still needed
  // here, also as the target of string views.
  const std::string command = message.command;
  message.app = shared_from_this();
  Invoke invoke{std::move(message), Resolver(command, std::move(sink))};

  if (command.starts_with("plugin:")) {
    const Caller& caller = invoke.message.caller;
    const CallerContext context = caller_context(invoke.message);
    auto allowed = context_.permissions.allowances_for(command, caller.window_label, caller.webview_label, context);
    if (!allowed) {
      invoke.resolver.reject(fmt::format("Command {} not allowed by ACL", command));
      return;
    }
    // Skips the 7 characters of "plugin:". From "plugin:a|b" this leaves "a|b", so plug-in "a" is
    // asked to run "b". Without a bar there is no target and the call ends in not_found.
    std::string_view rest = std::string_view(command).substr(7);
    auto bar = rest.find('|');
    Plugin* target = bar == std::string_view::npos ? nullptr : plugin(rest.substr(0, bar));
    // False means the plug-in left the invoke unanswered, so not_found can still use its resolver
    // to reject.
    if (target && target->handle(rest.substr(bar + 1), invoke)) return;
    not_found(invoke);
    return;
  }
  if (invoke_handler_ && invoke_handler_(invoke)) return;
  not_found(invoke);
}

// ---- Builder ----

Builder::Builder() : states_(std::make_unique<StateRegistry>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}

AppHandle Builder::build(AppContext context, Backend& backend, rt::Runtime& runtime) {
  auto app = std::make_shared<App>(std::move(context), backend, runtime, std::move(states_));
  // The old registry now belongs to the App; a fresh one keeps later manage calls on this builder
  // from using a null pointer.
  states_ = std::make_unique<StateRegistry>();
  app->invoke_handler_ = std::move(invoke_handler_);
  app->setup_ = std::move(setup_);
  app->args_ = std::move(args_);
  // The framework's own plug-ins come first.
  app->plugins_.push_back(std::make_unique<EventPlugin>());
  for (auto& p : builtin_plugins()) app->plugins_.push_back(std::move(p));
  // A plug-in the program registers takes the place of a built-in one of the same name.
  for (auto& p : plugins_) {
    // The search also covers plug-ins added earlier in this loop, so of two registered under one
    // name the later wins. A replacement takes over the slot, and with it the place in the start
    // order.
    auto same = std::find_if(app->plugins_.begin(), app->plugins_.end(),
                             [&](const std::unique_ptr<Plugin>& q) { return q->name() == p->name(); });
    if (same != app->plugins_.end())
      *same = std::move(p);
    else
      app->plugins_.push_back(std::move(p));
  }
  // Only moved-from, null pointers are left here.
  plugins_.clear();
  // Starting waits until the list is final, so a plug-in can look up others by name while it
  // starts, and a replaced one is never started.
  for (const auto& p : app->plugins_) p->start(*app);
  return app;
}

namespace {

void run_setup(App& app, const std::function<Status(App&)>& setup) {
  // A missing hook counts as a successful set-up.
  if (!setup) return;
  auto status = setup(app);
  if (!status) panic(fmt::format("Failed to setup app: error encountered during setup hook: {}", status.error()));
}

}  // namespace

void Builder::run(const AppHandle& app, Backend& backend, std::function<Status(App&)> setup) {
  // The closure holds a handle, so the App exists when the loop calls it.
  backend.run([app, setup = std::move(setup)] { run_setup(*app, setup); });
}

void Builder::run(const AppHandle& app, Backend& backend) { run(app, backend, app->setup_); }

void Builder::set_up(App& app) { run_setup(app, app.setup_); }

void Builder::run(AppContext context, Backend& backend, rt::Runtime& runtime) {
  // The local handle keeps the App alive while the loop runs.
  auto app = build(std::move(context), backend, runtime);
  run(app, backend);
}

}  // namespace pq::fw
