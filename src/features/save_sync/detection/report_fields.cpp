/*
 * Collects the prefilled fields of a portability report from the local cache. The subject's save
 * state row has to exist first; the form of the subject then decides whether the game's identity
 * comes from the external games or from the owned-games list. Identity and row are joined into one
 * set of fields, and the identity's install folder and prefix also shape the context that turns
 * the save folder into a template. Without a row or an identity there is no report, while a
 * missing save folder just leaves the template out.
 */
#include "save_sync/detection/report_fields.hpp"

#include <array>
#include <utility>

#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/report.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {
namespace {

// Passes on only the listed names; a missing value or one outside the list becomes the default
// unknown text, so a report never carries an unlisted state.
std::string one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> known) {
  if (value)
    for (std::string_view name : known)
      if (*value == name) return *value;
  return default_unknown();
}

std::string source_name(records::LibrarySource source) {
  std::string text = json::to_text(source);  // a quoted name without escapes
  // Cuts the surrounding quotes off the JSON text; the size check keeps the subtraction from
  // wrapping around on a shorter text.
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// What both kinds of game can say about themselves. Owned games leave install and prefix empty, so
// their template is built from the general context alone.
struct Identity {
  std::string game_id;
  std::string title;
  std::string source;
  std::optional<std::filesystem::path> install;
  std::optional<std::string> prefix;  // the Wine or Proton prefix the game names
};

std::optional<Identity> external_identity(const cache_db::LocalCache& cache, std::string_view server_id) {
  for (const auto& entry : cache_db::load_external_games(cache)) {
    // An entry without a server record, or whose record has another id, is passed over; the first
    // match supplies the identity.
    const auto remote = entry.other.find("remote");
    if (remote == entry.other.end() || !remote->second.is_object() ||
        json::text_member(remote->second.as_object(), "id") != server_id)
      continue;
    Identity identity{entry.key, json::text_member(entry.other, "title").value_or(""), source_name(entry.source),
                      std::nullopt, mirror_text(entry, "prefix")};
    if (entry.install_path) identity.install = std::filesystem::path(*entry.install_path);
    return identity;
  }
  return std::nullopt;
}

std::optional<Identity> owned_identity(const cache_db::LocalCache& cache, std::string_view owned_id) {
  auto list = cache_db::load_owned_games_list(cache);
  // An unreadable list is treated like one that lacks the game.
  if (!list.ok()) return std::nullopt;
  for (const auto& item : *list)
    if (item.id.to_string() == owned_id)
      return Identity{std::string(kOwnedSubjectPrefix) + cache_db::owned_entry_game_id(item), item.game.title, "pylora",
                      std::nullopt, std::nullopt};
  return std::nullopt;
}

}  // namespace

std::optional<ReportFields> report_fields_of_cache(const cache_db::LocalCache& cache, const std::string& subject,
                                                   const SteamRoots& steam_roots) {
  auto row = load_subject_save_state(cache, subject);
  if (!row) return std::nullopt;
  std::optional<Identity> identity;
  // The external form is tried first; a subject of neither form leaves the identity empty and ends
  // below without a report.
  if (auto server_id = external_server_id(subject))
    identity = external_identity(cache, *server_id);
  else if (subject.starts_with(kOwnedSubjectPrefix))
    identity = owned_identity(cache, std::string_view(subject).substr(kOwnedSubjectPrefix.size()));
  if (!identity) return std::nullopt;

  ReportFields fields;
  fields.game_id = std::move(identity->game_id);
  fields.title = std::move(identity->title);
  fields.source = std::move(identity->source);
  fields.os = std::string(kObservedOs);
  fields.app_version = std::string(kReportAppVersion);
  fields.portability = one_of(row->portability, {"verified", "partial", "unsupported", "suspect"});
  fields.detection = one_of(row->detection, {"observing", "candidate", "confirmed"});
  // The context starts without an install folder and then gets the game's own install folder and
  // prefix. A prefix that cannot be resolved leaves the Windows folders of the general context in
  // place.
  if (row->save_path) {
    // A game run in its own Wine or Proton prefix has its Windows folders there.
    const TemplateContext context = template_context_for_install(build_template_context(std::nullopt, steam_roots),
                                                                 identity->install, compat_prefix_at(identity->prefix));
    // May stay empty when the folder lies under no known root; the report is still returned.
    fields.path_template = template_from_path(context, *row->save_path);
  }
  return fields;
}

// Opens the cache for this one read and hands it on; a cache that does not open gives no report.
std::optional<ReportFields> build_report_fields(const std::optional<std::string>& account_id,
                                                const std::string& subject, const SteamRoots& steam_roots,
                                                const std::optional<std::filesystem::path>& app_data) {
  auto cache = cache_db::open_local_cache_db(account_id, app_data);
  if (!cache.ok()) return std::nullopt;
  return report_fields_of_cache(*cache, subject, steam_roots);
}

}  // namespace pq::save_sync
