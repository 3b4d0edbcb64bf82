// The webviews placed inside the window, and what a page of any webview is
// asked: its address, its zoom, a navigation, a script.
#include "desktop/host_impl.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"

namespace pq::desktop {

using detail::kTarget;
using detail::missing_window;

// Places further webviews above the main page and answers requests on a page by its label. Each
// one is a Webview record owned by the map, and its address is the data of its signal handlers, so
// handlers must be disconnected before the record is freed. The record's rect is the only source
// of its position: setters change it and queue a resize, and the overlay then asks for it again.
// Lookups try the placed webviews first and then the main window. Script results and data clearing
// finish later, through callbacks on the main loop.
gboolean DesktopHost::Impl::on_webview_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                                gpointer data) {
  auto* self = static_cast<Impl*>(data);
  for (const auto& [label, webview] : self->webviews) {
    // The overlay passes only the widget, so the record is found by comparing views. A widget with
    // no entry gets FALSE and GTK's default placement.
    if (GTK_WIDGET(webview->view) != widget) continue;
    *allocation = webview->rect;
    return TRUE;
  }
  return FALSE;
}

gboolean DesktopHost::Impl::on_webview_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* webview = static_cast<Webview*>(data);
  // New-window and response decisions are left to WebKit's default; only navigations are put to
  // the webview's own handler.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  // Copied: the handler may close this very webview.
  auto handler = webview->on_navigation;
  // Without a handler every navigation is allowed. After this call the record may be freed, so
  // only the decision object is used below.
  bool allow = !handler || handler(uri ? uri : "");
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page that could not be loaded. Stopped navigations (our own policy
// decisions, a newer load) are not failures of the page.
gboolean DesktopHost::Impl::on_webview_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                                   gpointer data) {
  auto* webview = static_cast<Webview*>(data);
  if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR)
    return FALSE;
  // Copied: the handler may close this very webview.
  auto handler = webview->on_load_failed;
  if (handler) handler(uri ? uri : "", error->message ? error->message : "");
  // FALSE leaves WebKit to show its own error page in the webview.
  return FALSE;
}

// Makes the shared context on first use and returns the same one afterwards. It is separate from
// the main view's context and has its own data folders, so cookies and storage are not shared with
// the app's page.
WebKitWebContext* DesktopHost::Impl::ensure_placed_context() {
  if (placed_context) return placed_context;
  WebKitWebsiteDataManager* manager = nullptr;
  if (!config.website_data_dir.empty()) {
    // The folder name is kept from earlier versions: the sign-in webview's
    // stored data lives there.
    std::string base = (config.website_data_dir / "child" / "data").string();
    std::string cache = (config.website_data_dir / "child" / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    // With no data folder configured, the placed webviews keep their data in memory only and it
    // ends with the process.
    manager = webkit_website_data_manager_new_ephemeral();
  }
  placed_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  return placed_context;
}

// Turns page coordinates into whole pixels. For example, x 10.5 becomes 11, a NaN or infinite
// value becomes 0, and a width of -5 becomes 0, as GTK accepts no negative sizes. A negative x or
// y is kept, which puts the webview partly outside the window.
void DesktopHost::Impl::set_rect(Webview& webview, double x, double y, double width, double height) {
  auto round = [](double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; };
  webview.rect = {round(x), round(y), std::max(0, round(width)), std::max(0, round(height))};
}

// Handlers are disconnected first because they carry the address of this record; then the
// reference taken in create_webview is dropped. It may run only once per record, since the view is
// null afterwards.
void DesktopHost::Impl::release_webview(Webview& webview) {
  g_signal_handlers_disconnect_by_data(webview.view, &webview);
  g_object_unref(webview.view);
  webview.view = nullptr;
}

// Destroying the widget takes it out of the overlay and drops the overlay's reference. The
// record's own reference keeps the object valid until release_webview has disconnected the
// handlers.
void DesktopHost::Impl::destroy_webview(std::unique_ptr<Webview> webview) {
  gtk_widget_destroy(GTK_WIDGET(webview->view));
  release_webview(*webview);
}

namespace {

Err<std::string> no_webview(std::string_view label) { return err(fmt::format("webview {} not found", label)); }

}  // namespace

// A label cannot match both branches, because create_webview refuses the main window's label. A
// view that has not been given an address yet yields an error, not an empty string.
Result<std::string> DesktopHost::webview_url(std::string_view label) const {
  WebKitWebView* view = nullptr;
  if (auto* placed = impl_->webview_for(label))
    view = placed->view;
  else if (has_window(label))
    view = impl_->view;
  else
    return err(fmt::format("webview not found: {}", label));
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return err("the web view has no URL yet");
  return std::string(uri);
}

// The factor is relative to normal size, so 1.0 is 100% and 1.5 is 150%.
Status DesktopHost::set_zoom(std::string_view label, double factor) {
  WebKitWebView* view = nullptr;
  if (auto* placed = impl_->webview_for(label))
    view = placed->view;
  else if (has_window(label))
    view = impl_->view;
  else
    return missing_window(label);
  if (view) webkit_web_view_set_zoom_level(view, factor);
  return {};
}

Status DesktopHost::navigate(std::string_view label, std::string_view url) {
  WebKitWebView* view = nullptr;
  if (auto* placed = impl_->webview_for(label))
    view = placed->view;
  else if (has_window(label))
    view = impl_->view;
  else
    return missing_window(label);
  // The temporary string adds the terminating NUL and lives until the call returns. Success means
  // only that the load was started; a placed webview reports a failed one later through
  // on_load_failed.
  if (view) webkit_web_view_load_uri(view, std::string(url).c_str());
  return {};
}

namespace {

void evaluate_in_view(WebKitWebView* view, std::string_view script, std::function<void(Result<std::string>)> done) {
  // The script ends after this function has returned, so the callback is moved to the heap and its
  // pointer travels as the user data.
  auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the callback back into ownership, so it is freed on both the error and the success
        // path.
        std::unique_ptr<std::function<void(Result<std::string>)>> callback(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          (*callback)(err(std::move(text)));
          return;
        }
        // The result is converted as JavaScript's String() would do it: a script ending in 1 + 2
        // gives "3", and one with no value gives "undefined". A caller that needs structure has to
        // have the script return JSON text.
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*callback)(std::move(out));
      },
      pending);
}

