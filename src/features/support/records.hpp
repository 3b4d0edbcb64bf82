/*
 * Plain data records pair with compile-time JSON descriptions, so the support and bug-report
 * features share one definition of their wire format. Each struct holds the values, and its
 * json_describe overload ties every JSON key to a member and says how the key is treated:
 * required, optional, defaulted, or left out when none. The macros at the end then name each
 * record for the codec, and most of them for the bindings. Data flows both ways: ticket, purchase
 * and report answers come in, while ticket bodies, replies and the dialog's form go out. Nothing
 * here holds shared state, but nested records must be declared before the records that contain
 * them.
 */
#pragma once
// The support records: tickets with their conversation, the purchases a
// ticket can name, the unread count, a new ticket with the machine snapshot
// the page attaches, that snapshot itself, and the bug-report answers. What
// the backend sends is passed on key for key; no value is judged here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "downloads/records.hpp"
#include "in_game/hardware.hpp"
#include "json/codec.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::support {

// One entry of SupportTicketDetail::messages. The author's kind and the timestamp stay as the text
// that was received, so neither is checked or parsed here. A none author_pseudo differs from an
// empty one: only the first means that no name was given.
struct SupportTicketMessage {
  std::string id;
  std::string author_kind;
  std::optional<std::string> author_pseudo;
  std::string body;
  std::string created_at;
};

// One row of SupportTicketList. The game_* and external_game_* groups are separate sets of
// optionals and nothing in the type ties them together, so code that reads a row has to cope with
// either set, both or neither being filled.
struct SupportTicketSummary {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> game_id;
  std::optional<std::string> game_title;
  std::optional<std::string> game_icon;
  std::optional<std::string> origin;
  std::optional<std::string> external_game_id;
  std::optional<std::string> external_game_title;
  std::optional<std::string> external_game_source;
  std::string category;
  std::optional<std::string> save_topic;
  std::string status;
  std::string subject;
  std::string last_message_at;
  // This and last_message_at are plain strings; sorting or comparing them as times relies on the
  // format in which they arrive, which the record does not enforce.
  std::string created_at;
  bool unread = false;
};

// Repeats the sixteen fields of SupportTicketSummary, with the same names and types, and adds
// seven of its own from owned_game_id on. The two structs share no base, so a field added to the
// common part has to be written in both, and in both descriptions.
struct SupportTicketDetail {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> game_id;
  std::optional<std::string> game_title;
  std::optional<std::string> game_icon;
  std::optional<std::string> origin;
  std::optional<std::string> external_game_id;
  std::optional<std::string> external_game_title;
  std::optional<std::string> external_game_source;
  std::string category;
  std::optional<std::string> save_topic;
  std::string status;
  std::string subject;
  std::string last_message_at;
  std::string created_at;
  bool unread = false;
  std::optional<std::string> owned_game_id;
  std::optional<std::string> owned_dlc_id;
  std::optional<std::string> payment_transaction_id;
  std::optional<std::string> marketplace_listing_id;
  std::optional<std::string> save_version_id;
  // A plain bool here, but an optional one in CreateSupportTicketBody: a ticket that is read has a
  // definite answer, while a new ticket may leave the question out.
  bool share_file_list = false;
  // An empty vector is a valid value and means that no messages were given; there is no separate
  // none state.
  std::vector<SupportTicketMessage> messages;
};

struct SupportTicketList {
  std::vector<SupportTicketSummary> tickets;
  // Held apart from the vector and not computed from it, so do not assume that it equals
  // tickets.size().
  std::int32_t total = 0;
};

// A record around a single number, because the JSON is an object with a "count" key and not a bare
// number.
struct SupportUnreadCount {
  std::int32_t count = 0;
};

// One item of a SupportPurchase. A none unit_price or playtime_seconds is not the same as zero:
// zero is a known value, such as a game never started, and none says that there is no value.
struct SupportPurchaseLine {
  std::string asset_id;
  std::string kind;
  std::string title;
  std::optional<std::string> game_id;
  std::optional<std::int64_t> unit_price;
  std::optional<std::int64_t> playtime_seconds;
};

struct SupportPurchase {
  std::string payment_transaction_id;
  std::optional<std::string> paid_at;
  // A whole number whose currency stands in the next field. The record carries no scale, so it
  // should not be shown or added up without looking at the currency.
  std::int64_t amount = 0;
  std::string currency;
  // Nothing here checks that the unit prices of the lines add up to amount, and a line's price may
  // be none, so a sum over the lines cannot replace it.
  std::vector<SupportPurchaseLine> lines;
};

