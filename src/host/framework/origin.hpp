#pragma once
// Where the embedded web interface is served: pages on the custom scheme at
// host "localhost", and the same pages in their http form on a loopback host.
#include <string_view>

#include "url/url.hpp"

namespace pq::fw {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kLoopbackHost = "app.localhost";
// The scheme of IPC calls made with fetch; carries the page's Origin header.
inline constexpr std::string_view kIpcScheme = "ipc";
// The origin of the pages and the base of the command addresses
// ("ipc://localhost/<command>"), checked against the parts above.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcBase = "ipc://localhost/";
static_assert(kAppOrigin.substr(0, kAssetScheme.size()) == kAssetScheme &&
              kAppOrigin.substr(kAssetScheme.size() + 3) == kAssetHost);
static_assert(kIpcBase.substr(0, kIpcScheme.size()) == kIpcScheme &&
              kIpcBase.substr(kIpcScheme.size() + 3, kAssetHost.size()) == kAssetHost && kIpcBase.ends_with('/'));

// True for the application's own origin: the custom scheme at "localhost",
// or http/https at the loopback host, in both cases without a port.
bool is_own_origin(const url::Url& url);

// True when a request's Origin header value names the application's own
// origin: only tab and visible ASCII, an absolute URL, and is_own_origin.
// "null" (an opaque origin: sandboxed and data: frames) is no URL and fails.
bool is_own_origin_header(std::string_view value);

}  // namespace pq::fw
