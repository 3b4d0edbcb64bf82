/*
 * Answers the API base from the build constant or an override; the shared mutex lets readers run
 * together while a replacement excludes them.
 */
#include "api/endpoint.hpp"

#include <mutex>
#include <shared_mutex>

namespace pq::api {

namespace {
std::shared_mutex g_mu;
std::optional<std::string> g_override;
}  // namespace

std::string api_base() {
  std::shared_lock lock(g_mu);
  if (g_override) return *g_override;
  return std::string(kApiOrigin) + "/api";
}

void override_api_base(std::optional<std::string> base) {
  std::unique_lock lock(g_mu);
  g_override = std::move(base);
}

}  // namespace pq::api
