#pragma once
// Turning an answer into the value that the caller expects, or into the
// api::Error of a failed status (Http) or an unreadable body (Decode); every
// outcome is handed to emit_api_error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/events.hpp"
#include "api/send.hpp"
#include "core/result.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"

namespace pq::api {

// The reader of an answer type T: a specialization with
//   static Result<T> read(std::string_view json_text);
// whose error is the reader's description, such as
// "missing field `id` at line 1 column 2".
template <class T>
struct AnswerReader;

// Any JSON value, as a tree.
template <>
struct AnswerReader<json::Value> {
  static Result<json::Value> read(std::string_view json_text);
};

// Answers that carry nothing: only null is accepted (an empty answer reads
// as null); any other value fails.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};
template <>
struct AnswerReader<NoValue> {
  static Result<NoValue> read(std::string_view json_text);
};

// A list of texts.
template <>
struct AnswerReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(std::string_view json_text);
};

// Records with a JSON descriptor, and lists of them, read by their codecs.
template <json::Described T>
struct AnswerReader<T> {
  static Result<T> read(std::string_view json_text) { return json::from_text<T>(json_text); }
};
template <json::Described T>
struct AnswerReader<std::vector<T>> {
  static Result<std::vector<T>> read(std::string_view json_text) { return json::from_text<std::vector<T>>(json_text); }
};

// An optional record: the JSON literal null (an empty answer reads as null)
// gives no record; any other value goes to the record's reader.
template <class T>
struct AnswerReader<std::optional<T>> {
  static Result<std::optional<T>> read(std::string_view json_text) {
    std::string_view v = json_text;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!v.empty() && is_ws(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_ws(v.back())) v.remove_suffix(1);
    if (v == "null") return std::optional<T>();
    PQ_TRY(auto read, AnswerReader<T>::read(json_text));
    return std::optional<T>(std::move(read));
  }
};

// "404 Not Found"; a code without a reason phrase gets "<unknown status code>".
std::string status_text(std::uint16_t status);
// "API error {}: {}" with the status text and the body exactly as received.
std::string api_error_text(std::uint16_t status, std::string_view body);
// The text handed to the reader: "null" when the body is empty or Unicode
// white space only, otherwise the whole body with its ends.
std::string_view answer_json_text(std::string_view body);
// The JSON text whole when at most 512 bytes, otherwise its longest prefix of
// at most 512 bytes on a character boundary, "…" and " (N bytes total)".
std::string answer_preview(std::string_view json_text);
// "Failed to parse JSON response: {}. Response preview: {}".
std::string parse_error_text(std::string_view description, std::string_view json_text);

namespace detail {
// Reads the answer text into the std::optional<T> at `out`; the reader's
// description when it cannot.
using ReadInto = std::optional<std::string> (*)(std::string_view json_text, void* out);

template <class T, class Reader>
std::optional<std::string> read_into(std::string_view json_text, void* out) {
  Result<T> read = Reader::read(json_text);
  if (!read.ok()) return std::move(read).error();
  static_cast<std::optional<T>*>(out)->emplace(std::move(read).value());
  return std::nullopt;
}

// Everything of decoding that does not depend on the answer type: the
// status, the reader's failure and what is told to emit_api_error. The
// error when the answer is not a value.
std::optional<Error> decode_answer_into(std::string_view method, std::string_view path, RawApiResponse raw,
                                        EventSink* api_errors, ReadInto read, void* out);
}  // namespace detail

template <class T, class Reader = AnswerReader<T>>
ApiResult<T> decode_api_answer(std::string_view method, std::string_view path, RawApiResponse raw,
                               EventSink* api_errors = nullptr) {
  std::optional<T> value;
  if (auto error =
          detail::decode_answer_into(method, path, std::move(raw), api_errors, &detail::read_into<T, Reader>, &value))
    return make_err(std::move(*error));
  return std::move(*value);
}

}  // namespace pq::api
