#pragma once
// Per-launch bearer tokens of running games. A token is 32 bytes of the
// system's secure random source written as 64 lower-case hexadecimal
// characters; the registry keeps only its SHA-256 digest, bound to the game
// id it was issued for, at most 8 per game. No token value is ever logged or
// stored.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::sdk_server {

inline constexpr std::size_t kMaxTokensPerGame = 8;

// A fresh token for the game; a ninth issue for one game drops its oldest.
// Fails with "launch token: {}" when the random source fails.
Result<std::string> issue_sdk_token(std::string_view game_id);

// The game the token was issued for, or none (unknown, revoked, pushed out).
std::optional<std::string> game_for_sdk_token(std::string_view token);

// Forgets the token; an unknown one changes nothing.
void revoke_sdk_token(std::string_view token);

}  // namespace pq::sdk_server
