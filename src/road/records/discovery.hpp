#pragma once
// The backend's ranking answer of the game discovery pass.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace pq::records::game_discovery {

// One ranked entry; matching it to the request is the discovery pass's work.
struct RankedCandidate {
  std::string candidate_id;
  std::optional<std::string> root_option_id;
};

// The entries in answer order, duplicates included.
struct RankResponse {
  std::vector<RankedCandidate> candidates;
};

constexpr auto json_describe(json::Of<RankedCandidate>) {
  using R = RankedCandidate;
  return json::record<R>("RankedCandidate", json::required("candidate_id", &R::candidate_id),
                         json::defaulted("root_option_id", &R::root_option_id));
}

constexpr auto json_describe(json::Of<RankResponse>) {
  using R = RankResponse;
  return json::record<R>("RankResponse", json::defaulted("candidates", &R::candidates));
}

}  // namespace pq::records::game_discovery

PQ_JSON_DECLARE_CODEC(pq::records::game_discovery::RankedCandidate);
PQ_JSON_DECLARE_CODEC(pq::records::game_discovery::RankResponse);
