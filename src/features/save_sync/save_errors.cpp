#include "save_sync/save_errors.hpp"

#include "json/reader.hpp"
#include "json/value.hpp"

namespace pq::save_sync {

namespace {

constexpr std::string_view kOfflineMarker = "[pylora:offline]";
constexpr std::string_view kNotAuthenticated = "User not authenticated";

// The JSON object from the text's first "{" to its end, when all of that is
// one JSON object.
std::optional<json::Value> error_body(std::string_view text) {
  auto at = text.find('{');
  if (at == std::string_view::npos) return std::nullopt;
  auto parsed = json::parse(text.substr(at));
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<json::Value> body_member(std::string_view text, std::string_view key) {
  auto body = error_body(text);
  if (!body) return std::nullopt;
  const json::Value* member = body->find(key);
  if (!member) return std::nullopt;
  return *member;
}

}  // namespace

std::optional<std::uint16_t> api_error_status(std::string_view text) {
  constexpr std::string_view kPrefix = "API error ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value <= 65535) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    ++digits;
  }
  if (digits == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> error_code_of(std::string_view text) {
  auto body = error_body(text);
  if (!body) return std::nullopt;
  const json::Value* member = body->find("code");
  if (!member) member = body->find("error");
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

bool error_has_code(std::string_view text, std::string_view code) {
  if (auto own = error_code_of(text); own && *own == code) return true;
  return text.find(code) != std::string_view::npos;
}

std::optional<std::string> error_body_text(std::string_view text, std::string_view key) {
  auto member = body_member(text, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

std::optional<std::uint64_t> error_body_number(std::string_view text, std::string_view key) {
  auto member = body_member(text, key);
  if (!member || !member->is_number()) return std::nullopt;
  const json::Number& n = member->as_number();
  if (n.type != json::Number::Type::U64) return std::nullopt;
  return n.u;
}

std::vector<std::string> error_body_strings(std::string_view text, std::string_view key) {
  std::vector<std::string> out;
  auto member = body_member(text, key);
  if (!member || !member->is_array()) return out;
  for (const auto& item : member->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::optional<std::pair<std::string, std::string>> error_head_version(std::string_view text) {
  auto head = body_member(text, "head");
  if (!head) return std::nullopt;
  const json::Value* id = head->find("id");
  const json::Value* sha = head->find("sha256");
  if (!id || !sha || !id->is_string() || !sha->is_string()) return std::nullopt;
  return std::pair{id->as_string(), sha->as_string()};
}

bool is_offline_error(std::string_view text) {
  return text.find(kOfflineMarker) != std::string_view::npos || text == kNotAuthenticated;
}

SaveApiErrorKind classify_save_api_error(std::string_view text) {
  using K = SaveApiErrorKind;
  if (error_has_code(text, "save_conflict")) return {K::Conflict{}};
  if (error_has_code(text, "save_detached")) return {K::Detached{}};
  if (error_has_code(text, "save_excluded")) return {K::Excluded{}};
  if (error_has_code(text, "storage_quota_exceeded")) return {K::QuotaExceeded{}};
  if (error_has_code(text, "device_limit_exceeded")) return {K::DeviceLimit{}};
  std::string message = error_body_text(text, "message").value_or(std::string(text));
  auto status = api_error_status(text);
  if (status && *status >= 400 && *status <= 499 && *status != 429) return {K::Refused{std::move(message)}};
  return {K::Failed{std::move(message)}};
}

std::string device_limit_reason(std::string_view text) {
  if (auto max = error_body_number(text, "max_devices")) return "device_limit:" + std::to_string(*max);
  return "device_limit";
}

}  // namespace pq::save_sync
