/*
 * Maintains the local mirror of games from other launchers: one cached JSON record per game,
 * joining what a scan found here with what the backend knows. Detection results become entries
 * through mirror_entry_from_detection, backend answers are folded in by
 * merge_server_external_games, and build_sync_game_payloads turns installed entries into what is
 * sent back. Folders cross between devices only as templates, which are made and expanded in a
 * context that knows the game's install folder and compatibility prefix. The lookups by subject
 * match the server id inside an entry's remote record, while storage uses the key of source and
 * external id.
 */
#include "save_sync/external/mirror.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "cache_db/external_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "game_folders/game_detection.hpp"
#include "game_folders/save_evidence.hpp"
#include "platform/system_probe.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/state.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::MirrorEntry);

namespace pq::save_sync {
namespace fs = std::filesystem;

namespace {

// A long mirror is read by a few threads, each at least this many entries.
constexpr std::size_t kReadPerThread = 128;

// A path that cannot be examined is not a file; the error_code overload keeps the lookup from
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

// A returned entry has its remote set, since the match runs through the remote's id. Callers such
// as external_game_cloud_excluded rely on this and read entry->remote without a check.
std::optional<MirrorEntry> entry_of_subject(const std::vector<MirrorEntry>& entries, std::string_view subject) {
  const auto id = external_server_id(subject);
  if (!id) return std::nullopt;
  for (const auto& entry : entries)
    if (entry.remote && entry.remote->id == *id) return entry;
  return std::nullopt;
}

// The same from the cache: a subject that is not another launcher's game has
// no entry, and the mirror is then not read at all.
std::optional<MirrorEntry> entry_of_subject(const cache_db::LocalCache& cache, std::string_view subject) {
  if (!external_server_id(subject)) return std::nullopt;
  return entry_of_subject(load_mirror_entries(cache), subject);
}

std::string subject_of(const ExternalGame& remote) { return std::string(kExternalSubjectPrefix) + remote.id; }

// The folder a template stands for, when it expands to an existing folder.
std::optional<std::string> existing_folder_of(const TemplateContext& context, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto folder = expand_save_template(context, *text);
  // The folder must exist here: a template from another device can expand to a path that this
  // machine does not have.
  if (!folder || !is_existing_folder(*folder)) return std::nullopt;
  return path_to_string_opt(folder);
}

// Deletes the entries' rows and, for those with a server record, their
// subjects' save rows; the first failure ends it.
Status delete_entries(const cache_db::LocalCache& cache, const std::vector<MirrorEntry>& entries) {
  for (const auto& entry : entries) {
    PQ_TRY_STATUS(cache_db::delete_external_game_row(cache, entry.key));
    if (entry.remote) PQ_TRY_STATUS(cache_db::delete_save_state(cache, subject_of(*entry.remote)));
  }
  return {};
}

}  // namespace

FoundGame found_game_from_install(const game_folders::InstalledGame& game) {
  FoundGame found;
  found.source = game.source;
  found.external_id = game.external_id;
  found.title = game.title;
  found.install_path = game.install_folder;
  found.launch = game.launch;
  found.candidates = game.save_candidates;
  return found;
}

std::string library_source_name(records::LibrarySource source) {
  const std::string text = json::to_text(source);  // a quoted name without escapes
  // Drops the two quotes: from a text of 7 characters, substr(1, 5) keeps the 5 in between.
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// Scan results and backend games both build their key here, so the same game lands on the same
// cache row from either side.
std::string mirror_key(records::LibrarySource source, std::string_view external_id) {
  return library_source_name(source) + ":" + std::string(external_id);
}

std::vector<MirrorEntry> load_mirror_entries(const cache_db::LocalCache& cache) {
  const std::vector<std::string> payloads = cache_db::load_external_game_payloads(cache);
  // Each read in its place in the list (a large record is not moved after
  // unless one before it did not read), a long list by a few threads.
  std::vector<MirrorEntry> out;
  // Reserving first gives the buffer its final place; the resize below constructs the entries in
  // it without another allocation.
  out.reserve(payloads.size());
  ask_for_large_pages_in(out);
  out.resize(payloads.size());
  // One char per entry, not vector<bool>: the threads write neighbouring flags at the same time,
  // and packed bits would share a byte and race.
  std::vector<char> read(payloads.size(), 0);
  in_ranges(payloads.size(), range_count(payloads.size(), kReadPerThread),
            [&](unsigned, std::size_t first, std::size_t last) {
              // Each call writes only its own indexes of out and read, so no lock is needed.
              for (std::size_t i = first; i < last; ++i) {
                MirrorEntry& entry = out[i];
                if (!json::read_text(payloads[i], entry).ok()) continue;
                // The stored flag is only one input. It is worked out again from the install path
                // and the launch choices on each load, so callers see the result of this check,
                // not the bare stored value.
                entry.installed_here = cache_db::installed_here_on_load(
                    entry.source, entry.installed_here, entry.install_path, entry.launch, entry.launch_override);
                read[i] = 1;
              }
            });
  // Closes the gaps left by records that did not decode and keeps the order. With read = 1, 0, 1
  // the entry at index 2 moves to index 1, kept ends at 2 and the last slot is erased. Without a
  // failure nothing moves.
  if (std::find(read.begin(), read.end(), 0) != read.end()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (read[i]) {
        if (kept != i) out[kept] = std::move(out[i]);
        ++kept;
      }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
  }
  return out;
}

Status store_mirror_entry(const cache_db::LocalCache& cache, const MirrorEntry& entry) {
  // Encoded before the connection is opened, so an entry that cannot be written as JSON never
  // reaches the database.
  PQ_TRY(auto payload, json::try_to_text(entry));
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  // Replaces the whole payload of an existing key. A caller that changes one field must therefore
  // start from a loaded entry, as set_external_save_field does.
  auto stmt = conn.prepare(
      "INSERT INTO external_game_local (external_id_key, payload, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(external_id_key) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at");
  if (!stmt.ok()) return err("Failed to store the external game: " + stmt.error());
  stmt->bind(1, entry.key).bind(2, payload).bind(3, cache_db::cache_timestamp(SystemClock::instance().now_utc()));
  if (auto st = stmt->run(); !st.ok()) return err("Failed to store the external game: " + st.error());
  return {};
}

// Adds a finished session to the mirrored play time. A missing total counts as 0: 120 seconds on
// top of 3600 give 3720, and on top of none give 120. A server id that no entry carries is a
// success without a write.
Status record_local_play(const cache_db::LocalCache& cache, std::string_view server_id, std::uint64_t seconds,
                         const std::string& ended_at) {
  for (auto& entry : load_mirror_entries(cache)) {
    if (!entry.remote || entry.remote->id != server_id) continue;
    const std::int64_t before = entry.remote->playtime_seconds.value_or(0);
    entry.remote->playtime_seconds = before + static_cast<std::int64_t>(seconds);
    entry.remote->last_played_at = ended_at;
    PQ_TRY_STATUS(store_mirror_entry(cache, entry));
  }
  return {};
}

// Builds the entry anew from the scan. Only the remote record, the save folder and the launch
// override are taken over from the existing entry; its other fields do not survive, so a new field
// that a scan cannot supply has to be carried over here as well.
MirrorEntry mirror_entry_from_detection(const FoundGame& found, const std::optional<MirrorEntry>& existing) {
  MirrorEntry entry;
  entry.key = mirror_key(found.source, found.external_id);
  entry.source = found.source;
  entry.external_id = found.external_id;
  if (existing) entry.remote = existing->remote;
  // The account's title wins for display, while scanned_title keeps the launcher's own name, which
  // build_sync_game_payloads prefers when it reports the game.
  entry.title = entry.remote ? entry.remote->title : found.title;
  entry.scanned_title = found.title;
  entry.emulator_kind = found.emulator_kind;
  entry.emulator_key = found.emulator_key;
  entry.system = found.system;
  entry.rom_file = found.rom_file;
  entry.file_prefix = found.file_prefix;
  entry.prefix = path_to_string_opt(found.prefix);
  entry.candidates = found.candidates;
  entry.steam_cloud = found.steam_cloud;
  entry.steam_state = found.steam_state;
  entry.cover_url = found.cover_url;
  entry.declared_size = found.declared_size;
  entry.launch = found.launch;
  entry.install_path = path_to_string_opt(found.install_path);
  // A chosen save folder that has since disappeared is dropped, which leaves room for the merge to
  // fill in another.
  if (existing && existing->save_path && is_existing_folder(*existing->save_path))
    entry.save_path = existing->save_path;
  if (existing && existing->launch_override) {
    const auto& chosen = *existing->launch_override;
    // A URI cannot be checked on disk and is kept as it is. An executable has to exist still and
    // must not be a store app path; otherwise the override is dropped.
    if (chosen.kind == records::LaunchKind::Uri ||
        (is_file(chosen.value) && !game_folders::is_store_app_path(chosen.value)))
      entry.launch_override = chosen;
  }
  // A game its launcher has not fully installed is listed, not installed:
  // neither the entry nor the backend's copy of it says it is here.
  entry.installed_here = found.installed;
  return entry;
}

// Folds the backend's games into the mirror and answers the image addresses they name. What this
// device already knows stays: templates and launch data fill only empty fields, while title and
// remote are always replaced. Each game is stored as it is finished, so a failure leaves the
// earlier ones merged.
Result<std::vector<std::string>> merge_server_external_games(const cache_db::LocalCache& cache,
                                                             const std::optional<std::string>& address,
                                                             const std::vector<ExternalGame>& games,
                                                             const SteamRoots& steam_roots) {
  std::map<std::string, MirrorEntry> entries;
  for (auto& entry : load_mirror_entries(cache)) entries.emplace(entry.key, std::move(entry));
  const TemplateContext context = build_template_context(std::nullopt, steam_roots);
  // Subjects that already have a save row get no folder suggestion below. If the rows cannot be
  // read the set stays empty and the merge goes on.
  std::set<std::string> subjects;
  if (auto rows = cache_db::load_save_states(cache); rows.ok())
    for (const auto& row : *rows) subjects.insert(row.subject);

  for (const auto& game : games) {
    const std::string key = mirror_key(game.source, game.external_id);
    MirrorEntry entry;
    // A known entry keeps its scanned fields; only a game that no scan has recorded here takes
    // them from the backend.
    if (auto it = entries.find(key); it != entries.end()) {
      entry = it->second;
    } else {
      entry.key = key;
      entry.source = game.source;
      entry.external_id = game.external_id;
      entry.title = game.title;
      entry.scanned_title = game.scanned_title;
      entry.emulator_kind = game.emulator_kind;
      entry.emulator_key = game.emulator_key;
      entry.system = game.system;
      entry.rom_file = game.rom_file;
    }

    // This device's own install record, the first one marked installed under its address. Without
    // an address it stays null and the steps that depend on it are skipped.
    const ExternalGameInstall* mine = nullptr;
    if (address)
      for (const auto& install : game.installs)
        if (install.installed && install.device_id == address) {
          mine = &install;
          break;
        }
    // Has to come before game_context, which is built from this path. If the install template
    // expands to "/games/a", a save template "<install>/saves" can then become "/games/a/saves".
    if (!entry.install_path && mine) entry.install_path = existing_folder_of(context, mine->install_template);
    const TemplateContext game_context =
        template_context_for_install(context, as_path(entry.install_path), compat_prefix_at(entry.prefix));
    if (!entry.save_path && mine) entry.save_path = existing_folder_of(game_context, mine->save_template);
    // Only a URI launch is adopted. An executable's path from the backend's record is left out.
    if (!entry.launch && mine && mine->launch && mine->launch->kind == records::LaunchKind::Uri)
      entry.launch = mine->launch;
    if (mine) {
      // An override takes precedence over the scanned launch. If the choice is an executable, that
      // file decides; for a URI or no launch at all, the install folder does. The flag is only
      // ever raised here, not cleared.
      const auto& chosen = entry.launch_override ? entry.launch_override : entry.launch;
      const bool installed = chosen && chosen->kind == records::LaunchKind::Exe
                                 ? is_file(chosen->value)
                                 : entry.install_path && is_existing_folder(*entry.install_path);
      if (installed) entry.installed_here = true;
    }
    // Borrows a save location from another device, but only as a candidate and only while this
    // device has no install record, save folder or save row for the game. save_path itself is not
    // set.
    if (!mine && !entry.save_path && !subjects.contains(subject_of(game))) {
      for (const auto& install : game.installs) {
        if (install.device_id == address) continue;
        auto folder = existing_folder_of(game_context, install.save_template);
        if (!folder) continue;
        const bool known = std::any_of(entry.candidates.begin(), entry.candidates.end(),
                                       [&](const auto& c) { return c.path == fs::path(*folder); });
        if (!known)
          if (auto candidate = game_folders::inspect_save_folder(*folder, kSyncedFromAnotherDevice))
            entry.candidates.push_back(std::move(*candidate));
        // Ends at the first template that leads to an existing folder, even when that folder was
        // already a candidate or inspect_save_folder gave nothing. If the first device's folder is
        // missing here and the second's exists, a third is not tried.
        break;
      }
    }
    entry.title = game.title;
    entry.remote = game;
    PQ_TRY_STATUS(store_mirror_entry(cache, entry));
    // Written back to the map so that a second game with the same key in this answer continues
    // from this entry.
    entries.insert_or_assign(key, std::move(entry));
  }

  // Collected only after every game was stored. Addresses come in order of cover, hero and
  // screenshots per game, and repeated ones are kept.
  std::vector<std::string> media;
  for (const auto& game : games) {
    if (game.cover_url) media.push_back(*game.cover_url);
    if (game.hero_url) media.push_back(*game.hero_url);
    media.insert(media.end(), game.screenshot_urls.begin(), game.screenshot_urls.end());
  }
  return media;
}

Status remove_external_games_locally(const cache_db::LocalCache& cache, const std::vector<std::string>& keys) {
  // The keys are recorded as removed before anything is deleted, so the record stands even if a
  // delete fails. Keys without an entry are recorded too.
  PQ_TRY_STATUS(cache_db::add_removed_external_games(cache, keys));
  std::vector<MirrorEntry> removed;
  for (auto& entry : load_mirror_entries(cache))
    if (std::find(keys.begin(), keys.end(), entry.key) != keys.end()) removed.push_back(std::move(entry));
  return delete_entries(cache, removed);
}

// Unlike remove_external_games_locally, this does not record the keys as removed.
Status remove_emulator_games_locally(const cache_db::LocalCache& cache, std::string_view emulator_kind) {
  return delete_entries(cache, emulator_games(cache, emulator_kind));
}

std::vector<MirrorEntry> emulator_games(const cache_db::LocalCache& cache, std::string_view emulator_kind) {
  std::vector<MirrorEntry> out;
  for (auto& entry : load_mirror_entries(cache))
    if (entry.source == records::LibrarySource::Emulator && entry.emulator_kind == emulator_kind)
      out.push_back(std::move(entry));
  return out;
}

std::vector<SyncGamePayload> build_sync_game_payloads(const cache_db::LocalCache& cache,
                                                      const std::vector<MirrorEntry>& entries,
                                                      const SteamRoots& steam_roots) {
  const TemplateContext context = build_template_context(std::nullopt, steam_roots);
  std::vector<cache_db::InstallSizeRow> sizes;
  // Without readable sizes the list stays empty and games fall back to the size their launcher
  // declared.
  if (auto rows = cache_db::load_install_sizes(cache); rows.ok()) sizes = std::move(*rows);
  const std::string now = format_rfc3339(SystemClock::instance().now_utc());

  std::vector<SyncGamePayload> out;
  for (const auto& entry : entries) {
    if (!entry.installed_here) continue;
    // The cap counts payloads, not entries: games that are not installed here were skipped above
    // and use up none of it.
    if (out.size() == kMaxSyncGames) break;
    SyncGamePayload game;
    game.source = entry.source;
    game.external_id = entry.external_id;
    game.title = entry.scanned_title ? *entry.scanned_title : entry.title;
    std::erase(game.title, '\0');
    const auto install = as_path(entry.install_path);
    // Uses the context without an install folder, so the text cannot describe the folder in terms
    // of itself. The save folder below does get the game's own context and may be named relative
    // to the install.
    if (install) game.install_template = template_from_path(context, *install);
    if (entry.save_path)
      game.save_template = template_from_path(
          template_context_for_install(context, install, compat_prefix_at(entry.prefix)), *entry.save_path);
    // Only a URI means the same on another device; an executable launch is a path on this one and
    // stays out of the payload.
    if (entry.launch && entry.launch->kind == records::LaunchKind::Uri) game.launch = entry.launch;
    game.emulator_kind = entry.emulator_kind;
    game.emulator_key = entry.emulator_key;
    game.system = entry.system;
    game.rom_file = entry.rom_file;
    game.steam_cloud = entry.steam_cloud;
    if (entry.install_path) {
      // A measurement counts only for the folder it was taken in. After a game moves, the old row
      // no longer matches, and the declared size, stamped with the current time, is sent until a
      // matching row exists.
      const auto row = std::find_if(sizes.begin(), sizes.end(), [&](const cache_db::InstallSizeRow& r) {
        return r.item_key == entry.key && r.install_path == *entry.install_path;
      });
      if (row != sizes.end()) {
        game.size_bytes = row->bytes;
        game.size_measured_at = format_rfc3339(row->measured_at);
      } else if (entry.declared_size) {
        game.size_bytes = entry.declared_size;
        game.size_measured_at = now;
      }
    }
    out.push_back(std::move(game));
  }
  return out;
}

std::optional<fs::path> external_install_folder(const cache_db::LocalCache& cache, std::string_view subject) {
  auto entry = entry_of_subject(cache, subject);
  if (!entry) return std::nullopt;
  return as_path(entry->install_path);
}

// A subject without an entry still gets the machine's general context, just without an install
// folder or prefix.
TemplateContext external_template_context(const cache_db::LocalCache& cache, std::string_view subject,
                                          const SteamRoots& steam_roots) {
  const TemplateContext context = build_template_context(std::nullopt, steam_roots);
  auto entry = entry_of_subject(cache, subject);
  if (!entry) return context;
  return template_context_for_install(context, as_path(entry->install_path), compat_prefix_at(entry->prefix));
}

std::optional<CompatPrefix> external_compat_prefix(const cache_db::LocalCache& cache, std::string_view subject) {
  auto entry = entry_of_subject(cache, subject);
  if (!entry) return std::nullopt;
  return compat_prefix_at(entry->prefix);
}

bool external_game_cloud_excluded(const cache_db::LocalCache& cache, std::string_view subject) {
  auto entry = entry_of_subject(cache, subject);
  return entry && entry->remote->cloud_save_excluded;
}

// Reads the mirror once for all subjects; asking external_game_cloud_excluded for each would load
// the whole mirror every time.
std::set<std::string> cloud_excluded_subjects(const cache_db::LocalCache& cache) {
  std::set<std::string> out;
  for (const auto& entry : load_mirror_entries(cache))
    if (entry.remote && entry.remote->cloud_save_excluded) out.insert(subject_of(*entry.remote));
  return out;
}

// A subject without an entry is a success and writes nothing. The folder is stored unchecked; the
// next scan drops it if it does not exist by then.
Status set_external_save_field(const cache_db::LocalCache& cache, std::string_view subject, std::string_view folder) {
  auto entry = entry_of_subject(cache, subject);
  if (!entry) return {};
  entry->save_path = std::string(folder);
  return store_mirror_entry(cache, *entry);
}

// Answers folders only for a game that is excluded from cloud saves and has a recorded Steam
// state; otherwise the list is empty.
std::vector<fs::path> steam_managed_save_folders(const cache_db::LocalCache& cache, std::string_view subject,
                                                 const SteamRoots& steam_roots) {
  auto entry = entry_of_subject(cache, subject);
  if (!entry || !entry->remote->cloud_save_excluded || !entry->steam_state) return {};
  const TemplateContext context = template_context_for_install(
      build_template_context(std::nullopt, steam_roots), as_path(entry->install_path), compat_prefix_at(entry->prefix));
  std::vector<fs::path> out;
  for (const auto& text : entry->steam_state->managed) {
    // Templates that fail this test or do not expand are passed over, so the result can be shorter
    // than the managed list. Whether a folder exists is not checked.
    if (!save_blocks::template_names_subfolder(text)) continue;
    if (auto folder = expand_save_template(context, text)) out.push_back(std::move(*folder));
  }
  return out;
}

std::vector<fs::path> external_install_folders(const cache_db::LocalCache& cache) {
  std::vector<fs::path> out;
  for (const auto& entry : load_mirror_entries(cache))
    if (entry.install_path) out.emplace_back(*entry.install_path);
  return out;
}

Status delete_subject_save_state(const cache_db::LocalCache& cache, std::string_view subject) {
  return cache_db::delete_save_state(cache, subject);
}

std::string device_label_from(const std::optional<std::string>& host_name) {
  // Trimming serves only the test: " pc " is answered with its spaces, while a name of blanks
  // alone becomes kUnnamedDevice.
  if (!host_name || trim_ascii(*host_name).empty()) return std::string(kUnnamedDevice);
  return *host_name;
}

std::string device_label() { return device_label_from(platform::host_name()); }

Result<std::string> current_device_address(
    const std::optional<std::string>& backend_user, const std::optional<std::string>& account,
    const std::function<Result<std::string>(std::string_view account)>& ensure_wallet) {
  // Both identities have to be present, though only the account is passed on; backend_user serves
  // as proof of a session.
  if (!backend_user || !account || !ensure_wallet) return err("Not authenticated");
  return ensure_wallet(*account);
}

}  // namespace pq::save_sync
