/*
 * Paths are worked out from the environment on each call and nothing is created on disk.
 */
#include "core/paths.hpp"

#include <cstdlib>

namespace pq {
namespace fs = std::filesystem;

namespace {

fs::path home() {
  const char* h = std::getenv("HOME");
  // An unset or empty HOME gives /tmp, so with no XDG variable set the cache folder lies under
  // /tmp/.cache.
  return h && *h ? fs::path(h) : fs::path("/tmp");
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return fs::path(v);
  return home() / fallback;
}

}  // namespace

fs::path roaming_app_data_dir() { return xdg("XDG_DATA_HOME", ".local/share") / std::string(kAppIdentifier); }
fs::path local_app_data_dir() { return xdg("XDG_STATE_HOME", ".local/state") / std::string(kAppIdentifier); }
fs::path logs_dir() { return local_app_data_dir() / "logs"; }
fs::path cache_dir() { return xdg("XDG_CACHE_HOME", ".cache") / std::string(kAppIdentifier); }

}  // namespace pq
