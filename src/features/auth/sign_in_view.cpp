/*
 * Controls where the sign-in view sits, which pages it may open and how its result reaches the
 * main window. Each navigation passes through the guard: the redirect address is caught and turned
 * into an outcome, permitted pages load, and other https links go to the system browser. Load
 * failures become outcomes too. An outcome ends in emit_oauth_callback, which sends a success or
 * error event to the main window and then closes the view. Work on the view from other threads is
 * passed to the main thread.
 */
#include "auth/sign_in_view.hpp"

#include <array>
#include <cmath>

#include "auth/auth_state.hpp"
#include "auth/config.hpp"
#include "auth/sign_in.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/shell_commands.hpp"
#include "url/url.hpp"

PQ_JSON_DEFINE_CODEC(pq::auth::OAuthCallback);
PQ_JSON_DEFINE_CODEC(pq::auth::OAuthCallbackError);

namespace pq::auth {

namespace {

// Stand in for the service's own error when the redirect carries neither a complete code and state
// pair nor an error parameter.
constexpr std::string_view kNoCodeError = "invalid_response";
constexpr std::string_view kNoCodeDescription = "The sign-in service returned no authorization code";

// The identity providers and CAPTCHA services the sign-in pages use.
constexpr std::array<std::string_view, 15> kAllowedSignInHosts = {
    // Google accounts and sign-in, and reCAPTCHA.
    "accounts.google.com",
    "accounts.youtube.com",
    "myaccount.google.com",
    "www.google.com",
    // Apple ID sign-in and its content host.
    "appleid.apple.com",
    "idmsa.apple.com",
    "appleid.cdn-apple.com",
    // GitHub, and the CAPTCHA of its sign-up and sign-in pages.
    "github.com",
    "octocaptcha.com",
    "github-api.arkoselabs.com",
    "client-api.arkoselabs.com",
    // Discord.
    "discord.com",
    // hCaptcha.
    "hcaptcha.com",
    "newassets.hcaptcha.com",
    // Cloudflare's challenge pages.
    "challenges.cloudflare.com",
};

// Parsed once and kept for the whole run. The result is used unchecked because the text is built
// from constants.
const url::Url& redirect_uri() {
  static const url::Url parsed = *url::Url::parse(auth::sign_in_redirect_uri());
  return parsed;
}

// Makes an implied port comparable with a written one: an https address without a port counts as
// 443. A scheme without a known default gives 0.
std::uint16_t effective_port(const url::Url& url) {
  if (url.port()) return *url.port();
  return url::default_port(url.scheme()).value_or(0);
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && effective_port(a) == effective_port(b);
}

std::string sign_in_origin_of(const fw::App& app) {
  auto* auth = const_cast<fw::App&>(app).states().try_get<auth::AuthState>();
  return auth ? auth->config().sign_in_origin : std::string();
}

// Runs `job` at once on the main thread (or where none is set), else queues it
// there; a job for an application that has ended meanwhile is dropped.
template <class F>
void on_main_thread(const fw::AppHandle& app, F job) {
  auto* main = rt::main_thread();
  if (!main || main->is_current()) {
    job(*app);
    return;
  }
  std::weak_ptr<fw::App> weak = app;
  rt::post_to_main([weak, job = std::move(job)] {
    if (auto a = weak.lock()) job(*a);
  });
}

// The main-thread work of clear_sign_in_webview.
void clear_on_main(fw::App& app) {
  fw::Backend& backend = app.backend();
  if (!backend.has_window(kMainWindowLabel)) return;
  // Browsing data can only be cleared through an existing view. When none is open, a blank one of
  // 1 by 1 is made for the purpose and closed again below.
  if (!backend.has_webview(kSignInWebviewLabel)) {
    fw::WebviewConfig blank;
    blank.label = std::string(kSignInWebviewLabel);
    blank.url = "about:blank";
    blank.width = 1;
    blank.height = 1;
    if (!backend.create_webview(kMainWindowLabel, std::move(blank))) return;
  }
  (void)backend.clear_browsing_data(kSignInWebviewLabel);
  (void)backend.close_webview(kSignInWebviewLabel);
}

// Outside text (the sign-in service's error words) as one log line.
std::string loggable(std::string_view text) { return shell::sanitize_frontend_log(text); }

}  // namespace

// The window size is in physical pixels and the result in logical ones, so the size is divided by
// the scale; the bar grows with the zoom only. If the bar height were 40, a 1600 by 1200 window at
// scale 2 and zoom 1.5 would give y 60, width 800 and height 540. A window shorter than the bar
// gives height 0, not a negative one.
WebviewBounds sign_in_bounds_for(fw::PhysicalSize inner, double scale, double zoom) {
  const double bar = kSignInBarHeight * zoom;
  WebviewBounds b;
  b.x = 0;
  b.y = bar;
  b.width = inner.width / scale;
  b.height = inner.height / scale - bar;
  if (!(b.height > 0)) b.height = 0;  // also NaN
  return b;
}

Result<WebviewBounds> sign_in_webview_bounds(fw::App& app, std::string_view window_label) {
  auto scale = app.backend().scale_factor(window_label);
  if (!scale) return err(scale.error());
  auto inner = app.backend().inner_size(window_label);
  if (!inner) return err(inner.error());
  return sign_in_bounds_for(*inner, *scale, shell::ui_zoom_factor(app));
}

void fit_sign_in_webview(fw::App& app) {
  fw::Backend& backend = app.backend();
  if (!backend.has_webview(kSignInWebviewLabel)) return;
  if (!backend.has_window(kMainWindowLabel)) return;
  auto bounds = sign_in_webview_bounds(app, kMainWindowLabel);
  if (!bounds) return;
  (void)backend.set_webview_position(kSignInWebviewLabel, bounds->x, bounds->y);
  (void)backend.set_webview_size(kSignInWebviewLabel, bounds->width, bounds->height);
}

// The fit must follow every zoom change, as the bar above the view is scaled by the same factor
// and its lower edge moves.
void apply_zoom_to_sign_in_webview(fw::App& app) {
  fw::Backend& backend = app.backend();
  if (backend.has_webview(kSignInWebviewLabel)) (void)backend.set_zoom(kSignInWebviewLabel, shell::ui_zoom_factor(app));
  fit_sign_in_webview(app);
}

// Off the main thread this only queues the work, so the data may not be cleared yet when it
// returns.
void clear_sign_in_webview(fw::App& app) { on_main_thread(app.handle(), clear_on_main); }

bool is_sign_in_redirect(const url::Url& url) {
  const url::Url& target = redirect_uri();
  if (!url.username().empty() || !url.password().empty()) return false;
  return url.scheme() == target.scheme() && url.host() == target.host() && url.port() == target.port() &&
         !url.has_opaque_path() && url.pathname() == target.pathname();
}

// Both parameters must be present, though an empty value counts as present. When one is repeated
// the last wins: "code=a&code=b&state=s" gives b and s.
std::optional<SignInCode> redirect_code_and_state(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url || !is_sign_in_redirect(*url)) return std::nullopt;
  std::optional<std::string> code, state;
  for (auto& [key, value] : url->query_pairs()) {
    if (key == "code")
      code = std::move(value);
    else if (key == "state")
      state = std::move(value);
  }
  if (!code || !state) return std::nullopt;
  return SignInCode{std::move(*code), std::move(*state)};
}