struct SupportPurchaseList {
  std::vector<SupportPurchase> purchases;
};

// Used by both the snapshot and the ticket context. Only the model can be none; the three numbers
// start at 0, so a 0 there may mean that no value was filled in and should not be used as a
// divisor unchecked.
struct SupportCpuDiagnostics {
  std::optional<std::string> model;
  std::uint32_t logical_cores = 0;
  std::uint32_t physical_cores = 0;
  std::uint32_t max_frequency_mhz = 0;
};

struct SupportStorageDiagnostics {
  // The initialiser is a real kind and not an "unknown" one, so a default-constructed record reads
  // as an SSD with no space. Fill all three fields together.
  in_game::StorageKind kind = in_game::StorageKind::SSD;
  std::uint32_t free_space_gb = 0;
  std::uint32_t total_space_gb = 0;
};

struct SupportGameDiagnostics {
  std::string game_id;
  std::string install_path;
  // Kept beside the path because a path can be recorded for a folder that is no longer there. A
  // size of 0 alone does not tell an empty folder from a missing one; this flag does.
  bool install_exists = false;
  std::uint64_t install_size_bytes = 0;
  std::optional<std::string> installed_version;
};

struct SupportDownloadDiagnostics {
  // Queued is only the starting value of an unfilled record. Having no download at all is
  // expressed one level up, by a none `download` in the snapshot or the context.
  downloads::DownloadJobStatus status = downloads::DownloadJobStatus::Queued;
  double progress = 0;
  std::optional<std::string> error;
  bool is_update = false;
};

// The snapshot of collect_support_diagnostics: every key written, none as null.
struct SupportDiagnostics {
  // These twelve fields appear under the same names in SupportTicketContext, where each one is
  // optional. A key renamed here but not there would no longer match when the page copies the
  // snapshot into a ticket.
  std::string app_version;
  std::string platform;
  std::string platform_version;
  std::string platform_arch;
  std::optional<std::string> device_id;
  in_game::OsDisplayInfo os;
  SupportCpuDiagnostics cpu;
  SupportStorageDiagnostics storage;
  bool is_laptop = false;
  // None when the snapshot concerns no game, and likewise for `download` below. Both are still
  // written, so a snapshot without either holds "game": null and "download": null.
  std::optional<SupportGameDiagnostics> game;
  std::optional<SupportDownloadDiagnostics> download;
  std::string collected_at;
};

// The context of a new ticket: the snapshot's fields as the page copied them,
// and what the form adds. A none field is left out of the request body.
struct SupportTicketContext {
  // The first twelve fields mirror SupportDiagnostics and the last three exist only here. All
  // fifteen are optional, so an empty context is valid and a caller may fill in any part of it.
  std::optional<std::string> app_version;
  std::optional<std::string> platform;
  std::optional<std::string> platform_version;
  std::optional<std::string> platform_arch;
  std::optional<std::string> device_id;
  std::optional<in_game::OsDisplayInfo> os;
  std::optional<SupportCpuDiagnostics> cpu;
  std::optional<SupportStorageDiagnostics> storage;
  // Optional so that "not known" and "not a laptop" stay apart: none drops the key, while false is
  // written as false.
  std::optional<bool> is_laptop;
  std::optional<SupportGameDiagnostics> game;
  std::optional<SupportDownloadDiagnostics> download;
  std::optional<std::string> collected_at;
  std::optional<std::string> achievement_key;
  std::optional<std::string> listing_reference;
  // A record that belongs to save_sync, nested whole. Its keys follow its own description, so a
  // change to ReportFields also changes what a support ticket sends.
  std::optional<save_sync::ReportFields> save_report;
};

// Only category, subject and body are plain members; the other ten are optional and vanish from
// the JSON when none. The plain ones are written even when empty: a body left unset goes out as
// "body": "", since nothing here rejects it.
struct CreateSupportTicketBody {
  std::optional<std::string> game_id;
  std::optional<std::string> external_game_id;
  std::string category;
  std::optional<std::string> save_topic;
  std::optional<std::string> save_version_id;
  std::optional<bool> share_file_list;
  std::string subject;
  std::string body;
  std::optional<std::string> owned_game_id;
  std::optional<std::string> owned_dlc_id;
  std::optional<std::string> payment_transaction_id;
  std::optional<std::string> marketplace_listing_id;
  // None leaves out the whole "context" key. A context that is present with all its fields none is
  // a different thing: the key is there and holds an empty object.
  std::optional<SupportTicketContext> context;
};

