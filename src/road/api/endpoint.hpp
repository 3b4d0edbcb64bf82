#pragma once
// Where backend requests go. The API base is the backend's HTTPS origin, a
// constant of the build, followed by "/api"; a request's URL is the base
// followed directly by its path. Tests build their backend with a base on a
// fake backend (api/backend.hpp).
#include <string>
#include <string_view>

namespace pq::api {

// The backend's HTTPS origin (setting key `api_url` without "/api").
inline constexpr std::string_view kApiOrigin = "https://api.pylora-quenfel.com";

// The operating system name that the backend expects in request bodies.
inline constexpr std::string_view kBackendOsName = "windows";

// kApiOrigin + "/api".
inline std::string default_api_base() { return std::string(kApiOrigin) + "/api"; }

}  // namespace pq::api
