/*
 * Builds a user's bug report and posts it, and shows beforehand what its logs would hold. Both
 * commands check the time window, take the time and the environment, and hand a self-contained
 * body to the blocking pool, which collects the masked lines; the preview measures them, the send
 * packs them. The send then joins the logs, the machine's details and the input's texts into one
 * JSON body. An error from the window check or the compression ends the command, so no report goes
 * out, while an empty log sample does not stop it.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "in_game/hardware.hpp"
#include "json/codec.hpp"
#include "runtime/blocking.hpp"
#include "support/bug_report.hpp"
#include "support/records.hpp"

namespace pq::support {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Setup = std::shared_ptr<BugReportSetup>;

// Takes only 15, 60 and 360; 30, say, gives "Unsupported log window: 30 minutes". Both commands
// run it before any log file is read.
Result<void> check_window(std::uint32_t minutes) {
  if (minutes == 15 || minutes == 60 || minutes == 360) return {};
  return err(fmt::format("Unsupported log window: {} minutes", minutes));
}

rt::Task<api::ApiResult<BugLogPreview>> preview_logs(Features f, Setup setup, std::uint32_t window_minutes) {
  PQ_CO_TRY_STATUS(check_window(window_minutes));
  const UtcTime now = f->clock.now_utc();
  // The captures are copies and environment() runs here, not on the pool, so the body needs
  // neither the context nor the setup while it works.
  auto body = [folder = setup->log_folder, env = setup->environment(), now, window_minutes]() -> Result<BugLogPreview> {
    std::vector<std::string> lines = collect_bug_report_logs(folder, window_minutes, now, env);
    PQ_TRY(auto size, gzip_log_lines(lines));
    BugLogPreview preview;
    preview.window_minutes = window_minutes;
    // Held at 4,294,967,295, as a bare cast would wrap: 4,294,967,301 lines would read as 5.
    preview.lines = static_cast<std::uint32_t>(std::min<std::size_t>(lines.size(), UINT32_MAX));
    // The size covers all the collected lines; an upload over its limit drops older ones, so it
    // can be smaller than this.
    preview.compressed_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
    // The last eight lines: of 20 it takes indices 12 to 19. With eight or fewer it starts at 0,
    // since the unsigned subtraction would wrap.
    const std::size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
    preview.sample.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
    return preview;
  };
  PQ_CO_TRY(auto preview, co_await rt::run_blocking_body(std::move(body), "Failed to read logs: {}"));
  co_return preview;
}

json::Object system_info(const std::filesystem::path& root, UtcTime now) {
  const in_game::OsDisplayInfo os = in_game::os_display_info(root);
  const in_game::CpuHardwareDetails cpu = in_game::cpu_hardware_details(root);
  const in_game::PrimaryStorageInfo storage = in_game::probe_primary_storage(root);
  const in_game::ChassisHint chassis = in_game::probe_chassis_hint(root);
  json::Object cpu_value{{"logical_cores", cpu.logical_cores},
                         {"max_frequency_mhz", cpu.max_frequency_mhz},
                         {"physical_cores", cpu.physical_cores}};
  const auto brand = in_game::cpu_brand(root);
  // An unknown brand is sent as null, so "model" is present either way.
  cpu_value["model"] = brand ? json::Value(*brand) : json::Value();
  return json::Object{
      {"app_version", kReportAppVersion},
      {"collected_at", format_rfc3339(now, UtcSuffix::PlusZero)},
      {"cpu", std::move(cpu_value)},
      {"is_laptop", chassis.is_laptop},
      {"os", json::build_value(os)},
      {"platform", kReportPlatform},
      {"platform_arch", kReportArch},
      {"platform_version", os.version},
      {"storage", json::Object{{"free_space_gb", storage.free_space_gb},
                               {"kind", in_game::storage_kind_label(storage.kind)},
                               {"total_space_gb", storage.total_space_gb}}},
  };
}

// The label if there is one, otherwise the fixed platform name and the version, as "windows 10.0"
// for "10.0".
std::string os_text(const std::filesystem::path& root) {
  const in_game::OsDisplayInfo os = in_game::os_display_info(root);
  if (!os.label.empty()) return os.label;
  return std::string(kReportPlatform) + " " + os.version;
}

// A missing text keeps its member in the report, as null; an empty text stays an empty text.
json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

rt::Task<api::ApiResult<CreatedBugReport>> send_report(Features f, Setup setup, SendBugReportInput input) {
  json::Value logs;
  if (input.include_logs) {
    PQ_CO_TRY_STATUS(check_window(input.window_minutes));
    const UtcTime now = f->clock.now_utc();
    auto body = [folder = setup->log_folder, env = setup->environment(), now,
                 minutes = input.window_minutes]() -> Result<std::optional<std::string>> {
      std::vector<std::string> lines = collect_bug_report_logs(folder, minutes, now, env);
      // No lines means no archive: logs stays null and the report still goes out.
      if (lines.empty()) return std::optional<std::string>();
      PQ_TRY(auto packed, pack_log_lines_for_upload(lines));
      return std::optional<std::string>(std::move(packed.base64));
    };
    PQ_CO_TRY(auto packed, co_await rt::run_blocking_body(std::move(body), "Failed to read logs: {}"));
    if (packed) logs = json::Object{{"data", std::move(*packed)}, {"window_minutes", input.window_minutes}};
  }
  // Has to come before the body below moves area and repro out of the input. The description is
  // not logged.
  log::info(kBugReportLogTarget, "bug report: sending area={} repro={} logs={}", input.area, input.repro,
            logs.is_null() ? "false" : "true");

  json::Object system;
  if (input.include_system) system = system_info(setup->hardware_root, f->clock.now_utc());
  // Set whether or not the machine's details were asked for, so "system" always has this member.
  system["build"] = setup->app_info;
  if (input.posthog_session_id && !input.posthog_session_id->empty())
    system["posthog_session_id"] = *input.posthog_session_id;
  // Only an encrypted replay address goes out; any other is left out quietly.
  if (input.replay_url && input.replay_url->starts_with("https://")) system["replay_url"] = *input.replay_url;

  json::Value body = json::Object{
      {"app_version", kReportAppVersion},
      {"area", std::move(input.area)},
      {"description", std::move(input.description)},
      {"external_game_id", text_or_null(input.external_game_id)},
      {"game_id", text_or_null(input.game_id)},
      {"game_title", text_or_null(input.game_title)},
      {"logs", std::move(logs)},
      {"os", os_text(setup->hardware_root)},
      {"repro", std::move(input.repro)},
      {"system", std::move(system)},
  };
  co_return co_await api::authorized_post<CreatedBugReport>(f->session, "/bug-reports", body);
}

}  // namespace

void register_bug_report_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<BugReportSetup> setup{"bug_report_setup"};
  table.add_async("preview_bug_report_logs", &preview_logs, features, setup, Arg<std::uint32_t>{"window_minutes"});
  table.add_async("send_bug_report", &send_report, features, setup, Arg<SendBugReportInput>{"input"});
}

}  // namespace pq::support