// The text of an answer to an existing ticket. It has no ticket id, so the caller must supply that
// outside this body.
struct SupportReplyBody {
  std::string body;
};

// ---- bug reports ----

struct CreatedBugReport {
  // A report has two identifiers, id and reference. They are separate strings with no relation
  // enforced here, so one cannot stand in for the other.
  std::string id;
  std::string reference;
  std::string created_at;
};

// Like CreatedBugReport it has an id and a reference, but no created_at. The two fixed_* fields
// are independent optionals, so one may be present without the other.
struct FixedBugReport {
  std::string id;
  std::string reference;
  std::string description;
  std::optional<std::string> fixed_in;
  std::optional<std::string> fixed_at;
};

struct FixedBugReportList {
  std::vector<FixedBugReport> reports;
};

// Starts as false, so an answer that was never filled in does not read as a success.
struct OkResponse {
  bool ok = false;
};

// What the bug-report dialog shows of the log sample it would send.
struct BugLogPreview {
  // Shares its name and type with the window in SendBugReportInput, so a window that was previewed
  // can be passed on to the send unchanged.
  std::uint32_t window_minutes = 0;
  std::uint32_t lines = 0;
  std::uint32_t compressed_bytes = 0;
  // The text shown to the user, while `lines` is a count of its own. Take the size of the log from
  // `lines`, not from the length of this vector.
  std::vector<std::string> sample;
};

// The bug-report dialog's form.
struct SendBugReportInput {
  std::string description;
  std::string area;
  std::string repro;
  std::optional<std::string> game_id;
  std::optional<std::string> external_game_id;
  std::optional<std::string> game_title;
  // Both include_* flags start as false, so logs and system data are left out unless the form asks
  // for them.
  bool include_logs = false;
  std::uint32_t window_minutes = 0;
  bool include_system = false;
  std::optional<std::string> posthog_session_id;
  std::optional<std::string> replay_url;
};

// The parameter has no name because it is only a tag: its type picks the overload. These functions
// must stay in the namespace of their records, where argument-dependent lookup finds them through
// the template argument. Being constexpr, they are implicitly inline, so several source files can
// include the header.
constexpr auto json_describe(json::Of<SupportTicketMessage>) {
  using R = SupportTicketMessage;
  // The quoted names are the wire contract and the member pointers are not: a member can be
  // renamed freely, a key cannot. The compiler does not notice two keys swapped between members of
  // the same type, such as id and body here.
  return json::record<R>("SupportTicketMessage", json::required("id", &R::id),
                         json::required("author_kind", &R::author_kind),
                         json::optional("author_pseudo", &R::author_pseudo), json::required("body", &R::body),
                         json::required("created_at", &R::created_at));
}

constexpr auto json_describe(json::Of<SupportTicketSummary>) {
  using R = SupportTicketSummary;
  // Three treatments are mixed on purpose-built lines: the game_* keys are optional, while origin,
  // the external_game_* keys and save_topic are defaulted although their members are std::optional
  // too. Keep a key's treatment when moving it, as the member's type does not reveal it.
  return json::record<R>("SupportTicketSummary", json::required("id", &R::id), json::required("number", &R::number),
                         json::optional("game_id", &R::game_id), json::optional("game_title", &R::game_title),
                         json::optional("game_icon", &R::game_icon), json::defaulted("origin", &R::origin),
                         json::defaulted("external_game_id", &R::external_game_id),
                         json::defaulted("external_game_title", &R::external_game_title),
                         json::defaulted("external_game_source", &R::external_game_source),
                         json::required("category", &R::category), json::defaulted("save_topic", &R::save_topic),
                         json::required("status", &R::status), json::required("subject", &R::subject),
                         json::required("last_message_at", &R::last_message_at),
                         json::required("created_at", &R::created_at), json::required("unread", &R::unread));
}

