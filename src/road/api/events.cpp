/*
 * Sorts a backend answer by status, body code and decode outcome into an optional event payload,
 * and emits it when there is one; the body is parsed only after the status test passes.
 */
#include "api/events.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

PQ_JSON_DEFINE_CODEC(pq::api::ApiErrorEvent);
PQ_JSON_DEFINE_CODEC(pq::api::OfflineChanged);

namespace pq::api {

std::optional<std::string> top_level_code(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed.ok()) return std::nullopt;
  const json::Value* code = parsed->find("code");
  if (!code || !code->is_string()) return std::nullopt;
  return code->as_string();
}

std::optional<ApiErrorEvent> api_error_event(std::string_view method, std::string_view path, std::uint16_t status,
                                             std::string_view body, std::optional<std::string> trace_id, bool decoded) {
  std::optional<std::string> code = top_level_code(body);
  std::string_view kind;
  // A 500 is "server" even when its body did not decode; a 404, or a 400 with another code or
  // none, gives nullopt.
  if (status >= 500)
    kind = "server";
  else if (status == 400 && code && *code == "FST_ERR_VALIDATION")
    kind = "validation";
  else if (status >= 200 && status <= 299 && !decoded)
    kind = "parse";
  else
    return std::nullopt;
  // Without a "?", find gives npos and substr keeps the whole path; "/a?b=1" becomes "/a".
  return ApiErrorEvent{std::string(kind), std::string(method), std::string(path.substr(0, path.find('?'))), status,
                       std::move(code),   std::move(trace_id)};
}

void emit_api_error(EventSink* sink, std::string_view method, std::string_view path, std::uint16_t status,
                    std::string_view body, std::optional<std::string> trace_id, bool decoded) {
  // Cheap exits first: most answers qualify for nothing.
  bool may_qualify = status >= 500 || status == 400 || (status >= 200 && status <= 299 && !decoded);
  // Must admit every status api_error_event can report, or a kind added there is never emitted; a
  // 400 passes here and may still be dropped below.
  if (!may_qualify) return;
  if (!sink) return;
  auto event = api_error_event(method, path, status, body, std::move(trace_id), decoded);
  if (!event) return;
  (void)events::emit(*sink, kApiError, *event);
}

}  // namespace pq::api
