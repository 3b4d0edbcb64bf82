#pragma once
// What the program reads from the sign-in service's tokens: the payload of a
// token, the claims of ID and access tokens and their checks, the user made
// from the claims, the dead-grant test of an error answer, and the random
// texts and challenge of a sign-in. Pure functions; nothing is logged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/config.hpp"
#include "auth/records.hpp"
#include "core/clock.hpp"
#include "core/encoding.hpp"
#include "core/result.hpp"

namespace pq::auth {

// The bytes of the middle of the token's three dot-separated segments.
Result<Bytes> decode_token_payload(std::string_view token);
Result<IdTokenClaims> read_id_token_claims(std::string_view id_token);
// The non-empty subject of an access token.
Result<std::string> access_token_subject(std::string_view access_token);
Status check_issuer_and_audience(const IdTokenClaims& claims, const AuthConfig& config);
// The checks of an ID token received at sign-in: claims, issuer, audience,
// expiry (300 s of grace) and nonce, in that order.
Result<IdTokenClaims> validate_callback_id_token(std::string_view id_token, std::string_view expected_nonce,
                                                 const AuthConfig& config, const Clock& clock);
User user_from_claims(IdTokenClaims claims);
// True when the error answer names a grant or client the service refuses.
bool is_grant_invalid_error(std::string_view body);

// Letters and digits, chosen uniformly with the system's secure random source.
std::string random_alphanumeric(std::size_t count);
// SHA-256 of the verifier, URL-safe base64 without padding.
std::string code_challenge(std::string_view verifier);

}  // namespace pq::auth
