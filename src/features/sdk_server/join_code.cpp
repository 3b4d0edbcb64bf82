#include "sdk_server/join_code.hpp"

#include "core/white_space.hpp"

namespace pq::sdk_server {

std::optional<std::string> normalize_join_code(std::string_view text) {
  // Every character of the alphabet is one byte, so a code of 6 characters
  // is 6 bytes; any other byte (a non-ASCII character included) refuses it.
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() != 6) return std::nullopt;
  std::string out(trimmed);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kJoinCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
  }
  return out;
}

}  // namespace pq::sdk_server
