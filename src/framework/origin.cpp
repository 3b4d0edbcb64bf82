/*
 * Accepts http or https on the loopback host, or the asset scheme on its own host, without a port.
 */
#include "framework/origin.hpp"

namespace pq::fw {

bool is_own_origin(const url::Url& url) {
  const std::string& scheme = url.scheme();
  if ((scheme.size() == 4 && scheme == "http") || (scheme.size() == 5 && scheme == "https"))
    return url.host() == kLoopbackHost && !url.port();
  if (scheme == kAssetScheme) return url.host() == kAssetHost && !url.port();
  return false;
}

}  // namespace pq::fw
