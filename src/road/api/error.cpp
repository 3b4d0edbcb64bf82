/*
 * Builds errors through named factories that fix the kind and the message, and keeps the transport
 * kind or the HTTP status beside them. The later questions, whether an answer came and whether the
 * request may have taken effect, are decided from those fields, not from the text.
 */
#include "api/error.hpp"

#include <ostream>
#include "api/decode.hpp"
#include "api/events.hpp"

#include "json/reader.hpp"

namespace pq::api {

Error::Error(std::string text) : kind_(ErrorKind::Local), text_(std::move(text)) {}

Error Error::unauthorized() { return Error(ErrorKind::Unauthorized, "User not authenticated"); }

// Only a send failure becomes Offline, and only then can the marker be appended, after a space.
// Other transport failures stay Local, but their transport kind is kept for the queries below.
Error Error::request_failed(const TransportError& e, bool with_marker) {
  std::string text = "Request failed: " + e.text;
  ErrorKind kind = ErrorKind::Local;
  if (e.is_send_failure()) {
    kind = ErrorKind::Offline;
    if (with_marker) {
      text += ' ';
      text += kOfflineMarker;
    }
  }
  Error out(kind, std::move(text));
  out.transport_ = e.kind;
  return out;
}

Error Error::unread_body(const TransportError& e) {
  Error out(ErrorKind::Local, "Failed to read response: " + e.text);
  out.transport_ = e.kind;
  return out;
}

Error Error::http(std::uint16_t status, std::string body) {
  Error out(ErrorKind::Http, api_error_text(status, body));
  out.status_ = status;
  // The code is taken from the body before the body is moved into the error.
  out.code_ = top_level_code(body);
  out.body_ = std::move(body);
  return out;
}

Error Error::decode(std::string_view description, std::string_view json_text) {
  return Error(ErrorKind::Decode, parse_error_text(description, json_text));
}

Error Error::cancelled(std::string text) { return Error(ErrorKind::Cancelled, std::move(text)); }

bool Error::got_no_answer() const {
  if (kind_ == ErrorKind::Unauthorized || kind_ == ErrorKind::Offline) return true;
  return transport_ == TransportErrorKind::Builder;
}

// A status of 500 or more counts as possibly done, so 503 gives true and 404 gives false. A Decode
// error always does, as decode_answer_into makes it only after a 2xx status.
bool Error::may_have_taken_effect() const {
  switch (kind_) {
    case ErrorKind::Offline:
      return transport_ == TransportErrorKind::Send || transport_ == TransportErrorKind::Timeout;
    case ErrorKind::Http:
      return status_ >= 500;
    case ErrorKind::Decode:
      return true;
    case ErrorKind::Local:
      return transport_ == TransportErrorKind::Body;
    case ErrorKind::Unauthorized:
    case ErrorKind::Cancelled:
      return false;
  }
  return false;
}

// Parses the body anew on each call. Bodies that are valid JSON but no object, such as a list,
// give nullopt too.
std::optional<json::Value> Error::body_json() const {
  if (kind_ != ErrorKind::Http) return std::nullopt;
  auto parsed = json::parse(body_);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Changes the message alone; kind, status and body move along unchanged.
Error Error::with_prefix(std::string_view prefix) && {
  text_.insert(0, prefix);
  return std::move(*this);
}

Error Error::with_text(std::string text) && {
  text_ = std::move(text);
  return std::move(*this);
}

std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text(); }

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Offline:
      return "offline";
    case ErrorKind::Unauthorized:
      return "unauthorized";
    case ErrorKind::Http:
      return "http";
    case ErrorKind::Decode:
      return "decode";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Local:
      return "local";
  }
  // Reached only by a value outside the enumerators.
  return "local";
}

}  // namespace pq::api
