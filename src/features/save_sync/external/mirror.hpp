#pragma once
// The local mirror of the external library: one entry per game found on this
// device or known to the backend (another launcher's game, an emulated game,
// a folder added by hand), kept as JSON in the cache's "external_game_local"
// rows, and the operations that keep it in step with the backend's copy.
//
//   auto entry = mirror_entry_from_detection(found, existing);  // a scan
//   store_mirror_entry(cache, entry);
//   auto body = build_sync_game_payloads(cache, load_mirror_entries(cache));
//   ...PUT the sync, then:
//   merge_server_external_games(account, answer.games);
//   remove_external_games_locally(account, answer.removed);
//
// An external game's mirror key is its source's name, ":" and its id in that
// source; its cloud-save subject is "external:" and the id of the backend's
// record, so only an entry with a server record has a subject. The lookups by
// subject compare with that id only: a mirror key after "external:" matches
// nothing.
//
// The cache layer reads the same rows through records::MirrorEntry, which
// names only what the library needs; this record names every field.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "game_folders/folder_evidence.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "records/launch.hpp"
#include "records/mirror_entry.hpp"
#include "records/save_path_candidate.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kSyncedFromAnotherDevice = "synced from another device";
inline constexpr std::string_view kUnnamedDevice = "This device";
// The most games one library sync sends.
inline constexpr std::size_t kMaxSyncGames = 2000;

struct MirrorEntry {
  std::string key;
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string external_id;
  std::string title;  // the server's once there is a server record
  std::optional<std::string> scanned_title;
  std::optional<std::string> emulator_kind;
  std::optional<std::string> emulator_key;
  std::optional<std::string> system;
  std::optional<std::string> rom_file;
  std::optional<ExternalGame> remote;  // the backend's record, whole
  std::optional<std::string> install_path;
  std::optional<records::LaunchSpec> launch;
  std::optional<records::LaunchSpec> launch_override;  // the application the user chose
  std::optional<std::string> save_path;                // the confirmed save folder here
  std::optional<std::string> file_prefix;
  std::optional<std::string> prefix;  // the Wine or Proton prefix the game runs in
  bool installed_here = false;
  std::vector<records::SavePathCandidate> candidates;
  std::optional<SteamCloudInfo> steam_cloud;
  std::optional<SteamCloudState> steam_state;
  std::optional<std::string> cover_url;
  std::optional<std::uint64_t> declared_size;
  json::Object extra;  // keys this program does not name, kept as they came
  bool operator==(const MirrorEntry&) const = default;
};

constexpr auto json_describe(json::Of<MirrorEntry>) {
  using R = MirrorEntry;
  return json::record<R>("MirrorEntry", json::required("key", &R::key), json::required("source", &R::source),
                         json::required("external_id", &R::external_id), json::required("title", &R::title),
                         json::defaulted("scanned_title", &R::scanned_title),
                         json::defaulted("emulator_kind", &R::emulator_kind),
                         json::defaulted("emulator_key", &R::emulator_key), json::defaulted("system", &R::system),
                         json::defaulted("rom_file", &R::rom_file), json::defaulted("remote", &R::remote),
                         json::defaulted("install_path", &R::install_path), json::defaulted("launch", &R::launch),
                         json::defaulted("launch_override", &R::launch_override),
                         json::defaulted("save_path", &R::save_path), json::defaulted("file_prefix", &R::file_prefix),
                         json::defaulted("prefix", &R::prefix), json::required("installed_here", &R::installed_here),
                         json::defaulted("candidates", &R::candidates), json::defaulted("steam_cloud", &R::steam_cloud),
                         json::defaulted("steam_state", &R::steam_state), json::defaulted("cover_url", &R::cover_url),
                         json::defaulted("declared_size", &R::declared_size), json::extra(&R::extra));
}

// One game as launcher detection, a folder scan, discovery or the user's pick
// found it on this device.
struct FoundGame {
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string external_id;
  std::string title;
  std::optional<std::filesystem::path> install_path;
  std::optional<records::LaunchSpec> launch;
  std::optional<std::string> emulator_kind;
  std::optional<std::string> emulator_key;
  std::optional<std::string> system;
  std::optional<std::string> rom_file;
  std::optional<std::string> file_prefix;
  std::optional<std::filesystem::path> prefix;  // the Wine or Proton prefix it runs in
  std::vector<records::SavePathCandidate> candidates;
  std::optional<SteamCloudInfo> steam_cloud;
  std::optional<SteamCloudState> steam_state;
  std::optional<std::string> cover_url;
  std::optional<std::uint64_t> declared_size;
  // False for a game its launcher lists but has not fully installed here (a
  // download under way, an update from nothing): it has no install folder or
  // launch of its own and is not installed on this device.
  bool installed = true;
};

