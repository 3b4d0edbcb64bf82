#pragma once
// How a row learns its save folder: observing the running game, a proposed
// candidate folder waiting for the user, and the emulator folder picks. A
// confirmed row is left alone by all of it; rejected folders never return.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/save_path_candidate.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

// The outcome of save-folder detection for one subject.
struct DetectedCandidates {
  std::vector<records::SavePathCandidate> candidates;
  std::optional<std::filesystem::path> best;
  std::optional<std::uint8_t> level;
  std::optional<bool> restore_safe;
};

// The row's rejected folders; empty when absent or unreadable.
std::vector<std::filesystem::path> rejected_folders(const SaveState& row);

// The observed title started: an undetected row starts observing.
Status start_observing_subject(const SaveRows& rows, const std::string& subject);
// The observed title wrote into `folder`: proposed unless rejected or the
// row is already confirmed.
Status propose_observed_folder(const SaveRows& rows, const std::string& subject, const std::filesystem::path& folder,
                               std::uint8_t level);
void apply_detected_candidate(SaveState& row, const DetectedCandidates& detected);

// The first existing, not rejected candidate folder with a battery-save (or
// next-to-the-ROM) reason, resp. the save-state reason, other than `avoid`.
std::optional<std::string> pick_emulator_battery_folder(const std::vector<records::SavePathCandidate>& candidates,
                                                        const std::vector<std::filesystem::path>& rejected,
                                                        const std::optional<std::filesystem::path>& avoid);
std::optional<std::string> pick_emulator_state_folder(const std::vector<records::SavePathCandidate>& candidates,
                                                      const std::vector<std::filesystem::path>& rejected,
                                                      const std::optional<std::filesystem::path>& avoid);

}  // namespace pq::save_sync
