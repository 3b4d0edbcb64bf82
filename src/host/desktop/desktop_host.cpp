#include "desktop/desktop_host.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "assets/asset_file.hpp"
#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "framework/invoke.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::desktop {

namespace {

constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::desktop";
constexpr std::size_t kMaxIpcBody = 64u << 20;

// Answers with `length` bytes of `stream` (taken over). WebKit reads the
// stream asynchronously; a stream over a file reads in GIO's worker threads.
void finish_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type, GInputStream* stream,
                   gint64 length, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// An address the app's scheme serves, whatever its host: the scheme's handler
// answers every one of them with the app's pages.
bool is_app_page_address(std::string_view uri) {
  const std::string_view scheme = fw::kAssetScheme;
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

// The card form's page at its own origin, the one page of the scheme a frame
// of the app's page loads (nothing after its path but a query or fragment).
bool is_card_frame_address(std::string_view uri) {
  const std::string page = std::string(assets::kCardFrameOrigin) + std::string(assets::kCardFramePage);
  return uri.substr(0, page.size()) == page &&
         (uri.size() == page.size() || uri[page.size()] == '?' || uri[page.size()] == '#');
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  gsize len = body.size();
  gpointer data = g_memdup2(body.data(), len ? len : 1);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(len), g_free);
  finish_stream(request, status, content_type, stream, static_cast<gint64>(len), headers);
}

std::string read_stream(GInputStream* stream, bool& too_big) {
  std::string out;
  too_big = false;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxIpcBody) {
      too_big = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The body of a refused command as the page gets it: a JSON string answer
// becomes its plain text; any other JSON stays as it is.
std::string error_body(const std::string& json) {
  auto value = json::parse(json);
  if (value.ok() && value->is_string()) return std::string(value->as_string());
  return json;
}

}  // namespace

struct IpcResponder::State {
  DesktopHost* host = nullptr;
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> answered{false};

  void answer(IpcAnswer a) {
    if (answered.exchange(true)) return;
    WebKitURISchemeRequest* req = request;
    request = nullptr;
    auto job = [req, a = std::move(a)]() mutable {
      finish(req, a.status, a.content_type, std::move(a.body),
             {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}});
      g_object_unref(req);
    };
    host->post(std::move(job));
  }
  ~State() {
    if (!answered.load() && request) answer({500, "text/plain; charset=utf-8", "the command ended without an answer"});
  }
};

void IpcResponder::operator()(IpcAnswer answer) const { state_->answer(std::move(answer)); }

struct DesktopHost::Impl {
  DesktopHost* self = nullptr;
  HostConfig config;
  HostCallbacks callbacks;
  // The single-instance hand-over of a second start. A plain application,
  // not a GTK one: that one also looks for session managers and portals on
  // the bus, one blocking round trip after another, before the window can
  // be built; the window is kept alive by the application's hold instead.
  GApplication* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // holds the main webview and the placed webviews above it
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // The placed webviews' web context, made with the first of them and kept
  // for the process, so that their data outlives each webview.
  WebKitWebContext* placed_context = nullptr;
  // A webview placed inside the window.
  struct Webview {
    Impl* owner = nullptr;
    std::string label;
    WebKitWebView* view = nullptr;
    std::function<bool(const std::string&)> on_navigation;
    std::function<void(const std::string&, const std::string&)> on_load_failed;
    GdkRectangle rect{};
  };
  std::map<std::string, std::unique_ptr<Webview>, std::less<>> webviews;
  // The application the host is the backend of, and the work of its run.
  fw::AppHandle application;
  std::function<void()> ready;
  std::thread::id main_id;
  int exit_status = 0;
  bool started = false;
  std::atomic<bool> window_open{false};
  // When the page was last loaded again after its process ended.
  std::optional<std::chrono::steady_clock::time_point> page_reloaded_at;
  GdkWindowState window_state = static_cast<GdkWindowState>(0);
  // The mouse button held down on the page, for moving the window.
  struct Press {
    bool down = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;
  // Work waiting for the main window's first drawing, and the source that
  // runs it (the idle after that drawing, or the time limit for a window
  // that is never drawn).
  std::vector<std::function<void()>> after_draw;
  bool drawn = false;
  gulong draw_handler = 0;
  guint after_draw_source = 0;
  static constexpr guint kFirstDrawLimitMs = 2000;

