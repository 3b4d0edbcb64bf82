/*
 * Builds the library's picture of a row and carries out two folder actions on it. The view is
 * assembled from the row, the cloud summary and the external game record, and changes none of
 * them. Setting a state folder validates first, then stores the row with a new status, while
 * revealing a folder only reads the cache and the disk.
 */
#include "save_sync/rows/rows_view.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/try.hpp"
#include "json/codec.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

namespace {

constexpr std::string_view kNotSetUp = "This title is not set up for cloud saves yet.";

// The launcher whose own cloud keeps the game's saves, when the record says so.
std::optional<std::string> store_cloud_of(const ExternalGame& game) {
  // An override hides the launcher's own cloud, whatever the flags below say.
  if (game.cloud_save_override) return std::nullopt;
  using S = records::LibrarySource;
  const auto& own = game.store_cloud;
  // A launcher's flag counts only for a game from that launcher: an Epic game with just the steam
  // flag set is not marked. The reported flag counts for any source.
  const bool marked = (game.source == S::Steam && own.steam.value_or(false)) ||
                      (game.source == S::Epic && own.epic.value_or(false)) ||
                      (game.source == S::Gog && own.gog.value_or(false)) || game.store_cloud_reported.value_or(false);
  if (!marked) return std::nullopt;
  // The enum's JSON text is a quoted string; cutting one character at each end leaves the bare
  // name, so a five-character "abc" with its quotes becomes abc.
  std::string name = json::to_text(game.source);
  return name.substr(1, name.size() - 2);
}

}  // namespace

LibraryCloud library_cloud_view(const SaveState& row, const std::optional<CloudSaveSummary>& summary,
                                const std::optional<ExternalGame>& external) {
  LibraryCloud v;
  v.state = parse_sync_state(row.state);
  // Clamped before the unsigned cast, so -1 shows as 0 instead of wrapping to a huge number, and
  // 250 shows as 100.
  v.progress = static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.progress, 0, 100));
  v.message = row.message;
  v.subject = row.subject;
  if (summary) {
    v.head = summary->head;
    v.stored_bytes = summary->stored_bytes;
    v.versions_kept = summary->versions_kept;
    v.off_quota = summary->off_quota;
  }
  // When there is an external record its flag decides alone, even if the summary says excluded.
  v.excluded = external ? external->cloud_save_excluded : (summary && summary->excluded);
  v.save_path = row.save_path;
  v.state_path = row.state_path;
  v.last_backup_at = row.last_backup_at;
  v.detection = stored_detection(row.detection);
  // Without the clamp a stored 300 would wrap to 44; it becomes 255.
  if (row.path_level) v.path_level = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*row.path_level, 0, 255));
  v.candidate_path = row.candidate_path;
  if (external) v.store_cloud = store_cloud_of(*external);
  v.portability = portability_label(row);
  v.portability_notes = row.portability_notes;
  if (row.save_exclude) {
    auto list = json::from_text<std::vector<std::string>>(*row.save_exclude);
    if (list.ok()) v.save_exclude = std::move(*list);
  }
  v.player_exclude = cached_player_exclude(row);
  v.sync_anyway = row.sync_anyway;
  v.multi_save_available = !row.state_path && !row.file_prefix;
  // Read from the row's own cached summary, so the switch is known even when the caller passes no
  // summary.
  auto cached = parse_save_summary(row);
  v.multi_save = v.multi_save_available && (row.multi_save_default || (cached && cached->multi_save.value_or(false)));
  v.multi_save_default = row.multi_save_default;
  v.restore_safe = row.restore_safe;
  // Runs after the fields are filled because it overwrites them. Only the view changes: the row
  // keeps its candidate, which shows again once the exclusion is gone.
  if (v.excluded && v.state == SyncState::Candidate) {
    v.state = SyncState::Never;
    v.message = "excluded from cloud saves";
    v.detection = "observing";
    v.candidate_path.reset();
  }
  return v;
}

// Every check comes before the first change, so a refused folder leaves the stored row as it was.
Status set_save_state_folder(const SaveRows& rows, const std::string& subject, const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return err(fmt::format("{} is not a folder on this device.", folder));
  PQ_TRY(auto loaded, cache_db::load_save_state(rows.cache, subject));
  if (!loaded) return err(std::string(kNotSetUp));
  SaveState row = std::move(*loaded);
  if (!row.save_path) return err("Choose the battery save folder first.");
  // Tested in both directions: with a battery folder /emu/saves, both /emu and /emu/saves/states
  // are refused, while /emu/states passes.
  if (folder_contains(*row.save_path, folder) || folder_contains(folder, *row.save_path))
    return err(
        "That folder is the battery save folder or overlaps it. Pick the folder the emulator keeps its save states "
        "in.");
  row.state_path = folder;
  // The stored hash predates this folder; it is cleared before the status is derived so that the
  // old value has no part in it.
  row.local_sha256.reset();
  SaveStatus status = classify_save_status(row, parse_save_summary(row), true);
  set_save_state(rows, row, status.state, 0, std::move(status.message));
  return {};
}

Result<std::filesystem::path> reveal_folder_target(const cache_db::LocalCache& cache, const std::string& subject,
                                                   const std::optional<std::string>& folder) {
  PQ_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  if (!loaded) return err(std::string(kNotSetUp));
  const SaveState& row = *loaded;
  std::string target;
  if (folder) {
    // An unset optional is unequal to any string, so a path the row lacks cannot match, not even
    // for an empty request.
    if (*folder != row.save_path && *folder != row.candidate_path && *folder != row.state_path)
      return err("That folder is not this game's save folder.");
    target = *folder;
  } else {
    if (!row.save_path) return err("No save folder is set for this game yet.");
    target = *row.save_path;
  }
  std::filesystem::path p(target);
  // A relative path is not climbed and ends in the error below.
  if (p.is_absolute()) {
    // Climbs to the nearest folder that exists: for /a/b/c with only /a present the answer is /a.
    // `target` stays unchanged for the error message.
    for (; !p.empty(); p = p.parent_path()) {
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) return p;
      // A root is its own parent, so without this the loop would not end.
      if (p == p.parent_path()) break;
    }
  }
  return err(fmt::format("{} is not a folder on this device.", target));
}

}  // namespace pq::save_sync
