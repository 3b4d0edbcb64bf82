#pragma once
// The two values that the web interface chooses for backend requests: the UI
// language (Accept-Language) and the diagnostics session id. Both live in
// memory only; every process starts with "en" and no id.
#include <optional>
#include <string>
#include <string_view>

namespace pq::api {

// Command body of `set_ui_locale`: stores "en" or "fr" exactly as given, and
// "en" for any other text. Never fails.
void set_ui_locale(std::string_view locale);
std::string ui_locale();
// "en", or the language followed by ", en;q=0.5".
std::string accept_language_value();

// Command body of `set_diagnostics_session`: stores an id of exactly 36
// characters, each an ASCII hex digit or "-", unchanged; anything else,
// null included, clears the id. Never fails.
void set_diagnostics_session(std::optional<std::string_view> session_id);
std::optional<std::string> diagnostics_session_id();

// The header that carries the diagnostics session id.
inline constexpr std::string_view kDiagnosticsSessionHeader = "X-PostHog-Session-Id";

}  // namespace pq::api
