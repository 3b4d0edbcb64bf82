#pragma once
// Save-folder ranking: the entry one subject sends (its candidate folders as
// templates with a few coarse statistics), the one sender of the ranking
// endpoint with its process-wide back-off and pacing, the scores mapped back
// onto local folders, and the ranking step of the sync pass.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/session_access.hpp"
#include "cache_db/db.hpp"
#include "core/event_sink.hpp"
#include "runtime/task.hpp"
#include "save_sync/detection/detection.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

inline constexpr std::uint64_t kRankThrottleSecs = 600;
inline constexpr std::uint64_t kRankDefaultBackoffSecs = 900;
inline constexpr std::uint64_t kRankNotFoundBackoffSecs = 21600;
inline constexpr std::size_t kRankUnknownResends = 3;

// The subject's ranking entry from its level-4 candidates (2 to 20 distinct
// templates), or none: confirmed, top level not 4, fewer than two usable
// templates, or (unforced) ranked too recently: 30 days with the same
// fingerprint, 12 hours with another.
std::optional<PreparedRankEntry> build_rank_request(const RankRequestInput& input);

// "wine" or "proton" for a context whose folders lie in a compatibility
// prefix; none otherwise.
std::optional<std::string> compat_layer_of(const TemplateContext& context);

// The ranked subject's scores on the local folders its templates came from;
// templates the entry did not send are ignored.
RankScores rank_scores_by_folder(const std::string& engine,
                                 const std::map<std::string, std::filesystem::path>& folders_by_template,
                                 const RankedSubject& ranked);

// Sends the entries to "/cloud-saves/candidates/rank" and gives the answer,
// or nothing when ranking is skipped, refused or failed (never an error):
// nothing before the server's back-off has passed; unless `force`, nothing
// before the pacing deadline, which moves 600 s ahead before each request;
// unknown subjects the backend names are dropped and the rest sent again (at
// most 3 times); a 429 backs off by its "retry_after_seconds" (else 900 s),
// another 404 by 21600 s.
rt::Task<std::optional<RankResponse>> rank_save_folders(api::SessionAccess& session, SaveSyncState& state,
                                                        std::vector<RankSubjectEntry> subjects, bool force = false);

// The ranking step of the sync pass: unforced, the first 25 items in one
// request; forced, every item in requests of 25, one after another, stopping
// at the first that is not answered. Each ranked subject's scores are stored
// on its row (and an unconfirmed row re-detected). Never fails.
struct RankStep {
  api::SessionAccess* session = nullptr;
  SaveSyncState* state = nullptr;
  EventSink* events = nullptr;
  CandidateChooser chooser;
};
rt::Task<void> rank_work_list(const RankStep& step, cache_db::LocalCache cache,
                              const std::map<std::string, CloudSaveSummary>& cloud, std::vector<RankWorkItem> items,
                              bool force_ranking);

}  // namespace pq::save_sync
