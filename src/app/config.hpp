#pragma once
// The configuration compiled into the program.
#include <optional>
#include <string_view>

#include "framework/config.hpp"

namespace pq::app {

inline constexpr std::string_view kProductName = "Pylora Quenfel";
inline constexpr std::string_view kVersion = "0.5.5";
inline constexpr std::string_view kDeepLinkScheme = "pylora-quenfel";

// The whole context: configuration, package information, window icon and the
// permission table of the web interface. Reads nothing from outside.
fw::AppContext build_app_context();

// "major.minor.patch" without pre-release or build parts.
std::optional<fw::SemVer> parse_semver(std::string_view text);

// The plug-in commands that pages of the window "main" may call.
fw::PermissionTable build_permission_table();

}  // namespace pq::app
