#include "support/support_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_crypto/commands.hpp"
#include "account_crypto/key_store.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "downloads/files.hpp"
#include "downloads/manager.hpp"
#include "in_game/hardware.hpp"
#include "local_storage/install_folder.hpp"
#include "runtime/runtime.hpp"
#include "store/records.hpp"
#include "support/bug_report.hpp"
#include "support/records.hpp"

namespace pq::support {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Text = std::optional<std::string>;

constexpr std::string_view kTickets = "/support/me/tickets";

// At most 50 tickets; each filter given (an empty one too) follows in a fixed
// order, whatever order the page's keys came in.
rt::Task<api::ApiResult<SupportTicketList>> list_tickets(Features f, Text game_id, Text external_game_id, Text origin,
                                                         Text status) {
  std::string path = std::string(kTickets) + "?limit=50";
  const std::pair<std::string_view, const Text*> filters[] = {
      {"game_id", &game_id}, {"external_game_id", &external_game_id}, {"origin", &origin}, {"status", &status}};
  for (const auto& [key, value] : filters)
    if (value->has_value()) path = api::with_query(std::move(path), {{key, **value}});
  return api::authorized_get<SupportTicketList>(f->session, std::move(path));
}

rt::Task<api::ApiResult<SupportTicketDetail>> get_ticket(Features f, std::string ticket_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/support/me/tickets/{}", ticket_id));
  return api::authorized_get<SupportTicketDetail>(f->session, std::move(path));
}

// The ticket goes on as the page filled it in; none fields have no key.
rt::Task<api::ApiResult<SupportTicketDetail>> create_ticket(Features f, CreateSupportTicketBody body) {
  return api::authorized_post<SupportTicketDetail>(f->session, std::string(kTickets), body);
}

rt::Task<api::ApiResult<SupportTicketMessage>> reply_ticket(Features f, std::string ticket_id, std::string body) {
  PQ_REQUEST_TRY(auto path, api::api_path("/support/me/tickets/{}/messages", ticket_id));
  SupportReplyBody reply{std::move(body)};
  return api::authorized_post<SupportTicketMessage>(f->session, std::move(path), reply);
}

rt::Task<api::ApiResult<store::StatusResponse>> close_ticket(Features f, std::string ticket_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/support/me/tickets/{}/close", ticket_id));
  return api::authorized_post<store::StatusResponse>(f->session, std::move(path));
}

rt::Task<api::ApiResult<SupportPurchaseList>> purchases(Features f) {
  return api::authorized_get<SupportPurchaseList>(f->session, "/support/me/purchases");
}

rt::Task<api::ApiResult<SupportUnreadCount>> unread_count(Features f) {
  return api::authorized_get<SupportUnreadCount>(f->session, "/support/me/unread-count");
}

// The page gets the reports themselves, not the object around them.
rt::Task<api::ApiResult<std::vector<FixedBugReport>>> fixed_reports(Features f) {
  PQ_CO_TRY(auto list, co_await api::authorized_get<FixedBugReportList>(f->session, "/bug-reports/me/fixed"));
  co_return std::move(list.reports);
}

// The acknowledgement must read as one; whether `ok` is true does not matter.
rt::Task<api::ApiStatus> acknowledge_fixed(Features f, std::string report_id) {
  PQ_CO_TRY(auto path, api::api_path("/bug-reports/me/{}/seen", report_id));
  PQ_CO_TRY_STATUS(co_await api::authorized_post<OkResponse>(f->session, std::move(path)));
  co_return api::ApiStatus{};
}

using Keys = std::shared_ptr<account_crypto::AccountKeys>;
using Downloads = std::shared_ptr<downloads::DownloadManager>;
using Setup = std::shared_ptr<BugReportSetup>;

// The machine, the account's device id when someone is signed in, and the
// named game's install folder and download job. Only the game's steps fail.
rt::Task<Result<SupportDiagnostics>> collect_diagnostics(Features f, Keys keys, Downloads manager, Setup setup,
                                                         Text game_id) {
  const std::filesystem::path& root = setup->hardware_root;
  SupportDiagnostics d;
  d.os = in_game::os_display_info(root);
  const in_game::CpuHardwareDetails cpu = in_game::cpu_hardware_details(root);
  const in_game::PrimaryStorageInfo storage = in_game::probe_primary_storage(root);
  d.is_laptop = in_game::probe_chassis_hint(root).is_laptop;
  d.cpu = {std::nullopt, cpu.logical_cores, cpu.physical_cores, cpu.max_frequency_mhz};
  d.storage = {storage.kind, storage.free_space_gb, storage.total_space_gb};

  if (auto account = f->session.account_id()) {
    account_crypto::AccountKeys* k = keys.get();
    const account_crypto::SignedInAccount* who = &account;
    auto id = co_await rt::spawn_blocking([k, who] { return account_crypto::get_device_id(*k, *who); });
    if (id) d.device_id = std::move(id).value();
  }

  if (game_id) {
    PQ_CO_TRY(auto folder, co_await local_storage::resolve_install_folder(f, manager, *game_id));
    PQ_CO_TRY(auto size, co_await local_storage::measure_install_folder(f, manager, *game_id));
    const std::string* path = &folder.path;
    auto version = co_await rt::spawn_blocking([path] { return downloads::read_install_state(*path); });
    d.game = SupportGameDiagnostics{*game_id, folder.path, folder.exists, size.bytes, std::move(version)};

    PQ_CO_TRY(auto jobs, co_await manager->list_downloads(f));
    std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const downloads::DownloadProgressEvent* chosen = nullptr;
    for (const auto& job : jobs) {
      if (job.game_id != *game_id) continue;
      if (chosen == nullptr) chosen = &job;
      if (job.status != downloads::DownloadJobStatus::Completed) {
        chosen = &job;
        break;
      }
    }
    if (chosen != nullptr)
      d.download = SupportDownloadDiagnostics{chosen->status, chosen->progress, chosen->error, chosen->is_update};
  }

  d.app_version = kReportAppVersion;
  d.platform = kReportPlatform;
  d.platform_version = d.os.version;
  d.platform_arch = kReportArch;
  d.cpu.model = in_game::cpu_brand(root);
  d.collected_at = format_rfc3339(f->clock.now_utc(), UtcSuffix::PlusZero);
  co_return d;
}

}  // namespace

