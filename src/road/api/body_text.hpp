#pragma once
// Turning an answer body into text: the charset that the Content-Type names
// (by the labels of the WHATWG Encoding Standard, UTF-8 when none or unknown),
// overridden by a byte-order mark, which is removed. Undecodable bytes become
// U+FFFD; decoding never fails.
#include <optional>
#include <string>
#include <string_view>

namespace pq::api {

// The canonical encoding name for a label ("latin1" -> "windows-1252"), or
// nullopt when the label is none of the standard's. Surrounding ASCII
// white space is ignored and letters compare without regard to case.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the "charset" parameter of a Content-Type value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes a body to UTF-8 text.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);
// The same for a body the caller gives up: well-formed UTF-8 text comes back
// as it is, without a copy.
std::string decode_owned_body_text(std::string body, std::optional<std::string_view> content_type);

}  // namespace pq::api
