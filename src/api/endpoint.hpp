#pragma once
// Where backend requests go. The API base is the backend's HTTPS origin, a
// constant of the build, followed by "/api"; a request's URL is the base
// followed directly by its path. Tests point the base at a fake backend.
#include <optional>
#include <string>
#include <string_view>

namespace pq::api {

// The backend's HTTPS origin (setting key `api_url` without "/api").
inline constexpr std::string_view kApiOrigin = "https://api.pylora-quenfel.com";

// The operating system name that the backend expects in request bodies.
inline constexpr std::string_view kBackendOsName = "windows";

// kApiOrigin + "/api", or the override.
std::string api_base();
// Replaces the API base for every later request (nullopt restores the build
// constant). For tests, which aim it at "http://127.0.0.1:<port>/api".
void override_api_base(std::optional<std::string> base);

}  // namespace pq::api
