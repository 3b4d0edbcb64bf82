/*
 * Sends the pending candidates to the backend through `post`, one batch after another, and gathers
 * the answers by candidate id. The shared `backoff` deadline is read before each batch and moved
 * by a 429 or 404, so a refusal also holds back later passes. A stop is not an error to the
 * caller: it gets the answers gathered so far, and an empty map when nothing was pending.
 */
#include "discovery/ranking.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "discovery/log_target.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::discovery {

namespace {

// The clock's monotonic count as an instant of the deadline's clock: every
// read and move of the ranking's deadline goes through the same count.
save_sync::BackoffDeadline::Clock::time_point monotonic_now(const Clock& clock) {
  return save_sync::BackoffDeadline::Clock::time_point(std::chrono::nanoseconds(clock.boot_nanos()));
}

}  // namespace

// `backoff` and `clock` are held by reference across `co_await`, so the caller must keep both
// alive until the task ends.
rt::Task<RankedAnswers> rank_discovery_candidates(RankPost post, RankingBackoff& backoff, const Clock& clock,
                                                  std::vector<CandidatePayload> pending) {
  RankedAnswers answers;
  for (std::size_t start = 0; start < pending.size(); start += kRankBatch) {
    if (!backoff.deadline.passed_at(monotonic_now(clock))) {
      log::warn(kTarget, "ranking skipped outcome=backoff");
      break;
    }
    RankBody body{std::string(kRankOs), {}};
    // 60 candidates go out as 25, 25 and 10.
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
    // These two cases stop the pass but leave the deadline alone, so the next pass may post at
    // once.
    if (text.find("[pylora:offline]") != std::string::npos || text == "User not authenticated") {
      log::warn(kTarget, "ranking batch outcome=offline sent={} duration_ms={}", sent, ms);
      break;
    }
    log::warn(kTarget, "ranking batch outcome=refused sent={} duration_ms={} error={}", sent, ms, text);
    // Other statuses, 500 for one, stop the pass without a back-off.
    if (error.status() == 429)
      backoff.deadline.until_from(monotonic_now(clock),
                                  save_sync::error_body_number(error, "retry_after_seconds").value_or(kBackoffTooMany));
    else if (error.status() == 404)
      backoff.deadline.until_from(monotonic_now(clock), kBackoffNotFound);
    break;
  }
  co_return answers;
}

}  // namespace pq::discovery
