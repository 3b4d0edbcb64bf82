/*
 * Turns ranking answers, emulator folders and launcher-declared folders into changes of a
 * subject's save-sync row. The two confirm functions change the caller's row in memory and do not
 * store it, while store_folder_ranking loads, stores and commits its own copy. Where a confirm
 * step sets a new save folder, it goes on to the mirror function, whose status is returned after
 * the row has already changed. Candidates come from the mirror entry, and folders the user
 * rejected are held back from the picks. Ranking runs the other way round: rank_work_item builds
 * the request, and its answer later comes back through store_folder_ranking.
 */
#include "save_sync/detection/detection.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "cache_db/external_games.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "save_blocks/version_files.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {
namespace {

// Compared whole with a candidate's reason, so these texts must stay equal to the ones the
// candidates carry; a changed word makes the match fail without any error.
constexpr std::string_view kEmulatorStates = "emulator save states";
constexpr std::string_view kDeclaredByLauncher = "declared by the launcher";

Status mirror_folder(const MirrorSaveFolder& mirror, const cache_db::LocalCache& cache, const std::string& subject,
                     const std::string& folder) {
  // Without a mirror function the row change stands alone and counts as success.
  if (!mirror) return {};
  return mirror(cache, subject, folder);
}

// Makes the folder the confirmed one and drops the pending proposal, so a row does not hold both.
// The state folder is left as it is; a caller that may hold an outdated one clears it first.
void confirm_with(SaveState& row, std::string folder) {
  row.save_path = std::move(folder);
  row.candidate_path.reset();
  row.detection = "confirmed";
  row.path_level = 1;
}

}  // namespace

Status store_folder_ranking(const SaveRows& rows, const std::map<std::string, CloudSaveSummary>& cloud,
                            const RankWorkItem& item, const RankScores& scores, const CandidateChooser& chooser) {
  // Loaded afresh because the work item was built before the ranking answer came: the row may have
  // been confirmed or removed since then.
  PQ_TRY(auto loaded, cache_db::load_save_state(rows.cache, item.subject));
  if (!loaded) return {};
  SaveState row = std::move(*loaded);
  row.rank_fingerprint = item.entry.fingerprint;
  row.rank_scores = rank_scores_to_json(scores);
  // Kept beside the scores because parse_rank_scores takes both when a later decision reads them
  // back.
  row.rank_model = scores.engine;
  row.rank_at = cache_db::cache_timestamp(SystemClock::instance().now_utc());
  if (auto stored = cache_db::store_save_state(rows.cache, row); !stored.ok()) return stored;
  // The scores are stored even for a confirmed row, but its folder is not reconsidered.
  if (row.detection == "confirmed") return {};

  // Copied after the rank fields were set and stored, so the difference handed to the commit is
  // what detection alone changed.
  const SaveState before = row;
  apply_detected_candidate(row, detect_save_candidates(item.context, row, scores, chooser));
  // The summary from the cloud map comes first; a subject it lacks falls back to the one kept in
  // the row.
  std::optional<CloudSaveSummary> summary;
  if (auto it = cloud.find(item.subject); it != cloud.end())
    summary = it->second;
  else
    summary = parse_save_summary(row);
  commit_save_state(rows, row, before, summary, item.installed);
  return {};
}

