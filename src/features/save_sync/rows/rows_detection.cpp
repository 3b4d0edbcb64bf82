/*
 * Moves a row's detection forward from undetected to observing to candidate, and picks emulator
 * folders out of a candidate list. Both entry points that take a subject load its row, return
 * success without writing when there is no row or it is confirmed, change the detection fields in
 * memory and then store the row with a freshly derived status. The folder picks stand apart: they
 * read the disk and their arguments and touch no row.
 */
#include "save_sync/rows/rows_detection.hpp"

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

namespace {

// Re-classifies the row with its cached summary and writes it whole.
void reclassify_and_store(const SaveRows& rows, SaveState& row) {
  // The status is derived from the row as it stands, so callers must set the detection fields
  // before calling this. Progress goes back to 0.
  SaveStatus status = classify_save_status(row, parse_save_summary(row), true);
  set_save_state(rows, row, status.state, 0, std::move(status.message));
}

// The order of `candidates` decides, not the order of `reasons`: a ROM-side folder listed ahead of
// a battery folder wins when both reasons are accepted.
std::optional<std::string> pick_folder(const std::vector<records::SavePathCandidate>& candidates,
                                       const std::vector<std::filesystem::path>& rejected,
                                       const std::optional<std::filesystem::path>& avoid,
                                       std::initializer_list<std::string_view> reasons) {
  for (const auto& c : candidates) {
    if (std::find(reasons.begin(), reasons.end(), c.reason) == reasons.end()) continue;
    // With the error code overload a missing or unreadable folder is skipped instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(c.path, ec)) continue;
    if (is_rejected_folder(rejected, c.path)) continue;
    if (avoid && same_folder(*avoid, c.path)) continue;
    return utf8_lossy(c.path.native());
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> rejected_folders(const SaveState& row) {
  std::vector<std::filesystem::path> out;
  if (!row.rejected_paths) return out;
  auto list = json::from_text<std::vector<std::string>>(*row.rejected_paths);
  if (!list.ok()) return out;
  for (auto& text : *list) out.emplace_back(std::move(text));
  return out;
}

Status start_observing_subject(const SaveRows& rows, const std::string& subject) {
  PQ_TRY(auto loaded, cache_db::load_save_state(rows.cache, subject));
  if (!loaded) return {};
  SaveState row = std::move(*loaded);
  // A repeated start must not pull a candidate back to observing, and it causes no second write or
  // event.
  if (row.detection == "observing" || row.detection == "candidate" || row.detection == "confirmed") return {};
  row.detection = "observing";
  reclassify_and_store(rows, row);
  return {};
}

Status propose_observed_folder(const SaveRows& rows, const std::string& subject, const std::filesystem::path& folder,
                               std::uint8_t level) {
  PQ_TRY(auto loaded, cache_db::load_save_state(rows.cache, subject));
  if (!loaded) return {};
  SaveState row = std::move(*loaded);
  // Checked here because apply_detected_candidate does not look at the rejected list.
  if (is_rejected_folder(rejected_folders(row), folder)) return {};
  apply_detected_candidate(row, DetectedCandidates{.best = folder, .level = level});
  // The call above left a confirmed row untouched, so there is nothing to store or announce.
  if (row.detection == "confirmed") return {};
  reclassify_and_store(rows, row);
  return {};
}

// Changes the row in memory only; the caller stores it. A newer candidate replaces an older one.
void apply_detected_candidate(SaveState& row, const DetectedCandidates& detected) {
  if (row.detection == "confirmed" || !detected.best) return;
  row.candidate_path = utf8_lossy(detected.best->native());
  // A missing level clears the stored one, and restore_safe is overwritten the same way, so
  // neither keeps describing the previous candidate folder.
  row.path_level = detected.level ? std::optional<std::int64_t>(*detected.level) : std::nullopt;
  row.restore_safe = detected.restore_safe;
  row.detection = "candidate";
}

std::optional<std::string> pick_emulator_battery_folder(const std::vector<records::SavePathCandidate>& candidates,
                                                        const std::vector<std::filesystem::path>& rejected,
                                                        const std::optional<std::filesystem::path>& avoid) {
  // Reasons are matched by exact text, so these strings must equal what the candidates carry.
  return pick_folder(candidates, rejected, avoid, {"emulator battery saves", "save next to the ROM"});
}

std::optional<std::string> pick_emulator_state_folder(const std::vector<records::SavePathCandidate>& candidates,
                                                      const std::vector<std::filesystem::path>& rejected,
                                                      const std::optional<std::filesystem::path>& avoid) {
  return pick_folder(candidates, rejected, avoid, {"emulator save states"});
}

}  // namespace pq::save_sync
