#pragma once
// The desktop host's own state, which its parts share: the main window and
// its view, the placed webviews, the schemes' handlers and the run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/desktop_host.hpp"

namespace pq::desktop {

namespace detail {

inline constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::desktop";

inline Status missing_window(std::string_view label) { return err(fmt::format("window not found: {}", label)); }

}  // namespace detail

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
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);

  // ---- asset://localhost/<absolute path> ----
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data);

  // ---- ipc://localhost/<command> ----
  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data);

  // One call from the page, handed to the attached application.
  void invoke_application(IpcRequest request, IpcResponder respond);

  // ---- navigation guards ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  // The page's process can end under the window (a crash in the graphics
  // stack, the memory limit): the window would keep its last picture and
  // answer nothing, so the page is loaded again where it was. A page that
  // ends again soon after is left, so a page that cannot run does not loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data);

  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* e, gpointer data);

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data);

  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data);

  static void on_window_destroy(GtkWidget*, gpointer data);

  // ---- start-up work after the first drawing ----
  static gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data);

  static gboolean run_after_draw(gpointer data);

  void flush_after_draw();

  void queue_after_draw(std::function<void()> job);

  // ---- automation (test builds) ----
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

  // ---- placed webviews ----
  static gboolean on_webview_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data);

  static gboolean on_webview_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data);

  // A page that could not be loaded. Stopped navigations (our own policy
  // decisions, a newer load) are not failures of the page.
  static gboolean on_webview_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);

  WebKitWebContext* ensure_placed_context();

  static void set_rect(Webview& webview, double x, double y, double width, double height);

  Webview* webview_for(std::string_view label) const {
    auto it = webviews.find(label);
    return it == webviews.end() ? nullptr : it->second.get();
  }

  static void release_webview(Webview& webview);

  static void destroy_webview(std::unique_ptr<Webview> webview);

  void create_window(const WindowOptions& w);

  static void on_startup(GApplication*, gpointer) { gtk_init(nullptr, nullptr); }

  static int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data);
};

}  // namespace pq::desktop
