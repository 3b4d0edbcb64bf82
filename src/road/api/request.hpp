#pragma once
// The way features call the backend: the request verbs over authorized_request
// (token, one forced refresh and resend on 401), the public road without a
// token, and the encoding of request bodies.
//
//   auto home = co_await authorized_get<StoreHome>(auth, "/store/home");
//   auto saved = co_await authorized_post<StatusResponse>(auth, api_path("/cart/{}", id), IdBody{...});
//
// The answer type T needs an AnswerReader<T> (decode.hpp); a body record B
// needs a RequestBodyWriter<B> (below).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/decode.hpp"
#include "api/send.hpp"
#include "api/session_access.hpp"
#include "core/result.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "runtime/task.hpp"

namespace pq::api {

// The standard method names the verbs use.
namespace method {
inline constexpr std::string_view kGet = "GET";
inline constexpr std::string_view kPost = "POST";
inline constexpr std::string_view kPut = "PUT";
inline constexpr std::string_view kPatch = "PATCH";
inline constexpr std::string_view kDelete = "DELETE";
}  // namespace method

// The JSON writer of a body record B: a specialization with
//   static Result<json::Value> build(const B& body);
// giving the record as a JSON value tree, or the writer's own message. The
// tree orders every object's keys by their bytes, so that is the order on
// the wire, whatever the record's declaration order.
template <class B>
struct RequestBodyWriter;

// A body that is already a JSON value passes through as an equal copy.
template <>
struct RequestBodyWriter<json::Value> {
  static Result<json::Value> build(const json::Value& body) { return body; }
};

// Records with a JSON descriptor are built as value trees by their codecs.
template <json::Described B>
struct RequestBodyWriter<B> {
  static Result<json::Value> build(const B& body) { return json::build_value(body); }
};

// "Failed to serialize request body: {}" on a writer error.
template <class B>
Result<json::Value> serialize_request_body(const B& body) {
  // The built value is handed on in its Result, not moved out and back in.
  Result<json::Value> built = RequestBodyWriter<B>::build(body);
  if (!built.ok()) return err("Failed to serialize request body: " + std::move(built).error());
  return built;
}

// One authenticated exchange (token, one forced refresh and resend on 401):
// the answer to decode, or the call's final error (Unauthorized without a
// token, Http 401 when the refresh after a 401 found no token, or the send's).
// Compiled once, not once per answer type. Coroutine parameters are by value
// so nothing that the caller passes can dangle while the call waits.
// `limits`: a call's own limits (send.hpp), for the few that have them.
rt::Task<ApiResult<RawApiResponse>> authorized_exchange(SessionAccess& auth, std::string method, std::string path,
                                                        std::optional<json::Value> body, CallLimits limits = {});

namespace detail {
// An exchange that fails at once with `error`, sending nothing.
rt::Task<ApiResult<RawApiResponse>> failed_exchange(Error error);

// The one coroutine per answer type: awaits the exchange and reads its
// answer as T. Every road hands its own exchange to it.
template <class T>
rt::Task<ApiResult<T>> decoded(rt::Task<ApiResult<RawApiResponse>> exchange, std::string method, std::string path,
                               EventSink* api_errors) {
  PQ_CO_TRY(auto raw, co_await std::move(exchange));
  co_return decode_api_answer<T>(method, path, std::move(raw), api_errors);
}
}  // namespace detail

// One authenticated call, its answer read as T; `limits`: the call's own
// (send.hpp), for the few that have them.
template <class T>
rt::Task<ApiResult<T>> authorized_request(SessionAccess& auth, std::string method, std::string path,
                                          std::optional<json::Value> body, CallLimits limits = {}) {
  auto exchange = authorized_exchange(auth, method, path, std::move(body), limits);
  return detail::decoded<T>(std::move(exchange), std::move(method), std::move(path), auth.backend().api_errors());
}

// A call that fails at once with `error`, sending nothing: what a function
// that hands back a request's task (rather than awaiting it) answers when it
// cannot make the request. It becomes the task of any answer type.
//
//   rt::Task<ApiResult<Game>> game(FeatureContext& f, std::string id) {
//     PQ_REQUEST_TRY(auto path, api_path("/game/{}", id));
//     return authorized_get<Game>(f.session, std::move(path));
//   }
struct FailedRequest {
  Error error;
  template <class T>
  operator rt::Task<ApiResult<T>>() && {  // NOLINT
    return detail::decoded<T>(detail::failed_exchange(std::move(error)), std::string(), std::string(), nullptr);
  }
};

// ---- the public road ----
// No token is asked for; `auth` gives only the backend the request goes
// through.

template <class T>
rt::Task<ApiResult<T>> send_public_request(SessionAccess& auth, std::string path) {
  Backend& backend = auth.backend();
  auto exchange = send_public_exchange(backend, std::string(method::kGet), path, std::nullopt);
  return detail::decoded<T>(std::move(exchange), std::string(method::kGet), std::move(path), backend.api_errors());
}

// `body_json` is the record written straight to compact text by its own
// writer, so its keys keep the record's declaration order.
template <class T>
rt::Task<ApiResult<T>> send_public_post(SessionAccess& auth, std::string path, std::string body_json) {
  Backend& backend = auth.backend();
  auto exchange = send_public_exchange(backend, std::string(method::kPost), path, std::move(body_json));
  return detail::decoded<T>(std::move(exchange), std::string(method::kPost), std::move(path), backend.api_errors());
}

// ---- the verbs ----
// Body verbs encode their record at once, in the caller, before anything is
// awaited: an encoding failure returns without asking for a token.

template <class T>
rt::Task<ApiResult<T>> authorized_get(SessionAccess& auth, std::string path) {
  return authorized_request<T>(auth, std::string(method::kGet), std::move(path), std::nullopt);
}

// A GET with the call's own limits (send.hpp).
template <class T>
rt::Task<ApiResult<T>> authorized_get(SessionAccess& auth, std::string path, CallLimits limits) {
  return authorized_request<T>(auth, std::string(method::kGet), std::move(path), std::nullopt, limits);
}

template <class T>
rt::Task<ApiResult<T>> authorized_delete(SessionAccess& auth, std::string path) {
  return authorized_request<T>(auth, std::string(method::kDelete), std::move(path), std::nullopt);
}

template <class T>
rt::Task<ApiResult<T>> authorized_post(SessionAccess& auth, std::string path) {
  return authorized_request<T>(auth, std::string(method::kPost), std::move(path), std::nullopt);
}

template <class T>
rt::Task<ApiResult<T>> authorized_put(SessionAccess& auth, std::string path) {
  return authorized_request<T>(auth, std::string(method::kPut), std::move(path), std::nullopt);
}

namespace detail {
template <class T, class B>
rt::Task<ApiResult<T>> with_body(SessionAccess& auth, std::string_view verb, std::string path, const B& body) {
  Result<json::Value> encoded = serialize_request_body(body);
  if (!encoded.ok())
    return decoded<T>(failed_exchange(Error::local(std::move(encoded).error())), std::string(verb), std::move(path),
                      nullptr);
  return authorized_request<T>(auth, std::string(verb), std::move(path), std::move(*encoded));
}
}  // namespace detail

// POST and PUT take an optional body record: without one the request goes out
// with no body and no Content-Type.
template <class T, class B>
rt::Task<ApiResult<T>> authorized_post(SessionAccess& auth, std::string path, const std::optional<B>& body) {
  if (!body) return authorized_post<T>(auth, std::move(path));
  return detail::with_body<T>(auth, method::kPost, std::move(path), *body);
}

template <class T, class B>
rt::Task<ApiResult<T>> authorized_put(SessionAccess& auth, std::string path, const std::optional<B>& body) {
  if (!body) return authorized_put<T>(auth, std::move(path));
  return detail::with_body<T>(auth, method::kPut, std::move(path), *body);
}

template <class T, class B>
rt::Task<ApiResult<T>> authorized_post(SessionAccess& auth, std::string path, const B& body) {
  return detail::with_body<T>(auth, method::kPost, std::move(path), body);
}

template <class T, class B>
rt::Task<ApiResult<T>> authorized_put(SessionAccess& auth, std::string path, const B& body) {
  return detail::with_body<T>(auth, method::kPut, std::move(path), body);
}

template <class T, class B>
rt::Task<ApiResult<T>> authorized_patch(SessionAccess& auth, std::string path, const B& body) {
  return detail::with_body<T>(auth, method::kPatch, std::move(path), body);
}

template <class T, class B>
rt::Task<ApiResult<T>> authorized_delete_with_body(SessionAccess& auth, std::string path, const B& body) {
  return detail::with_body<T>(auth, method::kDelete, std::move(path), body);
}

// A read that also serves a user who is not signed in: with a token it is an
// authorized GET (and never falls back), without one it takes the public road.
template <class T>
rt::Task<ApiResult<T>> optional_authorized_get(SessionAccess& auth, std::string path) {
  std::optional<std::string> token = co_await auth.valid_access_token(false);
  if (token) co_return co_await authorized_get<T>(auth, std::move(path));
  co_return co_await send_public_request<T>(auth, std::move(path));
}

}  // namespace pq::api

// PQ_CO_TRY for such a function: a failed step (a text error or an
// api::Error) ends it with a FailedRequest.
#define PQ_REQUEST_TRY(decl, expr)                                                                            \
  auto PQ_TRY_TEMP_ = (expr);                                                                                 \
  if (!PQ_TRY_TEMP_.ok()) return ::pq::api::FailedRequest{::pq::api::Error(std::move(PQ_TRY_TEMP_).error())}; \
  decl = std::move(PQ_TRY_TEMP_).value()
