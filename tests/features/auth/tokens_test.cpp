/*
 * Follows a sign-in token from raw text to a user: it is split and decoded, its claims are read,
 * issuer and audience are compared with a configuration, and expiry and nonce with the current
 * sign-in. Tokens come from make_token with a constant signature part, so the outcome depends on
 * the payload. Errors are returned as values and compared by text, by prefix where a parser adds
 * detail of its own. The remaining tests cover refused grants and the random verifier with its
 * challenge.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/clock.hpp"
#include "fakes/fake_clock.hpp"
#include "features/auth/token_fixtures.hpp"

namespace pq::auth {
namespace {

using testing::make_token;

// The first value is what `iss` must match and the second what `aud` must contain. The expected
// error texts repeat the issuer literally, so the two change together.
const AuthConfig kConfig{"https://id.example.test", "pylora-desktop", "https://api.example.test"};

TEST(TokenPayload, SegmentCountAndDecoding) {
  EXPECT_EQ(decode_token_payload("a.b").error(), "Invalid token format");
  EXPECT_EQ(decode_token_payload("a.b.c.d").error(), "Invalid token format");
  // Three segments with an empty payload pass the split, then fail as JSON.
  auto empty = read_id_token_claims("a..c");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("Failed to parse token claims: ", 0), 0u) << empty.error();

  // "eyJ4IjoxfQ" is {"x":1}; trailing "=" are ignored.
  auto plain = decode_token_payload("h.eyJ4IjoxfQ.s");
  auto padded = decode_token_payload("h.eyJ4IjoxfQ==.s");
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(plain.value(), padded.value());
  EXPECT_EQ(as_text(plain.value()), R"({"x":1})");

  // The first two use the standard base64 alphabet, not the URL-safe one. Five characters leave a
  // single one over, whose 6 bits cannot fill a byte. In "eB" the 12 bits give one byte and four
  // spare bits, 0001, which must be zero.
  for (std::string_view bad : {"h.ab+c.s", "h.ab/c.s", "h.abcde.s", "h.eB.s"}) {
    auto r = decode_token_payload(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("Failed to decode token payload: ", 0), 0u) << r.error();
  }
}

TEST(TokenClaims, ReadsIdTokenAndAccessTokenSubject) {
  auto claims = read_id_token_claims(make_token(
      R"({"sub":"u1","email":"a@b.c","aud":["x","pylora-desktop"],"exp":5,"extra":{"k":[1]},"two_factor_enabled":true})"));
  ASSERT_TRUE(claims.ok()) << claims.error();
  EXPECT_EQ(claims->sub, "u1");
  EXPECT_EQ(claims->exp, 5u);
  EXPECT_EQ(claims->two_factor_enabled, true);

  auto no_sub = read_id_token_claims(make_token(R"({"email":"a@b.c"})"));
  EXPECT_EQ(no_sub.error().rfind("Failed to parse token claims: missing field `sub`", 0), 0u) << no_sub.error();

  EXPECT_EQ(access_token_subject(make_token(R"({"sub":"u1"})")).value(), "u1");
  // Empty, absent and null subjects give one shared error; a subject of the wrong type, below, is
  // a parse failure instead.
  for (std::string_view payload : {R"({"sub":""})", R"({})", R"({"sub":null})"}) {
    EXPECT_EQ(access_token_subject(make_token(payload)).error(), "Access token has no subject") << payload;
  }
  EXPECT_EQ(access_token_subject(make_token(R"({"sub":1})")).error().rfind("Failed to parse access token claims: ", 0),
            0u);
  EXPECT_EQ(access_token_subject("x.y").error(), "Invalid token format");
}

TEST(TokenClaims, IssuerAndAudience) {
  struct Case {
    const char* payload;
    const char* error;  // empty: passes
  };
  // Trailing slashes of the issuer do not count, but letter case does. The audience may be a
  // string or a list.
  const Case cases[] = {
      {R"({"sub":"u","iss":"https://id.example.test","aud":"pylora-desktop"})", ""},
      {R"({"sub":"u","iss":"https://id.example.test/","aud":"pylora-desktop"})", ""},
      {R"({"sub":"u","iss":"https://id.example.test//","aud":["other","pylora-desktop"]})", ""},
      {R"({"sub":"u","iss":"https://ID.example.test","aud":"pylora-desktop"})",
       "ID token issuer https://ID.example.test does not match https://id.example.test"},
      {R"({"sub":"u","aud":"pylora-desktop"})", "ID token issuer (none) does not match https://id.example.test"},
      {R"({"sub":"u","iss":"https://id.example.test","aud":1})", "ID token was not issued for this app"},
      {R"({"sub":"u","iss":"https://id.example.test","aud":null})", "ID token was not issued for this app"},
      {R"({"sub":"u","iss":"https://id.example.test"})", "ID token was not issued for this app"},
      {R"({"sub":"u","iss":"https://id.example.test","aud":["other",1]})", "ID token was not issued for this app"},
  };
  for (const auto& c : cases) {
    auto claims = read_id_token_claims(make_token(c.payload));
    // A mistyped `aud` such as 1 must still read as claims; refusing it is left to the check that
    // follows.
    ASSERT_TRUE(claims.ok()) << c.payload;
    auto st = check_issuer_and_audience(*claims, kConfig);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(st.ok()) << c.payload << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.payload;
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

TEST(TokenClaims, CallbackIdTokenExpiryAndNonce) {
  FakeClock clock(UtcTime{1'000'000, 0});
  // An empty argument leaves the claim out altogether. `exp` is inserted as a bare number, so
  // values beyond the signed 64-bit range can be written.
  auto token = [](std::string exp, std::string nonce) {
    std::string json = R"({"sub":"u","iss":"https://id.example.test","aud":"pylora-desktop")";
    if (!exp.empty()) json += ",\"exp\":" + exp;
    if (!nonce.empty()) json += ",\"nonce\":\"" + nonce + "\"";
    return make_token(json + "}");
  };
  struct Case {
    std::string token;
    const char* error;
  };
  // Expiry allows 300 s: 999701 + 300 is past 1000000 and passes, 999700 + 300 equals it and
  // fails. The largest 64-bit value must not wrap when the allowance is added, or it would become
  // 299 and look expired.
  const Case cases[] = {
      {token("999701", "n1"), ""},  // 299 s in the past
      {token("999700", "n1"), "ID token has expired"},
      {token("", "n1"), "ID token has expired"},
      {token("18446744073709551615", "n1"), ""},
      {token("1000100", "n2"), "ID token nonce does not match this sign-in"},
      {token("1000100", ""), "ID token nonce does not match this sign-in"},
      {token("1", "n2"), "ID token has expired"},  // expiry is reported first
  };
  for (const auto& c : cases) {
    auto r = validate_callback_id_token(c.token, "n1", kConfig, clock);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A clock before 1970 never makes a token expire.
  clock.set(UtcTime{-5, 0});
  EXPECT_TRUE(validate_callback_id_token(token("1", "n1"), "n1", kConfig, clock).ok());
}

TEST(TokenClaims, UserFromClaims) {
  struct Case {
    const char* payload;
    std::optional<std::string> pseudo;
  };
  // The username wins, then the email up to its first "@", or the whole email if it has none.
  const Case cases[] = {
      {R"({"sub":"u","username":"nick","email":"a@b.c"})", "nick"},
      {R"({"sub":"u","email":"ann@b.c"})", "ann"},
      {R"({"sub":"u","email":"a@b@c"})", "a"},
      {R"({"sub":"u","email":"plain"})", "plain"},
      {R"({"sub":"u"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto claims = read_id_token_claims(make_token(c.payload));
    ASSERT_TRUE(claims.ok());
    User user = user_from_claims(std::move(claims).value());
    EXPECT_EQ(user.id, "u");
    EXPECT_EQ(user.pseudo, c.pseudo) << c.payload;
    EXPECT_FALSE(user.avatar_url.has_value());
  }
}

// Only the `error` code of a JSON body decides; the same word as bare text does not count.
TEST(TokenClaims, GrantInvalidErrors) {
  EXPECT_TRUE(is_grant_invalid_error(R"({"error":"invalid_grant","error_description":"x","more":1})"));
  EXPECT_TRUE(is_grant_invalid_error(R"({"error":"invalid_client"})"));
  EXPECT_TRUE(is_grant_invalid_error(R"({"error":"unauthorized_client"})"));
  EXPECT_FALSE(is_grant_invalid_error(R"({"error":"invalid_target"})"));
  EXPECT_FALSE(is_grant_invalid_error(R"({"error":"invalid_request"})"));
  EXPECT_FALSE(is_grant_invalid_error(R"({})"));
  EXPECT_FALSE(is_grant_invalid_error("invalid_grant"));
}

TEST(SignInRandom, VerifierStateAndChallenge) {
  // A repeated verifier would collapse in the set and leave fewer than 50 entries.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string v = random_alphanumeric(64);
    ASSERT_EQ(v.size(), 64u);
    for (char c : v) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << v;
    seen.insert(v);
    std::string challenge = code_challenge(v);
    // A SHA-256 digest has 256 bits, which take 43 base64 characters at 6 bits each once padding
    // is dropped.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find('='), std::string::npos);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(random_alphanumeric(32).size(), 32u);
  // The worked example of the PKCE standard.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace pq::auth
