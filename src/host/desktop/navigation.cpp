// The main view's navigation guards, its loads and its page's process.
#include "desktop/host_impl.hpp"

#include "assets/policy.hpp"
#include "core/log.hpp"

namespace pq::desktop {

using detail::kTarget;

namespace {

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

}  // namespace

gboolean DesktopHost::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer data) {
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

void DesktopHost::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->callbacks.on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->callbacks.on_page_load(uri ? uri : "", event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished);
}

// The page's process can end under the window (a crash in the graphics
// stack, the memory limit): the window would keep its last picture and
// answer nothing, so the page is loaded again where it was. A page that
// ends again soon after is left, so a page that cannot run does not loop.
void DesktopHost::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                  gpointer data) {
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

}  // namespace pq::desktop
