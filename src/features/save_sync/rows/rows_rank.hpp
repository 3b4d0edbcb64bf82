#pragma once
// What detection and ranking keep around a save-sync row: the folders the
// user rejected, the ranking cache, the two process-wide "not before"
// deadlines of the ranking endpoint.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/time.hpp"
#include "save_sync/backoff.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

// The ranking answer of one subject as kept on this device: the engine that
// scored, and a score per local candidate folder.
struct RankScores {
  std::string engine;
  std::map<std::filesystem::path, float> scores;
  bool operator==(const RankScores&) const = default;
};

// The scores as a compact JSON object from folder text to score, keys in byte
// order (folders with the same text leave one entry); a score that is not
// finite is written as null. None when writing fails.
std::optional<std::string> rank_scores_to_json(const RankScores& scores);
// A stored scores text back: none when absent, not an object of numbers only,
// followed by anything but white space, or empty. The engine is empty when
// none is given.
std::optional<RankScores> parse_rank_scores(const std::optional<std::string>& scores_text,
                                            const std::optional<std::string>& engine);

// Adds the folder to the row's rejected list once; an unreadable list is
// replaced.
void reject_save_path(SaveState& row, const std::string& folder);
std::optional<UtcTime> last_ranked_at(const SaveState& row);
void clear_rank_fields(SaveState& row);

}  // namespace pq::save_sync
