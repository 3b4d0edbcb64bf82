/*
 * Builds a backend request, sends it through the client and turns the answer into status, trace id
 * and text. Both roads end in answer_text, directly when the body is already there and through
 * send_request_read_text when it must be awaited. Only the authenticated road reports to
 * NetworkStatus, after the send and before the body is read.
 */
#include "api/send.hpp"

#include <algorithm>

#include "api/body_text.hpp"
#include "core/try.hpp"
#include "json/writer.hpp"

namespace pq::api {

std::optional<std::string> trace_id_from(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
  });
  // One byte outside the range drops the whole id; an empty value passes, as all_of holds for an
  // empty range.
  if (!printable) return std::nullopt;
  return std::string(*value);
}

namespace {

// The answer as text once its body (or the failure to read it) is known.
ApiResult<RawApiResponse> answer_text(const HttpResponse& answer, Result<std::string, TransportError> body) {
  // A body that failed to read makes the whole exchange an error, even when the status was 200.
  if (!body.ok()) return make_err(Error::unread_body(body.error()));
  RawApiResponse raw;
  raw.status = static_cast<std::uint16_t>(answer.status());
  raw.trace_id = trace_id_from(answer.header("x-trace-id"));
  raw.body = decode_owned_body_text(std::move(*body), answer.header("content-type"));
  return raw;
}

}  // namespace

rt::Task<ApiResult<RawApiResponse>> send_request_read_text(HttpResponse answer) {
  auto body = co_await answer.read_body();
  co_return answer_text(answer, std::move(body));
}

namespace {

void add_body(HttpRequest& req, const std::optional<std::string>& body_json) {
  // Only an absent body is skipped: an empty string still gets its Content-Type.
  if (!body_json) return;
  req.body = *body_json;
  req.headers.push_back({"Content-Type", "application/json"});
}

void add_session_id(HttpRequest& req, const Backend& backend) {
  if (auto id = backend.diagnostics_session_id()) req.headers.push_back({std::string(kDiagnosticsSessionHeader), *id});
}

}  // namespace

rt::Task<ApiResult<RawApiResponse>> send_with_token(SessionAccess& auth, std::string method, std::string path,
                                                    std::string access_token, const json::Value* body,
                                                    CallLimits limits) {
  Backend& backend = auth.backend();
  HttpRequest req;
  req.method = std::move(method);
  req.url = backend.url_for(path);
  req.connect_timeout = limits.connect_timeout;
  req.time_limit = limits.time_limit;
  // A call's own limit can only shorten the client's total: with 30 s overall, 60 s becomes 30 s
  // and 10 s stays. Without one, time_limit stays unset.
  if (auto overall = backend.client().limits().total_timeout; overall && req.time_limit)
    req.time_limit = std::min(*req.time_limit, *overall);
  req.max_body_bytes = limits.max_body_bytes;
  req.body_allowance = limits.body_allowance;
  // Four is the most this road adds: two in every request, then the session id and Content-Type
  // where they apply.
  req.headers.reserve(4);
  req.headers.push_back({"Authorization", "Bearer " + access_token});
  req.headers.push_back({"Accept-Language", backend.accept_language_value()});
  add_session_id(req, backend);
  if (body) add_body(req, json::to_compact(*body));

  auto sent = co_await backend.client().send(std::move(req));
  if (!sent.ok()) {
    const TransportError& e = sent.error();
    // Other transport errors leave the count as it is, neither raised nor reset.
    if (e.is_unreachable()) auth.network().record_unreachable();
    co_return make_err(Error::request_failed(e, true));
  }
  // Any status counts as an answer, a 401 or 500 too, and a body that fails afterwards does not
  // raise the count.
  auth.network().record_answer();
  // A small answer has mostly arrived whole with its head: no wait then.
  if (auto body = sent->take_body_if_done()) co_return answer_text(*sent, std::move(*body));
  co_return co_await send_request_read_text(std::move(*sent));
}

rt::Task<ApiResult<RawApiResponse>> send_public_exchange(Backend& backend, std::string method, std::string path,
                                                         std::optional<std::string> body_json) {
  HttpRequest req;
  req.method = std::string(method);
  req.url = backend.url_for(path);
  add_session_id(req, backend);
  add_body(req, body_json);
  PQ_CO_TRY_WITH(auto sent, co_await backend.client().send(std::move(req)),
                 [](TransportError e) { return Error::request_failed(e, false); });
  if (auto body = sent.take_body_if_done()) co_return answer_text(sent, std::move(*body));
  co_return co_await send_request_read_text(std::move(sent));
}

}  // namespace pq::api
