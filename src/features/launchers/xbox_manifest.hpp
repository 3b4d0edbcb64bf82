#pragma once
// The small text scanner the Xbox scan reads package manifests with, and the
// publisher id of a package.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::launchers {

// Every start tag "<{name}" followed by white space, "/" or ">", from the "<"
// to the next ">", in document order.
std::vector<std::string_view> next_xml_elements(std::string_view text, std::string_view name);
// The trimmed value of the first {name}=" that starts the text or follows
// white space; none when unclosed or empty.
std::optional<std::string> xml_attribute(std::string_view text, std::string_view name);
// The trimmed text between "<{name}>" and the next "</{name}>"; none when
// missing or empty.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);
// The 64 bits and one 0 bit as 13 digits of the lower-case Crockford alphabet.
std::string encode_base32_digits(std::uint64_t high64);
// The 13-character publisher id of a package's publisher name.
std::string publisher_id(std::string_view publisher);

}  // namespace pq::launchers