Status confirm_emulator_save_folder(const cache_db::LocalCache& cache, SaveState& row,
                                    const records::MirrorEntry& entry, const std::string& subject,
                                    const MirrorSaveFolder& mirror) {
  if (entry.source != records::LibrarySource::Emulator) return {};
  const auto rejected = rejected_folders(row);
  const auto candidates = mirror_candidates(entry);

  if (row.detection != "confirmed") {
    // The battery folder is picked first, with nothing to avoid, and the state pick then avoids
    // it, so that one folder does not fill both roles.
    const auto battery = pick_emulator_battery_folder(candidates, rejected, std::nullopt);
    std::optional<std::filesystem::path> avoid;
    if (battery) avoid = std::filesystem::path(*battery);
    const auto states = pick_emulator_state_folder(candidates, rejected, avoid);
    // An earlier proposal counts as long as it still exists on disk and is still listed by the
    // entry, compared as exact text.
    std::optional<std::string> current;
    if (row.candidate_path && is_existing_folder(*row.candidate_path) &&
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const auto& c) { return utf8_lossy(c.path.native()) == *row.candidate_path; }))
      current = row.candidate_path;
    // Battery saves win over save states, and states over the earlier proposal. With states alone,
    // the state folder becomes the save folder for now, and a later call on the confirmed row can
    // put a battery folder in its place.
    std::optional<std::string> chosen = battery ? battery : states ? states : current;
    if (!chosen) return {};
    row.state_path.reset();
    // A separate state folder is recorded when neither folder lies inside the other. With battery
    // "saves" and states "saves/states" the state path stays empty, since the save folder already
    // covers it.
    if (battery && states && !folder_contains(*battery, *states) && !folder_contains(*states, *battery))
      row.state_path = states;
    confirm_with(row, *chosen);
    return mirror_folder(mirror, cache, subject, *chosen);
  }

  // From here the row is confirmed. One that already has a state folder is complete, and one
  // without a save folder gives nothing to compare.
  if (row.state_path || !row.save_path) return {};
  const std::filesystem::path confirmed(*row.save_path);
  const bool is_state_folder = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
    return c.reason == kEmulatorStates && same_folder(c.path, confirmed);
  });
  // The confirmed folder is the save-state one: it moves to the state path and the battery folder
  // takes its place. Without a battery folder the row stays as it was.
  if (is_state_folder) {
    auto battery = pick_emulator_battery_folder(candidates, rejected, confirmed);
    if (!battery) return {};
    row.state_path = row.save_path;
    row.save_path = *battery;
    // The hash belonged to the earlier choice of folders and must not be taken for that of the new
    // pair.
    row.local_sha256.reset();
    return mirror_folder(mirror, cache, subject, *battery);
  }
  if (auto states = pick_emulator_state_folder(candidates, rejected, confirmed)) {
    // The state folder is kept when save_location accepts it beside the confirmed one. The save
    // folder itself does not change here, so there is no mirror write.
    if (save_blocks::save_location(confirmed, std::filesystem::path(*states)).state_folder) {
      row.state_path = states;
      row.local_sha256.reset();
    }
  }
  return {};
}

Status confirm_declared_save_folder(const cache_db::LocalCache& cache, SaveState& row,
                                    const records::MirrorEntry& entry, const std::string& subject,
                                    const MirrorSaveFolder& mirror) {
  using records::LibrarySource;
  if (entry.source != LibrarySource::Minecraft && entry.source != LibrarySource::Curseforge &&
      entry.source != LibrarySource::Hytale)
    return {};
  if (row.detection == "confirmed") return {};
  const auto rejected = rejected_folders(row);
  // The first usable candidate in the entry's order wins; a missing or rejected folder is passed
  // over and the next one tried.
  for (const auto& c : mirror_candidates(entry)) {
    if (c.reason != kDeclaredByLauncher || !is_existing_folder(c.path) || is_rejected_folder(rejected, c.path))
      continue;
    std::string folder = utf8_lossy(c.path.native());
    confirm_with(row, folder);
    return mirror_folder(mirror, cache, subject, folder);
  }
  return {};
}

std::optional<PreparedRankEntry> rank_work_item(const std::string& subject, const SaveDetectionContext& context,
                                                const SaveState& row, const DetectedCandidates& detected,
                                                std::size_t collected, bool force_ranking,
                                                const RankRequestBuilder& build) {
  // With 24 items collected one more may be built, at 25 it is declined; forcing lifts the limit.
  if (collected >= kRankItemsPerPass && !force_ranking) return std::nullopt;
  if (!build) return std::nullopt;
  // The input refers to the subject, context and candidates rather than copying them, so a builder
  // must not keep it beyond the call.
  return build(RankRequestInput{.subject = subject,
                                .context = context,
                                .confirmed = row.detection == "confirmed",
                                .candidates = detected.candidates,
                                .level = detected.level,
                                .rank_fingerprint = row.rank_fingerprint,
                                .last_ranked = last_ranked_at(row),
                                .now = SystemClock::instance().now_utc(),
                                .force = force_ranking});
}

std::optional<std::string> steam_app_id_of_subject(const cache_db::LocalCache& cache, const std::string& subject) {
  const auto server_id = external_server_id(subject);
  if (!server_id) return std::nullopt;
  for (const auto& entry : cache_db::load_external_games(cache)) {
    // Reads the id straight from the kept JSON, so an entry matches even if the rest of its server
    // record would not decode.
    const auto remote = entry.other.find("remote");
    if (remote == entry.other.end() || !remote->second.is_object()) continue;
    const auto& object = remote->second.as_object();
    const auto id = object.find("id");
    if (id == object.end() || !id->second.is_string() || id->second.as_string() != *server_id) continue;
    // Another source with the same server id does not end the search. The first Steam match does,
    // even when it has no text "external_id" and the answer is none.
    if (entry.source != records::LibrarySource::Steam) continue;
    return mirror_text(entry, "external_id");
  }
  return std::nullopt;
}

}  // namespace pq::save_sync