  GtkWindow* window_for(std::string_view label) const {
    return window && label == config.window.label ? GTK_WINDOW(window) : nullptr;
  }

  std::string label_of(WebKitWebView* v) const { return v && v == view ? config.window.label : std::string(); }

  // ---- app://localhost ----
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const assets::AssetTable& table = self->config.assets ? *self->config.assets : assets::AssetTable::embedded();
    // The card frame's origin serves its one page, with its own policy, and
    // the app's origin never serves that page.
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const bool card_frame = uri.starts_with(std::string(assets::kCardFrameOrigin) + "/");
    const std::string_view asked = path ? path : "/";
    if (card_frame != (asked == assets::kCardFramePage)) {
      finish(request, 404, "text/plain", "");
      return;
    }
    auto served = assets::resolve_app_request(table, asked);
    if (!served) {
      finish(request, 404, "text/plain", "");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (served->is_page)
      headers.emplace_back("Content-Security-Policy",
                           card_frame ? self->config.card_frame_policy : self->config.page_policy);
    finish(request, 200, served->content_type, std::move(served->bytes), headers);
  }

  // ---- asset://localhost/<absolute path> ----
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    auto decoded = percent_decode(raw ? raw : "");
    auto resolved = decoded ? assets::resolve_asset_path(self->config.asset_scope_root, *decoded) : std::nullopt;
    if (!resolved) {
      finish(request, 403, "text/plain", "");
      return;
    }
    // The file the check resolved, opened without following links; the body
    // is streamed, never read on this thread.
    auto file = assets::open_asset_file(*resolved);
    if (!file) {
      log::warn(kTarget, "refused an asset request: {}", file.error());
      finish(request, 403, "text/plain", "");
      return;
    }
    const auto size = static_cast<gint64>(file.value().size());
    GInputStream* stream = g_unix_input_stream_new(file.value().release(), TRUE);
    finish_stream(request, 200, assets::content_type_for(resolved->string()), stream, size);
  }

