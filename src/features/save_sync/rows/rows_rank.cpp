/*
 * Converts the ranking cache and the rejected folders between a row's stored text and typed
 * values. Stored text that does not parse is treated as absent instead of being reported as an
 * error. The functions that change a row do so in memory, so the caller has to store it
 * afterwards.
 */
#include "save_sync/rows/rows_rank.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

namespace pq::save_sync {

std::optional<std::string> rank_scores_to_json(const RankScores& scores) {
  // Keyed by text, so the output order follows the text; when two folders give the same text,
  // emplace keeps the first score.
  std::map<std::string, float> by_text;
  for (const auto& [folder, score] : scores.scores) by_text.emplace(utf8_lossy(folder.native()), score);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [text, score] : by_text) {
    w.key(text);
    w.f32(score);
  }
  w.end_object();
  if (!w.error().empty()) return std::nullopt;
  return out;
}

std::optional<RankScores> parse_rank_scores(const std::optional<std::string>& scores_text,
                                            const std::optional<std::string>& engine) {
  if (!scores_text) return std::nullopt;
  auto parsed = json::from_text<std::map<std::string, float>>(*scores_text);
  // An empty object counts as no ranking, so an empty score set does not survive a round trip.
  if (!parsed.ok() || parsed->empty()) return std::nullopt;
  RankScores out{engine.value_or(""), {}};
  for (auto& [text, score] : *parsed) out.scores.emplace(std::filesystem::path(text), score);
  return out;
}

void reject_save_path(SaveState& row, const std::string& folder) {
  std::vector<std::string> list;
  if (row.rejected_paths) {
    auto parsed = json::from_text<std::vector<std::string>>(*row.rejected_paths);
    if (parsed.ok()) list = std::move(*parsed);
  }
  // Duplicates are found by exact text: "/a/b" and "/a/b/" would be two entries.
  if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(folder);
  row.rejected_paths = json::to_text(list);
}

std::optional<UtcTime> last_ranked_at(const SaveState& row) {
  if (!row.rank_at) return std::nullopt;
  auto parsed = parse_rfc3339(*row.rank_at);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

// The four fields describe one ranking answer and are dropped together; the rejected list stays.
void clear_rank_fields(SaveState& row) {
  row.rank_fingerprint.reset();
  row.rank_scores.reset();
  row.rank_model.reset();
  row.rank_at.reset();
}

}  // namespace pq::save_sync
