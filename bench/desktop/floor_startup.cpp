// The floor for the host's start-up and memory: the least a GTK and WebKitGTK
// program does to show the same page from a custom scheme and hear its
// DOMContentLoaded. No policy, no single instance, no persistent profile.
//
// With PQ_BENCH_FLOOR_WINDOW=launcher it opens the window the launcher must
// open instead: undecorated and transparent where the page is, with a least
// size, the view in an overlay, a web context of its own over a profile folder
// (in the user's data folder), the schemes marked secure and one user script at
// document start. The rest of the launcher's start is still left out.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/policy.hpp"

#include "bench_page.hpp"

namespace {

// State shared by the two scheme handlers and the two timeouts, each of which gets its address as
// user data. It lives in main's frame, so it stays valid until gtk_main returns.
struct Floor {
  pq::assets::AssetTable table;
  // Negative until the probe arrives; on_ipc uses the sign to tell the first probe from later
  // ones.
  double startup_ms = -1;
  int idle_ms = 3000;
  int status = 0;
};

// Copies the body into a stream that GLib frees, so the caller's string may go away as soon as
// this returns.
void respond(WebKitURISchemeRequest* request, int status, const std::string& type, const std::string& body) {
  gsize len = body.size();
  // g_memdup2 gives null for a size of 0, so an empty body copies one byte, the string's
  // terminator, while the stream is still told its length is 0.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body.data(), len ? len : 1), static_cast<gssize>(len), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  // The response takes ownership of the headers, which is why they are not released below with the
  // response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = pq::assets::resolve_app_request(floor->table, path ? path : "/");
  if (!served) return respond(request, 404, "text/plain", "");
  respond(request, 200, served->content_type, served->bytes);
}

// Runs once, idle_ms after the probe: memory is summed here, at rest, while the start-up time
// printed beside it was stored earlier by on_ipc.
gboolean report(gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  pq::bench::print_result("floor", floor->startup_ms);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  // Every call is answered, whatever its path, so the page's own requests do not hang; only the
  // probe goes on to the timing.
  respond(request, 200, "application/json", "null");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path != std::string("/") + pq::bench::kProbeCommand || floor->startup_ms >= 0) return;
  floor->startup_ms = pq::bench::ms_since_spawn();
  g_timeout_add(static_cast<guint>(floor->idle_ms), report, floor);
}

gboolean give_up(gpointer data) {
  std::fprintf(stderr, "floor: the page never reported DOMContentLoaded\n");
  static_cast<Floor*>(data)->status = 1;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // The value is dropped: this first call fixes the clock's fallback start, which counts when
  // PQ_BENCH_SPAWN_NS is unset. Any work moved above it would then go untimed.
  pq::bench::ms_since_spawn();
  // The table's entries point into strings owned by the page, so it is declared before floor and
  // destroyed after it.
  pq::bench::BenchPage page;
  Floor floor{page.table()};
  if (const char* idle = std::getenv("PQ_BENCH_IDLE_MS")) floor.idle_ms = std::atoi(idle);
  const char* dress = std::getenv("PQ_BENCH_FLOOR_WINDOW");
  const bool as_launcher = dress != nullptr && std::string(dress) == "launcher";
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (as_launcher) {
    const std::string home = std::string(g_get_user_data_dir()) + "/pq-bench-floor";
    const std::string base = home + "/data", cache = home + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  // Both schemes are registered before the load below, whose first request already needs "app".
  // There is no destroy notify because floor is on the stack.
  webkit_web_context_register_uri_scheme(context, "app", on_app, &floor, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, &floor, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    if (as_launcher) webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = nullptr;
  if (as_launcher) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source(pq::assets::freeze_prototype_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Built through g_object_new because the context and the content manager can only be given at
    // construction. The view keeps its own references, so ours are dropped next.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                   "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    GdkGeometry geometry{};
    geometry.min_width = 1280;
    geometry.min_height = 720;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // The visual has to be set before the window is realized by gtk_widget_show_all. Without an
    // RGBA visual, the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    // The view paints an opaque background by default, which would hide the window's transparency.
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  // Bounds the run if no probe comes: give_up sets status to 1, which main returns once the loop
  // has quit.
  g_timeout_add_seconds(60, give_up, &floor);
  gtk_main();
  return floor.status;
}
