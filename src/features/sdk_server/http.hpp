#pragma once
// The server's request and answer types, and the success answer of every
// route.
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "json/codec.hpp"

namespace pq::sdk_server {

namespace http = boost::beast::http;

using SdkResponse = http::response<http::string_body>;

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";

// An answer with a body of the given content type.
SdkResponse text_answer(http::status status, std::string_view content_type, std::string body);
// An answer without a body (routing refusals).
SdkResponse empty_answer(http::status status);

// Appends the answer's bytes as they go on the wire (status line, fields in
// their order, blank line, body) to `out`, so that it is sent with one write.
void append_answer_bytes(const SdkResponse& answer, std::string& out);

// The success answer: the record as compact JSON, status 200. Should writing
// fail, status 500 with the writer's error as plain text.
template <class T>
SdkResponse json_answer(const T& record) {
  auto text = json::try_to_text(record);
  if (!text.ok()) return text_answer(http::status::internal_server_error, kPlainTextContentType, text.error());
  return text_answer(http::status::ok, kJsonContentType, std::move(text).value());
}

}  // namespace pq::sdk_server
