/*
 * Adapts the framework's backend interface to DesktopHost. The constructor wires the host's
 * callbacks to this object's members, which are read at call time, so the application, hooks and
 * handlers can be set later. Calls from a page go through handle_ipc() to the attached
 * application, and its answer becomes an HTTP-like reply. Operations on a label try the placed
 * child views first where both kinds are possible, then the main window. run() blocks in the
 * host's loop and keeps the exit code.
 */
#include "desktop/gtk_backend.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/try.hpp"
#include "framework/invoke.hpp"
#include "json/reader.hpp"

namespace pq::desktop {

namespace {

Status missing_window(std::string_view label) { return err(fmt::format("window not found: {}", label)); }

}  // namespace

// The text "not found" in JSON quotes loses them, while {"code":5} comes back unchanged, as does
// text that fails to parse.
std::string error_body(const std::string& json) {
  auto value = json::parse(json);
  if (value.ok() && value->is_string()) return std::string(value->as_string());
  return json;
}

GtkBackend::GtkBackend(HostConfig host, std::vector<std::string> args) : args_(std::move(args)) {
  // The window comes from create_window(), so the host must not open one itself; the main label
  // would then already be taken.
  host.create_window_at_start = false;
  HostCallbacks callbacks;
  // The callbacks capture this object's address, so it has to stay in place while the host can
  // call them.
  callbacks.on_ipc = [this](IpcRequest req, IpcResponder respond) { handle_ipc(std::move(req), respond); };
  callbacks.on_navigation = [this](const std::string& url, bool user_started) {
    // Without a hook every navigation is allowed; the response check below follows the same rule.
    return !hooks_.allow_navigation || hooks_.allow_navigation(url, user_started);
  };
  callbacks.on_page_load = [this](const std::string& url, LoadEvent event) {
    if (hooks_.page_load) hooks_.page_load(url, event);
  };
  callbacks.on_new_window = [this](const std::string& url) {
    if (hooks_.new_window) hooks_.new_window(url);
  };
  callbacks.on_response = [this](const std::string& url, bool main_frame) {
    return !hooks_.allow_response || hooks_.allow_response(url, main_frame);
  };
  callbacks.on_second_start = [this](std::vector<std::string> a) {
    if (second_start_) second_start_(std::move(a));
  };
  callbacks.on_ready = [this] {
    // The host reports ready from inside its running loop, which is how the function given to
    // run() gets called.
    if (ready_) ready_();
  };
  callbacks.on_resize = [this](int w, int h) {
    // Sizes from before attach() are dropped, as there is no application to receive them.
    if (app_) app_->dispatch_window_event("main", fw::WindowEvent{fw::WindowEventKind::Resized, double(w), double(h)});
  };
  host_ = std::make_unique<DesktopHost>(std::move(host), std::move(callbacks));
}

GtkBackend::~GtkBackend() = default;

void GtkBackend::attach(fw::AppHandle app) { app_ = std::move(app); }
void GtkBackend::set_navigation_hooks(NavigationHooks hooks) { hooks_ = std::move(hooks); }
void GtkBackend::on_second_start(std::function<void(std::vector<std::string>)> handler) {
  second_start_ = std::move(handler);
}

void GtkBackend::handle_ipc(IpcRequest request, IpcResponder respond) {
  // A page can call before attach(); it gets a 503 rather than waiting.
  if (!app_) {
    respond({503, "text/plain; charset=utf-8", "the application is starting"});
    return;
  }
  fw::InvokeMessage message;
  message.command = std::move(request.command);
  message.body = std::move(request.body);
  message.headers = std::move(request.headers);
  // Every call from a page carries its frame's origin; one without it is
  // treated as coming from an opaque origin, which the guard refuses.
  if (!request.origin) message.headers.emplace_back("Origin", "null");
  message.caller.webview_label = request.webview_label;
  // A window and its own webview share one label, so the caller's label serves for both.
  message.caller.window_label = request.webview_label;
  // An empty URL leaves the caller's URL at its default instead of setting an empty string.
  if (!request.page_url.empty()) message.caller.url = request.page_url;
  message.app = app_;
  // The responder is captured by value because the answer may come after this method has returned;
  // its copies share one state, so the first answer counts.
  app_->handle_ipc(std::move(message), [respond](fw::InvokeResponse answer) {
    if (answer.ok)
      respond({200, "application/json", std::move(answer.json)});
    else
      respond({400, "text/plain; charset=utf-8", error_body(answer.json)});
  });
}

Status GtkBackend::create_window(const fw::WindowConfig& config) {
  WindowOptions w;
  w.label = config.label;
  w.width = static_cast<int>(config.width);
  w.height = static_cast<int>(config.height);
  w.min_width = static_cast<int>(config.min_width.value_or(0));
  w.min_height = static_cast<int>(config.min_height.value_or(0));
  w.decorations = config.decorations;
  w.transparent = config.transparent;
  w.resizable = config.resizable;
  w.start_path = "/" + config.page;
  // Both refusals come back as errors: a label other than "main" before the host is asked, and a
  // second "main" when the host declines to create it.
  if (config.label != "main") return err(fmt::format("only the window \"main\" is supported, not {}", config.label));
  if (!host_->create_main_window(w)) return err("a window with the label \"main\" already exists");
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return host_->has_window(label); }

Status GtkBackend::unminimize(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  // The host call takes no label, as there is just one window; the check above is what ties the
  // label to it.
  host_->unminimize();
  return {};
}

Status GtkBackend::show(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  host_->show();
  return {};
}

Status GtkBackend::set_focus(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  host_->focus();
  return {};
}

Result<std::string> GtkBackend::webview_url(std::string_view label) const {
  // Two failures stay distinct here: a view that exists but has no URL yet, and a label that names
  // nothing.
  if (host_->has_child_view(label)) {
    PQ_TRY(auto url, host_->child_view_url(label));
    if (!url) return err("the web view has no URL yet");
    return *url;
  }
  if (!has_window(label)) return err(fmt::format("webview not found: {}", label));
  auto url = host_->webview_url();
  if (!url) return err("the web view has no URL yet");
  return *url;
}

Status GtkBackend::set_zoom(std::string_view label, double factor) {
  // A child view returns the host's own status, while the main window's zoom reports success once
  // the window is known to exist.
  if (host_->has_child_view(label)) return host_->set_child_view_zoom(label, factor);
  if (!has_window(label)) return missing_window(label);
  host_->set_zoom(factor);
  return {};
}

Status GtkBackend::navigate(std::string_view label, std::string_view url) {
  if (host_->has_child_view(label)) return host_->navigate_child_view(label, url);
  if (!has_window(label)) return missing_window(label);
  host_->navigate(url);
  return {};
}

Status GtkBackend::deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) {
  // Only windows are checked here, so events are not routed to child views, unlike zoom and
  // navigation.
  if (!has_window(label)) return missing_window(label);
  host_->emit_to_page(label, event, payload_json);
  return {};
}