  // ---- ipc://localhost/<command> ----
  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
      finish(request, 204, "text/plain", "",
             {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
              {"Access-Control-Allow-Methods", "POST"},
              {"Access-Control-Allow-Headers", "Content-Type"}});
      return;
    }
    IpcRequest req;
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view p = path ? path : "";
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    // The page writes the name as one encoded path segment ("plugin%3Aos%7Cplatform").
    auto decoded = percent_decode(p);
    req.command = decoded ? *decoded : std::string(p);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        req.headers.emplace_back(name, value);
        if (g_ascii_strcasecmp(name, "Origin") == 0) req.origin = value;
      }
    }
    bool too_big = false;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    req.body = read_stream(body, too_big);
    if (body) g_object_unref(body);
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    req.webview_label = self->label_of(from);
    if (from && webkit_web_view_get_uri(from)) req.page_url = webkit_web_view_get_uri(from);

    auto state = std::make_shared<IpcResponder::State>();
    state->host = self->self;
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    IpcResponder responder(state);
    if (too_big) {
      responder({413, "text/plain; charset=utf-8", "the command's arguments are too large"});
      return;
    }
    if (self->callbacks.on_ipc) {
      self->callbacks.on_ipc(std::move(req), responder);
      return;
    }
    self->invoke_application(std::move(req), responder);
  }

  // One call from the page, handed to the attached application.
  void invoke_application(IpcRequest request, IpcResponder respond) {
    if (!application) {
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
    message.caller.window_label = request.webview_label;
    if (!request.page_url.empty()) message.caller.url = request.page_url;
    message.app = application;
    application->handle_ipc(std::move(message), [respond](fw::InvokeResponse answer) {
      if (answer.ok)
        respond({200, "application/json", std::move(answer.json)});
      else
        respond({400, "text/plain; charset=utf-8", error_body(answer.json)});
    });
  }

  // ---- navigation guards ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      // A script's click on a link is a "link clicked" navigation too; only
      // the user gesture tells a person's click.
      const bool user_started = webkit_navigation_action_is_user_gesture(nav);
      bool allow = !self->callbacks.on_navigation || self->callbacks.on_navigation(uri ? uri : "", user_started);
      if (allow)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (self->callbacks.on_new_window) self->callbacks.on_new_window(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answer));
      const bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(answer);
      // The app's pages are shown only as the view itself, never inside a
      // frame (a page of another origin could lay the signed-in app under its
      // own content). The pages' "frame-ancestors 'none'" says so, but the
      // webview applies neither it nor X-Frame-Options to the answers of a
      // custom scheme, and the scheme handler cannot tell a frame's request
      // from the view's: the frame's answer is refused here instead. The
      // card form's page, at its own origin, is the one made for a frame
      // (the guard refuses commands from it).
      if (!main_frame && is_app_page_address(uri ? uri : "") && !is_card_frame_address(uri)) {
        log::warn(kTarget, "refused an app page inside a frame: {}", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (self->callbacks.on_response && !self->callbacks.on_response(uri ? uri : "", main_frame)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->callbacks.on_page_load) return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    self->callbacks.on_page_load(uri ? uri : "",
                                 event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished);
  }

  // The page's process can end under the window (a crash in the graphics
  // stack, the memory limit): the window would keep its last picture and
  // answer nothing, so the page is loaded again where it was. A page that
  // ends again soon after is left, so a page that cannot run does not loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit";
    const auto now = std::chrono::steady_clock::now();
    if (self->page_reloaded_at && now - *self->page_reloaded_at < std::chrono::seconds(30)) {
      log::error(kTarget, "the window's page {} again right after it was loaded again; leaving it", why);
      return;
    }
    log::error(kTarget, "the window's page {}; loading it again", why);
    self->page_reloaded_at = now;
    webkit_web_view_reload(view);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->callbacks.on_resize) self->callbacks.on_resize(e->width, e->height);
    if (self->application)
      self->application->dispatch_window_event(
          self->config.window.label,
          fw::WindowEvent{fw::WindowEventKind::Resized, double(e->width), double(e->height)});
    return FALSE;
  }

  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window_state = e->new_window_state;
    if ((e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && self->callbacks.on_window_state) {
      self->callbacks.on_window_state((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) ? WindowState::Maximized
                                                                                         : WindowState::Normal);
    }
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (e->type == GDK_BUTTON_PRESS) self->press = {true, e->button, e->x_root, e->y_root, e->time};
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Impl*>(data)->press.down = false;
    return FALSE;
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->overlay = nullptr;
    self->view = nullptr;
    // The placed webviews went with the window.
    for (auto& [label, webview] : self->webviews) release_webview(*webview);
    self->webviews.clear();
    self->window_open = false;
    if (self->callbacks.on_closed) self->callbacks.on_closed();
    // The main window closing ends the program.
    g_application_release(G_APPLICATION(self->app));
  }

  // ---- start-up work after the first drawing ----
  static gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_signal_handler_disconnect(widget, self->draw_handler);
    self->draw_handler = 0;
    // Once this frame is out: the idle runs after the frame's own work.
    if (self->after_draw_source) g_source_remove(self->after_draw_source);
    self->after_draw_source = g_idle_add(run_after_draw, self);
    return FALSE;
  }

  static gboolean run_after_draw(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->after_draw_source = 0;
    self->flush_after_draw();
    return G_SOURCE_REMOVE;
  }

  void flush_after_draw() {
    drawn = true;
    if (draw_handler && window) g_signal_handler_disconnect(window, draw_handler);
    draw_handler = 0;
    auto jobs = std::move(after_draw);
    after_draw.clear();
    for (auto& job : jobs) job();
  }

  void queue_after_draw(std::function<void()> job) {
    if (drawn || !window) {
      self->post(std::move(job));
      return;
    }
    after_draw.push_back(std::move(job));
    if (!draw_handler && !after_draw_source) {
      draw_handler = g_signal_connect_after(window, "draw", G_CALLBACK(on_first_draw), this);
      after_draw_source = g_timeout_add(kFirstDrawLimitMs, run_after_draw, this);
    }
  }

  // ---- automation (test builds) ----
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pylora-quenfel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  // ---- placed webviews ----
  static gboolean on_webview_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (const auto& [label, webview] : self->webviews) {
      if (GTK_WIDGET(webview->view) != widget) continue;
      *allocation = webview->rect;
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_webview_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
    auto* webview = static_cast<Webview*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // Copied: the handler may close this very webview.
    auto handler = webview->on_navigation;
    bool allow = !handler || handler(uri ? uri : "");
    if (allow)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A page that could not be loaded. Stopped navigations (our own policy
  // decisions, a newer load) are not failures of the page.
  static gboolean on_webview_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* webview = static_cast<Webview*>(data);
    if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR)
      return FALSE;
    // Copied: the handler may close this very webview.
    auto handler = webview->on_load_failed;
    if (handler) handler(uri ? uri : "", error->message ? error->message : "");
    return FALSE;
  }

  WebKitWebContext* ensure_placed_context() {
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
      manager = webkit_website_data_manager_new_ephemeral();
    }
    placed_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return placed_context;
  }

  static void set_rect(Webview& webview, double x, double y, double width, double height) {
    auto round = [](double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; };
    webview.rect = {round(x), round(y), std::max(0, round(width)), std::max(0, round(height))};
  }

  Webview* webview_for(std::string_view label) const {
    auto it = webviews.find(label);
    return it == webviews.end() ? nullptr : it->second.get();
  }

  static void release_webview(Webview& webview) {
    g_signal_handlers_disconnect_by_data(webview.view, &webview);
    g_object_unref(webview.view);
    webview.view = nullptr;
  }

  static void destroy_webview(std::unique_ptr<Webview> webview) {
    gtk_widget_destroy(GTK_WIDGET(webview->view));
    release_webview(*webview);
  }

  void create_window(const WindowOptions& w) {
    WebKitWebsiteDataManager* manager = nullptr;
    if (!config.website_data_dir.empty()) {
      std::string base = (config.website_data_dir / "data").string();
      std::string cache = (config.website_data_dir / "cache").string();
      manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    } else {
      context = webkit_web_context_new();
    }
    webkit_web_context_register_uri_scheme(context, fw::kAssetScheme.data(), on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, fw::kIpcScheme.data(), on_ipc_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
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
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        config.allow_automation ? TRUE : FALSE, nullptr));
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
    if (w.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    overlay = gtk_overlay_new();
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
    window_open = true;

    std::string start = std::string(kAppOrigin) + w.start_path;
    webkit_web_view_load_uri(view, start.c_str());
    if (config.before_show) std::exchange(config.before_show, nullptr)();
    gtk_widget_show_all(window);
    // The map request goes out now, not when the loop next runs: ready()
    // runs first.
    gdk_display_flush(gtk_widget_get_display(window));
  }

  static void on_startup(GApplication*, gpointer) { gtk_init(nullptr, nullptr); }

  static int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (!self->started) {
      self->started = true;
      g_application_hold(G_APPLICATION(self->app));
      if (self->config.create_window_at_start) self->create_window(self->config.window);
      if (self->callbacks.on_ready) self->callbacks.on_ready();
      if (self->ready) self->ready();
    } else {
      if (self->callbacks.on_second_start) self->callbacks.on_second_start(std::move(args));
      self->self->present();
    }
    return 0;
  }
};

