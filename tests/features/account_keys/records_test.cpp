// The key paths' answers and the account profile read exactly: defaults,
// nulls, array forms and the reader's failure texts.
#include "account_keys/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pq::account_keys {
namespace {

// Reads `text` as T and gives its compact form again, or the error text.
template <class T>
std::string round_trip(const std::string& text) {
  // A failure becomes plain text behind "error: ", so the expected column of one table can hold a
  // written record or a failure and both are compared as strings.
  auto r = json::from_text<T>(text);
  return r.ok() ? json::to_text(*r) : "error: " + r.error();
}

struct Case {
  std::string input, expected;  // expected: the written record, or "error: " + the text's start
};

// Runs one table for T. The `rfind(x, 0) == 0` form is a starts-with test: an expected text that
// begins with "error: " has to match just the start of the answer, while a written record has to
// match in full. A bare "error: " therefore accepts any failure text but still refuses a
// successful read.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = round_trip<T>(c.input);
    if (c.expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.input << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
}

// Six of the nine row elements in array form. It stops before `created_at`, so the reader has to
// report the length it found.
const std::string kRow6 = R"(["k","software_es256","trusted","ab",null,"otp"])";
// The full array form, read by position: id, key_type, trust_level, public_key_fpr, label,
// added_via, created_at, expires_at, revoked_at.
const std::string kRow9 = R"(["k","software_es256","trusted","ab",null,"otp","c",null,"r"])";

TEST(AccountKeyRecords, KeyListAndRows) {
  const std::string row_out =
      R"({"id":"k","key_type":"software_es256","trust_level":"trusted","public_key_fpr":"ab","label":null,)"
      R"("added_via":"otp","created_at":"c","expires_at":null,"revoked_at":"r"})";
  // The object form may leave out `label` and `expires_at`, which come back as null, and the
  // unknown nested `other` is skipped. When several required fields are absent, the first in
  // record order is named: the fourth case lacks both `id` and `created_at` and reports `id`.
  check<AccountKeyRow>({
      {kRow9, row_out},
      {kRow6, "error: invalid length 6, expected struct AccountKeyRow with 9 elements"},
      {R"({"id":"k","key_type":"software_es256","trust_level":"trusted","public_key_fpr":"ab","added_via":"otp",)"
       R"("created_at":"c","revoked_at":"r","other":{"deep":[{"x":1}]}})",
       row_out},
      {R"({"key_type":"t","trust_level":"t","public_key_fpr":"f","added_via":"v"})", "error: missing field `id`"},
      {R"({"id":"k","key_type":"t","trust_level":"t","public_key_fpr":"f","added_via":"v"})",
       "error: missing field `created_at`"},
  });
  // The last three fields have defaults, so `[[]]`, an array whose one element is the empty
  // `keys`, reads like `{"keys":[]}`. `keys` has no default: an empty array fails with length 0,
  // and an explicit null is refused instead of being read as an empty list.
  check<ListAccountKeysResponse>({
      {R"({"keys":[]})", R"({"keys":[],"log_subject_id":null,"has_recovery_key":false,"is_test_account":false})"},
      {R"([[]])", R"({"keys":[],"log_subject_id":null,"has_recovery_key":false,"is_test_account":false})"},
      {R"({"keys":[],"log_subject_id":"s","has_recovery_key":true,"is_test_account":true})",
       R"({"keys":[],"log_subject_id":"s","has_recovery_key":true,"is_test_account":true})"},
      {R"({"keys":null})", "error: invalid type: null, expected a sequence"},
      {R"({"log_subject_id":"s"})", "error: missing field `keys`"},
      {R"({"keys":[],"keys":[]})", "error: duplicate field `keys`"},
      {"[]", "error: invalid length 0, expected struct ListAccountKeysResponse with 4 elements"},
      {"null", "error: invalid type: null, expected struct ListAccountKeysResponse"},
  });
}

TEST(AccountKeyRecords, OtpPrepareEnrolAndRevokeAnswers) {
  check<AccountKeyOtpResponse>({
      {R"(["v","e"])", R"({"verification_id":"v","expires_at":"e"})"},
      {R"(["v"])", "error: invalid length 1, expected struct AccountKeyOtpResponse with 2 elements"},
  });
  // `signed_hex` is a plain string, so null is an error here, unlike the optional fields of the
  // row.
  check<PrepareAccountKeyResponse>({
      {R"({"payload_id":"p","payload_hex":"00","signed_hex":"11"})",
       R"({"payload_id":"p","payload_hex":"00","signed_hex":"11"})"},
      {R"({"payload_id":"p","payload_hex":"00","signed_hex":null})", "error: invalid type: null, expected a string"},
      {R"(["p","00"])", "error: invalid length 2, expected struct PrepareAccountKeyResponse with 3 elements"},
  });
  // Array forms nest: the first case is a two-element array whose first element is itself a
  // nine-element row. A failure inside the nested row comes out with the inner record's own text
  // and no mention of the outer field.
  check<EnrolledAccountKeyResponse>({
      {"[" + kRow9 + ",7]", R"({"key":{"id":"k","key_type":"software_es256","trust_level":"trusted",)"
                            R"("public_key_fpr":"ab","label":null,"added_via":"otp","created_at":"c",)"
                            R"("expires_at":null,"revoked_at":"r"},"log_seq":7})"},
      {R"({"key":{"id":"k","key_type":"t","trust_level":"t","public_key_fpr":"f","added_via":"v"},"log_seq":1})",
       "error: missing field `created_at`"},
      {"[" + kRow9 + "]", "error: invalid length 1, expected struct EnrolledAccountKeyResponse with 2 elements"},
  });
  // The sequence number covers the signed 64-bit range. Its minimum, -9223372036854775808,
  // survives the round trip, while 9223372036854775808 is one above the maximum and fails. A float
  // is refused even when its value is whole, as 12.0 is.
  check<RevokeAccountKeyResponse>({
      {R"({"log_seq":-1})", R"({"log_seq":-1})"},
      {R"({"log_seq":-9223372036854775808})", R"({"log_seq":-9223372036854775808})"},
      {R"({"log_seq":12.0})", "error: invalid type: floating point `12.0`, expected i64"},
      {R"({"log_seq":9223372036854775808})", "error: "},
      {"[]", "error: invalid length 0, expected struct RevokeAccountKeyResponse with 1 element"},
  });
}

TEST(AccountKeyRecords, ProfileAndConsents) {
  // What a profile looks like when just `complete` was given: each absent optional field is
  // written as null, not left out.
  const std::string empty_profile =
      R"({"country":null,"birthdate":null,"country_changed_at":null,"country_change_available_at":null,)"
      R"("parental_consent":null,"premium_consent":null,"complete":false})";
  // `complete` is the one required field, and 0 or the string "false" is not converted to a
  // boolean. A consent needs `required` and `state`, so the nested `[true,"pending"]` fills its
  // other four fields with null, while `[true]` ends before `state` and fails with length 1. The
  // outer array of six fails the same way, because `complete` is the seventh element.
  check<AccountProfile>({
      {R"({"complete":false})", empty_profile},
      {R"({"complete":false,"extra":{"a":[1,2]}})", empty_profile},
      {R"({"country":"DE"})", "error: missing field `complete`"},
      {R"({"complete":true,"parental_consent":{"required":true}})", "error: missing field `state`"},
      {R"({"complete":true,"parental_consent":{}})", "error: missing field `required`"},
      {R"({"complete":0})", "error: invalid type: integer `0`, expected a boolean"},
      {R"({"complete":"false"})", "error: invalid type: string \"false\", expected a boolean"},
      {R"({"complete":true,"country":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"complete":true,"country":"a","country":"b"})", "error: duplicate field `country`"},
      {R"({"complete":true,"premium_consent":7})", "error: invalid type: integer `7`, expected struct ParentalConsent"},
      {"[null,null,null,null,[true,\"pending\"],null,true]",
       R"({"country":null,"birthdate":null,"country_changed_at":null,"country_change_available_at":null,)"
       R"("parental_consent":{"required":true,"state":"pending","parent_email":null,"requested_at":null,)"
       R"("expires_at":null,"confirmed_at":null},"premium_consent":null,"complete":true})"},
      {"[null,null,null,null,[true],null,true]",
       "error: invalid length 1, expected struct ParentalConsent with 6 elements"},
      {"[null,null,null,null,null,null]", "error: invalid length 6, expected struct AccountProfile with 7 elements"},
      {"true", "error: invalid type: boolean `true`, expected struct AccountProfile"},
  });
}

TEST(AccountKeyRecords, BodiesLeaveOutWhatIsNone) {
  // Both fields are unset here, and the body shrinks to an empty object. Answer records write null
  // in that place, so the two directions must not share an expectation.
  UpdateAccountProfileBody none;
  EXPECT_EQ(json::to_text(json::build_value(none)), "{}");
  UpdateAccountProfileBody country{"FR", std::nullopt};
  EXPECT_EQ(json::to_text(json::build_value(country)), R"({"country":"FR"})");
  ParentalConsentRequestBody consent{"premium", "p@x.test", false};
  // The `false` flag is written because it is a value, not an absent one. The keys come out in
  // alphabetical order, which differs from the order of the initialiser above.
  EXPECT_EQ(json::to_text(json::build_value(consent)),
            R"({"minor_consented":false,"parent_email":"p@x.test","purpose":"premium"})");
}

}  // namespace
}  // namespace pq::account_keys
