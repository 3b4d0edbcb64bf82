/*
 * Holds the UI language and the diagnostics session id, each in its own cell behind a shared
 * mutex. Setters validate and build the new value before taking the exclusive lock, and getters
 * return copies, so no reference to guarded text leaves the lock.
 */
#include "api/request_context.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace pq::api {

namespace {

struct Locale {
  std::shared_mutex mu;
  std::string value = "en";
};
struct Session {
  std::shared_mutex mu;
  std::optional<std::string> value;
};

// A function-local static is built on first use, and the language guarantees this happens once
// even with several threads.
Locale& locale_cell() {
  static Locale cell;
  return cell;
}
Session& session_cell() {
  static Session cell;
  return cell;
}

bool is_session_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

void set_ui_locale(std::string_view locale) {
  std::string next = (locale == "en" || locale == "fr") ? std::string(locale) : std::string("en");
  auto& cell = locale_cell();
  std::unique_lock lock(cell.mu);
  cell.value = std::move(next);
}

std::string ui_locale() {
  auto& cell = locale_cell();
  std::shared_lock lock(cell.mu);
  return cell.value;
}

std::string accept_language_value() {
  std::string lang = ui_locale();
  if (lang == "en") return lang;
  // For "fr" this gives "fr, en;q=0.5", ranking English as the lower choice.
  return lang + ", en;q=0.5";
}

void set_diagnostics_session(std::optional<std::string_view> session_id) {
  std::optional<std::string> next;
  if (session_id && session_id->size() == 36 && std::all_of(session_id->begin(), session_id->end(), is_session_char))
    next.emplace(*session_id);
  auto& cell = session_cell();
  std::unique_lock lock(cell.mu);
  cell.value = std::move(next);
}

std::optional<std::string> diagnostics_session_id() {
  auto& cell = session_cell();
  std::shared_lock lock(cell.mu);
  return cell.value;
}

}  // namespace pq::api
