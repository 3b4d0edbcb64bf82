// The window "main": made with its view and the app's schemes, its events,
// the work after its first drawing, and the operations on it and its page.
#include "desktop/host_impl.hpp"

#include <fmt/format.h>

#include "assets/policy.hpp"

namespace pq::desktop {

using detail::missing_window;

// Builds the application's one top-level window around a WebKit view in an overlay, and runs its
// life from the first page load to its destruction. GTK signals reach static handlers whose data
// pointer is the Impl, so the Impl has to outlive the window. The handlers keep the shared window
// state current and pass events on to the host's callbacks and the attached application.
// Operations by label first check has_window, which holds from window creation until the destroy
// handler runs. Start-up jobs wait in after_draw until the first frame is out or a time limit
// passes.
void DesktopHost::Impl::create_window(const WindowOptions& w) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (!config.website_data_dir.empty()) {
    std::string base = (config.website_data_dir / "data").string();
    std::string cache = (config.website_data_dir / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the local one is dropped here.
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  // The schemes have to be on the context before the first load further down, whose address is
  // itself served by on_app_scheme.
  webkit_web_context_register_uri_scheme(context, fw::kAssetScheme.data(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, fw::kIpcScheme.data(), on_ipc_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of these schemes count as secure content, and the schemes accept cross-origin requests.
  // A page at the app scheme that calls the ipc scheme makes such a request, because the two
  // schemes are different origins.
  for (const char* scheme : {"app", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (config.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (std::string_view start : {assets::card_frame_guard_script(), assets::freeze_prototype_script()}) {
    // WebKit wants a NUL-terminated string, which a string_view does not promise. Both scripts run
    // at document start in all frames, ahead of the page's own scripts.
    const std::string text(start);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The context, the content manager and the automation flag can be given only at construction,
  // hence g_object_new with everything in one call.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "user-content-manager", content, "is-controlled-by-automation",
                                      config.allow_automation ? TRUE : FALSE, nullptr));
  // The view keeps its own references to the settings and the content manager.
  g_object_unref(settings);
  g_object_unref(content);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!config.application_name.empty()) gtk_window_set_title(GTK_WINDOW(window), config.application_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable ? TRUE : FALSE);
  // Transparency needs three things together: a visual with an alpha channel, set before the
  // window is realized, no themed background from GTK, and a clear background in the view. Without
  // an alpha visual on the screen the window keeps its default one.
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  overlay = gtk_overlay_new();
  // Added as the overlay's main child, the page fills the window, and webviews added later with
  // gtk_overlay_add_overlay are stacked above it.
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_webview_position), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  // Set once the handlers are connected but before the load and the show, so calls by label
  // already succeed from the before_show hook.
  window_open = true;

  std::string start = std::string(kAppOrigin) + w.start_path;
  webkit_web_view_load_uri(view, start.c_str());
  // The exchange empties the hook before it is called, so it runs at most once and what it
  // captured is freed right after.
  if (config.before_show) std::exchange(config.before_show, nullptr)();
  gtk_widget_show_all(window);
  // The map request goes out now, not when the loop next runs: ready()
  // runs first.
  gdk_display_flush(gtk_widget_get_display(window));
}

// GTK sends configure-event for moves as well as resizes, so both receivers can be told the same
// size several times in a row. Returning FALSE lets GTK go on with its own handling.
gboolean DesktopHost::Impl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->callbacks.on_resize) self->callbacks.on_resize(e->width, e->height);
  if (self->application)
    self->application->dispatch_window_event(
        self->config.window.label, fw::WindowEvent{fw::WindowEventKind::Resized, double(e->width), double(e->height)});
  return FALSE;
}

gboolean DesktopHost::Impl::on_window_state_event(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->window_state = e->new_window_state;
  // Other changes, such as focus or minimizing, also arrive here. They update window_state, but
  // the callback hears only of a change in the maximized bit.
  if ((e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && self->callbacks.on_window_state) {
    self->callbacks.on_window_state((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) ? WindowState::Maximized
                                                                                       : WindowState::Normal);
  }
  return FALSE;
}

gboolean DesktopHost::Impl::on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // A double click also sends GDK_2BUTTON_PRESS after its plain presses; that one is left out so
  // the stored press stays a real button press. FALSE lets the page receive the click too.
  if (e->type == GDK_BUTTON_PRESS) self->press = {true, e->button, e->x_root, e->y_root, e->time};
  return FALSE;
}

gboolean DesktopHost::Impl::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Impl*>(data)->press.down = false;
  return FALSE;
}

void DesktopHost::Impl::on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The pointers are cleared first, so whatever runs from on_closed finds no window and gets an
  // error or nothing instead of a destroyed widget.
  self->window = nullptr;
  self->overlay = nullptr;
  self->view = nullptr;
  // The placed webviews went with the window.
  for (auto& [label, webview] : self->webviews) release_webview(*webview);
  // A Webview's destructor does not drop the reference to its view, so release_webview has to run
  // on each entry before the map is emptied.
  self->webviews.clear();
  self->window_open = false;
  if (self->callbacks.on_closed) self->callbacks.on_closed();
  // The main window closing ends the program.
  g_application_release(G_APPLICATION(self->app));
}

