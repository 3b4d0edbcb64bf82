#pragma once
// The one error of the request road. A failure is made once, where it
// happens, as a value: its kind, the facts later code acts on (the HTTP
// status, the backend's "code", the answer body, the transport failure) and
// the text the web interface is shown. Later code looks at the value; the
// text is read only where a command answers (the dispatcher's settle step
// calls error_text) or where a message is logged.
//
//   co_return api::Error::http(409, body);          // "API error 409 Conflict: {body}"
//   if (e.kind() == api::ErrorKind::Offline) ...;
//   if (auto body = e.body_json()) ...;              // the answer body as JSON
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "core/result.hpp"
#include "json/value.hpp"

namespace pq::api {

// Appended after one blank to the texts of authorized requests that could not
// reach the backend. Only the text carries it; code looks at the kind.
inline constexpr std::string_view kOfflineMarker = "[pylora:offline]";

enum class ErrorKind {
  Offline,       // the backend could not be reached (connect, timeout, send)
  Unauthorized,  // no usable session: no access token to send
  Http,          // the backend answered with a status outside 2xx
  Decode,        // a 2xx answer whose body is not the expected value
  Cancelled,     // the work was cancelled before it ended
  Local,         // anything that failed here: building the request, reading its body, a path, a cache
};

class Error {
 public:
  // A local failure with its own text (Local). Explicit, and also what lets a
  // text error of a local step (a cache, a path) leave a function that
  // answers with an api::Error.
  explicit Error(std::string text);
  // An empty local error: what a Result<void, Error> holds while it has not failed.
  Error() : Error(ErrorKind::Local, std::string()) {}

  static Error local(std::string text) { return Error(std::move(text)); }
  // "User not authenticated" (Unauthorized).
  static Error unauthorized();
  // The send step failed: "Request failed: {transport text}". A failure to
  // reach the backend is Offline, and " [pylora:offline]" follows the text
  // when `with_marker` (the authorized road); a request that could not be
  // built is Local.
  static Error request_failed(const TransportError& e, bool with_marker);
  // The answer's body could not be read: "Failed to read response: {text}" (Local).
  static Error unread_body(const TransportError& e);
  // "API error {status text}: {body}" (Http), with the body's top-level
  // string "code" when the body is a JSON object that has one.
  static Error http(std::uint16_t status, std::string body);
  // "Failed to parse JSON response: {description}. Response preview: {preview}" (Decode).
  static Error decode(std::string_view description, std::string_view json_text);
  // Cancelled work, with its text.
  static Error cancelled(std::string text);

  ErrorKind kind() const { return kind_; }
  // The text the web interface is shown, byte for byte as the road has always written it.
  const std::string& text() const { return text_; }
  // Http: the answer's status; 0 for the other kinds.
  std::uint16_t status() const { return status_; }
  // Http: the body's top-level "code" when it is a string.
  const std::optional<std::string>& code() const { return code_; }
  // Http: the answer body as received; empty for the other kinds.
  const std::string& body() const { return body_; }
  // The transport failure behind a failed send or an unread body.
  std::optional<TransportErrorKind> transport() const { return transport_; }

  // The request got no answer at all: no session to send it with, or the
  // send failed (unreachable backend, or a request that could not be built).
  // Features that keep a local copy fall back to it then.
  bool got_no_answer() const;
  // The request may have been carried out although no usable answer came:
  // it went out and then the connection failed or went silent, the answer's
  // body could not be read or decoded, or the backend answered 5xx. A
  // refused connection, a request never built, a 4xx and the missing
  // session mean nothing was done.
  bool may_have_taken_effect() const;
  // Http: the body when it is one JSON object (parsed on each call).
  std::optional<json::Value> body_json() const;

  // The same error with `prefix` before its text (the facts are kept).
  Error with_prefix(std::string_view prefix) &&;
  // The same error worded by a road of its own (a chunk download, say): its
  // text replaced, its kind and facts kept.
  Error with_text(std::string text) &&;

  bool operator==(const Error&) const = default;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::optional<std::string> code_;
  std::string body_;
  std::optional<TransportErrorKind> transport_;
};

// The name of a kind, for logs and tests ("offline", "http", ...).
std::string_view kind_name(ErrorKind kind);

// The text a command answers with (found by the dispatcher's settle step).
inline const std::string& error_text(const Error& e) { return e.text(); }

// Writes the text (test output, logs).
std::ostream& operator<<(std::ostream& out, const Error& e);

template <class T>
using ApiResult = pq::Result<T, Error>;
using ApiStatus = pq::Result<void, Error>;

// The result of a local step (a cache, a file) as one of the request road's:
// its text error becomes a Local error with the same text.
template <class T>
ApiResult<T> local_result(pq::Result<T> result) {
  if (!result.ok()) return make_err(Error::local(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace pq::api
