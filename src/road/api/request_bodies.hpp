#pragma once
// The two request bodies whose writers belong to the request road itself.
#include <string>
#include <vector>

#include "api/endpoint.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "json/value.hpp"

namespace pq::api {

// The body of withdraw_premium_plan; the command always confirms.
struct WithdrawPlanBody {
  bool confirm = true;
};

template <>
struct RequestBodyWriter<WithdrawPlanBody> {
  static Result<json::Value> build(const WithdrawPlanBody& body) {
    json::Value v = json::Object{};
    v["confirm"] = body.confirm;
    return v;
  }
};

// The body that the game discovery pass sends to
// "/library/external/candidates/rank". Each candidate is written by its own
// writer (RequestBodyWriter<Candidate>), whose error becomes this body's.
template <class Candidate>
struct RankLibraryCandidatesBody {
  std::string os{kBackendOsName};
  std::vector<Candidate> candidates;
};

template <class Candidate>
struct RequestBodyWriter<RankLibraryCandidatesBody<Candidate>> {
  static Result<json::Value> build(const RankLibraryCandidatesBody<Candidate>& body) {
    json::Value v = json::Object{};
    v["os"] = body.os;
    json::Array items;
    items.reserve(body.candidates.size());
    for (const auto& c : body.candidates) {
      PQ_TRY(auto item, RequestBodyWriter<Candidate>::build(c));
      items.push_back(std::move(item));
    }
    v["candidates"] = std::move(items);
    return v;
  }
};

}  // namespace pq::api