constexpr auto json_describe(json::Of<SupportTicketDetail>) {
  using R = SupportTicketDetail;
  // The sixteen common keys have the same treatment as in SupportTicketSummary, and must keep it
  // for a ticket to read alike in the list and on its own page. Of the added keys, save_version_id
  // and share_file_list are defaulted, the latter on a plain bool.
  return json::record<R>(
      "SupportTicketDetail", json::required("id", &R::id), json::required("number", &R::number),
      json::optional("game_id", &R::game_id), json::optional("game_title", &R::game_title),
      json::optional("game_icon", &R::game_icon), json::defaulted("origin", &R::origin),
      json::defaulted("external_game_id", &R::external_game_id),
      json::defaulted("external_game_title", &R::external_game_title),
      json::defaulted("external_game_source", &R::external_game_source), json::required("category", &R::category),
      json::defaulted("save_topic", &R::save_topic), json::required("status", &R::status),
      json::required("subject", &R::subject), json::required("last_message_at", &R::last_message_at),
      json::required("created_at", &R::created_at), json::required("unread", &R::unread),
      json::optional("owned_game_id", &R::owned_game_id), json::optional("owned_dlc_id", &R::owned_dlc_id),
      json::optional("payment_transaction_id", &R::payment_transaction_id),
      json::optional("marketplace_listing_id", &R::marketplace_listing_id),
      json::defaulted("save_version_id", &R::save_version_id), json::defaulted("share_file_list", &R::share_file_list),
      json::required("messages", &R::messages));
}

constexpr auto json_describe(json::Of<SupportTicketList>) {
  using R = SupportTicketList;
  return json::record<R>("SupportTicketList", json::required("tickets", &R::tickets),
                         json::required("total", &R::total));
}

constexpr auto json_describe(json::Of<SupportUnreadCount>) {
  using R = SupportUnreadCount;
  return json::record<R>("SupportUnreadCount", json::required("count", &R::count));
}

constexpr auto json_describe(json::Of<SupportPurchaseLine>) {
  using R = SupportPurchaseLine;
  // unit_price is defaulted while the other two std::optional members are optional, so the three
  // are not treated alike.
  return json::record<R>("SupportPurchaseLine", json::required("asset_id", &R::asset_id),
                         json::required("kind", &R::kind), json::required("title", &R::title),
                         json::optional("game_id", &R::game_id), json::defaulted("unit_price", &R::unit_price),
                         json::optional("playtime_seconds", &R::playtime_seconds));
}

constexpr auto json_describe(json::Of<SupportPurchase>) {
  using R = SupportPurchase;
  return json::record<R>("SupportPurchase", json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::optional("paid_at", &R::paid_at), json::required("amount", &R::amount),
                         json::required("currency", &R::currency), json::required("lines", &R::lines));
}

constexpr auto json_describe(json::Of<SupportPurchaseList>) {
  using R = SupportPurchaseList;
  return json::record<R>("SupportPurchaseList", json::required("purchases", &R::purchases));
}

constexpr auto json_describe(json::Of<SupportCpuDiagnostics>) {
  using R = SupportCpuDiagnostics;
  // A none model is written as null even inside a ticket context, because leaving keys out is set
  // key by key and no key here asks for it.
  return json::record<R>(
      "SupportCpuDiagnostics", json::optional("model", &R::model), json::required("logical_cores", &R::logical_cores),
      json::required("physical_cores", &R::physical_cores), json::required("max_frequency_mhz", &R::max_frequency_mhz));
}

constexpr auto json_describe(json::Of<SupportStorageDiagnostics>) {
  using R = SupportStorageDiagnostics;
  return json::record<R>("SupportStorageDiagnostics", json::required("kind", &R::kind),
                         json::required("free_space_gb", &R::free_space_gb),
                         json::required("total_space_gb", &R::total_space_gb));
}

constexpr auto json_describe(json::Of<SupportGameDiagnostics>) {
  using R = SupportGameDiagnostics;
  return json::record<R>("SupportGameDiagnostics", json::required("game_id", &R::game_id),
                         json::required("install_path", &R::install_path),
                         json::required("install_exists", &R::install_exists),
                         json::required("install_size_bytes", &R::install_size_bytes),
                         json::optional("installed_version", &R::installed_version));
}

constexpr auto json_describe(json::Of<SupportDownloadDiagnostics>) {
  using R = SupportDownloadDiagnostics;
  return json::record<R>("SupportDownloadDiagnostics", json::required("status", &R::status),
                         json::required("progress", &R::progress), json::optional("error", &R::error),
                         json::required("is_update", &R::is_update));
}