// Does not check that the address is the redirect; the guard has done so before it calls this.
std::optional<SignInError> redirect_error_params(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url) return std::nullopt;
  std::optional<std::string> error, description;
  for (auto& [key, value] : url->query_pairs()) {
    if (key == "error")
      error = std::move(value);
    else if (key == "error_description")
      description = std::move(value);
  }
  if (!error) return std::nullopt;
  return SignInError{std::move(*error), std::move(description)};
}

// Hosts must match a list entry in full, so a subdomain of a listed host is refused, and they must
// use https. The configured sign-in origin is compared by its own scheme, host and port instead,
// which lets a plain http development service through.
bool is_allowed_sign_in_page(const url::Url& url, std::string_view sign_in_origin) {
  if (url.scheme() == "about") {
    const std::string path = url.pathname();
    return path == "blank" || path == "srcdoc";
  }
  if (auto origin = url::Url::parse(sign_in_origin); origin && same_origin(url, *origin)) return true;
  if (url.scheme() == "https" && url.host()) {
    const std::string host = to_lower_ascii(*url.host());
    for (auto allowed : kAllowedSignInHosts)
      if (host == allowed) return true;
  }
  return false;
}

// Returning false cancels the navigation. The redirect is tested first because it must be caught,
// never loaded: nothing answers at that address. The outcome is sent from a spawned task, so the
// view gets its answer at once and is not closed from inside its own callback. Without an app no
// page is let through.
bool guard_sign_in_navigation(const fw::AppHandle& app, std::string_view text) {
  auto url = url::Url::parse(text);
  if (url && is_sign_in_redirect(*url)) {
    SignInOutcome outcome;
    outcome.code = redirect_code_and_state(text);
    // A complete code and state pair wins; error parameters are read only when that pair is
    // missing.
    if (!outcome.code) {
      auto error = redirect_error_params(text);
      outcome.error =
          error ? std::move(*error) : SignInError{std::string(kNoCodeError), std::string(kNoCodeDescription)};
    }
    if (app) app->runtime().spawn(emit_oauth_callback(app, std::move(outcome)), "emit_oauth_callback");
    return false;
  }
  if (url && app && is_allowed_sign_in_page(*url, sign_in_origin_of(*app))) return true;

  // Only scheme and host are logged, since the path and query of a sign-in link can hold codes or
  // personal data.
  const std::string scheme = url ? url->scheme() : std::string();
  const std::string host = url && url->host() ? *url->host() : std::string();
  log::warn(auth::kLogTarget, "Blocked a sign-in webview navigation to {}://{}", scheme, host);
  // Only https links are passed on to the browser; any other scheme is just blocked.
  if (scheme == "https") {
    auto link = shell::parse_web_link(text, true);
    platform::Shell* shell = app ? app->states().try_get<platform::Shell>() : nullptr;
    auto could_not_open = [](const std::string& error) {
      log::error(auth::kLogTarget, "Failed to open a blocked sign-in link in the browser: {}", error);
    };
    // The browser's start is not waited for on the UI thread.
    if (!link)
      could_not_open(link.error());
    else if (!shell)
      could_not_open("the application is not running");
    else
      shell::shell_open_detached(*shell, link->href(), could_not_open);
  }
  return false;
}

