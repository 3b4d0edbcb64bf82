/*
 * Runs a GTK application with one WebKit window whose page is served through custom URI schemes.
 * The first command line creates the window; later ones reach the running instance and bring that
 * window forward. Page commands arrive as ipc requests, go to the on_ipc callback with a
 * responder, and are answered by a job posted to the main loop. Events travel the other way as
 * scripts evaluated in the page. The GTK and WebKit callbacks share one Impl through their data
 * pointer, so it must outlive the objects they are connected to.
 */
#include "desktop/desktop_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"

namespace pq::desktop {

namespace {

constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::desktop";
// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t kMaxIpcBody = 64u << 20;

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Completes a scheme request with an in-memory body. The body is copied into memory owned by the
// stream, since WebKit may read it after this function has returned.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  gsize len = body.size();
  // g_memdup2 returns null for zero bytes, so an empty body copies its terminator instead; the
  // stream is still given length 0.
  gpointer data = g_memdup2(body.data(), len ? len : 1);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(len), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes ownership of h, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops the references from creation; the request keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
}

// Collects a request body up to kMaxIpcBody. A null stream, as for a request without a body, gives
// an empty string.
std::string read_stream(GInputStream* stream, bool& too_big) {
  std::string out;
  too_big = false;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    // Tested before appending, so out never exceeds the limit; a body of exactly kMaxIpcBody bytes
    // is accepted. When too_big is set, the returned text is just the part read so far.
    if (out.size() + static_cast<std::size_t>(n) > kMaxIpcBody) {
      too_big = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// The answer slot for one ipc request, shared by the copies of its responder. It holds a reference
// to the WebKit request until the answer job has run.
struct IpcResponder::State {
  DesktopHost* host = nullptr;
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> answered{false};

  void answer(IpcAnswer a) {
    // The atomic exchange lets the first answer win, even when two threads answer at once; later
    // ones are dropped.
    if (answered.exchange(true)) return;
    WebKitURISchemeRequest* req = request;
    request = nullptr;
    // The job captures the request and the answer but not this, because the State may be destroyed
    // before the main loop runs the job, as it is when the destructor itself answers.
    auto job = [req, a = std::move(a)]() mutable {
      finish(req, a.status, a.content_type, std::move(a.body),
             {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}});
      // Releases the reference taken in on_ipc_scheme, once the request is finished.
      g_object_unref(req);
    };
    // Finishing goes through the main loop, so a command may answer from a worker thread without
    // touching WebKit there.
    host->post(std::move(job));
  }
  ~State() {
    // Runs when the last responder copy is gone. A handler that drops its responder unanswered
    // thus still completes the request, with status 500, and the page does not wait forever.
    if (!answered.load() && request) answer({500, "text/plain; charset=utf-8", "the command ended without an answer"});
  }
};

void IpcResponder::operator()(IpcAnswer answer) const { state_->answer(std::move(answer)); }

struct DesktopHost::Impl {
  DesktopHost* self = nullptr;
  HostConfig config;
  HostCallbacks callbacks;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::thread::id main_id;
  int exit_status = 0;
  bool started = false;

  // Gives the window's label for the host's own view, and an empty string for null or another
  // view.
  std::string label_of(WebKitWebView* v) const { return v && v == view ? config.window.label : std::string(); }

  // ---- app://localhost ----
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A table given in the configuration replaces the embedded one.
    const assets::AssetTable& table = self->config.assets ? *self->config.assets : assets::AssetTable::embedded();
    auto served = assets::resolve_app_request(table, path ? path : "/");
    if (!served) {
      finish(request, 404, "text/plain", "");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // The content policy is sent with pages; other assets go out without that header.
    if (served->is_page) headers.emplace_back("Content-Security-Policy", self->config.page_policy);
    finish(request, 200, served->content_type, std::move(served->bytes), headers);
  }

  // ---- asset://localhost/<absolute path> ----
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    auto decoded = percent_decode(raw ? raw : "");
    // The scope check judges the decoded path, the same string that is opened below, so an escape
    // such as %2e%2e is seen as two dots. A path that cannot be decoded is refused with the same
    // 403.
    if (!decoded || !assets::asset_scope_allows(self->config.asset_scope_root, *decoded)) {
      finish(request, 403, "text/plain", "");
      return;
    }
    std::ifstream in(*decoded, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The stream is in a failed state when the file could not be opened, which becomes 404.
    if (!in) {
      finish(request, 404, "text/plain", "");
      return;
    }
    finish(request, 200, assets::content_type_for(*decoded), ss.str());
  }

  // ---- ipc://localhost/<command> ----
  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The page and the ipc scheme have different origins, so the engine may first ask whether a
    // POST with a Content-Type header is allowed. This is answered here and does not reach on_ipc.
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
    // Removes one leading slash: "/load" becomes the command "load".
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    req.command = std::string(p);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        req.headers.emplace_back(name, value);
        // Header names are matched without regard to case; if Origin occurs twice, the later value
        // stays.
        if (g_ascii_strcasecmp(name, "Origin") == 0) req.origin = value;
      }
    }
    bool too_big = false;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    req.body = read_stream(body, too_big);
    // The body stream was handed over with a reference, which is released here.
    if (body) g_object_unref(body);
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    req.webview_label = self->label_of(from);
    if (from && webkit_web_view_get_uri(from)) req.page_url = webkit_web_view_get_uri(from);