DesktopHost::DesktopHost(HostConfig config, HostCallbacks callbacks) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->callbacks = std::move(callbacks);
  impl_->main_id = std::this_thread::get_id();
}

DesktopHost::~DesktopHost() {
  if (impl_->after_draw_source) g_source_remove(impl_->after_draw_source);
  if (impl_->app) g_object_unref(impl_->app);
}

int DesktopHost::run(int argc, char** argv) {
  impl_->main_id = std::this_thread::get_id();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impl_->config.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = g_application_new(impl_->config.application_id.c_str(), flags);
  // Only the first instance starts up; a second one hands its arguments over
  // and ends without a display.
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), nullptr);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  if (status) impl_->exit_status = status;
  return impl_->exit_status;
}

void DesktopHost::run(std::function<void()> ready) {
  impl_->ready = std::move(ready);
  impl_->config.create_window_at_start = impl_->config.window_before_ready;
  std::vector<std::string> args = impl_->config.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  (void)run(static_cast<int>(args.size()), argv.data());
}

void DesktopHost::quit(int exit_code) {
  impl_->exit_status = exit_code;
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

int DesktopHost::exit_code() const { return impl_->exit_status; }

void DesktopHost::post(std::function<void()> job) {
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
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {{event: {}, payload: {}}}}}));",
                     quoted(kPageEventName), quoted(event), json_payload.empty() ? "null" : json_payload);
}