std::optional<std::string> loopback_origin_of(std::string_view url) {
  auto parsed = url::Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  const std::string host = parsed->host().value_or("");
  // The URL parser writes every IPv4 form as a dotted quad.
  const bool loopback = host == "localhost" || host == "[::1]" ||
                        (host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos);
  if (!loopback) return std::nullopt;
  std::string origin = parsed->scheme() + "://" + host;
  if (parsed->port()) origin += ":" + std::to_string(*parsed->port());
  return origin;
}

void report_sign_in_load_failure(const fw::AppHandle& app, std::string_view url, std::string_view error) {
  if (!app) return;
  auto parsed = url::Url::parse(url);
  log::error(auth::kLogTarget, "Sign-in page failed to load from {}://{}: {}", parsed ? parsed->scheme() : "",
             parsed && parsed->host() ? *parsed->host() : "", loggable(error));
  SignInOutcome outcome;
  // A loopback address means a local development service, so the page is told its origin in place
  // of the engine's error text.
  if (auto local = loopback_origin_of(url)) {
    log::error(auth::kLogTarget, "The development service at {} does not answer: is it running?", *local);
    outcome.error = SignInError{std::string(kDevServiceUnreachable), *local};
  } else {
    outcome.error = SignInError{std::string(kSignInLoadError), std::string(error)};
  }
  app->runtime().spawn(emit_oauth_callback(app, std::move(outcome)), "emit_oauth_callback");
}

// Takes the handle by value, so the app lives until the task ends. The event goes out before the
// view is closed, and the view is closed even when sending fails, so it does not stay over the
// main window. The error is read only when there is no code, so whoever builds an outcome must
// fill one of the two.
rt::Task<void> emit_oauth_callback(fw::AppHandle app, SignInOutcome outcome) {
  Status sent;
  if (outcome.code) {
    sent = events::emit_to(*app, kMainWindowLabel, kOAuthCallbackEvent,
                           OAuthCallback{outcome.code->code, outcome.code->state});
  } else {
    const auto& e = outcome.error;
    log::error(auth::kLogTarget, "OAuth callback error: {} ({})", loggable(e.error),
               e.description ? loggable(*e.description) : std::string("no detail"));
    sent =
        events::emit_to(*app, kMainWindowLabel, kOAuthCallbackErrorEvent, OAuthCallbackError{e.error, e.description});
  }
  if (!sent) log::error(auth::kLogTarget, "Failed to emit oauth callback event: {}", sent.error());
  on_main_thread(app, [](fw::App& a) { (void)a.backend().close_webview(kSignInWebviewLabel); });
  co_return;
}

}  // namespace pq::auth
