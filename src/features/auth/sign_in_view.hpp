#pragma once
// The sign-in webview "auth": the sign-in service's pages shown inside the
// window "main", below the title bar, over the web interface. Its navigation
// guard is where a sign-in ends: the redirect to the sign-in redirect URI is
// stopped there and its code and state (or its error) go to the web
// interface as an event.
//
// The view is never held: every step looks it up by its label.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "events/event.hpp"
#include "framework/app.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

namespace pq::auth {

inline constexpr std::string_view kSignInWebviewLabel = "auth";
inline constexpr std::string_view kMainWindowLabel = "main";
// The title bar left visible above the sign-in view, in logical pixels at
// zoom 1.
inline constexpr double kSignInBarHeight = 40.0;

// The payload of "oauth-callback": the code and state the redirect carried.
struct OAuthCallback {
  std::string code;
  std::string state;
  bool operator==(const OAuthCallback&) const = default;
};
constexpr auto json_describe(json::Of<OAuthCallback>) {
  using R = OAuthCallback;
  return json::record<R>("OAuthCallback", json::required("code", &R::code), json::required("state", &R::state));
}

// The payload of "oauth-callback-error": the redirect's error and its description.
struct OAuthCallbackError {
  std::string error;
  std::optional<std::string> error_description;
  bool operator==(const OAuthCallbackError&) const = default;
};
constexpr auto json_describe(json::Of<OAuthCallbackError>) {
  using R = OAuthCallbackError;
  return json::record<R>("OAuthCallbackError", json::required("error", &R::error),
                         json::required("error_description", &R::error_description));
}

// Sent to the window "main" when the sign-in view reaches the redirect URI.
inline constexpr events::Event<OAuthCallback> kOAuthCallbackEvent{"oauth-callback", " The sign-in ended with a code."};
inline constexpr events::Event<OAuthCallbackError> kOAuthCallbackErrorEvent{"oauth-callback-error",
                                                                            " The sign-in ended with an error."};
inline constexpr events::EventList kSignInViewEvents{kOAuthCallbackEvent, kOAuthCallbackErrorEvent};

// Logical pixels.
struct WebviewBounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WebviewBounds&) const = default;
};

// The sign-in view's place in a window whose client area is `inner` physical
// pixels at `scale`, with the UI zoomed by `zoom`: the full width, from below
// the bar to the bottom; never a negative (or NaN) height.
WebviewBounds sign_in_bounds_for(fw::PhysicalSize inner, double scale, double zoom);
// The same for the window `window_label` at the current UI zoom; the error is
// the framework's when the window's size or scale cannot be read.
Result<WebviewBounds> sign_in_webview_bounds(fw::App& app, std::string_view window_label = kMainWindowLabel);

// Main thread. Moves and sizes the sign-in view to fit "main"; does nothing
// when either is missing. Failures are ignored.
void fit_sign_in_webview(fw::App& app);
// Main thread. Gives the sign-in view the current UI zoom, then fits it.
void apply_zoom_to_sign_in_webview(fw::App& app);
// Any thread (queued to the main thread when called elsewhere). Clears the
// sign-in view's browsing data (the sign-in service's cookies with it) and
// closes it; without a view, a 1 x 1 blank one is made for the clearing.
// Nothing is reported.
void clear_sign_in_webview(fw::App& app);

// What the sign-in service sent back to the redirect URI.
struct SignInCode {
  std::string code;
  std::string state;
  bool operator==(const SignInCode&) const = default;
};
struct SignInError {
  std::string error;
  std::optional<std::string> description;
  bool operator==(const SignInError&) const = default;
};
struct SignInOutcome {
  std::optional<SignInCode> code;  // set: success; otherwise `error`
  SignInError error;
};

// Scheme, host, port and path equal those of the sign-in redirect URI after
// normalisation; query and fragment aside. A URL naming a user or password
// is not the redirect.
bool is_sign_in_redirect(const url::Url& url);
// The last "code" and "state" of the redirect's query, when both are there
// (empty values count); nothing for any other URL.
std::optional<SignInCode> redirect_code_and_state(std::string_view url);
// The last "error" and "error_description" of the query, when "error" is there.
std::optional<SignInError> redirect_error_params(std::string_view url);
// Pages the sign-in view may show: about:blank and about:srcdoc, the sign-in
// service's own origin (scheme, host and port), and https pages of the
// identity providers and CAPTCHA services its pages use.
bool is_allowed_sign_in_page(const url::Url& url, std::string_view sign_in_origin);

// The sign-in view's navigation handler (main thread). The redirect is
// stopped and its outcome sent on by emit_oauth_callback; allowed pages
// load; anything else is stopped, and an https link opens in the system
// browser instead. The sign-in origin is the managed AuthState's.
bool guard_sign_in_navigation(const fw::AppHandle& app, std::string_view url);

// The error of a sign-in whose pages could not be loaded.
inline constexpr std::string_view kSignInLoadError = "network_error";

// The error of a sign-in whose pages are on this machine (a development
// service's, the only sign-in service a loopback address can name) and
// could not be loaded: the service is not running. Its description is the
// service's origin.
inline constexpr std::string_view kDevServiceUnreachable = "dev_service_unreachable";

// The origin (scheme, host and port) of a URL on a loopback host, else none.
std::optional<std::string> loopback_origin_of(std::string_view url);

// A page of the sign-in view could not be loaded: "oauth-callback-error" with
// kSignInLoadError and the engine's text (or kDevServiceUnreachable and the
// service's origin) goes to "main", and the view is closed, so the sign-in
// page can show it and offer to try again.
void report_sign_in_load_failure(const fw::AppHandle& app, std::string_view url, std::string_view error);

// Sends "oauth-callback" or "oauth-callback-error" to "main", then closes the
// sign-in view.
rt::Task<void> emit_oauth_callback(fw::AppHandle app, SignInOutcome outcome);

}  // namespace pq::auth

PQ_JSON_DECLARE_CODEC(pq::auth::OAuthCallback);
PQ_JSON_DECLARE_CODEC(pq::auth::OAuthCallbackError);
