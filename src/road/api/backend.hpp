#pragma once
// The backend as the request road sees it: the one HTTP client of backend
// requests, the API base they go to, the UI language (Accept-Language) and
// the diagnostics session id the web interface chose, and the sink of
// "api-error". The application builds one with its sign-in state; every
// request reaches it through its session (SessionAccess::backend()).
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/endpoint.hpp"
#include "api/http_client.hpp"
#include "core/event_sink.hpp"

namespace pq::api {

// The header that carries the diagnostics session id.
inline constexpr std::string_view kDiagnosticsSessionHeader = "X-PostHog-Session-Id";

class Backend {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::api::Backend";

  struct Options {
    std::string base = default_api_base();  // e.g. "http://127.0.0.1:<port>/api" in tests
    ClientLimits limits{};
    // Receives "api-error"; none drops those events. Outlives the backend.
    EventSink* api_errors = nullptr;
  };

  Backend() : Backend(Options{}) {}
  explicit Backend(Options options);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  HttpClient& client() { return client_; }
  EventSink* api_errors() const { return api_errors_; }

  // Every request's URL is the base followed directly by its path.
  std::string base() const;
  // The base followed by `path`.
  std::string url_for(std::string_view path) const;
  // Aims later requests elsewhere (tests move between a live and a dead port).
  void set_base(std::string base);

  // Command body of `set_ui_locale`: stores "en" or "fr" exactly as given,
  // and "en" for any other text. Every backend starts with "en".
  void set_ui_locale(std::string_view locale);
  std::string ui_locale() const;
  // "en", or the language followed by ", en;q=0.5".
  std::string accept_language_value() const;

  // Command body of `set_diagnostics_session`: stores an id of exactly 36
  // characters, each an ASCII hex digit or "-", unchanged; anything else,
  // null included, clears the id. Every backend starts without one.
  void set_diagnostics_session(std::optional<std::string_view> session_id);
  std::optional<std::string> diagnostics_session_id() const;

 private:
  HttpClient client_;
  EventSink* api_errors_;
  mutable std::shared_mutex mu_;
  std::string base_;
  std::string locale_ = "en";
  std::optional<std::string> session_id_;
};

}  // namespace pq::api
