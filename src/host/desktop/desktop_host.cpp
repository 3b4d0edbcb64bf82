/*
 * Runs the GApplication main loop behind the host and turns its signals into the program's
 * callbacks. run() creates the application and blocks; the command-line handler then opens the
 * window if configured and calls the ready callbacks on the first start, or passes on the
 * arguments and raises the window on a later one. All state sits in Impl, including the exit
 * status that quit() leaves for run() to return. Other threads reach the loop through post().
 */
#include "desktop/host_impl.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace pq::desktop {

int DesktopHost::Impl::on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  // The signal arrives in the first instance for its own start and again for each later start
  // handed over to it, so this flag tells the two apart.
  if (!self->started) {
    self->started = true;
    // The hold keeps the loop running while no window is registered with the application; without
    // it the loop could end as soon as this handler returns.
    g_application_hold(G_APPLICATION(self->app));
    if (self->config.create_window_at_start) self->create_window(self->config.window);
    if (self->callbacks.on_ready) self->callbacks.on_ready();
    if (self->ready) self->ready();
  } else {
    // The list begins with the program name, as in argv, so a handler looking for real arguments
    // starts at index 1.
    if (self->callbacks.on_second_start) self->callbacks.on_second_start(std::move(args));
    self->self->present();
  }
  return 0;
}

DesktopHost::DesktopHost(HostConfig config, HostCallbacks callbacks) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->callbacks = std::move(callbacks);
  impl_->main_id = std::this_thread::get_id();
}

DesktopHost::~DesktopHost() {
  // A nonzero id is a source still attached to the main loop; removing it keeps its callback from
  // firing once the host is gone.
  if (impl_->after_draw_source) g_source_remove(impl_->after_draw_source);
  if (impl_->app) g_object_unref(impl_->app);
}

int DesktopHost::run(int argc, char** argv) {
  // Taken again here because the thread that runs the loop is the one is_current() must recognise,
  // even if another one built the host.
  impl_->main_id = std::this_thread::get_id();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impl_->config.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = g_application_new(impl_->config.application_id.c_str(), flags);
  // Only the first instance starts up; a second one hands its arguments over
  // and ends without a display.
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), nullptr);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  // A zero from GLib must not erase the status given to quit(): after quit(3) the loop returns 0
  // and run() still returns 3.
  if (status) impl_->exit_status = status;
  return impl_->exit_status;
}

void DesktopHost::run(std::function<void()> ready) {
  impl_->ready = std::move(ready);
  // This replaces whatever create_window_at_start held, so on this path window_before_ready alone
  // decides whether the window opens before ready.
  impl_->config.create_window_at_start = impl_->config.window_before_ready;
  std::vector<std::string> args = impl_->config.args;
  std::vector<char*> argv;
  // The pointers lead into the local copy, which must not change or go away until run() returns;
  // the closing null is not counted in argc.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  (void)run(static_cast<int>(args.size()), argv.data());
}

void DesktopHost::quit(int exit_code) {
  // Stored before the loop is told to stop, since run() reads it right after. With no application
  // yet, only the status is kept.
  impl_->exit_status = exit_code;
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

int DesktopHost::exit_code() const { return impl_->exit_status; }

void DesktopHost::post(std::function<void()> job) {
  // GLib passes a bare pointer, so the job lives on the heap and the destroy callback frees it,
  // even if the source is removed without having run.
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool DesktopHost::is_current() const { return std::this_thread::get_id() == impl_->main_id; }

void DesktopHost::attach(fw::AppHandle app) { impl_->application = std::move(app); }

void DesktopHost::set_navigation_hooks(NavigationHooks hooks) {
  // Each assignment replaces the earlier callback, so a hook left empty clears the one set before
  // it.
  HostCallbacks& callbacks = impl_->callbacks;
  callbacks.on_navigation = std::move(hooks.allow_navigation);
  callbacks.on_page_load = std::move(hooks.page_load);
  callbacks.on_new_window = std::move(hooks.new_window);
  callbacks.on_response = std::move(hooks.allow_response);
}

void DesktopHost::on_second_start(std::function<void(std::vector<std::string>)> handler) {
  impl_->callbacks.on_second_start = std::move(handler);
}

std::string page_event_script(std::string_view event, std::string_view json_payload) {
  auto quoted = [](std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
  };
  // Doubled braces print as single ones. Event "tick" with an empty payload ends in {detail:
  // {event: "tick", payload: null}}. The payload goes in unquoted, so it must already be valid
  // JSON.
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {{event: {}, payload: {}}}}}));",
                     quoted(kPageEventName), quoted(event), json_payload.empty() ? "null" : json_payload);
}

WindowOptions window_options(const fw::WindowConfig& config) {
  WindowOptions w;
  w.label = config.label;
  w.width = static_cast<int>(config.width);
  w.height = static_cast<int>(config.height);
  // An unset minimum becomes 0, not the larger default of WindowOptions; the casts drop fractions,
  // so 800.7 becomes 800.
  w.min_width = static_cast<int>(config.min_width.value_or(0));
  w.min_height = static_cast<int>(config.min_height.value_or(0));
  w.decorations = config.decorations;
  w.transparent = config.transparent;
  w.resizable = config.resizable;
  w.start_path = "/" + config.page;
  return w;
}

void start_session_bus_connection() {
  // The connection is the process's shared one: the application's
  // registration takes it over (waiting for it if it is still being made),
  // and this request's reference goes once its answer is in.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) g_object_unref(bus);
      },
      nullptr);
}

}  // namespace pq::desktop
