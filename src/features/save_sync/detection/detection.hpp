#pragma once
// The automatic steps of save-folder detection around the sync pass and the
// ranking endpoint: storing a ranking answer and re-detecting, confirming the
// folders an emulator or a launcher declares, a subject's entry in the
// ranking work list, and the Steam app of an external subject.
//
// Writing a confirmed folder into the external game's mirror entry and
// building a subject's ranking request are other layers' work; both come in
// as functions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "records/mirror_entry.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/rows/rows_detection.hpp"
#include "save_sync/rows/rows_rank.hpp"

namespace pq::save_sync {

// One subject's ranking request entry, its fingerprint, and the local folder
// each of its templates came from.
struct PreparedRankEntry {
  RankSubjectEntry entry;
  std::string fingerprint;
  std::map<std::string, std::filesystem::path> folders_by_template;
};

// A subject waiting for save-folder ranking.
struct RankWorkItem {
  std::string subject;
  SaveDetectionContext context;
  PreparedRankEntry entry;
  bool installed = false;
};

// What decides whether a subject needs ranking now.
struct RankRequestInput {
  const std::string& subject;
  const SaveDetectionContext& context;
  bool confirmed = false;
  const std::vector<records::SavePathCandidate>& candidates;
  std::optional<std::uint8_t> level;
  std::optional<std::string> rank_fingerprint;
  std::optional<UtcTime> last_ranked;
  UtcTime now;
  bool force = false;
};
// Builds the entry, or none when the subject needs no ranking now.
using RankRequestBuilder = std::function<std::optional<PreparedRankEntry>(const RankRequestInput&)>;

// Writes a confirmed folder into the external game's mirror entry:
// (cache, subject, folder text).
using MirrorSaveFolder =
    std::function<Status(const cache_db::LocalCache&, const std::string& subject, const std::string& folder)>;

inline constexpr std::size_t kRankItemsPerPass = 25;

// Stores the ranking cache on the subject's row (rank fields only, the rest
// as loaded), then, unless the row is confirmed, re-detects with the scores
// and commits the row against what was just stored. No row: nothing to do.
Status store_folder_ranking(const SaveRows& rows, const std::map<std::string, CloudSaveSummary>& cloud,
                            const RankWorkItem& item, const RankScores& scores, const CandidateChooser& chooser);

// An emulated game's battery-save or save-state folder (or its proposed
// listed folder) becomes its confirmed save folder; a confirmed row whose
// folder is the save-state folder gets the battery folder beside it. The
// result is the mirror write's, when one was made.
Status confirm_emulator_save_folder(const cache_db::LocalCache& cache, SaveState& row,
                                    const records::MirrorEntry& entry, const std::string& subject,
                                    const MirrorSaveFolder& mirror);
// A launcher-declared folder of a Minecraft, CurseForge or Hytale game
// becomes its confirmed save folder.
Status confirm_declared_save_folder(const cache_db::LocalCache& cache, SaveState& row,
                                    const records::MirrorEntry& entry, const std::string& subject,
                                    const MirrorSaveFolder& mirror);

// The subject's ranking entry, or none: none at once when `collected` items
// are already waiting and ranking is not forced.
std::optional<PreparedRankEntry> rank_work_item(const std::string& subject, const SaveDetectionContext& context,
                                                const SaveState& row, const DetectedCandidates& detected,
                                                std::size_t collected, bool force_ranking,
                                                const RankRequestBuilder& build);

// The Steam app id of an external subject ("external:" + its server id);
// none for other sources, entries without a server record, or no match.
std::optional<std::string> steam_app_id_of_subject(const cache_db::LocalCache& cache, const std::string& subject);

}  // namespace pq::save_sync
