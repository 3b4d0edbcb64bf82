#include "discovery/ranking.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "discovery/log_target.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::discovery {

rt::Task<RankedAnswers> rank_discovery_candidates(RankPost post, RankingBackoff& backoff,
                                                  std::vector<CandidatePayload> pending) {
  RankedAnswers answers;
  for (std::size_t start = 0; start < pending.size(); start += kRankBatch) {
    if (!backoff.deadline.passed()) {
      log::warn(kTarget, "ranking skipped outcome=backoff");
      break;
    }
    RankBody body{std::string(kRankOs), {}};
    const auto end = std::min(pending.size(), start + kRankBatch);
    body.candidates.assign(pending.begin() + static_cast<std::ptrdiff_t>(start),
                           pending.begin() + static_cast<std::ptrdiff_t>(end));
    const auto sent = body.candidates.size();
    const auto began = std::chrono::steady_clock::now();
    auto answer = co_await post(std::move(body));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (answer.ok()) {
      log::info(kTarget, "ranking batch outcome=ok sent={} answered={} duration_ms={}", sent, answer->candidates.size(),
                ms);
      for (auto& ranked : answer->candidates) answers.insert_or_assign(ranked.candidate_id, ranked);
      continue;
    }
    const auto& error = answer.error();
    const auto& text = error.text();
    if (text.find("[pylora:offline]") != std::string::npos || text == "User not authenticated") {
      log::warn(kTarget, "ranking batch outcome=offline sent={} duration_ms={}", sent, ms);
      break;
    }
    log::warn(kTarget, "ranking batch outcome=refused sent={} duration_ms={} error={}", sent, ms, text);
    if (error.status() == 429)
      backoff.deadline.until(save_sync::error_body_number(error, "retry_after_seconds").value_or(kBackoffTooMany));
    else if (error.status() == 404)
      backoff.deadline.until(kBackoffNotFound);
    break;
  }
  co_return answers;
}

}  // namespace pq::discovery