    auto state = std::make_shared<IpcResponder::State>();
    state->host = self->self;
    // The answer may come long after this handler returns, so the request needs a reference of its
    // own; the answer job releases it.
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    IpcResponder responder(state);
    // An oversized body is only partly read, so it is answered with 413 before a command handler
    // could see cut-off arguments.
    if (too_big) {
      responder({413, "text/plain; charset=utf-8", "the command's arguments are too large"});
      return;
    }
    if (!self->callbacks.on_ipc) {
      responder({500, "text/plain; charset=utf-8", "no command handler"});
      return;
    }
    // The handler may keep a copy of the responder and answer later. If it keeps none, the last
    // copy goes when this function returns, and the request gets the 500 from ~State.
    self->callbacks.on_ipc(std::move(req), responder);
  }

  // ---- navigation guards ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Returning TRUE tells WebKit that the decision has been made here; FALSE at the end leaves
    // other decision types, such as responses, to its default handling.
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      // Without an on_navigation callback, navigations are allowed.
      bool allow = !self->callbacks.on_navigation || self->callbacks.on_navigation(uri ? uri : "");
      if (allow) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (self->callbacks.on_new_window) self->callbacks.on_new_window(uri ? uri : "");
      // A new window is never opened; the callback just learns the address and can, for example,
      // open it elsewhere.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // Null tells WebKit that no view was created, so a script's request for a window yields none.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->callbacks.on_page_load) return;
    // Redirects and commits are filtered out, so the callback sees just the start and the end of a
    // load.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    self->callbacks.on_page_load(uri ? uri : "", event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->callbacks.on_resize) self->callbacks.on_resize(e->width, e->height);
    // FALSE lets GTK carry on with its own handling of the resize.
    return FALSE;
  }

  // ---- automation (test builds) ----
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // An automation session drives the existing view instead of getting a new one; create_window
    // marks that view as controlled by automation.
    return self->view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pylora-quenfel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  // Builds the context, then the view, then the window. Schemes and signal handlers must be in
  // place before the first load, because the start page itself is fetched through the app scheme
  // and passes the navigation guard.
  void create_window() {
    const auto& w = config.window;
    WebKitWebsiteDataManager* manager = nullptr;
    if (!config.website_data_dir.empty()) {
      std::string base = (config.website_data_dir / "data").string();
      std::string cache = (config.website_data_dir / "cache").string();
      manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(manager);
      // The context holds its own reference to the manager.
      g_object_unref(manager);
    } else {
      context = webkit_web_context_new();
    }
    // The handlers receive this as a plain pointer with no destroy notification, so WebKit does
    // not manage its lifetime.
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marking the schemes secure keeps their content from being treated as mixed content; enabling
    // CORS lets a page of one scheme send requests to another, as from app to ipc.
    for (const char* scheme : {"app", "ipc", "asset"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    if (config.allow_automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string freeze(assets::freeze_prototype_script());
    // Injected at document start in all frames, so it runs before the page's own scripts can
    // change the prototypes.
    WebKitUserScript* script = webkit_user_script_new(freeze.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // The context, content manager and automation flag can be set only at construction, hence
    // g_object_new with properties.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        config.allow_automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable ? TRUE : FALSE);
    // The visual must be chosen before the window is realised by showing it. It is null on a
    // screen without alpha support, and the window then keeps its default visual.
    if (w.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      // Alpha 0 makes the view's own background clear too; otherwise it would cover the
      // transparent window.
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);

    // The two parts are joined without a separator, so start_path has to bring its own leading
    // slash.
    std::string start = std::string(kAppOrigin) + w.start_path;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    // Called last, when the view exists and emit_to_page, navigate and set_zoom take effect.
    if (callbacks.on_ready) callbacks.on_ready();
  }

  // Runs in the primary instance for its own start and for later starts that GLib forwards to it.
  static int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args;
    // The copied arguments include the program name at index 0.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (!self->started) {
      self->started = true;
      // The hold keeps the main loop running independently of windows; quit() ends it.
      g_application_hold(G_APPLICATION(self->app));
      self->create_window();
    } else {
      // The callback gets the arguments before the window is raised.
      if (self->callbacks.on_second_start) self->callbacks.on_second_start(std::move(args));
      self->self->present();
    }
    return 0;
  }
};

DesktopHost::DesktopHost(HostConfig config, HostCallbacks callbacks) : impl_(std::make_unique<Impl>()) {
  // Impl points back at this host, so the host must stay at the same address while callbacks can
  // run.
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->callbacks = std::move(callbacks);
  impl_->main_id = std::this_thread::get_id();
}

DesktopHost::~DesktopHost() {
  // The application is null if run() was never called.
  if (impl_->app) g_object_unref(impl_->app);
}

int DesktopHost::run(int argc, char** argv) {
  // The thread that runs the loop counts as the main one, even if another constructed the host.
  impl_->main_id = std::this_thread::get_id();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // With this flag each process is its own primary instance, and later starts are not forwarded.
  if (!impl_->config.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = gtk_application_new(impl_->config.application_id.c_str(), flags);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  // A non-zero status from GLib wins; otherwise the value given to quit() is returned, so quit(3)
  // after a normal run gives 3.
  return status ? status : impl_->exit_status;
}

// May be called from another thread. The job runs in a later turn of the main loop, even when
// posted from the main thread itself.
void DesktopHost::post(std::function<void()> job) {
  // GLib carries a plain pointer, so the job lives on the heap; the destroy callback deletes it
  // when the source goes away.
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Makes the source run once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool DesktopHost::is_current() const { return std::this_thread::get_id() == impl_->main_id; }

// Names are quoted as strings, but json_payload is inserted as it is and must be valid JSON. For
// event "tick" with payload {"n":1}, detail becomes {event: "tick", payload: {"n":1}}; an empty
// payload becomes null. Doubled braces in the format stand for single ones.
std::string page_event_script(std::string_view event, std::string_view json_payload) {
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {{event: {}, payload: {}}}}}));",
                     json_string(kPageEventName), json_string(event), json_payload.empty() ? "null" : json_payload);
}

// Call on the main thread: the script goes straight to the view, not through post(). Events sent
// before the window exists are dropped, and an empty label matches the window.
void DesktopHost::emit_to_page(std::string_view label, std::string_view event, std::string_view json_payload) {
  if (!impl_->view) return;
  if (!label.empty() && label != impl_->config.window.label) return;
  std::string script = page_event_script(event, json_payload);
  // No callback is given, so the script's result or failure is not reported.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void DesktopHost::navigate(std::string_view url) {
  // The copy supplies the terminating zero that a string_view need not have.
  if (impl_->view) webkit_web_view_load_uri(impl_->view, std::string(url).c_str());
}

void DesktopHost::set_zoom(double factor) {
  if (impl_->view) webkit_web_view_set_zoom_level(impl_->view, factor);
}

// Restores a minimised window and shows a hidden one before asking for focus.
void DesktopHost::present() {
  if (!impl_->window) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void DesktopHost::quit(int status) {
  // Stored before the loop is told to stop, so run() finds it on return.
  impl_->exit_status = status;
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

}  // namespace pq::desktop
