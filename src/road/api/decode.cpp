/*
 * Sorts an answer by its status: outside 200 to 299 it becomes an Http error, otherwise its body
 * goes through a type-specific reader, and the outcome is reported to emit_api_error before
 * returning. The readers for NoValue and lists of texts look at the next value's kind before
 * consuming it, so a mismatch can be described in words; failures stay in the json::Reader until
 * take_error() hands them out. The text builders here also supply the messages of the Error
 * factories.
 */
#include "api/decode.hpp"

#include <cstdint>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "json/reader.hpp"

namespace pq::api {

namespace {

// The views point at string literals, so they stay valid after the call. A code not listed, such
// as 299 or 306, falls through to the placeholder.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// With "map" and "unit" this gives "invalid type: map, expected unit".
std::string fmt_invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace

Result<json::Value> AnswerReader<json::Value>::read(std::string_view json_text) { return json::parse(json_text); }

namespace {

// Fails with "invalid type: {}, expected {}" for the value at the reader's
// position: a container, which is not read, at the last byte before it, a
// scalar after it.
template <class T>
Result<T> wrong_type(json::Reader& r, json::Kind kind, std::string_view expected) {
  // The container's contents are never parsed here, so the caller gets the type mismatch even if
  // the text inside the container is malformed.
  if (kind == json::Kind::Array || kind == json::Kind::Object) {
    r.fail(fmt_invalid_type(kind == json::Kind::Array ? "sequence" : "map", expected));
    return err(r.take_error());
  }
  // A scalar has to be read before json::describe can name it. If that reading fails, its own
  // error is returned instead of the type mismatch.
  json::Value v;
  if (!r.read_value(v)) return err(r.take_error());
  r.fail(fmt_invalid_type(json::describe(v), expected));
  return err(r.take_error());
}

}  // namespace

Result<NoValue> AnswerReader<NoValue>::read(std::string_view json_text) {
  json::Reader r(json_text);
  json::Kind kind;
  if (!r.peek(kind)) return err(r.take_error());
  if (kind != json::Kind::Null) return wrong_type<NoValue>(r, kind, "unit");
  // Reading null is not enough: finish() must succeed as well before the answer counts as empty.
  if (!r.read_null() || !r.finish()) return err(r.take_error());
  return NoValue{};
}

// Reads the array element by element and returns either the whole list or an error. An empty array
// gives an empty list, while null fails as a wrong type.
Result<std::vector<std::string>> AnswerReader<std::vector<std::string>>::read(std::string_view json_text) {
  json::Reader r(json_text);
  json::Kind kind;
  if (!r.peek(kind)) return err(r.take_error());
  if (kind != json::Kind::Array) return wrong_type<std::vector<std::string>>(r, kind, "a sequence");
  std::vector<std::string> out;
  if (!r.begin_array()) return err(r.take_error());
  // `first` is true for the opening round only and goes to next_element, which reports through
  // `has` whether another element follows.
  for (bool first = true;; first = false) {
    bool has = false;
    if (!r.next_element(has, first)) return err(r.take_error());
    if (!has) break;
    json::Kind item;
    if (!r.peek(item)) return err(r.take_error());
    // One wrong element fails the whole answer: for ["a", 2] the text "a" already gathered is
    // dropped and the error tells of the 2.
    if (item != json::Kind::String) return wrong_type<std::vector<std::string>>(r, item, "a string");
    std::string_view text;
    if (!r.read_string(text)) return err(r.take_error());
    // `text` is only a view, so the list stores its own copy before the reader moves on.
    out.emplace_back(text);
  }
  if (!r.finish()) return err(r.take_error());
  return out;
}

std::string status_text(std::uint16_t status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string api_error_text(std::uint16_t status, std::string_view body) {
  std::string text = "API error " + status_text(status) + ": ";
  text += body;
  return text;
}

// The result refers either to a literal or to the caller's body, so the body must outlive it.
// White space is trimmed for the test only; a body with content comes back untrimmed.
std::string_view answer_json_text(std::string_view body) {
  return trim_white_space(body).empty() ? std::string_view("null") : body;
}

std::string answer_preview(std::string_view json_text) {
  constexpr std::size_t kMax = 512;
  // The limit counts bytes, not characters. A text of exactly 512 bytes is returned whole, without
  // a suffix.
  if (json_text.size() <= kMax) return std::string(json_text);
  std::string out(utf8_prefix(json_text, kMax));
  // The escapes are the UTF-8 bytes of the ellipsis. The count is that of the full text: 600 ASCII
  // bytes give the first 512, then the ellipsis and " (600 bytes total)".
  out += "\xE2\x80\xA6 (" + std::to_string(json_text.size()) + " bytes total)";
  return out;
}

std::string parse_error_text(std::string_view description, std::string_view json_text) {
  std::string text = "Failed to parse JSON response: ";
  text += description;
  text += ". Response preview: ";
  text += answer_preview(json_text);
  return text;
}

namespace detail {

// `out` must point to a std::optional of the very type that `read` fills, since the void pointer
// hides any mismatch from the compiler. A return of nullopt promises that `out` holds a value,
// which decode_api_answer then dereferences without a check.
std::optional<Error> decode_answer_into(std::string_view method, std::string_view path, RawApiResponse raw,
                                        EventSink* api_errors, ReadInto read, void* out) {
  if (raw.status < 200 || raw.status > 299) {
    // The report comes before the return because the next line moves the body into the error; in
    // the other order the sink would be told of a moved-from body.
    emit_api_error(api_errors, method, path, raw.status, raw.body, std::move(raw.trace_id), false);
    return Error::http(raw.status, std::move(raw.body));
  }
  // `json_text` may view raw.body, so the body has to stay in place until the reader and
  // Error::decode are done with it.
  std::string_view json_text = answer_json_text(raw.body);
  std::optional<std::string> failed = read(json_text, out);
  if (!failed) {
    emit_api_error(api_errors, method, path, raw.status, raw.body, std::move(raw.trace_id), true);
    return std::nullopt;
  }
  // The error copies its description and preview into its own text, so it does not depend on `raw`
  // after the return.
  Error error = Error::decode(*failed, json_text);
  emit_api_error(api_errors, method, path, raw.status, raw.body, std::move(raw.trace_id), false);
  return error;
}

}  // namespace detail

}  // namespace pq::api