namespace {

Status missing_window(std::string_view label) { return err(fmt::format("window not found: {}", label)); }

Err<std::string> no_webview(std::string_view label) { return err(fmt::format("webview {} not found", label)); }

}  // namespace

WindowOptions window_options(const fw::WindowConfig& config) {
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

void DesktopHost::present() {
  if (!impl_->window) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void DesktopHost::after_first_draw(std::function<void()> job) { impl_->queue_after_draw(std::move(job)); }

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
  if (view) webkit_web_view_load_uri(view, std::string(url).c_str());
  return {};
}

Status DesktopHost::deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!has_window(label)) return missing_window(label);
  if (!impl_->view) return {};
  std::string script = page_event_script(event, payload_json);
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::vector<std::string> DesktopHost::webview_labels() const {
  if (has_window(impl_->config.window.label)) return {impl_->config.window.label};
  return {};
}

namespace {

void evaluate_in_view(WebKitWebView* view, std::string_view script, std::function<void(Result<std::string>)> done) {
  auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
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
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*callback)(std::move(out));
      },
      pending);
}

void on_webview_data_cleared(GObject* manager, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    log::error(kTarget, "could not clear a web view's browsing data: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

}  // namespace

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
  webview->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->ensure_placed_context(), "settings", settings, nullptr));
  g_object_unref(settings);
  // Held by the map as well as by the overlay until closed.
  g_object_ref_sink(webview->view);
  g_signal_connect(webview->view, "decide-policy", G_CALLBACK(Impl::on_webview_decide_policy), webview.get());
  g_signal_connect(webview->view, "load-failed", G_CALLBACK(Impl::on_webview_load_failed), webview.get());
  gtk_overlay_add_overlay(GTK_OVERLAY(impl_->overlay), GTK_WIDGET(webview->view));
  gtk_widget_show(GTK_WIDGET(webview->view));
  WebKitWebView* view = webview->view;
  impl_->webviews.emplace(config.label, std::move(webview));
  webkit_web_view_load_uri(view, config.url.c_str());
  return {};
}

bool DesktopHost::has_webview(std::string_view label) const {
  return has_window(label) || impl_->webview_for(label) != nullptr;
}

