#pragma once
// The log target of game discovery. Paths in its lines are identity keys
// (`path_identity_key`), never in clear.
#include <string_view>

namespace pq::discovery {
inline constexpr std::string_view kTarget = "discovery";
}
