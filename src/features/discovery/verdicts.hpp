#pragma once
// Stored verdicts against the classified candidates, the ranking request
// items with their folder evidence, the local root choice, and the ranking
// back-off.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "discovery/classify.hpp"
#include "discovery/records.hpp"
#include "save_sync/backoff.hpp"

namespace pq::discovery {

struct RootChoice {
  std::string root_option_id;
  std::optional<std::string> engine;
};

struct PendingCandidate {
  DiscoveryCandidate candidate;
  std::string title;
  std::map<std::string, std::optional<std::string>> engines_by_option;
  CandidatePayload payload;
};

struct ResolvedCandidates {
  std::vector<DiscoveredGame> cached;
  std::vector<PendingCandidate> pending;
};

ResolvedCandidates resolve_candidate_verdicts(const std::vector<DiscoveryCandidate>& candidates,
                                              const std::vector<StoredVerdict>& verdicts, UtcTime now,
                                              const ClassifyContext& context);

std::string candidate_title(const DiscoveryCandidate& candidate, const ClassifyContext& context);
std::optional<DiscoveredGame> discovered_game_from_candidate(const DiscoveryCandidate& candidate,
                                                             const std::string& title, const RootChoice& choice);
std::string fallback_root_option(const CandidatePayload& payload);

// The ranking's own "not before" deadline, one per program.
struct RankingBackoff {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::game_discovery::RankingBackoff";
  save_sync::BackoffDeadline deadline;
};

}  // namespace pq::discovery
