#pragma once
// The configuration compiled into the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::app {

inline constexpr std::string_view kProductName = "Pylora Quenfel";
inline constexpr std::string_view kVersion = "0.5.5";
inline constexpr std::string_view kDeepLinkScheme = "pylora-quenfel";
// The sign-in service's origin built in (`auth_url`).
inline constexpr std::string_view kSignInOrigin = "https://accounts.pylora-quenfel.com";

// The main window: its size, frame and first page.
fw::WindowConfig main_window();

// The whole context: configuration, package information, window icon and the
// permission table of the web interface. Reads nothing from outside.
fw::AppContext build_app_context();

// "major.minor.patch" without pre-release or build parts.
std::optional<fw::SemVer> parse_semver(std::string_view text);

// The plug-in commands that pages of the window "main" may call.
fw::PermissionTable build_permission_table();

// Where the launcher reaches the sign-in service and the backend.
struct ServiceAddresses {
  std::string auth_url;       // setting `auth_url`: scheme, host and port
  std::string api_url;        // setting `api_url`: scheme, host and port, without "/api"
  std::string websocket_url;  // `api_url` with ws or wss for http or https
  bool development = false;   // an override is in force
};

// The development override: environment variables, or else this file in the
// program's data folder ({"auth_url": "...", "api_url": "..."}).
inline constexpr std::string_view kAuthUrlVariable = "PQ_AUTH_URL";
inline constexpr std::string_view kApiUrlVariable = "PQ_API_URL";
inline constexpr std::string_view kDevServiceSettingsFile = "dev-service.json";

// The built-in addresses, each replaced by its override when one is given and
// it is an http or https origin on a loopback host; every refused value adds
// one line to `refused` and leaves that address built-in.
ServiceAddresses resolve_service_addresses(const std::function<std::optional<std::string>(std::string_view)>& env,
                                           std::optional<std::string_view> settings_text,
                                           std::vector<std::string>& refused);

// The addresses of this start, resolved on the first call from the process
// environment and the settings file; the override in force is logged then
// ("using development service {}"), each refusal as an error. The program's
// backend is built on `api_url` + "/api".
const ServiceAddresses& service_addresses();

// Where the updater reads the release manifest: under a development override
// the development service's "/releases/latest.json"; otherwise the built-in
// release feed, unless its host is a reserved placeholder (".example"), which
// would only fail: then none, and no start sends a request.
std::vector<std::string> update_endpoints(const ServiceAddresses& addresses);

// The port of the local server games call: the fixed one, unless the
// development override "PQ_SDK_PORT" holds a port number (0: any free port,
// for programs that tests start beside one another). A value that is no port
// number leaves the fixed one and is logged.
inline constexpr std::string_view kSdkPortVariable = sdk_server::kSdkPortVariable;
std::uint16_t sdk_server_port_from(const std::optional<std::string>& value);
std::uint16_t sdk_server_port();

}  // namespace pq::app