Status DesktopHost::close_webview(std::string_view label) {
  auto it = impl_->webviews.find(label);
  if (it == impl_->webviews.end()) return no_webview(label);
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
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_webview_data_cleared, nullptr);
  return {};
}

Status DesktopHost::set_webview_position(std::string_view label, double x, double y) {
  auto* webview = impl_->webview_for(label);
  if (!webview) return no_webview(label);
  Impl::set_rect(*webview, x, y, webview->rect.width, webview->rect.height);
  gtk_widget_queue_resize(GTK_WIDGET(webview->view));
  return {};
}

Status DesktopHost::set_webview_size(std::string_view label, double width, double height) {
  auto* webview = impl_->webview_for(label);
  if (!webview) return no_webview(label);
  Impl::set_rect(*webview, webview->rect.x, webview->rect.y, width, height);
  gtk_widget_queue_resize(GTK_WIDGET(webview->view));
  return {};
}

namespace {

Err<std::string> no_window(std::string_view label) { return err(fmt::format("window {} not found", label)); }

int physical(double logical, int scale) { return static_cast<int>(logical * scale); }

}  // namespace

#define PQ_WINDOW_OR_FAIL(label)           \
  GtkWindow* w = impl_->window_for(label); \
  if (!w) return no_window(label)

Status DesktopHost::minimize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_iconify(w);
  return {};
}

Status DesktopHost::maximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_maximize(w);
  return {};
}

Status DesktopHost::unmaximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_unmaximize(w);
  return {};
}

Status DesktopHost::toggle_maximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  if (impl_->window_state & GDK_WINDOW_STATE_MAXIMIZED)
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return {};
}

Status DesktopHost::close(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_close(w);
  return {};
}

Status DesktopHost::start_dragging(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  const auto& p = impl_->press;
  if (!p.down) return err("no mouse button is down to drag the window with");
  gtk_window_begin_move_drag(w, static_cast<gint>(p.button), static_cast<gint>(p.x_root), static_cast<gint>(p.y_root),
                             p.time);
  impl_->press.down = false;
  return {};
}

Status DesktopHost::set_fullscreen(std::string_view label, bool fullscreen) {
  PQ_WINDOW_OR_FAIL(label);
  if (fullscreen)
    gtk_window_fullscreen(w);
  else
    gtk_window_unfullscreen(w);
  return {};
}

Status DesktopHost::set_size(std::string_view label, int logical_width, int logical_height) {
  PQ_WINDOW_OR_FAIL(label);
  if (logical_width <= 0 || logical_height <= 0) return err("a window size must be positive");
  gtk_window_resize(w, logical_width, logical_height);
  return {};
}

Status DesktopHost::set_position(std::string_view label, int logical_x, int logical_y) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_move(w, logical_x, logical_y);
  return {};
}

Result<bool> DesktopHost::is_maximized(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<bool> DesktopHost::is_minimized(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> DesktopHost::is_fullscreen(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<PhysicalSize> DesktopHost::inner_size(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return physical_size(width * scale, height * scale);
}

Result<PhysicalSize> DesktopHost::outer_size(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return physical_size(width * scale, height * scale);
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return physical_size(frame.width * scale, frame.height * scale);
}

Result<PhysicalPosition> DesktopHost::outer_position(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

Result<double> DesktopHost::scale_factor(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

Result<std::optional<MonitorInfo>> DesktopHost::current_monitor(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk) return std::optional<MonitorInfo>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::optional<MonitorInfo>();
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {physical(geometry.x, scale), physical(geometry.y, scale)};
  info.size = physical_size(physical(geometry.width, scale), physical(geometry.height, scale));
  info.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
  info.work_area_size = physical_size(physical(work.width, scale), physical(work.height, scale));
  info.scale_factor = scale;
  return std::optional<MonitorInfo>(std::move(info));
}

#undef PQ_WINDOW_OR_FAIL

}  // namespace pq::desktop
