#pragma once
#include "core/text.hpp"
// Unicode helpers the shell and the list orders need beyond core/text.hpp.
#include <string>
#include <string_view>
#include <vector>

namespace pq {

// The text with one U+FFFD per maximal ill-formed subpart (a lead byte and the
// continuation bytes that still fit it), the way text decoders read bodies;
// utf8_lossy (core/text.hpp) puts one U+FFFD per ill-formed byte.
std::string utf8_lossy_subparts(std::string_view s);
// Code points of the text; ill-formed sequences become U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
// Full Unicode lower-case mapping of the text taken as UTF-8 (ill-formed
// sequences replaced first).
std::string to_lower_unicode(std::string_view s);

}  // namespace pq