constexpr auto json_describe(json::Of<SupportDiagnostics>) {
  using R = SupportDiagnostics;
  // No key uses omit_if_absent, which is what keeps all twelve keys in the output. Adding it to
  // one would make that key disappear whenever its value is none.
  return json::record<R>(
      "SupportDiagnostics", json::required("app_version", &R::app_version), json::required("platform", &R::platform),
      json::required("platform_version", &R::platform_version), json::required("platform_arch", &R::platform_arch),
      json::optional("device_id", &R::device_id), json::required("os", &R::os), json::required("cpu", &R::cpu),
      json::required("storage", &R::storage), json::required("is_laptop", &R::is_laptop),
      json::optional("game", &R::game), json::optional("download", &R::download),
      json::required("collected_at", &R::collected_at));
}

constexpr auto json_describe(json::Of<SupportTicketContext>) {
  using R = SupportTicketContext;
  // Every key carries both omit_if_absent and optional_in_catalogue, so a new field needs the pair
  // as well. Without the first, a none field would go out as null instead of being left out. For
  // example, a context with only platform set gives an object with that one key.
  return json::record<R>(
      "SupportTicketContext", json::optional("app_version", &R::app_version).omit_if_absent().optional_in_catalogue(),
      json::optional("platform", &R::platform).omit_if_absent().optional_in_catalogue(),
      json::optional("platform_version", &R::platform_version).omit_if_absent().optional_in_catalogue(),
      json::optional("platform_arch", &R::platform_arch).omit_if_absent().optional_in_catalogue(),
      json::optional("device_id", &R::device_id).omit_if_absent().optional_in_catalogue(),
      json::optional("os", &R::os).omit_if_absent().optional_in_catalogue(),
      json::optional("cpu", &R::cpu).omit_if_absent().optional_in_catalogue(),
      json::optional("storage", &R::storage).omit_if_absent().optional_in_catalogue(),
      json::optional("is_laptop", &R::is_laptop).omit_if_absent().optional_in_catalogue(),
      json::optional("game", &R::game).omit_if_absent().optional_in_catalogue(),
      json::optional("download", &R::download).omit_if_absent().optional_in_catalogue(),
      json::optional("collected_at", &R::collected_at).omit_if_absent().optional_in_catalogue(),
      json::optional("achievement_key", &R::achievement_key).omit_if_absent().optional_in_catalogue(),
      json::optional("listing_reference", &R::listing_reference).omit_if_absent().optional_in_catalogue(),
      json::optional("save_report", &R::save_report).omit_if_absent().optional_in_catalogue());
}

constexpr auto json_describe(json::Of<CreateSupportTicketBody>) {
  using R = CreateSupportTicketBody;
  // With only the three required members set, the request holds exactly category, subject and
  // body. share_file_list set to false is still written, because only none is left out.
  return json::record<R>(
      "CreateSupportTicketBody", json::optional("game_id", &R::game_id).omit_if_absent().optional_in_catalogue(),
      json::optional("external_game_id", &R::external_game_id).omit_if_absent().optional_in_catalogue(),
      json::required("category", &R::category),
      json::optional("save_topic", &R::save_topic).omit_if_absent().optional_in_catalogue(),
      json::optional("save_version_id", &R::save_version_id).omit_if_absent().optional_in_catalogue(),
      json::optional("share_file_list", &R::share_file_list).omit_if_absent().optional_in_catalogue(),
      json::required("subject", &R::subject), json::required("body", &R::body),
      json::optional("owned_game_id", &R::owned_game_id).omit_if_absent().optional_in_catalogue(),
      json::optional("owned_dlc_id", &R::owned_dlc_id).omit_if_absent().optional_in_catalogue(),
      json::optional("payment_transaction_id", &R::payment_transaction_id).omit_if_absent().optional_in_catalogue(),
      json::optional("marketplace_listing_id", &R::marketplace_listing_id).omit_if_absent().optional_in_catalogue(),
      json::optional("context", &R::context).omit_if_absent().optional_in_catalogue());
}

constexpr auto json_describe(json::Of<SupportReplyBody>) {
  using R = SupportReplyBody;
  return json::record<R>("SupportReplyBody", json::required("body", &R::body));
}

constexpr auto json_describe(json::Of<CreatedBugReport>) {
  using R = CreatedBugReport;
  return json::record<R>("CreatedBugReport", json::required("id", &R::id), json::required("reference", &R::reference),
                         json::required("created_at", &R::created_at));
}

constexpr auto json_describe(json::Of<FixedBugReport>) {
  using R = FixedBugReport;
  // fixed_in and fixed_at are optional without omit_if_absent, unlike the optional keys of a
  // ticket body, so a none value keeps its key.
  return json::record<R>("FixedBugReport", json::required("id", &R::id), json::required("reference", &R::reference),
                         json::required("description", &R::description), json::optional("fixed_in", &R::fixed_in),
                         json::optional("fixed_at", &R::fixed_at));
}

