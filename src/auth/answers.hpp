#pragma once
// The readers of the backend answers that the sign-in code receives.
#include <string_view>

#include "api/decode.hpp"
#include "auth/records.hpp"

namespace pq::api {

template <>
struct AnswerReader<auth::AuthProfileResponse> {
  static Result<auth::AuthProfileResponse> read(std::string_view json_text) {
    return json::from_text<auth::AuthProfileResponse>(json_text);
  }
};

}  // namespace pq::api
