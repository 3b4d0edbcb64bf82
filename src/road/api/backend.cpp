/*
 * Holds the settings that backend requests are built from, guarded by one shared mutex. Readers
 * return copies under a shared lock, so no caller keeps a reference into a string that a setter
 * replaces. Each call locks separately, so two reads in a row may see different settings.
 */
#include "api/backend.hpp"

#include <algorithm>
#include <mutex>

namespace pq::api {

namespace {

bool is_session_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

Backend::Backend(Options options)
    : client_(options.limits, "TLS backend unavailable for the API client"),
      api_errors_(options.api_errors),
      base_(std::move(options.base)) {}

std::string Backend::base() const {
  std::shared_lock lock(mu_);
  return base_;
}

std::string Backend::url_for(std::string_view path) const {
  std::shared_lock lock(mu_);
  std::string url;
  url.reserve(base_.size() + path.size());
  url += base_;
  url += path;
  return url;
}

void Backend::set_base(std::string base) {
  std::unique_lock lock(mu_);
  base_ = std::move(base);
}

void Backend::set_ui_locale(std::string_view locale) {
  std::string next = (locale == "en" || locale == "fr") ? std::string(locale) : std::string("en");
  std::unique_lock lock(mu_);
  locale_ = std::move(next);
}

std::string Backend::ui_locale() const {
  std::shared_lock lock(mu_);
  return locale_;
}

std::string Backend::accept_language_value() const {
  std::string lang = ui_locale();
  if (lang == "en") return lang;
  return lang + ", en;q=0.5";
}

void Backend::set_diagnostics_session(std::optional<std::string_view> session_id) {
  std::optional<std::string> next;
  // Checks length and alphabet, not where the hyphens stand. The new value is built before the
  // exclusive lock is taken, which keeps readers waiting only for the move.
  if (session_id && session_id->size() == 36 && std::all_of(session_id->begin(), session_id->end(), is_session_char))
    next.emplace(*session_id);
  std::unique_lock lock(mu_);
  session_id_ = std::move(next);
}

std::optional<std::string> Backend::diagnostics_session_id() const {
  std::shared_lock lock(mu_);
  return session_id_;
}

}  // namespace pq::api
