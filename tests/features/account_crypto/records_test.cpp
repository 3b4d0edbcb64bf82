/*
 * Checks how the stored account records are read from JSON and written back, and how the accounts
 * roster behaves as a file. The table test sends its rows through outcome, which parses and then
 * either writes the record again or reports the error, so one string comparison covers both
 * results. The writer test compares exact text and also goes through the codec table, whose
 * readers answer an empty optional on bad text. The roster tests work in a temporary folder: one
 * follows a save through the text on disk to the load, the other gives the loader files that hold
 * no roster.
 */
#include "account_crypto/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "account_crypto/accounts_roster.hpp"
#include "core/fs.hpp"
#include "support/temp_dir.hpp"

namespace pq::account_crypto {
namespace {

// What a read gives: the record written back compactly, or the error without
// its position.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::from_text<T>(text);
  // Writing the value back makes the reading visible: fields left out of the input appear as null,
  // and unknown keys are gone.
  if (r.ok()) return json::to_text(*r);
  const std::string& e = r.error();
  // The last " at line " is cut, so the same words earlier in the message would stay. Without the
  // marker rfind gives npos and substr keeps the whole message.
  return "error: " + e.substr(0, e.rfind(" at line "));
}

// One row of the table. The read member points to an instantiation of outcome, so rows for
// different record types fit in one array.
struct ReadCase {
  const char* what;
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

// Objects may leave out optional fields, but arrays need one element per field: an account array
// holding just "u1" fails with length 1, not with a missing created_at. Unknown keys are ignored
// and a repeated id is an error. Numbers must be unsigned integers that fit the field: 4294967295
// is accepted as failures, 4294967296 is refused, and 1.0 is no integer even though it has no
// fraction.
TEST(StoredRecords, ReadingFollowsTheRecordRules) {
  const auto roster = &outcome<AccountsRoster>;
  const auto account = &outcome<RememberedAccount>;
  const auto wallet = &outcome<WalletMeta>;
  const auto attempts = &outcome<PinAttempts>;
  const auto key_meta = &outcome<AccountKeyMeta>;
  const ReadCase cases[] = {
      {"empty roster", roster, R"({"accounts": []})", R"({"active":null,"accounts":[]})"},
      {"roster without accounts", roster, R"({"active": "u1"})", "error: missing field `accounts`"},
      {"roster of null accounts", roster, R"({"accounts": null})", "error: invalid type: null, expected a sequence"},
      {"roster as a number", roster, "5", "error: invalid type: integer `5`, expected struct AccountsRoster"},
      {"roster as an array", roster, R"(["u1", []])", R"({"active":"u1","accounts":[]})"},
      {"roster array too short", roster, R"([null])",
       "error: invalid length 1, expected struct AccountsRoster with 2 elements"},
      {"account that is text", roster, R"({"accounts": ["u1"]})",
       "error: invalid type: string \"u1\", expected struct RememberedAccount"},
      {"one bad account fails the roster", roster,
       R"({"active": "a", "accounts": [{"id": "a", "created_at": 1}, {"id": "b"}]})",
       "error: missing field `created_at`"},
      {"account without avatar", account, R"({"id": "u1", "email": "e@x", "created_at": 7, "other": {"x": [1]}})",
       R"({"id":"u1","email":"e@x","name":null,"pseudo":null,"avatar_url":null,"created_at":7})"},
      {"account array of six", account, R"(["u1", null, "N", null, "https://a/p.png", 9])",
       R"({"id":"u1","email":null,"name":"N","pseudo":null,"avatar_url":"https://a/p.png","created_at":9})"},
      {"account array of five", account, R"(["u1", null, null, null, null])",
       "error: invalid length 5, expected struct RememberedAccount with 6 elements"},
      {"account array missing an optional", account, R"(["u1"])",
       "error: invalid length 1, expected struct RememberedAccount with 6 elements"},
      {"account id given twice", account, R"({"id": "a", "id": "b", "created_at": 1})", "error: duplicate field `id`"},
      {"account null id", account, R"({"id": null, "created_at": 1})", "error: invalid type: null, expected a string"},
      {"negative sign-in time", account, R"({"id": "a", "created_at": -1})",
       "error: invalid value: integer `-1`, expected u64"},
      {"sign-in time with a fraction", account, R"({"id": "a", "created_at": 1.0})",
       "error: invalid type: floating point `1.0`, expected u64"},
      {"sign-in time as text", account, R"({"id": "a", "created_at": "1700000000"})",
       "error: invalid type: string \"1700000000\", expected u64"},
      {"wallet with null address", wallet, R"({"address": null, "has_key": false})",
       R"({"address":null,"has_key":false})"},
      {"wallet without has_key", wallet, R"({"address": "0xab"})", "error: missing field `has_key`"},
      {"wallet null has_key", wallet, R"({"has_key": null})", "error: invalid type: null, expected a boolean"},
      {"wallet empty array", wallet, "[]", "error: invalid length 0, expected struct WalletMeta with 2 elements"},
      {"wallet as text", wallet, R"("0xab")", "error: invalid type: string \"0xab\", expected struct WalletMeta"},
      {"attempts in any key order", attempts, R"({"locked_until": 90, "failures": 5})",
       R"({"failures":5,"locked_until":90})"},
      {"attempts as an array", attempts, "[3, 0]", R"({"failures":3,"locked_until":0})"},
      {"attempts array too short", attempts, "[3]",
       "error: invalid length 1, expected struct PinAttempts with 2 elements"},
      {"failures beyond 32 bits", attempts, R"({"failures": 4294967296, "locked_until": 0})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"largest failures", attempts, R"({"failures": 4294967295, "locked_until": 18446744073709551615})",
       R"({"failures":4294967295,"locked_until":18446744073709551615})"},
      {"attempts with a missing lock", attempts, R"({"failures": 1})", "error: missing field `locked_until`"},
      {"key meta without the flag", key_meta, "{}", "error: missing field `has_software_key`"},
      {"key meta array of five", key_meta, R"([null, null, null, null, null])",
       "error: invalid length 5, expected struct AccountKeyMeta with 6 elements"},
      {"key meta array of six", key_meta, R"(["k", null, "trusted", null, null, true])",
       R"({"key_id":"k","key_type":null,"trust_level":"trusted","public_key_spki_hex":null,)"
       R"("public_key_fpr_hex":null,"has_software_key":true})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports the rows that differ, each by
  // its name.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

// The texts are compared character for character, so moving a field within a record or leaving out
// a null fails here. Stored files and entries depend on both.
TEST(StoredRecords, WritersKeepDeclarationOrderAndWriteNoneAsNull) {
  // The values are assigned by position: the second, fourth and fifth are email, pseudo and
  // avatar_url. A field inserted into the struct shifts them.
  EXPECT_EQ(json::to_text(RememberedAccount{"u1", std::nullopt, "Name", std::nullopt, std::nullopt, 1700000000}),
            R"({"id":"u1","email":null,"name":"Name","pseudo":null,"avatar_url":null,"created_at":1700000000})");
  EXPECT_EQ(json::to_text(WalletMeta{"0x8e9f", true}), R"({"address":"0x8e9f","has_key":true})");
  EXPECT_EQ(json::to_text(PinAttempts{5, 1700000030}), R"({"failures":5,"locked_until":1700000030})");

  const auto& codecs = json_record_codecs();
  EXPECT_EQ(codecs.write_account_key_meta(AccountKeyMeta{"k1", std::nullopt, "trusted", "30", "ab", true}),
            R"({"key_id":"k1","key_type":null,"trust_level":"trusted","public_key_spki_hex":"30",)"
            R"("public_key_fpr_hex":"ab","has_software_key":true})");
  // A text that does not read is none, not an error.
  EXPECT_EQ(codecs.read_pin_attempts("not json"), std::nullopt);
  // Valid JSON is not enough: has_key is required, so a record with just an address reads as none.
  EXPECT_EQ(codecs.read_wallet_meta(R"({"address":"0x1"})"), std::nullopt);
  // The flag is the one required field here, and the other five come back empty. The parentheses
  // around the expected value keep the macro from splitting it at the commas inside the braces.
  EXPECT_EQ(codecs.read_account_key_meta(R"({"has_software_key":true})"),
            (AccountKeyMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
}

// Saving keeps the order it is given and loading sorts by created_at. The accounts c, a, b, b2
// with the times 300, 100, 200, 200 come back as a, b, b2, c.
TEST(AccountsRosterFile, WrittenIndentedActiveFirstAndReadBackOldestFirst) {
  testing::TempDir dir;
  // This folder does not exist yet, so the save has to create it before it can write the file.
  const auto file = dir.path() / "new-folder" / "accounts-roster.json";
  // The accounts b and b2 share the time 200, so the order checked after loading also requires
  // that equal times keep their order from the file.
  AccountsRoster roster{"b",
                        {{"c", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 300},
                         {"a", "a@x", "A", "al", "https://a/p.png", 100},
                         {"b", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200},
                         {"b2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200}}};
  ASSERT_TRUE(save_accounts_roster(file, roster).ok());

  auto text = read_file(file);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->starts_with("{\n  \"active\": \"b\",\n  \"accounts\": [\n    {\n      \"id\": \"c\",\n")) << *text;
  // The newline and six spaces fix the depth of the fields, and the comma after the brace shows
  // that another account follows c.
  EXPECT_NE(text->find("\n      \"avatar_url\": null,\n      \"created_at\": 300\n    },"), std::string::npos);

  const AccountsRoster loaded = load_accounts_roster(file);
  EXPECT_EQ(loaded.active, "b");
  std::vector<std::string> ids;
  for (const auto& a : loaded.accounts) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "b2", "c"}));
  // After sorting, the account with its optional fields filled in comes first. Comparing whole
  // records shows that they survive the round trip.
  EXPECT_EQ(loaded.accounts[0], roster.accounts[1]);
}

// Loading reports no error: a missing, blank, cut-off or incomplete file gives the same default
// roster. Text that is not blank is kept under a numbered name, so it is not lost when a roster is
// written again.
TEST(AccountsRosterFile, AnythingThatIsNotARosterLoadsEmpty) {
  testing::TempDir dir;
  const auto file = dir.path() / "accounts-roster.json";
  EXPECT_EQ(load_accounts_roster(file), AccountsRoster{});  // missing

  // The texts fail at different points: a required field is missing, there is no content, the JSON
  // is cut off, and one account has no created_at.
  for (const char* text : {R"({"active": "u1"})", "", "{\"accounts\": [", R"({"accounts": [{"id": "a"}]})"}) {
    ASSERT_TRUE(write_file_atomic(file, text).ok());
    EXPECT_EQ(load_accounts_roster(file), AccountsRoster{}) << text;
  }
  // Each non-blank text was kept aside in turn, none overwritten.
  int n = 0;
  // The empty text takes no number, so the cut-off JSON is .corrupt-2 although it was the third
  // text written.
  for (const char* kept : {R"({"active": "u1"})", "{\"accounts\": [", R"({"accounts": [{"id": "a"}]})"}) {
    // Adding to a path with += extends the file name itself, where /= would start a new path
    // component.
    auto aside = file;
    aside += ".corrupt-" + std::to_string(++n);
    EXPECT_EQ(read_file(aside).value_or("<missing>"), kept);
  }
  // A folder where the file should be cannot be read.
  EXPECT_EQ(load_accounts_roster(dir.path()), AccountsRoster{});
}

}  // namespace
}  // namespace pq::account_crypto
