#pragma once
// Where the embedded web interface is served: only on the custom scheme at
// host "localhost". No http or https form of these pages exists; the engine
// sends every "*.localhost" name to the loopback interface, so an http page
// there belongs to whatever listens on the machine, never to the app.
#include <string_view>

#include "url/url.hpp"

namespace pq::fw {

// The origin of the pages, the one origin the program serves, and its scheme
// and host (NUL-terminated literals: the engine takes the scheme as C text).
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
// The scheme of IPC calls made with fetch; carries the page's Origin header.
inline constexpr std::string_view kIpcScheme = "ipc";
// The base of the command addresses ("ipc://localhost/<command>").
inline constexpr std::string_view kIpcBase = "ipc://localhost/";
static_assert(kAppOrigin.substr(0, kAssetScheme.size()) == kAssetScheme &&
              kAppOrigin.substr(kAssetScheme.size(), 3) == "://" &&
              kAppOrigin.substr(kAssetScheme.size() + 3) == kAssetHost);
static_assert(kIpcBase.substr(0, kIpcScheme.size()) == kIpcScheme &&
              kIpcBase.substr(kIpcScheme.size() + 3, kAssetHost.size()) == kAssetHost && kIpcBase.ends_with('/'));

// True for the application's own origin: the custom scheme at "localhost"
// without a port. Every other scheme, host or port is foreign.
bool is_own_origin(const url::Url& url);

// True when a request's Origin header value names the application's own
// origin: only tab and visible ASCII, an absolute URL, and is_own_origin.
// "null" (an opaque origin: sandboxed and data: frames) is no URL and fails.
bool is_own_origin_header(std::string_view value);

}  // namespace pq::fw
