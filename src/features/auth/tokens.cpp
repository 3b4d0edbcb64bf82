/*
 * Decodes the payload of a dot-separated token, reads its claims as JSON and checks them for a
 * sign-in, and makes the random texts and challenge a sign-in uses. Both claim readers go through
 * decode_token_payload, which strips padding and hands the middle segment to a strict base64
 * decoder. validate_callback_id_token runs the whole chain and stops at the first failed check, so
 * its caller gets a single reason. Failures come back as error text, except that a failing random
 * source panics.
 */
#include "auth/tokens.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/hash.hpp"
#include "core/panic.hpp"

namespace pq::auth {

namespace {

// Maps a symbol to its 6-bit value; -1 marks a character outside the alphabet, which includes '=',
// '+' and '/'.
int url_safe_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// URL-safe base64 without padding, with the reason of a failure.
Result<Bytes> decode_url_safe_unpadded(std::string_view s) {
  // Every symbol is checked before decoding starts, so the loop below can cast the value without
  // meeting -1. A bad symbol is reported even when the length is wrong too.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (url_safe_value(static_cast<unsigned char>(s[i])) < 0) {
      return err(
          fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(s[i])), i));
    }
  }
  // A single leftover symbol carries 6 bits, too few for a byte; two or three leftover symbols
  // give one or two bytes.
  if (s.size() % 4 == 1) return err(std::string("Invalid input length."));
  Bytes out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : s) {
    // Old bits run off the top of the 32-bit accumulator without harm, since no more than 12
    // pending bits are read.
    acc = (acc << 6) | static_cast<std::uint32_t>(url_safe_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits must be zero, so that a byte string has one spelling only. "QQ" gives
  // 1040, which is byte 65 and four zero bits; "QR" gives 1041, whose lowest bit is set, and is
  // refused at offset 1.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = s.size() - 1;
    return err(fmt::format("Invalid last symbol {}, offset {}.",
                           static_cast<unsigned>(static_cast<unsigned char>(s[last])), last));
  }
  return out;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

Result<Bytes> decode_token_payload(std::string_view token) {
  if (std::count(token.begin(), token.end(), '.') != 2) return err(std::string("Invalid token format"));
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // Two dots were counted, so both positions exist. In "a.bc.d" they are 1 and 4, and the payload
  // is the two characters from 2.
  std::string_view payload = token.substr(first + 1, second - first - 1);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = decode_url_safe_unpadded(payload);
  if (!bytes) return err("Failed to decode token payload: " + bytes.error());
  return std::move(bytes).value();
}

Result<IdTokenClaims> read_id_token_claims(std::string_view id_token) {
  auto payload = decode_token_payload(id_token);
  if (!payload) return err(payload.error());
  auto claims = json::from_text<IdTokenClaims>(as_text(payload.value()));
  if (!claims) return err("Failed to parse token claims: " + claims.error());
  return std::move(claims).value();
}

Result<std::string> access_token_subject(std::string_view access_token) {
  auto payload = decode_token_payload(access_token);
  if (!payload) return err(payload.error());
  auto claim = json::from_text<SubjectClaim>(as_text(payload.value()));
  if (!claim) return err("Failed to parse access token claims: " + claim.error());
  if (!claim->sub || claim->sub->empty()) return err(std::string("Access token has no subject"));
  return *std::move(claim).value().sub;
}

Status check_issuer_and_audience(const IdTokenClaims& claims, const AuthConfig& config) {
  bool issuer_ok = false;
  if (claims.iss) {
    std::string_view trimmed = *claims.iss;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // Only the claim loses its trailing slashes, so the configured origin has to be held without
    // one to match.
    issuer_ok = trimmed == config.sign_in_origin;
  }
  if (!issuer_ok) {
    return err(fmt::format("ID token issuer {} does not match {}", claims.iss ? *claims.iss : std::string("(none)"),
                           config.sign_in_origin));
  }
  bool audience_ok = false;
  if (claims.aud) {
    const json::Value& aud = *claims.aud;
    if (aud.is_string()) {
      audience_ok = aud.as_string() == config.client_id;
    } else if (aud.is_array()) {
      // One matching element is enough; elements that are not strings are passed over.
      for (const auto& element : aud.as_array()) {
        if (element.is_string() && element.as_string() == config.client_id) audience_ok = true;
      }
    }
  }
  if (!audience_ok) return err(std::string("ID token was not issued for this app"));
  return {};
}

Result<IdTokenClaims> validate_callback_id_token(std::string_view id_token, std::string_view expected_nonce,
                                                 const AuthConfig& config, const Clock& clock) {
  auto claims = read_id_token_claims(id_token);
  if (!claims) return claims;
  if (auto checked = check_issuer_and_audience(*claims, config); !checked) return err(checked.error());
  if (!claims->exp) return err(std::string("ID token has expired"));
  const auto now = clock.now_utc().secs;
  if (now >= 0) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The grace is added only when the sum fits in 64 bits. With exp 1000 the limit is 1300: a
    // clock at 1299 passes and one at 1300 is refused.
    const std::uint64_t limit = *claims->exp > kMax - 300 ? kMax : *claims->exp + 300;
    if (static_cast<std::uint64_t>(now) >= limit) return err(std::string("ID token has expired"));
  }
  if (!claims->nonce || *claims->nonce != expected_nonce) {
    return err(std::string("ID token nonce does not match this sign-in"));
  }
  return claims;
}

User user_from_claims(IdTokenClaims claims) {
  User user;
  user.id = std::move(claims.sub);
  // Copied rather than moved, because the fallback for pseudo below still reads claims.email.
  user.email = claims.email;
  user.name = std::move(claims.name);
  if (claims.username) {
    user.pseudo = std::move(claims.username);
  } else if (claims.email) {
    user.pseudo = claims.email->substr(0, claims.email->find('@'));
  }
  return user;
}

bool is_grant_invalid_error(std::string_view body) {
  auto parsed = json::from_text<OAuthErrorBody>(body);
  // An answer that does not parse, or names no error, is not taken as a dead grant.
  if (!parsed || !parsed->error) return false;
  const std::string& e = *parsed->error;
  return e == "unauthorized_client" || e == "invalid_client" || e == "invalid_grant";
}

std::string random_alphanumeric(std::size_t count) {
  // Bytes of 248 and above are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string out;
  out.reserve(count);
  unsigned char buffer[64];
  while (out.size() < count) {
    if (RAND_bytes(buffer, sizeof buffer) != 1) pq::panic("the system random source failed");
    for (unsigned char b : buffer) {
      // With 62 characters the limit is 248, four full rounds of the alphabet: bytes 61 and 247
      // both give '9'. The size test stops in mid-buffer once count is reached.
      if (b < kLimit && out.size() < count) out.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  // The 32-byte digest becomes 43 characters.
  const auto digest = sha256(verifier);
  return base64url_encode(digest, false);
}

}  // namespace pq::auth
