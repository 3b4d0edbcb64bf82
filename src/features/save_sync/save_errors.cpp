/*
 * Turns a failed request's error value into answers the engine can act on. Typed readers fetch one
 * member of the JSON body and give none, or an empty list, when the body or member is missing or
 * of another type. The classification builds on them, taking the backend's code first and the HTTP
 * status second.
 */
#include "save_sync/save_errors.hpp"

#include "json/value.hpp"

namespace pq::save_sync {

namespace {

// Returns a copy because `member` points into the local `body`, which is gone after the return.
std::optional<json::Value> body_member(const api::Error& error, std::string_view key) {
  auto body = error.body_json();
  if (!body) return std::nullopt;
  const json::Value* member = body->find(key);
  if (!member) return std::nullopt;
  return *member;
}

}  // namespace

std::optional<std::string> error_code_of(const api::Error& error) {
  if (error.code()) return error.code();
  return error_body_text(error, "error");
}

bool has_error_code(const api::Error& error, std::string_view code) {
  auto found = error_code_of(error);
  return found && *found == code;
}

std::optional<std::string> error_body_text(const api::Error& error, std::string_view key) {
  auto member = body_member(error, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

std::optional<std::uint64_t> error_body_number(const api::Error& error, std::string_view key) {
  auto member = body_member(error, key);
  if (!member || !member->is_number()) return std::nullopt;
  const json::Number& n = member->as_number();
  // A number of another type, such as a negative or fractional one, gives none instead of being
  // converted.
  if (n.type != json::Number::Type::U64) return std::nullopt;
  return n.u;
}

std::vector<std::string> error_body_strings(const api::Error& error, std::string_view key) {
  std::vector<std::string> out;
  auto member = body_member(error, key);
  if (!member || !member->is_array()) return out;
  for (const auto& item : member->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::optional<std::pair<std::string, std::string>> error_head_version(const api::Error& error) {
  auto head = body_member(error, "head");
  if (!head || !head->is_object()) return std::nullopt;
  const json::Value* id = head->find("id");
  const json::Value* sha = head->find("sha256");
  // Half a version is no version: both members must be strings.
  if (!id || !sha || !id->is_string() || !sha->is_string()) return std::nullopt;
  return std::pair{id->as_string(), sha->as_string()};
}

// A missing session counts as offline too, so callers treat both alike.
bool is_offline_error(const api::Error& error) {
  return error.kind() == api::ErrorKind::Offline || error.kind() == api::ErrorKind::Unauthorized;
}

SaveApiErrorKind classify_save_api_error(const api::Error& error) {
  using K = SaveApiErrorKind;
  // Known codes win over the status: a 409 with "save_conflict" is a Conflict, a 409 with an
  // unknown code falls through and is Refused.
  if (auto code = error_code_of(error)) {
    if (*code == "save_conflict") return {K::Conflict{}};
    if (*code == "save_detached") return {K::Detached{}};
    if (*code == "save_excluded") return {K::Excluded{}};
    if (*code == "storage_quota_exceeded") return {K::QuotaExceeded{}};
    if (*code == "device_limit_exceeded") return {K::DeviceLimit{}};
  }
  std::string message = error_body_text(error, "message").value_or(error.text());
  // Errors other than HTTP ones get status 0, which is outside the 4xx range and ends as Failed.
  // So 404 is Refused, while 429, 500 and a local error are Failed.
  const std::uint16_t status = error.kind() == api::ErrorKind::Http ? error.status() : 0;
  if (status >= 400 && status <= 499 && status != 429) return {K::Refused{std::move(message)}};
  return {K::Failed{std::move(message)}};
}

std::string device_limit_reason(const api::Error& error) {
  // A body with max_devices 3 gives "device_limit:3".
  if (auto max = error_body_number(error, "max_devices")) return "device_limit:" + std::to_string(*max);
  return "device_limit";
}

}  // namespace pq::save_sync