std::vector<std::string> GtkBackend::webview_labels() const {
  // Child views are left out of this list, although has_webview() answers true for them.
  if (host_->has_window("main")) return {"main"};
  return {};
}

Status GtkBackend::create_child_webview(std::string_view window_label, fw::ChildWebviewConfig config) {
  // The strings and handlers are moved out of the config, which is this method's own copy.
  ChildViewOptions options;
  options.label = std::move(config.label);
  options.url = std::move(config.url);
  options.on_navigation = std::move(config.on_navigation);
  options.on_load_failed = std::move(config.on_load_failed);
  options.x = config.x;
  options.y = config.y;
  options.width = config.width;
  options.height = config.height;
  return host_->create_child_view(window_label, std::move(options));
}

bool GtkBackend::has_webview(std::string_view label) const {
  return host_->has_window(label) || host_->has_child_view(label);
}

Status GtkBackend::close_webview(std::string_view label) { return host_->close_child_view(label); }
Status GtkBackend::clear_browsing_data(std::string_view label) { return host_->clear_child_view_data(label); }
Status GtkBackend::set_webview_position(std::string_view label, double x, double y) {
  return host_->set_child_view_position(label, x, y);
}
Status GtkBackend::set_webview_size(std::string_view label, double width, double height) {
  return host_->set_child_view_size(label, width, height);
}

Result<fw::PhysicalSize> GtkBackend::inner_size(std::string_view window_label) const {
  PQ_TRY(auto size, host_->inner_size(window_label));
  // Clamped before the unsigned cast: -1 would otherwise turn into 4294967295 instead of 0.
  return fw::PhysicalSize{static_cast<std::uint32_t>(std::max(0, size.width)),
                          static_cast<std::uint32_t>(std::max(0, size.height))};
}

Result<double> GtkBackend::scale_factor(std::string_view window_label) const {
  return host_->scale_factor(window_label);
}

void GtkBackend::after_first_draw(std::function<void()> job) { host_->after_first_draw(std::move(job)); }

void GtkBackend::run(std::function<void()> ready) {
  ready_ = std::move(ready);
  std::vector<char*> argv;
  // The pointers lead into args_, which must not change while the loop runs. The null added after
  // them is not part of the count.
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Overwrites the value quit() stored, but with the same number in the usual case: after quit(3)
  // the host's run() returns 3 as well.
  exit_code_ = host_->run(static_cast<int>(args_.size()), argv.data());
}

void GtkBackend::quit(int exit_code) {
  // Kept here too, so exit_code() already gives the new value before the loop has ended.
  exit_code_ = exit_code;
  host_->quit(exit_code);
}

}  // namespace pq::desktop
