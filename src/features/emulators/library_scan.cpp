/*
 * Ties the emulator code to the running program: one function binds the shared state to its files
 * and search places, the other takes that host by value, can refresh the stored save profiles
 * through it, and then builds the scan context in a blocking job.
 */
#include "emulators/library_scan.hpp"

#include <string>
#include <utility>

#include "api/request.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::emulators {

EmulatorHost host_of(std::shared_ptr<EmulatorState> state) {
  EmulatorHost host;
  // The plug-in pointer is read before `state` is moved; either branch moves it, so `state` must
  // not be used after them.
  if (auto* plugin = state->store_plugin())
    host.files = files_in(*plugin, roaming_app_data_dir(), std::move(state));
  else
    host.files.state = std::move(state);
  host.places = default_search_places(platform::WindowsEnvironment::process_default());
  return host;
}

rt::Task<launchers::EmulatorScanContext> prepare_emulator_scan(EmulatorHost host, save_sync::SteamRoots steam,
                                                               api::SessionAccess& session, bool refresh) {
  if (refresh) {
    auto answer =
        co_await api::authorized_get<save_sync::SaveProfilesResponse>(session, "/library/save-profiles?os=windows");
    if (answer.ok()) {
      // Has to run before the job below, which moves `host` away.
      store_save_profiles(host.files, *answer);
    } else {
      const std::string text = answer.error().text();
      // Being offline or signed out is passed over without a log line; the offline marker may
      // stand anywhere in the text, the signed-out text must match whole.
      if (!save_sync::is_offline_error(answer.error()) && text.find("[pylora:offline]") == std::string::npos &&
          text != "User not authenticated")
        log::error(kLogTarget, "[emulators] save profiles unavailable: {}", text);
    }
  }
  // Named, not a temporary inside the co_await: the job outlives the await.
  auto job = [host = std::move(host), steam = std::move(steam)] {
    return build_emulator_scan_context(host, save_sync::build_template_context(std::nullopt, steam));
  };
  auto context = co_await rt::spawn_blocking(std::move(job));
  co_return launcher_scan_context(std::move(context));
}

}  // namespace pq::emulators
