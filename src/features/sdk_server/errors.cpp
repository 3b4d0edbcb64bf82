/*
 * Builds the server's answers and turns session and backend failures into refusals. A refusal
 * starts as the value sdk_error() makes, passes through json_answer() into text_answer(), and
 * append_answer_bytes() turns a finished answer into bytes for the socket. The functions keep no
 * state between calls.
 */
#include "sdk_server/errors.hpp"

#include "api/session_access.hpp"
#include "core/white_space.hpp"
#include "json/reader.hpp"

namespace pq::sdk_server {

SdkResponse text_answer(http::status status, std::string_view content_type, std::string body) {
  SdkResponse res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it must come after the body is in place.
  res.prepare_payload();
  return res;
}

SdkResponse empty_answer(http::status status) {
  SdkResponse res{status, 11};
  res.prepare_payload();
  return res;
}

void append_answer_bytes(const SdkResponse& answer, std::string& out) {
  const unsigned version = answer.version();
  const unsigned code = answer.result_int();
  const std::string_view reason = answer.reason();
  const std::string_view body = answer.body();
  // 13 is the length of "HTTP/1.1 200 "; the two 2s are the line end after the reason and the
  // blank line. The sum must match the appends below for the single reservation to suffice.
  std::size_t size = 13 + reason.size() + 2 + 2 + body.size();
  for (const auto& field : answer) size += field.name_string().size() + 2 + field.value().size() + 2;
  out.reserve(out.size() + size);
  // "HTTP/1.1 200 ", the status always three digits.
  char status_line[] = "HTTP/x.x xxx ";
  // Beast packs the version as major times ten plus minor: 11 gives '1' and '1'.
  status_line[5] = static_cast<char>('0' + version / 10);
  status_line[7] = static_cast<char>('0' + version % 10);
  status_line[9] = static_cast<char>('0' + code / 100 % 10);
  status_line[10] = static_cast<char>('0' + code / 10 % 10);
  status_line[11] = static_cast<char>('0' + code % 10);
  // The array's closing NUL is left out.
  out.append(status_line, sizeof status_line - 1);
  out.append(reason);
  out.append("\r\n");
  for (const auto& field : answer) {
    out.append(field.name_string());
    out.append(": ");
    out.append(field.value());
    out.append("\r\n");
  }
  out.append("\r\n");
  out.append(body);
}

SdkError sdk_error(std::uint16_t status, std::string_view code, std::string_view message,
                   std::optional<std::string> details) {
  return SdkError{status, SdkErrorBody{std::string(code), std::string(message), std::move(details)}};
}

SdkResponse sdk_error_answer(const SdkError& error) {
  SdkResponse res = json_answer(error.body);
  // json_answer() yields 200 only when the body could be written. Its 500 with the writer's plain
  // text must stay, or that text would go out under the refusal's status.
  if (res.result() == http::status::ok) res.result(error.status);
  return res;
}

std::uint16_t backend_status_or_502(std::uint32_t status) {
  // The range is tested on the 32-bit value, before narrowing: 65736 gives 502, where a bare cast
  // would give 200. It also keeps the status at the three digits append_answer_bytes() writes.
  return status >= 100 && status <= 999 ? static_cast<std::uint16_t>(status) : 502;
}

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<std::string, SdkError> session_user_for_game(const SdkServerState& state, std::string_view game_id) {
  // Tested before the id, so a signed-out caller with a malformed id gets 401, not 404.
  if (!state.session || !state.session->account_id())
    return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoSession));
  if (!is_canonical_uuid(game_id)) return make_err(sdk_error(404, code::kGameNotFound, message::kGameNotFound));
  auto user = state.session->backend_user_id();
  if (!user) return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoUserId));
  return std::move(*user);
}

std::string cloud_status_message(std::uint16_t status) {
  constexpr std::string_view kText = message::kCloudStatus;
  constexpr std::size_t kAt = kText.find('{');
  // Skips the two characters of "{}": 503 gives "Cloud backend returned HTTP 503."
  return std::string(kText.substr(0, kAt)) + std::to_string(status) + std::string(kText.substr(kAt + 2));
}

std::optional<std::string> backend_error_code(std::string_view body) {
  auto parsed = json::parse(body);
  // A body that is not JSON, or whose top level is an array or a plain value, has no code; neither
  // has an "error" that is missing or not a string.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::Value* error = parsed->find("error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  return std::string(error->as_string());
}

}  // namespace pq::sdk_server
