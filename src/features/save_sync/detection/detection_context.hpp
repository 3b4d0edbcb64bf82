#pragma once
// What save-folder detection knows of one subject, and the candidate
// decision made from it and a save-sync row. The chooser that orders the
// candidates and picks the best folder belongs to game discovery; it is
// handed in, as is the heuristic folder search of the launcher scanners.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/mirror_entry.hpp"
#include "records/save_path_candidate.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/rows/rows_detection.hpp"
#include "save_sync/rows/rows_rank.hpp"

namespace pq::save_sync {

struct SaveDetectionContext {
  TemplateContext templates;  // of the install folder
  std::vector<records::SavePathCandidate> folder_candidates;
  std::vector<SaveProfile> save_profiles;  // the backend's, copied as they came
  // Folders expanded from the specific save templates the game's record declares.
  std::vector<std::filesystem::path> declared_folders;
  // The external game's Steam Cloud folder lists, copied as they are.
  SteamCloudState steam_state;
};

// The heuristic save-folder search: (title, install folder) -> candidates.
using FolderSearch = std::function<std::vector<records::SavePathCandidate>(
    std::string_view title, const std::optional<std::filesystem::path>& install)>;

// What the chooser decides from: the context, the row's save folder and its
// evidence level, the folders the user rejected and the ranking scores.
struct ChooserInput {
  const SaveDetectionContext& context;
  std::optional<std::filesystem::path> save_path;
  std::optional<std::uint8_t> level;
  const std::vector<std::filesystem::path>& rejected;
  const std::optional<RankScores>& scores;
};
// Must never give a rejected folder as the best one.
using CandidateChooser = std::function<DetectedCandidates(const ChooserInput&)>;

// The context of a local external game: its stored candidates (the search
// runs only when it has none), the save profiles of its server record, and
// for a game excluded from cloud saves its declared specific templates
// expanded against the install folder.
SaveDetectionContext external_detection_context(const records::MirrorEntry& entry, const FolderSearch& search,
                                                const SteamRoots& steam_roots);
SaveDetectionContext owned_detection_context(std::string_view title,
                                             const std::optional<std::filesystem::path>& install,
                                             const std::vector<SaveProfile>& profiles, const FolderSearch& search,
                                             const SteamRoots& steam_roots);

// The chooser's answer for the row: its save folder, its level clamped to
// 0..255, its rejected folders and the scores.
DetectedCandidates detect_save_candidates(const SaveDetectionContext& context, const SaveState& row,
                                          const std::optional<RankScores>& scores, const CandidateChooser& chooser);

// The same with the row's stored scores; nothing is written.
DetectedCandidates external_candidate_decision(const records::MirrorEntry& entry, const SaveState& row,
                                               const FolderSearch& search, const CandidateChooser& chooser,
                                               const SteamRoots& steam_roots);
DetectedCandidates owned_candidate_decision(std::string_view title, const std::optional<std::filesystem::path>& install,
                                            const std::vector<SaveProfile>& profiles, const SaveState& row,
                                            const FolderSearch& search, const CandidateChooser& chooser,
                                            const SteamRoots& steam_roots);

// Members of a mirror entry this layer reads from the kept JSON; each is
// absent when missing or of another form.
std::vector<records::SavePathCandidate> mirror_candidates(const records::MirrorEntry& entry);
std::optional<ExternalGame> mirror_remote(const records::MirrorEntry& entry);
std::optional<std::string> mirror_text(const records::MirrorEntry& entry, std::string_view key);

}  // namespace pq::save_sync
