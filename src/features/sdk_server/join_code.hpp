#pragma once
// Lobby join codes: 6 characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789".
#include <optional>
#include <string>
#include <string_view>

namespace pq::sdk_server {

inline constexpr std::string_view kJoinCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The one form of a join code: white space trimmed, ASCII letters upper-cased;
// none when the result is not 6 characters of the alphabet.
std::optional<std::string> normalize_join_code(std::string_view text);

}  // namespace pq::sdk_server