void register_support_commands(ipc::CommandTable& table) {
  // The body a reply sends to the backend.
  table.add_types<SupportReplyBody>();
  const SharedState<api::FeatureContext> features{"features"};
  const Arg<std::string> ticket_id{"ticket_id"};
  table.add_async("list_support_tickets", &list_tickets, features, Arg<Text>{"game_id"}, Arg<Text>{"external_game_id"},
                  Arg<Text>{"origin"}, Arg<Text>{"status"});
  table.add_async("get_support_ticket", &get_ticket, features, ticket_id);
  table.add_async("create_support_ticket", &create_ticket, features, Arg<CreateSupportTicketBody>{"body"});
  table.add_async("reply_support_ticket", &reply_ticket, features, ticket_id, Arg<std::string>{"body"});
  table.add_async("close_support_ticket", &close_ticket, features, ticket_id);
  table.add_async("get_support_purchases", &purchases, features);
  table.add_async("get_support_unread_count", &unread_count, features);
  table.add_async("collect_support_diagnostics", &collect_diagnostics, features,
                  SharedState<account_crypto::AccountKeys>{"keys"},
                  SharedState<downloads::DownloadManager>{"downloads"}, SharedState<BugReportSetup>{"bug_report_setup"},
                  Arg<Text>{"game_id"});
  table.add_async("list_fixed_bug_reports", &fixed_reports, features);
  table.add_async("acknowledge_fixed_bug_report", &acknowledge_fixed, features, Arg<std::string>{"report_id"});
}

}  // namespace pq::support