constexpr auto json_describe(json::Of<FixedBugReportList>) {
  using R = FixedBugReportList;
  return json::record<R>("FixedBugReportList", json::required("reports", &R::reports));
}

constexpr auto json_describe(json::Of<OkResponse>) {
  using R = OkResponse;
  return json::record<R>("OkResponse", json::required("ok", &R::ok));
}

constexpr auto json_describe(json::Of<BugLogPreview>) {
  using R = BugLogPreview;
  return json::record<R>("BugLogPreview", json::required("window_minutes", &R::window_minutes),
                         json::required("lines", &R::lines), json::required("compressed_bytes", &R::compressed_bytes),
                         json::required("sample", &R::sample));
}

constexpr auto json_describe(json::Of<SendBugReportInput>) {
  using R = SendBugReportInput;
  // window_minutes is required whatever include_logs says, so it is present even when no logs are
  // wanted. The five optional keys lack omit_if_absent and stay in the JSON as null when none.
  return json::record<R>(
      "SendBugReportInput", json::required("description", &R::description), json::required("area", &R::area),
      json::required("repro", &R::repro), json::optional("game_id", &R::game_id),
      json::optional("external_game_id", &R::external_game_id), json::optional("game_title", &R::game_title),
      json::required("include_logs", &R::include_logs), json::required("window_minutes", &R::window_minutes),
      json::required("include_system", &R::include_system),
      json::optional("posthog_session_id", &R::posthog_session_id), json::optional("replay_url", &R::replay_url));
}

}  // namespace pq::support

// These lines stand outside the namespace and so use fully qualified names. All 22 records are
// named, in the order of their descriptions, which makes a forgotten one easy to spot when a
// record is added.
PQ_JSON_DECLARE_CODEC(pq::support::SupportTicketMessage);
PQ_JSON_DECLARE_CODEC(pq::support::SupportTicketSummary);
PQ_JSON_DECLARE_CODEC(pq::support::SupportTicketDetail);
PQ_JSON_DECLARE_CODEC(pq::support::SupportTicketList);
PQ_JSON_DECLARE_CODEC(pq::support::SupportUnreadCount);
PQ_JSON_DECLARE_CODEC(pq::support::SupportPurchaseLine);
PQ_JSON_DECLARE_CODEC(pq::support::SupportPurchase);
PQ_JSON_DECLARE_CODEC(pq::support::SupportPurchaseList);
PQ_JSON_DECLARE_CODEC(pq::support::SupportCpuDiagnostics);
PQ_JSON_DECLARE_CODEC(pq::support::SupportStorageDiagnostics);
PQ_JSON_DECLARE_CODEC(pq::support::SupportGameDiagnostics);
PQ_JSON_DECLARE_CODEC(pq::support::SupportDownloadDiagnostics);
PQ_JSON_DECLARE_CODEC(pq::support::SupportDiagnostics);
PQ_JSON_DECLARE_CODEC(pq::support::SupportTicketContext);
PQ_JSON_DECLARE_CODEC(pq::support::CreateSupportTicketBody);
PQ_JSON_DECLARE_CODEC(pq::support::SupportReplyBody);
PQ_JSON_DECLARE_CODEC(pq::support::CreatedBugReport);
PQ_JSON_DECLARE_CODEC(pq::support::FixedBugReport);
PQ_JSON_DECLARE_CODEC(pq::support::FixedBugReportList);
PQ_JSON_DECLARE_CODEC(pq::support::OkResponse);
PQ_JSON_DECLARE_CODEC(pq::support::BugLogPreview);
PQ_JSON_DECLARE_CODEC(pq::support::SendBugReportInput);
// A shorter list than the codecs': SupportReplyBody, FixedBugReportList and OkResponse have a
// codec but no shape here. A new record therefore needs a codec line, and a line here only if the
// bindings must know its shape.
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportTicketMessage);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportTicketSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportTicketDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportTicketList);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportUnreadCount);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportPurchaseLine);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportPurchase);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportPurchaseList);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportCpuDiagnostics);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportStorageDiagnostics);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportGameDiagnostics);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportDownloadDiagnostics);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportDiagnostics);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SupportTicketContext);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::CreateSupportTicketBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::CreatedBugReport);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::FixedBugReport);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::BugLogPreview);
PQ_BINDINGS_DECLARE_SHAPE(pq::support::SendBugReportInput);
