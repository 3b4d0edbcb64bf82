#pragma once
// The backend's choice of root folder for the pending candidates, in
// batches of 25, stopped by the first failure; 429 and 404 set the back-off,
// on the monotonic count of the clock the pass is given.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/error.hpp"
#include "core/clock.hpp"
#include "discovery/records.hpp"
#include "discovery/verdicts.hpp"
#include "records/discovery.hpp"
#include "runtime/task.hpp"

namespace pq::discovery {

inline constexpr std::size_t kRankBatch = 25;
inline constexpr std::uint64_t kBackoffTooMany = 900;
inline constexpr std::uint64_t kBackoffNotFound = 21'600;
inline constexpr std::string_view kRankPath = "/library/external/candidates/rank";

using RankAnswer = api::ApiResult<records::game_discovery::RankResponse>;
using RankPost = std::function<rt::Task<RankAnswer>(RankBody)>;
using RankedAnswers = std::unordered_map<std::string, records::game_discovery::RankedCandidate>;

rt::Task<RankedAnswers> rank_discovery_candidates(RankPost post, RankingBackoff& backoff, const Clock& clock,
                                                  std::vector<CandidatePayload> pending);

}  // namespace pq::discovery
