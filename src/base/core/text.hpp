#pragma once
// Small text helpers shared by every layer.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pq {

std::string to_lower_ascii(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string_view trim_ascii(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char sep);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);
// The longest prefix of at most max_bytes bytes that does not cut a UTF-8
// sequence in half.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);
// Replaces ill-formed sequences with U+FFFD.
std::string utf8_lossy(std::string_view s);
// Number of code points (ill-formed bytes count one each).
std::size_t utf8_length(std::string_view s);

// The camelCase form of a snake_case name ("session_id" -> "sessionId"): the
// one rule for command argument keys, shared by the dispatcher and the bindings.
std::string camel_case_key(std::string_view snake);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// True when the text holds CR, LF or NUL: refused in header values.
bool has_header_breaking_chars(std::string_view s);

// `text` with every occurrence of `secret` replaced by "[redacted]", so a
// secret a peer echoes never reaches a log line or a text the user sees.
std::string without_secret(std::string text, std::string_view secret);

}  // namespace pq
