#pragma once
// Settings of the sign-in service that the token checks and requests use.
#include <string>
#include <string_view>

namespace pq::auth {

inline constexpr std::string_view kDefaultOAuthClientId = "pylora-desktop";
inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::auth";
inline constexpr std::string_view kCryptoLogTarget = "pylora_quenfel_desktop_lib::crypto";

struct AuthConfig {
  // Scheme and host of the sign-in service, no path, no trailing slash
  // (setting `auth_url`); also the issuer that ID tokens must name.
  std::string sign_in_origin;
  // The audience that ID tokens must name (setting `oauth_client_id`).
  std::string client_id{kDefaultOAuthClientId};
  // The API resource asked for with every token (setting `auth_api_resource`).
  std::string api_resource;
};

}  // namespace pq::auth
