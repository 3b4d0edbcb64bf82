// The "build" object of a bug report and the rest of what the bug-report
// commands need of the program.
#include <memory>
#include <string>

#include "app/config.hpp"
#include "auth/config.hpp"
#include "core/paths.hpp"
#include "support/bug_report.hpp"

namespace pq::app {

std::shared_ptr<support::BugReportSetup> make_bug_report_setup() {
  auto setup = std::make_shared<support::BugReportSetup>();
  const ServiceAddresses& addresses = service_addresses();
  setup->app_info = json::Object{
      {"commit", PQ_SOURCE_COMMIT},
      {"env", json::Object{{"api_url", addresses.api_url + "/api"},
                           {"auth_api_resource", addresses.api_url},
                           {"auth_url", addresses.auth_url},
                           {"oauth_client_id", auth::kDefaultOAuthClientId},
                           {"stripe_mode", "live"}}},
      {"identifier", kAppIdentifier},
#ifdef NDEBUG
      {"profile", "release"},
#else
      {"profile", "debug"},
#endif
      {"version", support::kReportAppVersion},
      // The web-view runtime's version is not read here.
      {"webview", json::Value()},
  };
  setup->log_folder = logs_dir();
  return setup;
}

}  // namespace pq::app
