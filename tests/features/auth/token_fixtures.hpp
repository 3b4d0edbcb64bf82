#pragma once
// Unsigned test tokens: header.payload.signature with the payload's JSON in
// URL-safe base64.
#include <string>
#include <string_view>

#include "core/encoding.hpp"

namespace pq::auth::testing {

inline std::string make_token(std::string_view payload_json) {
  return "eyJhbGciOiJub25lIn0." + base64url_encode(as_bytes(payload_json), false) + ".sig";
}

}  // namespace pq::auth::testing