// A folder inspected as a game (picked by the user, found by a folder scan)
// as the mirror takes it.
FoundGame found_game_from_install(const game_folders::InstalledGame& game);

// "steam", "gog", ...: the name a source has in keys and records.
std::string library_source_name(records::LibrarySource source);
std::string mirror_key(records::LibrarySource source, std::string_view external_id);

// Every stored entry in key order; a row this record cannot read (a required
// key missing or null, a null candidate list, ...) is left out, and a broken
// cache reads as no entries.
std::vector<MirrorEntry> load_mirror_entries(const cache_db::LocalCache& cache);
// Inserts or replaces the row of the entry's key.
Status store_mirror_entry(const cache_db::LocalCache& cache, const MirrorEntry& entry);

// A finished play session of the game with that backend id, kept in its
// entries' server record until the backend's own record replaces it: the
// seconds added to its play time, `ended_at` as its last play. Entries
// without that server id are left alone.
Status record_local_play(const cache_db::LocalCache& cache, std::string_view server_id, std::uint64_t seconds,
                         const std::string& ended_at);

// A found game as a new entry, keeping of the entry it replaces only what
// the user or the backend settled: the server record and its title, a save
// folder that still exists, and a chosen application that can still start.
MirrorEntry mirror_entry_from_detection(const FoundGame& found, const std::optional<MirrorEntry>& existing);

// Merges the backend's games into the mirror of the signed-in account's
// cache, game by game; the first failed store ends it, with the games before
// it stored. `device_address` is this device's (none when it is not known:
// no install is then this device's). The games' image addresses, for the
// caller to fetch ahead.
Result<std::vector<std::string>> merge_server_external_games(const cache_db::LocalCache& cache,
                                                             const std::optional<std::string>& device_address,
                                                             const std::vector<ExternalGame>& games,
                                                             const SteamRoots& steam_roots);
// Records the keys as removed and deletes their entries and the save rows of
// their subjects.
Status remove_external_games_locally(const cache_db::LocalCache& cache, const std::vector<std::string>& keys);
// Deletes the games of one emulator and the save rows of their subjects,
// without recording them as removed.
Status remove_emulator_games_locally(const cache_db::LocalCache& cache, std::string_view emulator_kind);
std::vector<MirrorEntry> emulator_games(const cache_db::LocalCache& cache, std::string_view emulator_kind);

// The library sync's games: those installed here, in order, at most
// kMaxSyncGames of them, with their folders as templates.
std::vector<SyncGamePayload> build_sync_game_payloads(const cache_db::LocalCache& cache,
                                                      const std::vector<MirrorEntry>& entries,
                                                      const SteamRoots& steam_roots);

// Lookups by an "external:" subject.
std::optional<std::filesystem::path> external_install_folder(const cache_db::LocalCache& cache,
                                                             std::string_view subject);
// The templates of the subject's game: its install folder, and the Windows
// folders of the Wine or Proton prefix it names (none for another subject).
TemplateContext external_template_context(const cache_db::LocalCache& cache, std::string_view subject,
                                          const SteamRoots& steam_roots);
// The Wine or Proton prefix the subject's game names, opened: none for a
// game that names none, a folder that is no longer a prefix, or another
// subject.
std::optional<CompatPrefix> external_compat_prefix(const cache_db::LocalCache& cache, std::string_view subject);
bool external_game_cloud_excluded(const cache_db::LocalCache& cache, std::string_view subject);
std::set<std::string> cloud_excluded_subjects(const cache_db::LocalCache& cache);
// Sets and stores the save folder of the subject's entry; nothing without one.
Status set_external_save_field(const cache_db::LocalCache& cache, std::string_view subject, std::string_view folder);
// The Steam-managed save folders of an entry excluded from cloud saves.
std::vector<std::filesystem::path> steam_managed_save_folders(const cache_db::LocalCache& cache,
                                                              std::string_view subject, const SteamRoots& steam_roots);

std::vector<std::filesystem::path> external_install_folders(const cache_db::LocalCache& cache);
Status delete_subject_save_state(const cache_db::LocalCache& cache, std::string_view subject);

// The host name, or "This device" when it is blank.
std::string device_label_from(const std::optional<std::string>& host_name);
std::string device_label();
// This device's identity towards the backend: the address of the signed-in
// account's wallet on this device, or the wallet's failure. The wallet is the
// one `get_device_id` answers from, so it is looked up by the local account
// id (`account`), never by the backend's id of the user; `backend_user` only
// tells that the session is linked to the backend. Without both, "Not
// authenticated" and the wallet is not asked.
Result<std::string> current_device_address(
    const std::optional<std::string>& backend_user, const std::optional<std::string>& account,
    const std::function<Result<std::string>(std::string_view account)>& ensure_wallet);

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::MirrorEntry);