gboolean DesktopHost::Impl::on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // One frame is enough, so the handler removes itself. The time-limit source is then replaced by
  // the idle, and after_draw_source tracks whichever of the two is pending.
  g_signal_handler_disconnect(widget, self->draw_handler);
  self->draw_handler = 0;
  // Once this frame is out: the idle runs after the frame's own work.
  if (self->after_draw_source) g_source_remove(self->after_draw_source);
  self->after_draw_source = g_idle_add(run_after_draw, self);
  return FALSE;
}

gboolean DesktopHost::Impl::run_after_draw(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The source ends with the G_SOURCE_REMOVE below, so its id is forgotten first; removing it
  // later by that id would hit a source that no longer exists.
  self->after_draw_source = 0;
  self->flush_after_draw();
  return G_SOURCE_REMOVE;
}

// Runs the waiting jobs in the order they were queued. After the time limit the draw handler is
// still connected and is taken off here; after a real drawing it is already gone. Since drawn is
// set before the jobs run, a job that queues another one has it posted rather than added to the
// emptied list.
void DesktopHost::Impl::flush_after_draw() {
  drawn = true;
  if (draw_handler && window) g_signal_handler_disconnect(window, draw_handler);
  draw_handler = 0;
  auto jobs = std::move(after_draw);
  after_draw.clear();
  for (auto& job : jobs) job();
}

// The first job starts both the draw handler and the 2000 ms timer. With a frame at 300 ms the
// jobs run in the idle after it; with no frame they run at about 2000 ms. Once drawn, or with no
// window to wait for, a job is posted straight away.
void DesktopHost::Impl::queue_after_draw(std::function<void()> job) {
  if (drawn || !window) {
    self->post(std::move(job));
    return;
  }
  after_draw.push_back(std::move(job));
  // Between the frame and its idle the handler is 0 but the source is still set, so a job queued
  // then simply joins the list that the idle runs.
  if (!draw_handler && !after_draw_source) {
    draw_handler = g_signal_connect_after(window, "draw", G_CALLBACK(on_first_draw), this);
    after_draw_source = g_timeout_add(kFirstDrawLimitMs, run_after_draw, this);
  }
}

WebKitWebView* DesktopHost::Impl::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The automation session is given the window's existing view instead of a new one. WebKit
  // requires that view to have been built with is-controlled-by-automation, which create_window
  // sets under the same option.
  return self->view;
}

void DesktopHost::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pylora-quenfel");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// Only one window can exist, and its label has to be "main". The options are stored in
// config.window before the window is built, because label checks compare against the label kept
// there.
Status DesktopHost::create_window(const fw::WindowConfig& config) {
  WindowOptions w = window_options(config);
  if (config.label != "main") return err(fmt::format("only the window \"main\" is supported, not {}", config.label));
  if (impl_->window) return err("a window with the label \"main\" already exists");
  impl_->config.window = w;
  impl_->create_window(w);
  return {};
}

bool DesktopHost::has_window(std::string_view label) const {
  return impl_->window_open.load() && label == impl_->config.window.label;
}

// Gives the GtkWindow pointer without passing ownership, or null for another label or when no
// window exists.
void* DesktopHost::native_window(std::string_view label) const { return impl_->window_for(label); }

Status DesktopHost::unminimize(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  return {};
}

Status DesktopHost::show(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  gtk_widget_show(impl_->window);
  return {};
}

Status DesktopHost::set_focus(std::string_view label) {
  if (!has_window(label)) return missing_window(label);
  gtk_window_present(GTK_WINDOW(impl_->window));
  return {};
}

// Takes no label and reports nothing: without a window it does nothing. The window is restored and
// shown before it is asked to the front, so this works from a minimized or hidden state.
void DesktopHost::present() {
  if (!impl_->window) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void DesktopHost::after_first_draw(std::function<void()> job) { impl_->queue_after_draw(std::move(job)); }

Status DesktopHost::deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!has_window(label)) return missing_window(label);
  if (!impl_->view) return {};
  std::string script = page_event_script(event, payload_json);
  // No callback is passed, so success means the script was handed to the page, not that it ran.
  // The length is given explicitly.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::vector<std::string> DesktopHost::webview_labels() const {
  if (has_window(impl_->config.window.label)) return {impl_->config.window.label};
  return {};
}

}  // namespace pq::desktop