// Nobody waits for the clearing to finish, so a failure can only be logged here.
void on_webview_data_cleared(GObject* manager, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    log::error(kTarget, "could not clear a web view's browsing data: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

}  // namespace

// The callback is called before this function returns when the label or the main view is missing,
// and from the main loop otherwise. Callers have to cope with both.
void DesktopHost::evaluate_in_webview(std::string_view label, std::string_view script,
                                      std::function<void(Result<std::string>)> done) {
  if (auto* placed = impl_->webview_for(label)) {
    evaluate_in_view(placed->view, script, std::move(done));
    return;
  }
  if (label != impl_->config.window.label) {
    done(no_webview(label));
    return;
  }
  if (!impl_->view) {
    done(err("the main view does not exist"));
    return;
  }
  evaluate_in_view(impl_->view, script, std::move(done));
}

Status DesktopHost::create_webview(std::string_view window_label, fw::WebviewConfig config) {
  if (!impl_->window_for(window_label) || !impl_->overlay) return err(fmt::format("window {} not found", window_label));
  // Labels are shared between the main window and the placed webviews, as all lookups by label
  // rely on a single match.
  if (config.label == impl_->config.window.label || impl_->webviews.contains(config.label))
    return err(fmt::format("a webview with label `{}` already exists", config.label));
  auto webview = std::make_unique<Impl::Webview>();
  webview->owner = impl_.get();
  webview->label = config.label;
  webview->on_navigation = std::move(config.on_navigation);
  webview->on_load_failed = std::move(config.on_load_failed);
  Impl::set_rect(*webview, config.x, config.y, config.width, config.height);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (impl_->config.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The web context can be set only at construction. Using the shared one gives this webview the
  // data stored by earlier placed webviews.
  webview->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->ensure_placed_context(), "settings", settings, nullptr));
  g_object_unref(settings);
  // Held by the map as well as by the overlay until closed.
  g_object_ref_sink(webview->view);
  // The handlers get the record's address, which stays the same when the unique_ptr is moved into
  // the map below.
  g_signal_connect(webview->view, "decide-policy", G_CALLBACK(Impl::on_webview_decide_policy), webview.get());
  g_signal_connect(webview->view, "load-failed", G_CALLBACK(Impl::on_webview_load_failed), webview.get());
  gtk_overlay_add_overlay(GTK_OVERLAY(impl_->overlay), GTK_WIDGET(webview->view));
  gtk_widget_show(GTK_WIDGET(webview->view));
  // Kept aside because the record's pointer is moved into the map on the next line and is null
  // here afterwards.
  WebKitWebView* view = webview->view;
  impl_->webviews.emplace(config.label, std::move(webview));
  // Loading starts only when the handlers are connected and the record is in the map, so the first
  // navigation already goes through on_navigation and the label can be looked up.
  webkit_web_view_load_uri(view, config.url.c_str());
  return {};
}

bool DesktopHost::has_webview(std::string_view label) const {
  return has_window(label) || impl_->webview_for(label) != nullptr;
}

Status DesktopHost::close_webview(std::string_view label) {
  auto it = impl_->webviews.find(label);
  if (it == impl_->webviews.end()) return no_webview(label);
  // The record leaves the map before its widget is destroyed, so nothing that runs during the
  // destruction can find it by label or by widget.
  auto webview = std::move(it->second);
  impl_->webviews.erase(it);
  Impl::destroy_webview(std::move(webview));
  return {};
}

Status DesktopHost::clear_browsing_data(std::string_view label) {
  auto* webview = impl_->webview_for(label);
  if (!webview) return no_webview(label);
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(webview->view);
  if (!manager) return err("the web view has no website data");
  // The manager belongs to the context that all placed webviews share, so this clears the data of
  // every one of them, not just the named one. A timespan of 0 means data of any age. The call
  // returns before the clearing is done.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_webview_data_cleared, nullptr);
  return {};
}

Status DesktopHost::set_webview_position(std::string_view label, double x, double y) {
  auto* webview = impl_->webview_for(label);
  if (!webview) return no_webview(label);
  // The size is passed back unchanged: moving {10, 20, 300, 200} to 40.6, 20 gives {41, 20, 300,
  // 200}.
  Impl::set_rect(*webview, x, y, webview->rect.width, webview->rect.height);
  gtk_widget_queue_resize(GTK_WIDGET(webview->view));
  return {};
}

Status DesktopHost::set_webview_size(std::string_view label, double width, double height) {
  auto* webview = impl_->webview_for(label);
  if (!webview) return no_webview(label);
  Impl::set_rect(*webview, webview->rect.x, webview->rect.y, width, height);
  // The resize makes the overlay ask on_webview_position again; without it the new rect would not
  // show until some other layout.
  gtk_widget_queue_resize(GTK_WIDGET(webview->view));
  return {};
}

}  // namespace pq::desktop
