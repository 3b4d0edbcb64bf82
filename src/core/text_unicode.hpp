#pragma once
#include "core/text.hpp"
// Unicode helpers the shell and the list orders need beyond core/text.hpp.
#include <string>
#include <string_view>
#include <vector>

namespace pq {

// Code points of the text; ill-formed sequences become U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
std::string_view trim_unicode_whitespace(std::string_view s);
// Full Unicode lower-case mapping of the text taken as UTF-8 (ill-formed
// sequences replaced first).
std::string to_lower_unicode(std::string_view s);

}  // namespace pq
