#pragma once
// The save-folder candidates of a title, best first, merged from the current
// folder, the backend's save profiles, the title's Steam Cloud templates and
// the heuristic search, and the chooser the sync pass decides with.
#include <filesystem>
#include <optional>
#include <vector>

#include "records/save_path_candidate.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/rows/rows_rank.hpp"

namespace pq::discovery {

struct SaveCandidateInputs {
  std::vector<records::SavePathCandidate> heuristic_candidates;
  std::vector<std::filesystem::path> rejected_paths;
  std::vector<std::filesystem::path> excluded_folders;
  std::optional<std::filesystem::path> current_path;
  std::vector<save_sync::SaveProfile> profiles;
  std::vector<save_sync::SaveTemplate> steam_templates;
  std::optional<save_sync::RankScores> rank_scores;
  std::optional<std::uint8_t> path_level;
};

struct SavePathCandidateList {
  std::vector<records::SavePathCandidate> candidates;
  std::optional<std::filesystem::path> path;
  std::optional<std::uint8_t> level;
  std::optional<bool> restore_safe;
};

// A glob template (a profile's or a Steam Cloud one) stands for every existing
// folder it matches, each a candidate of its own.
SavePathCandidateList build_save_path_candidates(const save_sync::TemplateContext& templates,
                                                 const SaveCandidateInputs& inputs);

// The sync pass's chooser: the list above over the detection context and
// the row's folder, level, rejected folders and scores.
save_sync::DetectedCandidates save_path_chooser(const save_sync::ChooserInput& input);

}  // namespace pq::discovery
