/*
 * Checks, mostly through tables, how the cloud-save records are read from JSON and written back,
 * and what the request bodies and the type catalogue look like. outcome turns a text into either
 * the record written again or the reader's error, so a table row needs just an input and one
 * expected string, which run compares. read_ok hands back the record itself where a test looks
 * into its fields, and sent shows a body as a built value. The shared constants pair an input with
 * the text it comes back as, and many expectations are joined together from them, so changing one
 * constant moves many rows. The last test compares type descriptions and reads no JSON.
 */
#include "save_sync/records/cloud_records.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/save_path_candidate.hpp"
#include "save_sync/commands/cloud_save_detail_answer.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"

namespace pq::save_sync {
namespace {

// What a read gives: "ok " and the record written back, or the reader's
// message without its position.
template <class T>
std::string outcome(std::string_view text) {
  // to_text writes the record directly, with the declared keys in their declared order. That
  // differs from sent, which sorts them.
  auto r = json::from_text<T>(text);
  if (r.ok()) return "ok " + json::to_text(*r);
  const std::string& e = r.error();
  // When the message has no position, rfind gives npos and substr keeps the whole message.
  return e.substr(0, e.rfind(" at line "));
}

template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  // A failed read is recorded but does not stop the test: the caller goes on with an empty T,
  // which therefore must be default constructible. error() is evaluated only when the check fails.
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? std::move(*r) : T{};
}

// A body as it goes out: built as a value, so keys in byte order.
template <class T>
std::string sent(const T& body) {
  // The detour through build_value is what sorts the keys. Written directly, a record would keep
  // its declared order.
  return json::to_text(json::build_value(body));
}

struct Row {
  const char* what;
  // A plain function pointer, so one table can mix rows for different record types by naming
  // outcome<T> for each.
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;  // "ok " + the text written back, or the failure
};

void run(const std::vector<Row>& rows) {
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const Row& row : rows) EXPECT_EQ(row.read(row.input), row.expected) << row.what << "\n  input: " << row.input;
}

// A version with its seven required keys, as read and as written back.
const std::string kVersion =
    R"({"id":"v1","seq":4,"size_bytes":5,"sha256":"ab","status":"active","protected":false,"created_at":"t0"})";
// What kVersion becomes when written: the six optional keys appear in their declared places,
// unit_key as "all" and the other five as null.
const std::string kVersionOut =
    R"({"id":"v1","seq":4,"unit_key":"all","size_bytes":5,"sha256":"ab","slot":null,"root_template":null,)"
    R"("diff_summary":null,"device":null,"status":"active","protected":false,"created_at":"t0","expires_at":null})";

// The six required keys of a summary or detail, with more members after them.
std::string save_with(std::string_view more) {
  // The text is joined without any check, which lets a row add a key twice or with a wrong type on
  // purpose.
  std::string text =
      R"({"subject":"pylora:g1","cloud_save_id":"cs1","versions_kept":3,"stored_bytes":10,"off_quota":false,)"
      R"("excluded":true)";
  // The comma depends on more being there: with an empty argument it would stand before the
  // closing brace and make the text invalid JSON.
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}
// The closing brace is left off so that a test can add what follows: "}" for a bare summary, or
// versions and kept keys for a detail.
const std::string kSummaryOut =
    R"({"subject":"pylora:g1","cloud_save_id":"cs1","head":null,"units":[],"versions_kept":3,"stored_bytes":10,)"
    R"("off_quota":false,"excluded":true,"detached":false,"title":null,"multi_save":null,"revision":null,)"
    R"("player_exclude":[],"updated_at":null)";

const std::string kZeroSummary = R"({"added":0,"modified":0,"removed":0,"bytes_added":0,"bytes_removed":0})";
// The same figures as kZeroSummary after a read and a write: the missing against_version_id comes
// first, as null.
const std::string kZeroSummaryOut =
    R"({"against_version_id":null,"added":0,"modified":0,"removed":0,"bytes_added":0,"bytes_removed":0})";

// ---------------------------------------------------------------------------
// Summaries, units, detail and usage

TEST(CloudSaveSummaryRecord, RequiredKeysAloneTakeTheDefaultsAndEveryKeyIsWritten) {
  // A detail writes the summary's keys first, then versions, then the undeclared keys it kept. The
  // zz row fixes that order: versions is filled in as an empty list although the input never named
  // it, and zz still comes after it.
  run({
      {"summary", outcome<CloudSaveSummary>, save_with(""), "ok " + kSummaryOut + "}"},
      {"detail: versions just before the kept keys", outcome<CloudSaveDetail>, save_with(R"("zz":1)"),
       "ok " + kSummaryOut + R"(,"versions":[],"zz":1})"},
      {"unit", outcome<CloudSaveUnit>, R"({"unit_key":"files","kind":"files"})",
       R"(ok {"unit_key":"files","kind":"files","label":null,"head_version_id":null,"versions_kept":0,)"
       R"("stored_bytes":0,"updated_at":null})"},
  });
}

// A null is accepted where the field can be unset, such as head, and refused where the default is
// a list, a boolean or a number. The large integers are one past the top of their types:
// 2147483648 for i32 and 9223372036854775808 for i64. When several keys are missing, the message
// names the first in declared order, so a summary lacking subject, off_quota and excluded reports
// subject.
TEST(CloudSaveSummaryRecord, NullsDefaultsRangesAndMissingKeys) {
  const std::string null_type = "invalid type: null, expected ";
  run({
      {"null units", outcome<CloudSaveSummary>, save_with(R"("units":null)"), null_type + "a sequence"},
      {"null player_exclude", outcome<CloudSaveSummary>, save_with(R"("player_exclude":null)"),
       null_type + "a sequence"},
      {"null detached", outcome<CloudSaveDetail>, save_with(R"("detached":null)"), null_type + "a boolean"},
      {"null versions", outcome<CloudSaveDetail>, save_with(R"("versions":null)"), null_type + "a sequence"},
      {"null head", outcome<CloudSaveSummary>, save_with(R"("head":null)"), "ok " + kSummaryOut + "}"},
      {"versions_kept past i32", outcome<CloudSaveSummary>,
       R"({"subject":"s","cloud_save_id":"c","versions_kept":2147483648,"stored_bytes":1,"off_quota":false,)"
       R"("excluded":false})",
       "invalid value: integer `2147483648`, expected i32"},
      {"stored_bytes past i64", outcome<CloudSaveDetail>,
       R"({"subject":"s","cloud_save_id":"c","versions_kept":1,"stored_bytes":9223372036854775808,)"
       R"("off_quota":false,"excluded":false})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"versions_kept with a fraction", outcome<CloudSaveSummary>,
       R"({"subject":"s","cloud_save_id":"c","versions_kept":1.5,"stored_bytes":1,"off_quota":false,)"
       R"("excluded":false})",
       "invalid type: floating point `1.5`, expected i32"},
      {"subject, off_quota and excluded missing", outcome<CloudSaveSummary>,
       R"({"cloud_save_id":"c","versions_kept":1,"stored_bytes":1})", "missing field `subject`"},
      {"only excluded missing", outcome<CloudSaveSummary>,
       R"({"subject":"s","cloud_save_id":"c","versions_kept":1,"stored_bytes":1,"off_quota":true})",
       "missing field `excluded`"},
      {"detail without cloud_save_id and stored_bytes", outcome<CloudSaveDetail>,
       R"({"subject":"s","versions_kept":1,"off_quota":true,"excluded":false})", "missing field `cloud_save_id`"},
      {"unit without kind", outcome<CloudSaveUnit>, R"({"unit_key":"all"})", "missing field `kind`"},
      {"unit with a null versions_kept", outcome<CloudSaveUnit>,
       R"({"unit_key":"all","kind":"files","versions_kept":null})", null_type + "i32"},
      {"repeated title", outcome<CloudSaveDetail>, save_with(R"("title":"A","title":"A")"), "duplicate field `title`"},
      {"detail as an array", outcome<CloudSaveDetail>, R"(["s","c"])",
       "invalid type: sequence, expected struct CloudSaveDetail"},
      {"summary as an array", outcome<CloudSaveSummary>, "[]",
       "invalid type: sequence, expected struct CloudSaveSummary"},
  });

  const CloudSaveSummary low = read_ok<CloudSaveSummary>(
      R"({"subject":"s","cloud_save_id":"c","versions_kept":-1,"stored_bytes":1,"off_quota":false,"excluded":false,)"
      R"("head":)" +
      kVersion + "}");
  // A negative count reads without complaint: the reader checks the range of the type, not whether
  // the number makes sense.
  EXPECT_EQ(low.versions_kept, -1);
  // ASSERT, because the next line looks inside head.
  ASSERT_TRUE(low.head);
  EXPECT_EQ(low.head->unit_key, "all");  // a head without unit_key is of the whole folder
  const CloudSaveSummary high = read_ok<CloudSaveSummary>(
      R"({"subject":"s","cloud_save_id":"c","versions_kept":2147483647,"stored_bytes":1,"off_quota":false,)"
      R"("excluded":false})");
  // The largest i32 still reads; the table above shows that one more is refused.
  EXPECT_EQ(high.versions_kept, 2147483647);

  // Null and false must stay apart: the first leaves multi_save unset, the second is an explicit
  // no. Folding them together would lose that difference when the record is written back.
  const CloudSaveDetail unset = read_ok<CloudSaveDetail>(save_with(R"("multi_save":null)"));
  const CloudSaveDetail off = read_ok<CloudSaveDetail>(save_with(R"("multi_save":false)"));
  EXPECT_EQ(unset.multi_save, std::nullopt);
  EXPECT_EQ(off.multi_save, std::optional<bool>(false));
}

TEST(CloudSaveSummaryRecord, UndeclaredKeysAreKeptInKeyOrderAndSurviveTheCache) {
  // head comes last in this input and units carries an undeclared key of its own, so the test
  // covers both the move into declared order and kept keys one level down.
  const std::string text =
      save_with(R"("zeta":{"n":[1,2]},"alpha":null,"again":1,"again":2,"Subject":"x","":true,)"
                R"("units":[{"unit_key":"world:0123456789abcdef","kind":"world","label":"North","versions_kept":2,)"
                R"("stored_bytes":7,"shard":"eu"}],"head":)" +
                kVersion);
  const CloudSaveSummary s = read_ok<CloudSaveSummary>(text);
  // A key differing from a declared one only in case, and the empty key,
  // are undeclared; a repeated one keeps its last value; null is kept.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.extra) keys.push_back(k);
  // The order is by byte: the empty key first, then "Subject", since capitals sort before small
  // letters, then the rest. The repeated "again" appears once.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Subject", "again", "alpha", "zeta"}));
  EXPECT_EQ(json::to_text(s.extra.at("again")), "2");
  ASSERT_EQ(s.units.size(), 1u);
  EXPECT_EQ(json::to_text(s.units[0].extra.at("shard")), R"("eu")");

  // This is the text a cache would hold. Declared keys come in their fixed order with defaults
  // filled in, so head moves to third place, and the kept keys follow, sorted. The kept key of the
  // unit stays inside that unit.
  const std::string cached = json::to_text(s);
  EXPECT_EQ(cached, R"({"subject":"pylora:g1","cloud_save_id":"cs1","head":)" + kVersionOut +
                        R"(,"units":[{"unit_key":"world:0123456789abcdef","kind":"world","label":"North",)"
                        R"("head_version_id":null,"versions_kept":2,"stored_bytes":7,"updated_at":null,"shard":"eu"}],)"
                        R"("versions_kept":3,"stored_bytes":10,"off_quota":false,"excluded":true,"detached":false,)"
                        R"("title":null,"multi_save":null,"revision":null,"player_exclude":[],"updated_at":null,)"
                        R"("":true,"Subject":"x","again":2,"alpha":null,"zeta":{"n":[1,2]}})");
  // Equality covers the kept keys too, so nothing the backend sent beyond the declared fields may
  // get lost between writing and reading.
  EXPECT_EQ(read_ok<CloudSaveSummary>(cached), s);

  // Cached text followed by anything but white space is no summary.
  EXPECT_TRUE(json::from_text<CloudSaveSummary>(cached + " \n").ok());
  EXPECT_FALSE(json::from_text<CloudSaveSummary>(cached + " x").ok());
}

// The detail as the command answers it: read from the backend's text and
// written again. Undeclared keys (nested values, a repeated key, null),
// escapes, non-ASCII text, long and short strings, numbers of every form and
// missing optional keys all come out as they always have.
TEST(CloudSaveDetailRecord, TheAnswerIsWrittenByteForByteAsRead) {
  // The first version leaves out unit_key, slot and other optional keys, while the second has its
  // keys out of order with spaces around them. The written answer must even out both.
  const std::string text =
      R"({"subject":"pylora:g","cloud_save_id":"c\u00e9-1","zeta":[1,{"b":2,"a":"\u00e9"}],"versions_kept":2,)"
      R"("stored_bytes":123456789012,"off_quota":false,"excluded":true,"versions":[)"
      R"({"id":"00000000-0000-4000-8000-000000000002","seq":2,"size_bytes":1000002,)"
      R"("sha256":"SHA","root_template":"{winDocuments}/My \"Games\"\\Saves/S\u00e4ve\tslot \ud83c\udfae",)"
      R"("device":{"id":"machine-1","label":"Wohnzimmer – PC"},"status":"ready","protected":false,)"
      R"("created_at":"2025-01-02T10:00:00Z","shard":"eu","alpha":-1.5e3},)"
      R"( {"seq" : 1, "id":"v1","unit_key":"world:00000000000000ff","size_bytes":0,"sha256":"b",)"
      R"("diff_summary":{"added":1,"modified":0,"removed":0,"bytes_added":4096,"bytes_removed":0},)"
      R"("status":"ready","protected":true,"created_at":"2025-01-01T10:00:00Z","expires_at":null,)"
      R"("shard":"us","shard":"eu2","big":18446744073709551615,"neg":-7,"zero":0}],)"
      R"("extra_key":"x","aardvark":null})";
  const std::string sha(64, 'a');
  // SHA marks the place for the 64-character string in the input and in the expected text. The
  // search respects case, so it passes over the key sha256. The argument must contain the mark:
  // without it find gives npos and replace throws.
  auto with_sha = [&](std::string s) { return s.replace(s.find("SHA"), 3, sha); };
  // How the odd values come out: -1.5e3 is written as -1500.0, 18446744073709551615 (the largest
  // u64) stays an integer, and the second of two shard values, "eu2", wins. Escaped letters and
  // the surrogate pair become plain UTF-8, but the tab, quotes and backslash stay escaped. Inside
  // zeta the object's keys are sorted to a, b, while the array keeps its order, as does the list
  // of versions.
  const std::string expected =
      with_sha(R"({"subject":"pylora:g","cloud_save_id":"cé-1","head":null,"units":[],"versions_kept":2,)"
               R"("stored_bytes":123456789012,"off_quota":false,"excluded":true,"detached":false,"title":null,)"
               R"("multi_save":null,"revision":null,"player_exclude":[],"updated_at":null,"versions":[)"
               R"({"id":"00000000-0000-4000-8000-000000000002","seq":2,"unit_key":"all","size_bytes":1000002,)"
               R"("sha256":"SHA","slot":null,"root_template":"{winDocuments}/My \"Games\"\\Saves/Säve\tslot 🎮",)"
               R"("diff_summary":null,"device":{"id":"machine-1","device_id":null,"label":"Wohnzimmer – PC"},)"
               R"("status":"ready","protected":false,"created_at":"2025-01-02T10:00:00Z","expires_at":null,)"
               R"("alpha":-1500.0,"shard":"eu"},)"
               R"({"id":"v1","seq":1,"unit_key":"world:00000000000000ff","size_bytes":0,"sha256":"b","slot":null,)"
               R"("root_template":null,"diff_summary":{"against_version_id":null,"added":1,"modified":0,"removed":0,)"
               R"("bytes_added":4096,"bytes_removed":0},"device":null,"status":"ready","protected":true,)"
               R"("created_at":"2025-01-01T10:00:00Z","expires_at":null,"big":18446744073709551615,"neg":-7,)"
               R"("shard":"eu2","zero":0}],)"
               R"("aardvark":null,"extra_key":"x","zeta":[1,{"a":"é","b":2}]})");
  EXPECT_EQ(outcome<CloudSaveDetail>(with_sha(text)), "ok " + expected);
  // Read from the parsed value instead, the record is the same.
  auto parsed = json::parse(with_sha(text));
  ASSERT_TRUE(parsed.ok());
  // The second way into the record, from a parsed value instead of text. Both ways must agree on
  // defaults, kept keys and number forms.
  auto from_value = json::from_value<CloudSaveDetail>(*parsed);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(json::to_text(*from_value), expected);
  // The answer reads back to the same record.
  EXPECT_EQ(read_ok<CloudSaveDetail>(expected), *from_value);
  // The command's answer, carried over without the record, is the same text.
  auto answer = read_detail_answer(with_sha(text));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The answer is moved into to_json, so it must not be used after this line.
  EXPECT_EQ(to_json(std::move(*answer)), expected);
}

TEST(CloudSaveDetailRecord, AnAnswerThatDoesNotReadFailsAsTheRecordsReaderDoes) {
  // The inputs fail in different ways: a missing first key, a wrong number inside a nested
  // version, a repeated key, an array, null, and no text at all.
  for (const std::string_view text :
       {R"({"cloud_save_id":"c","versions_kept":0,"stored_bytes":0,"off_quota":false,"excluded":false})",
        R"({"subject":"s","cloud_save_id":"c","versions_kept":0,"stored_bytes":0,"off_quota":false,)"
        R"("excluded":false,"versions":[{"id":"v","seq":-1.5}]})",
        R"({"subject":"s","subject":"t"})", R"(["s","c"])", "null", ""}) {
    SCOPED_TRACE(text);
    auto answer = read_detail_answer(text);
    auto record = json::from_text<CloudSaveDetail>(text);
    ASSERT_FALSE(record.ok());
    ASSERT_FALSE(answer.ok());
    // The full messages are compared, position included, which outcome would have cut off.
    // read_detail_answer must therefore fail at the same place as the record's reader, not just
    // for the same reason.
    EXPECT_EQ(answer.error(), record.error());
  }
}

TEST(CloudSaveSummaryRecord, ACachedSummaryStaysOnlyWhenNewer) {
  // Builds a summary with just the two values the comparison looks at in these cases. A missing
  // head_seq leaves head itself unset, which is not the same as a head with seq 0.
  auto with = [](std::optional<std::int64_t> revision, std::optional<std::int64_t> head_seq) {
    CloudSaveSummary s;
    s.revision = revision;
    if (head_seq) {
      s.head.emplace();
      s.head->seq = *head_seq;
    }
    return s;
  };
  struct Case {
    const char* what;
    CloudSaveSummary stored, fresh;
    bool stored_stays;
  };
  // With a revision on both sides the revisions decide, even against the heads: stored 6 with head
  // 12 loses to fresh 7 with head 11. With a revision missing on either side the head numbers
  // decide, so 12 stays over 11. A tie goes to the fresh summary, and so does a fresh summary
  // without a head when revisions cannot decide.
  const std::vector<Case> cases = {
      {"revision 7 over 6", with(7, 1), with(6, 9), true},
      {"equal revisions", with(7, 9), with(7, 1), false},
      {"revision 8 over 7", with(8, std::nullopt), with(7, std::nullopt), true},
      {"older revision, newer head", with(6, 12), with(7, 11), false},
      {"no revisions, head 12 over 11", with(std::nullopt, 12), with(std::nullopt, 11), true},
      {"one revision only, heads decide", with(9, 11), with(std::nullopt, 12), false},
      {"one revision only, stored head newer", with(std::nullopt, 12), with(3, 11), true},
      {"equal heads", with(std::nullopt, 12), with(std::nullopt, 12), false},
      {"no head on either side", with(std::nullopt, std::nullopt), with(std::nullopt, std::nullopt), false},
      {"no fresh head", with(std::nullopt, 12), with(std::nullopt, std::nullopt), false},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_summary_is_newer(c.stored, c.fresh), c.stored_stays) << c.what;
}

TEST(UsageRecords, ObjectAndArrayFormsOfTheAnswers) {
  const std::string usage = R"({"plan":"free","used_bytes":5,"quota_bytes":100,"off_quota_bytes":2})";
  // These records also read from an array, taken by position. Too few elements give a length
  // error, while a surplus one is reported as trailing characters. One malformed summary fails the
  // whole list; it is not skipped. Undeclared keys are dropped here, unlike in a summary or
  // detail.
  run({
      {"usage as an array", outcome<Usage>, R"(["plus",1,2,3])",
       R"(ok {"plan":"plus","used_bytes":1,"quota_bytes":2,"off_quota_bytes":3})"},
      {"usage array of three", outcome<Usage>, R"(["plus",1,2])",
       "invalid length 3, expected struct Usage with 4 elements"},
      {"usage array of five", outcome<Usage>, R"(["plus",1,2,3,4])", "trailing characters"},
      {"empty list", outcome<CloudSavesResponse>, R"({"saves":[],"usage":)" + usage + "}",
       R"(ok {"saves":[],"usage":)" + usage + "}"},
      {"list without usage", outcome<CloudSavesResponse>, R"({"saves":[]})", "missing field `usage`"},
      {"list array of one", outcome<CloudSavesResponse>, R"([[]])",
       "invalid length 1, expected struct CloudSavesResponse with 2 elements"},
      {"list with one malformed summary", outcome<CloudSavesResponse>,
       R"({"usage":)" + usage + R"(,"saves":[)" + save_with("") + R"(,{"subject":"s"}]})",
       "missing field `cloud_save_id`"},
      {"trim drops other keys", outcome<TrimResponse>, R"({"note":"x","usage":)" + usage + "}",
       R"(ok {"usage":)" + usage + "}"},
      {"trim as an empty array", outcome<TrimResponse>, "[]",
       "invalid length 0, expected struct TrimResponse with 1 element"},
  });
}

// ---------------------------------------------------------------------------
// Version diffs

TEST(CloudSaveVersionDiffRecord, Table) {
  // The smallest object that reads. Leaving out either of its two keys is an error in the rows
  // below.
  const std::string bare = R"({"version_id":"v2","summary":)" + kZeroSummary + "}";
  const std::string bare_out = R"(ok {"version_id":"v2","against_version_id":null,"added":[],"modified":[],)"
                               R"("removed":[],"summary":)" +
                               kZeroSummaryOut + "}";
  // The length in an array error is the position at which a required element was missing, not the
  // number given. For ["v2"] the four elements after the id have defaults, so the reader gets as
  // far as summary at position 5 and reports length 5. An empty array already lacks the id and
  // reports 0. In the file rows, a negative size is accepted, and the undeclared sha is dropped on
  // writing.
  run({
      {"version id and summary only", outcome<CloudSaveVersionDiff>, bare, bare_out},
      {"null against_version_id", outcome<CloudSaveVersionDiff>,
       R"({"against_version_id":null,"version_id":"v2","summary":)" + kZeroSummary + "}", bare_out},
      {"without summary", outcome<CloudSaveVersionDiff>, R"({"version_id":"v2"})", "missing field `summary`"},
      {"without both", outcome<CloudSaveVersionDiff>, R"({"added":[]})", "missing field `version_id`"},
      {"array of the version id", outcome<CloudSaveVersionDiff>, R"(["v2"])",
       "invalid length 5, expected struct CloudSaveVersionDiff with 6 elements"},
      {"empty array", outcome<CloudSaveVersionDiff>, "[]",
       "invalid length 0, expected struct CloudSaveVersionDiff with 6 elements"},
      {"null added", outcome<CloudSaveVersionDiff>,
       R"({"version_id":"v2","added":null,"summary":)" + kZeroSummary + "}", "invalid type: null, expected a sequence"},
      {"repeated removed", outcome<CloudSaveVersionDiff>,
       R"({"version_id":"v2","removed":[],"removed":[],"summary":)" + kZeroSummary + "}", "duplicate field `removed`"},
      {"null summary", outcome<CloudSaveVersionDiff>, R"({"version_id":"v2","summary":null})",
       "invalid type: null, expected struct CloudSaveDiffSummary"},
      {"negative size, extra key dropped", outcome<CloudSaveDiffFile>, R"({"path":"a.sav","size_bytes":-5,"sha":"x"})",
       R"(ok {"path":"a.sav","size_bytes":-5})"},
      {"size past i64", outcome<CloudSaveDiffFile>, R"({"path":"a","size_bytes":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"previous size with a fraction", outcome<CloudSaveDiffModifiedFile>,
       R"({"path":"a","size_bytes":1,"previous_size_bytes":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {"modified file, smaller now", outcome<CloudSaveDiffModifiedFile>,
       R"({"path":"a","size_bytes":100,"previous_size_bytes":150})",
       R"(ok {"path":"a","size_bytes":100,"previous_size_bytes":150})"},
      {"file as an array of one", outcome<CloudSaveDiffFile>, R"(["a"])",
       "invalid length 1, expected struct CloudSaveDiffFile with 2 elements"},
      {"modified file as an array", outcome<CloudSaveDiffModifiedFile>, R"(["a",1,2])",
       R"(ok {"path":"a","size_bytes":1,"previous_size_bytes":2})"},
      {"modified file array of two", outcome<CloudSaveDiffModifiedFile>, R"(["a",1])",
       "invalid length 2, expected struct CloudSaveDiffModifiedFile with 3 elements"},
  });
}

TEST(CloudSaveVersionDiffRecord, ListsKeepTheBackendsOrder) {
  // The added list mixes the object and array forms, and its paths are not in alphabetical order,
  // so sorting on read would show at once.
  const CloudSaveVersionDiff d = read_ok<CloudSaveVersionDiff>(
      R"({"version_id":"v2","against_version_id":"v1","added":[{"path":"b","size_bytes":2},["a",1]],)"
      R"("modified":[{"path":"m","size_bytes":100,"previous_size_bytes":150}],"removed":[{"path":"r","size_bytes":9}],)"
      R"("summary":{"against_version_id":"v1","added":2,"modified":1,"removed":1,"bytes_added":3,"bytes_removed":59}})");
  // ASSERT, since the next lines index the list.
  ASSERT_EQ(d.added.size(), 2u);
  EXPECT_EQ(d.added[0].path, "b");
  EXPECT_EQ(d.added[1], (CloudSaveDiffFile{"a", 1}));
  // The sizes are signed, so the difference may go below zero: 100 - 150 gives -50 where an
  // unsigned type would wrap round.
  EXPECT_EQ(d.modified[0].size_bytes - d.modified[0].previous_size_bytes, -50);
  // The file given as ["a",1] is written as an object, so the array form does not survive a round
  // trip. The summary is passed on as given; its figures do fit the lists, with 2 + 1 = 3 bytes
  // added and 9 + 50 = 59 removed.
  EXPECT_EQ(json::to_text(d),
            R"({"version_id":"v2","against_version_id":"v1","added":[{"path":"b","size_bytes":2},)"
            R"({"path":"a","size_bytes":1}],"modified":[{"path":"m","size_bytes":100,"previous_size_bytes":150}],)"
            R"("removed":[{"path":"r","size_bytes":9}],"summary":{"against_version_id":"v1","added":2,"modified":1,)"
            R"("removed":1,"bytes_added":3,"bytes_removed":59}})");
}

TEST(SmallNestedRecords, DiffSummaryDeviceAndPlayer) {
  // A whole number written as 3.0 is still a floating point value and is refused for an integer
  // field, while -1 is accepted. The empty summary array reports length 1, not 0, because position
  // 0 is the optional against_version_id and the first required element comes after it. A device
  // reads from its id alone, but a player needs both of its values.
  run({
      {"summary without against_version_id", outcome<CloudSaveDiffSummary>, kZeroSummary, "ok " + kZeroSummaryOut},
      {"summary added 3.0", outcome<CloudSaveDiffSummary>,
       R"({"added":3.0,"modified":0,"removed":0,"bytes_added":0,"bytes_removed":0})",
       "invalid type: floating point `3.0`, expected i64"},
      {"summary removed -1", outcome<CloudSaveDiffSummary>,
       R"({"added":0,"modified":0,"removed":-1,"bytes_added":0,"bytes_removed":0})",
       R"(ok {"against_version_id":null,"added":0,"modified":0,"removed":-1,"bytes_added":0,"bytes_removed":0})"},
      {"summary lacking modified and bytes_removed", outcome<CloudSaveDiffSummary>,
       R"({"added":0,"removed":0,"bytes_added":0})", "missing field `modified`"},
      {"summary as an empty array", outcome<CloudSaveDiffSummary>, "[]",
       "invalid length 1, expected struct CloudSaveDiffSummary with 6 elements"},
      {"device with id only", outcome<CloudSaveDevice>, R"({"id":"d1"})",
       R"(ok {"id":"d1","device_id":null,"label":null})"},
      {"device without id", outcome<CloudSaveDevice>, R"({"device_id":"x"})", "missing field `id`"},
      {"device as an array of its id", outcome<CloudSaveDevice>, R"(["d1"])",
       R"(ok {"id":"d1","device_id":null,"label":null})"},
      {"device as an empty array", outcome<CloudSaveDevice>, "[]",
       "invalid length 0, expected struct CloudSaveDevice with 3 elements"},
      {"player as an array", outcome<SharePlayer>, R"(["u1","Ana"])", R"(ok {"id":"u1","pseudo":"Ana"})"},
      {"player array of one", outcome<SharePlayer>, R"(["u1"])",
       "invalid length 1, expected struct SharePlayer with 2 elements"},
      {"player without pseudo", outcome<SharePlayer>, R"({"id":"u1"})", "missing field `pseudo`"},
  });
}

// ---------------------------------------------------------------------------
// Machines

TEST(CloudSaveMachineRecords, Table) {
  // The result of the rows that give just the required values, whether as an object, with an
  // unknown key, or as an array.
  const std::string machine_out = R"({"id":"m1","device_id":null,"label":null,"first_seen_at":"a",)"
                                  R"("last_seen_at":"b","this_device":false})";
  // this_device comes last and has a default, so five elements are enough. An array cut after the
  // label stops at first_seen_at, position 3. A limit of zero must stay apart from no limit, which
  // is written as null. The u32 range is tested just outside both ends, at -1 and 4294967296. A
  // null this_device in one machine fails the whole list.
  run({
      {"required keys only", outcome<CloudSaveMachine>, R"({"id":"m1","first_seen_at":"a","last_seen_at":"b"})",
       "ok " + machine_out},
      {"null label and an unknown key", outcome<CloudSaveMachine>,
       R"({"id":"m1","label":null,"os":"linux","first_seen_at":"a","last_seen_at":"b"})", "ok " + machine_out},
      {"without id and first_seen_at", outcome<CloudSaveMachine>, R"({"last_seen_at":"b"})", "missing field `id`"},
      {"number for label", outcome<CloudSaveMachine>, R"({"id":"m1","label":5,"first_seen_at":"a","last_seen_at":"b"})",
       "invalid type: integer `5`, expected a string"},
      {"five-element array", outcome<CloudSaveMachine>, R"(["m1",null,null,"a","b"])", "ok " + machine_out},
      {"array cut after the label", outcome<CloudSaveMachine>, R"(["m1",null,null])",
       "invalid length 3, expected struct CloudSaveMachine with 6 elements"},
      {"empty list, no limit", outcome<CloudSaveMachines>, R"({"devices":[],"extra":1})",
       R"(ok {"devices":[],"max_devices":null})"},
      {"limit of zero", outcome<CloudSaveMachines>, R"({"devices":[],"max_devices":0})",
       R"(ok {"devices":[],"max_devices":0})"},
      {"list as an array of one", outcome<CloudSaveMachines>, R"([[]])", R"(ok {"devices":[],"max_devices":null})"},
      {"null this_device fails the list", outcome<CloudSaveMachines>,
       R"({"devices":[{"id":"m1","first_seen_at":"a","last_seen_at":"b","this_device":null}]})",
       "invalid type: null, expected a boolean"},
      {"null devices", outcome<CloudSaveMachines>, R"({"devices":null})", "invalid type: null, expected a sequence"},
      {"negative limit", outcome<CloudSaveMachines>, R"({"devices":[],"max_devices":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"limit past u32", outcome<CloudSaveMachines>, R"({"devices":[],"max_devices":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"limit with a fraction", outcome<CloudSaveMachines>, R"({"devices":[],"max_devices":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {"list without devices", outcome<CloudSaveMachines>, R"({"max_devices":3})", "missing field `devices`"},
  });
}

// ---------------------------------------------------------------------------
// Shares

const std::string kShareKeys = R"("id":"s1","version":)" + kVersion +
                               R"(,"subject_title":"Tundra","from":{"id":"u1","pseudo":"Ana"},"status":"pending",)"
                               R"("created_at":"c0")";
// Built from kVersionOut, so it must stay below it: strings at namespace scope in one source file
// are initialised in the order they are defined.
const std::string kShareOut = R"({"id":"s1","kind":"direct","version":)" + kVersionOut +
                              R"(,"subject_title":"Tundra","subject_game_id":null,"subject_source":null,)"
                              R"("subject_external_id":null,"from":{"id":"u1","pseudo":"Ana"},"to":null,)"
                              R"("status":"pending","created_at":"c0","expires_at":null,"claimed_at":null,)"
                              R"("resolved_at":null})";

TEST(CloudSaveShareRecords, Table) {
  // Eleven elements reach created_at, the last required one; the three dates after it have
  // defaults. The player inside is an array too, but the version is an object, since a version
  // does not read from an array.
  const std::string eleven =
      R"(["s1","link",)" + kVersion + R"(,"Tundra","g1",null,null,["u1","Ana"],null,"accepted","c0"])";
  // A wrong type is reported as soon as it is met, before missing keys are looked for:
  // {"from":null} complains of the null although id is missing as well. The unknown note is
  // dropped. Ten elements end before created_at at position 10, hence length 10.
  run({
      {"required keys only", outcome<CloudSaveShare>, "{" + kShareKeys + "}", "ok " + kShareOut},
      {"null to, unknown key", outcome<CloudSaveShare>, "{" + kShareKeys + R"(,"to":null,"note":[1]})",
       "ok " + kShareOut},
      {"null kind", outcome<CloudSaveShare>, "{" + kShareKeys + R"(,"kind":null})",
       "invalid type: null, expected a string"},
      {"null from", outcome<CloudSaveShare>, R"({"from":null})", "invalid type: null, expected struct SharePlayer"},
      {"to as a text", outcome<CloudSaveShare>, "{" + kShareKeys + R"(,"to":"u2"})",
       R"(invalid type: string "u2", expected struct SharePlayer)"},
      {"without id and version", outcome<CloudSaveShare>, R"({"subject_title":"T"})", "missing field `id`"},
      {"without version", outcome<CloudSaveShare>, R"({"id":"s1","subject_title":"T"})", "missing field `version`"},
      {"eleven-element array", outcome<CloudSaveShare>, eleven,
       R"(ok {"id":"s1","kind":"link","version":)" + kVersionOut +
           R"(,"subject_title":"Tundra","subject_game_id":"g1","subject_source":null,"subject_external_id":null,)"
           R"("from":{"id":"u1","pseudo":"Ana"},"to":null,"status":"accepted","created_at":"c0","expires_at":null,)"
           R"("claimed_at":null,"resolved_at":null})"},
      {"ten-element array", outcome<CloudSaveShare>,
       R"(["s1","link",)" + kVersion + R"(,"Tundra","g1",null,null,["u1","Ana"],null,"accepted"])",
       "invalid length 10, expected struct CloudSaveShare with 14 elements"},
      {"empty list", outcome<SharesResponse>, R"({"shares":[],"cursor":"x"})", R"(ok {"shares":[]})"},
      {"list without shares", outcome<SharesResponse>, "{}", "missing field `shares`"},
      {"repeated shares", outcome<SharesResponse>, R"({"shares":[],"shares":[]})", "duplicate field `shares`"},
      {"list as an empty array", outcome<SharesResponse>, "[]",
       "invalid length 0, expected struct SharesResponse with 1 element"},
  });
}

TEST(ShareLinkResponseRecord, TheShareStandsBesideTokenAndClaimUrl) {
  // share_keys is a bare run of keys without braces, because the share's fields lie in the same
  // object as token and claim_url. The extra "other" shows that an undeclared key at this level
  // does no harm.
  auto link = [](std::string_view share_keys) {
    return R"({"token":"tk","claim_url":"https://x/claim/tk","other":true,)" + std::string(share_keys) + "}";
  };
  // The share is gathered from the flat keys, so r.share below must come out exactly like a share
  // read from an object of its own.
  const ShareLinkResponse r = read_ok<ShareLinkResponse>(link(kShareKeys));
  EXPECT_EQ(r.token, "tk");
  EXPECT_EQ(r.claim_url, "https://x/claim/tk");
  EXPECT_EQ(json::to_text(r.share), kShareOut);  // kind "direct" when missing
  EXPECT_EQ(r.share.version.unit_key, "all");

  // A short name for the reader, which the two tables below use in each row.
  auto read = outcome<ShareLinkResponse>;
  // Lacks both from and status, so a row can add either one back.
  const std::string no_from = R"("id":"s1","version":)" + kVersion + R"(,"subject_title":"T","created_at":"c0")";
  // Lying beside token does not loosen the share's rules: a repeated status is still a duplicate,
  // and with from and status both missing the message names from, the earlier one. Key names are
  // matched by exact case, so "From" does not stand in for from. The array form is refused.
  run({
      {"kind null", read, link(kShareKeys + R"(,"kind":null)"), "invalid type: null, expected a string"},
      {"without from and status", read, link(no_from), "missing field `from`"},
      {"without from", read, link(no_from + R"(,"status":"pending")"), "missing field `from`"},
      {"status twice", read, link(kShareKeys + R"(,"status":"revoked")"), "duplicate field `status`"},
      {"from in other letter case", read, link(no_from + R"(,"status":"p","From":{"id":"u","pseudo":"p"})"),
       "missing field `from`"},
      {"token without claim_url", read, R"({"token":"tk",)" + kShareKeys + "}", "missing field `claim_url`"},
      {"token twice", read, link(kShareKeys + R"(,"token":"t2")"), "duplicate field `token`"},
      {"as an array", read, R"(["tk","u"])", "invalid type: sequence, expected struct ShareLinkResponse"},
  });

  // The version inside a link answer keeps the version's own rules.
  auto with_version = [&](std::string_view version) {
    // The version goes in last and as raw text, so a row may pass any JSON value, even one that is
    // not an object.
    return link(R"("id":"s1","subject_title":"T","from":{"id":"u1","pseudo":"A"},"status":"p","created_at":"c",)"
                R"("version":)" +
                std::string(version));
  };
  // Five of the version's seven required keys. seq and protected are left to each row, along with
  // the braces, because the cases are mostly about those two.
  const std::string fields = R"("id":"v1","size_bytes":5,"sha256":"ab","status":"s","created_at":"t")";
  // "Seq" counts as an undeclared key, so the version still lacks seq. The text "true" is not
  // turned into a boolean, and a null unit_key is refused although a missing one is filled in.
  run({
      {"Seq is not seq", read, with_version("{" + fields + R"(,"Seq":1,"protected":false})"), "missing field `seq`"},
      {"null unit_key", read, with_version("{" + fields + R"(,"seq":1,"protected":false,"unit_key":null})"),
       "invalid type: null, expected a string"},
      {"protected as text", read, with_version("{" + fields + R"(,"seq":1,"protected":"true"})"),
       R"(invalid type: string "true", expected a boolean)"},
      {"seq twice", read, with_version("{" + fields + R"(,"seq":1,"seq":2,"protected":false})"),
       "duplicate field `seq`"},
      {"version as an array", read, with_version("[]"), "invalid type: sequence, expected struct CloudSaveVersion"},
  });
  const ShareLinkResponse kept =
      read_ok<ShareLinkResponse>(with_version("{" + fields + R"(,"seq":1,"protected":false,"Seq":2,"k":1,"k":3})"));
  EXPECT_EQ(kept.share.version.unit_key, "all");
  // Inside the version undeclared keys are kept, even when the version is nested in a link. The
  // repeated k keeps its last value, 3, whereas a repeated declared key is an error.
  EXPECT_EQ(json::to_text(kept.share.version.extra), R"({"Seq":2,"k":3})");
}

// ---------------------------------------------------------------------------
// External installs, save profiles, portability, ranking, candidates

TEST(ExternalGameInstallRecord, Table) {
  // Left open at the end, so that the row with kept keys can add them before the closing brace.
  const std::string bare_out = R"({"user_device_id":"d1","device_id":null,"install_template":null,)"
                               R"("save_template":null,"launch":null,"installed":true,"last_seen_at":null)";
  // A null launch is the same as none, but once launch is an object its own rules apply: args
  // becomes an empty list, and a missing value fails the whole record. The last row repeats
  // device_id with null both times and is still refused, so a duplicate is judged by the key
  // having been seen and not by the field holding something.
  run({
      {"required keys only", outcome<ExternalGameInstall>, R"({"user_device_id":"d1","installed":true})",
       "ok " + bare_out + "}"},
      {"null launch and save template", outcome<ExternalGameInstall>,
       R"({"user_device_id":"d1","launch":null,"save_template":null,"installed":true})", "ok " + bare_out + "}"},
      {"kept keys after last_seen_at", outcome<ExternalGameInstall>,
       R"({"zone":{"a":[1]},"user_device_id":"d1","installed":true,"arch":"x64"})",
       "ok " + bare_out + R"(,"arch":"x64","zone":{"a":[1]}})"},
      {"launch details", outcome<ExternalGameInstall>,
       R"({"user_device_id":"d1","installed":false,"launch":{"kind":"exe","value":"<home>/g.exe"}})",
       R"(ok {"user_device_id":"d1","device_id":null,"install_template":null,"save_template":null,)"
       R"("launch":{"kind":"exe","value":"<home>/g.exe","args":[]},"installed":false,"last_seen_at":null})"},
      {"malformed launch", outcome<ExternalGameInstall>,
       R"({"user_device_id":"d1","installed":false,"launch":{"kind":"exe"}})", "missing field `value`"},
      {"without installed", outcome<ExternalGameInstall>, R"({"user_device_id":"d1"})", "missing field `installed`"},
      {"without both", outcome<ExternalGameInstall>, "{}", "missing field `user_device_id`"},
      {"string installed", outcome<ExternalGameInstall>, R"({"user_device_id":"d1","installed":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"as an array", outcome<ExternalGameInstall>, R"(["d1"])",
       "invalid type: sequence, expected struct ExternalGameInstall"},
      {"repeated null device_id", outcome<ExternalGameInstall>,
       R"({"user_device_id":"d1","device_id":null,"device_id":null,"installed":true})", "duplicate field `device_id`"},
  });
}

TEST(SaveProfileRecords, Table) {
  // Has no braces, so a row can put keys before or after it. Since path_template is already in it,
  // adding that key again gives the duplicate case.
  const std::string bare = R"("os":"windows","kind":"save","path_template":"<home>/Saves")";
  // The defaults to know: origin is "manifest", level is 1 and restore_safe is true. The remaining
  // optional keys are null, except is_glob, which is false.
  const std::string bare_out =
      R"({"subject":null,"identity_id":null,"emulator_slug":null,"os":"windows","store":null,"kind":"save",)"
      R"("path_template":"<home>/Saves","is_glob":false,"origin":"manifest","level":1,"pattern":null,)"
      R"("distinct_users":null,"confirmations":null,"restore_safe":true)";
  // For a kept key the last value counts, so zeta ends as 3, while a repeated declared key fails.
  // A level must be an integer within u8: 256 and -1 are out of range, and 1.0 has the wrong type.
  // The empty object is a valid answer, with schema version 0 and empty lists, but a single bad
  // profile fails the whole answer.
  run({
      {"required keys only", outcome<SaveProfile>, "{" + bare + "}", "ok " + bare_out + "}"},
      {"null subject", outcome<SaveProfile>, "{" + bare + R"(,"subject":null})", "ok " + bare_out + "}"},
      {"kept keys, alpha first", outcome<SaveProfile>, R"({"zeta":2,)" + bare + R"(,"alpha":[1],"zeta":3})",
       "ok " + bare_out + R"(,"alpha":[1],"zeta":3})"},
      {"without os and kind", outcome<SaveProfile>, R"({"path_template":"x"})", "missing field `os`"},
      {"null origin", outcome<SaveProfile>, "{" + bare + R"(,"origin":null})", "invalid type: null, expected a string"},
      {"level 256", outcome<SaveProfile>, "{" + bare + R"(,"level":256})", "invalid value: integer `256`, expected u8"},
      {"level -1", outcome<SaveProfile>, "{" + bare + R"(,"level":-1})", "invalid value: integer `-1`, expected u8"},
      {"level 1.0", outcome<SaveProfile>, "{" + bare + R"(,"level":1.0})",
       "invalid type: floating point `1.0`, expected u8"},
      {"distinct users past u32", outcome<SaveProfile>, "{" + bare + R"(,"distinct_users":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"repeated path_template", outcome<SaveProfile>, "{" + bare + R"(,"path_template":"y"})",
       "duplicate field `path_template`"},
      {"profile as an array", outcome<SaveProfile>, R"(["windows"])",
       "invalid type: sequence, expected struct SaveProfile"},
      {"emulator without label", outcome<EmulatorInfo>, R"({"slug":"e1"})", "missing field `label`"},
      {"emulator with null version", outcome<EmulatorInfo>,
       R"({"slug":"e1","label":"E","min_client_version":null,"site":"x"})",
       R"(ok {"slug":"e1","label":"E","min_client_version":null,"site":"x"})"},
      {"emulator as an array", outcome<EmulatorInfo>, R"(["e1","E"])",
       "invalid type: sequence, expected struct EmulatorInfo"},
      {"empty answer", outcome<SaveProfilesResponse>, "{}",
       R"(ok {"schema_version":0,"emulators":[],"profiles":[],"subjects":[]})"},
      {"null profiles", outcome<SaveProfilesResponse>, R"({"profiles":null})",
       "invalid type: null, expected a sequence"},
      {"largest schema version", outcome<SaveProfilesResponse>, R"({"schema_version":4294967295,"next":1})",
       R"(ok {"schema_version":4294967295,"emulators":[],"profiles":[],"subjects":[],"next":1})"},
      {"schema version past u32", outcome<SaveProfilesResponse>, R"({"schema_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"one bad profile fails the answer", outcome<SaveProfilesResponse>,
       R"({"profiles":[{)" + bare + R"(},{)" + bare + R"(,"origin":null}]})", "invalid type: null, expected a string"},
  });

  // Both ends of the u8 range must read, next to the refused -1 and 256 above.
  for (int level : {0, 255}) {
    EXPECT_EQ(read_ok<SaveProfile>("{" + bare + R"(,"level":)" + std::to_string(level) + "}").level, level);
  }
  const SaveProfile counted = read_ok<SaveProfile>("{" + bare + R"(,"confirmations":0})");
  // A count of zero is a value of its own and must not turn into "not given".
  EXPECT_EQ(counted.confirmations, std::optional<std::uint32_t>(0));

  // The stored copy is a built value: keys in byte order, kept keys among them.
  const SaveProfilesResponse answer = read_ok<SaveProfilesResponse>(
      R"({"zz":true,"profiles":[{"os":"windows","kind":"state","path_template":"p","b":1}],)"
      R"("subjects":[{"subject":"pylora:g"}]})");
  // Kept keys are mixed in with the declared ones here: b stands before confirmations, whereas
  // to_text puts kept keys after the declared ones. The defaults of the nested profile and subject
  // are written out too.
  EXPECT_EQ(sent(answer),
            R"({"emulators":[],"profiles":[{"b":1,"confirmations":null,"distinct_users":null,)"
            R"("emulator_slug":null,"identity_id":null,"is_glob":false,"kind":"state","level":1,)"
            R"("origin":"manifest","os":"windows","path_template":"p","pattern":null,"restore_safe":true,)"
            R"("store":null,"subject":null}],"schema_version":0,"subjects":[{"multi_save":false,)"
            R"("portability":"unknown","portability_notes":null,"save_exclude":[],"subject":"pylora:g"}],"zz":true})");
  // The sorted form must read back to an equal record, so b and zz have to return to the kept keys
  // and not get lost among the declared ones.
  EXPECT_EQ(json::from_value<SaveProfilesResponse>(json::build_value(answer)).value(), answer);
}

TEST(SubjectPortabilityRecord, Table) {
  // The expected result for two rows, the object and the one-element array: both give just the
  // subject, and the rest comes from defaults.
  const std::string only_subject =
      R"(ok {"subject":"pylora:g","portability":"unknown","portability_notes":null,"save_exclude":[],)"
      R"("multi_save":false})";
  // portability is held as free text: "Verified" is neither refused nor put into lower case, so
  // whoever compares it must allow for unknown words. The undeclared rating is dropped on writing.
  // Five elements fill the array form and a sixth is refused.
  run({
      {"subject only", outcome<SubjectPortability>, R"({"subject":"pylora:g","rating":4})", only_subject},
      {"array of the subject", outcome<SubjectPortability>, R"(["pylora:g"])", only_subject},
      {"full array", outcome<SubjectPortability>, R"(["pylora:g","unsupported",null,[],true])",
       R"(ok {"subject":"pylora:g","portability":"unsupported","portability_notes":null,"save_exclude":[],)"
       R"("multi_save":true})"},
      {"verdict kept as given", outcome<SubjectPortability>, R"({"subject":"s","portability":"Verified"})",
       R"(ok {"subject":"s","portability":"Verified","portability_notes":null,"save_exclude":[],)"
       R"("multi_save":false})"},
      {"null portability", outcome<SubjectPortability>, R"({"subject":"s","portability":null})",
       "invalid type: null, expected a string"},
      {"number for notes", outcome<SubjectPortability>, R"({"subject":"s","portability_notes":1})",
       "invalid type: integer `1`, expected a string"},
      {"pattern that is no string", outcome<SubjectPortability>, R"({"subject":"s","save_exclude":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {"empty array", outcome<SubjectPortability>, "[]",
       "invalid length 0, expected struct SubjectPortability with 5 elements"},
      {"array of six", outcome<SubjectPortability>, R"(["s","unknown",null,[],true,1])", "trailing characters"},
      {"object without subject", outcome<SubjectPortability>, R"({"portability":"verified"})",
       "missing field `subject`"},
      {"repeated save_exclude", outcome<SubjectPortability>, R"({"subject":"s","save_exclude":[],"save_exclude":[]})",
       "duplicate field `save_exclude`"},
  });
  EXPECT_EQ(read_ok<SubjectPortability>(R"({"subject":"s","portability_notes":null})").portability_notes, std::nullopt);
}

TEST(RankingRecords, Table) {
  // A ranking answer has no required keys, so both {} and [] read as an empty one. A ranked
  // subject needs its subject and a candidate needs both values. An integer score is accepted and
  // written as 3.0, but a score given as text is refused.
  run({
      {"empty object", outcome<RankResponse>, R"({"version":2})", R"(ok {"engine":"","subjects":[]})"},
      {"empty array", outcome<RankResponse>, "[]", R"(ok {"engine":"","subjects":[]})"},
      {"subjects as an object", outcome<RankResponse>, R"({"subjects":{}})", "invalid type: map, expected a sequence"},
      {"subject without candidates", outcome<RankedSubject>, R"({"subject":"pylora:g"})",
       R"(ok {"subject":"pylora:g","candidates":[]})"},
      {"subject missing", outcome<RankedSubject>, R"({"candidates":[]})", "missing field `subject`"},
      {"subject array of one", outcome<RankedSubject>, R"(["pylora:g"])",
       R"(ok {"subject":"pylora:g","candidates":[]})"},
      {"subject empty array", outcome<RankedSubject>, "[]",
       "invalid length 0, expected struct RankedSubject with 2 elements"},
      {"integer score", outcome<RankedCandidate>, R"({"path_template":"<home>/a","score":3})",
       R"(ok {"path_template":"<home>/a","score":3.0})"},
      {"score as text", outcome<RankedCandidate>, R"({"path_template":"a","score":"3"})",
       R"(invalid type: string "3", expected f64)"},
      {"without score", outcome<RankedCandidate>, R"({"path_template":"a"})", "missing field `score`"},
      {"candidate array of one", outcome<RankedCandidate>, R"(["a"])",
       "invalid length 1, expected struct RankedCandidate with 2 elements"},
      {"repeated score", outcome<RankedCandidate>, R"({"path_template":"a","score":1,"score":2})",
       "duplicate field `score`"},
  });
  // Candidates may come as arrays or objects within one list, and undeclared keys at both levels
  // are passed over without an error.
  const RankResponse r = read_ok<RankResponse>(
      R"({"engine":"m7","subjects":[{"subject":"pylora:g","extra":{},"candidates":[["<home>/a",0.5],)"
      R"({"score":2,"path_template":"<xdgData>/b","why":"x"}]}]})");
  ASSERT_EQ(r.subjects.size(), 1u);
  EXPECT_EQ(r.engine, "m7");
  // The order of the candidates must be the one received. Both scores have exact binary forms, so
  // comparing them with == is sound here.
  EXPECT_EQ(r.subjects[0].candidates, (std::vector<RankedCandidate>{{"<home>/a", 0.5}, {"<xdgData>/b", 2.0}}));
}

TEST(SavePathCandidateRecord, Table) {
  using records::SavePathCandidate;
  // Includes the "ok " prefix, so three rows below can use it as their whole expectation.
  const std::string bare_out = R"(ok {"path":"/s","files":2,"newest_at":null,"reason":"r","level":null,"bytes":null,)"
                               R"("signal":null,"match_kind":null,"autocloud":false,"extensions":[],)"
                               R"("active_during_session":false,"restore_safe":null})";
  // Position matters in the array form: reason is the fourth element, after the date, so leaving
  // out the null makes "r" be read as the date and fail. Four elements are enough because the
  // other eight have defaults; twelve fill the record, and the thirteenth is refused. Each
  // extension is a pair of name and count, and a pair of one element is an error.
  run({
      {"path, files and reason", outcome<SavePathCandidate>, R"({"path":"/s","files":2,"reason":"r"})", bare_out},
      {"array of four", outcome<SavePathCandidate>, R"(["/s",2,null,"r"])", bare_out},
      {"array of three", outcome<SavePathCandidate>, R"(["/s",2,"r"])",
       "input contains invalid characters"},  // "r" is no date-time
      {"files past u32", outcome<SavePathCandidate>, R"({"path":"/s","files":4294967296,"reason":"r"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"level 256", outcome<SavePathCandidate>, R"({"path":"/s","files":1,"reason":"r","level":256})",
       "invalid value: integer `256`, expected u8"},
      {"null restore_safe, nested unknown", outcome<SavePathCandidate>,
       R"({"path":"/s","files":2,"reason":"r","restore_safe":null,"x":{"y":[1]}})", bare_out},
      {"extension pairs keep their order", outcome<SavePathCandidate>,
       R"({"path":"/s","files":4,"reason":"r","extensions":[["sav",3],["dat",1]]})",
       R"(ok {"path":"/s","files":4,"newest_at":null,"reason":"r","level":null,"bytes":null,"signal":null,)"
       R"("match_kind":null,"autocloud":false,"extensions":[["sav",3],["dat",1]],"active_during_session":false,)"
       R"("restore_safe":null})"},
      {"extension pair of one", outcome<SavePathCandidate>,
       R"({"path":"/s","files":4,"reason":"r","extensions":[["sav"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {"without reason", outcome<SavePathCandidate>, R"({"path":"/s","files":4})", "missing field `reason`"},
      {"array of thirteen", outcome<SavePathCandidate>,
       R"(["/s",2,null,"r",null,null,null,null,false,[],false,null,1])", "trailing characters"},
  });
}

// ---------------------------------------------------------------------------
// Request bodies and decode-error names

TEST(CloudSaveRequestBodies, KeysGoOutInByteOrderWithTheirAbsenceRules) {
  // Sets just two fields; the other bodies of this type are copies of it, so a change here shows
  // in three expected texts.
  CreateVersionBody plain;
  plain.sha256 = "ab";
  plain.device_address = "dev-1";
  CreateVersionBody files_unit = plain;
  files_unit.files = {FileEntry{"a.sav", 3, "cd", {}}};
  files_unit.base_version_id = "v0";
  files_unit.force = true;
  files_unit.slot = "battery";
  files_unit.root_template = "<home>/S";
  files_unit.unit_key = "files";
  files_unit.unit_kind = "files";
  CreateVersionBody world = plain;
  world.unit_key = "world:0123456789abcdef";
  world.unit_kind = "world";
  world.unit_label = "North";

  CloudSaveSettingsBody reset;
  // An empty optional assigned here counts as a set field and goes out as null. In a body whose
  // multi_save is never touched the key is left out altogether, so the two must not be swapped.
  reset.multi_save = std::optional<bool>{};
  CloudSaveSettingsBody on;
  on.multi_save = true;
  CloudSaveSettingsBody patterns;
  patterns.drop_worlds = true;
  patterns.player_exclude = std::vector<std::string>{"*.log", "cache/"};

  // Unset fields follow two rules. base_version_id and slot are sent as null, while root_template,
  // the unit keys, to_user_id and device_address in the blob body are left out. Sorting concerns
  // keys alone: the hashes "h2","h1" stay in the order given. A settings or trim body with nothing
  // set is an empty object.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {sent(plain),
       R"({"base_version_id":null,"device_address":"dev-1","files":[],"force":false,"sha256":"ab","slot":null})"},
      {sent(files_unit),
       R"({"base_version_id":"v0","device_address":"dev-1","files":[{"chunks":[],"path":"a.sav","sha256":"cd",)"
       R"("size_bytes":3}],"force":true,"root_template":"<home>/S","sha256":"ab","slot":"battery",)"
       R"("unit_key":"files","unit_kind":"files"})"},
      {sent(world),
       R"({"base_version_id":null,"device_address":"dev-1","files":[],"force":false,"sha256":"ab","slot":null,)"
       R"("unit_key":"world:0123456789abcdef","unit_kind":"world","unit_label":"North"})"},
      {sent(CreateShareBody{"v9", std::nullopt}), R"({"version_id":"v9"})"},
      {sent(CreateShareBody{"v9", "u2"}), R"({"to_user_id":"u2","version_id":"v9"})"},
      {sent(BlobUrlsBody{}), R"({"sha256":[]})"},
      {sent(BlobUrlsBody{{"h2", "h1"}, "dev-1"}), R"({"device_address":"dev-1","sha256":["h2","h1"]})"},
      {sent(reset), R"({"multi_save":null})"},
      {sent(on), R"({"multi_save":true})"},
      {sent(CloudSaveSettingsBody{}), "{}"},
      {sent(patterns), R"({"drop_worlds":true,"player_exclude":["*.log","cache/"]})"},
      {sent(TrimCloudSavesBody{}), "{}"},
      {sent(TrimCloudSavesBody{"pylora:g"}), R"({"subject":"pylora:g"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(CloudSaveDecodeErrorNames, AValueOfTheWrongKindNamesTheRecord) {
  // A number is the wrong kind for each of these records, whether or not it accepts the array
  // form, so one input serves for all of them.
  const std::vector<std::pair<std::string (*)(std::string_view), const char*>> names = {
      {outcome<SharePlayer>, "struct SharePlayer"},
      {outcome<CloudSaveShare>, "struct CloudSaveShare"},
      {outcome<CloudSaveMachine>, "struct CloudSaveMachine"},
      {outcome<CloudSaveMachines>, "struct CloudSaveMachines"},
      {outcome<ShareLinkResponse>, "struct ShareLinkResponse"},
      {outcome<CloudSavesResponse>, "struct CloudSavesResponse"},
      {outcome<TrimResponse>, "struct TrimResponse"},
      {outcome<SharesResponse>, "struct SharesResponse"},
      {outcome<CloudSaveDiffSummary>, "struct CloudSaveDiffSummary"},
      {outcome<CloudSaveDiffFile>, "struct CloudSaveDiffFile"},
      {outcome<CloudSaveDiffModifiedFile>, "struct CloudSaveDiffModifiedFile"},
      {outcome<CloudSaveVersionDiff>, "struct CloudSaveVersionDiff"},
      {outcome<CloudSaveVersion>, "struct CloudSaveVersion"},
      {outcome<CloudSaveSummary>, "struct CloudSaveSummary"},
      {outcome<CloudSaveDetail>, "struct CloudSaveDetail"},
      {outcome<CloudSaveDevice>, "struct CloudSaveDevice"},
      {outcome<CloudSaveUnit>, "struct CloudSaveUnit"},
      {outcome<Usage>, "struct Usage"},
  };
  for (const auto& [read, name] : names) {
    // The struct name is part of the error text, so renaming a record in its reader changes a
    // message that callers may show or match.
    EXPECT_EQ(read("7"), std::string("invalid type: integer `7`, expected ") + name);
  }
}

// ---------------------------------------------------------------------------
// Catalogue shapes

// A field as the catalogue lists it: "key", "key?" when it may be missing on
// read, "*" for the catch-all of undeclared keys.
std::vector<std::string> catalogue_fields(const bindings::TypeShape& shape) {
  std::vector<std::string> out;
  for (const auto& f : shape.fields) {
    if (f.flatten) {
      // A flattened field with a named type is marked "*typed", so it cannot pass for the
      // catch-all in a comparison.
      out.push_back(f.type.empty() ? "*" : "*typed");
      continue;
    }
    out.push_back(std::string(f.name) + (f.optional ? "?" : ""));
  }
  return out;
}

TEST(CloudSaveCatalogue, EveryRecordTheWebSeesIsListedWithItsFieldsAndOptionalFlags) {
  // The records the cloud-save commands answer enter with their commands;
  // the rest as the commands list them beside themselves.
  bindings::TypeSet types;
  // Types used inside these are expected to come along: CloudSaveVersion, CloudSaveDevice and
  // SharePlayer are looked up below without being asked for here.
  bindings::type_reference<CloudSaveSummary>(types);
  bindings::type_reference<CloudSaveDetail>(types);
  bindings::type_reference<Usage>(types);
  bindings::type_reference<CloudSaveVersionDiff>(types);
  bindings::type_reference<CloudSaveMachines>(types);
  bindings::type_reference<CloudSaveShare>(types);
  bindings::type_reference<ExternalGameInstall>(types);
  bindings::type_reference<SaveProfile>(types);
  bindings::type_reference<EmulatorInfo>(types);
  bindings::type_reference<SubjectPortability>(types);
  // A placeholder would mean that some type was referred to but never described.
  EXPECT_FALSE(types.has_placeholders());
  // std::less<> lets find and count take another string type without first building a std::string.
  std::map<std::string, std::vector<std::string>, std::less<>> listed;
  for (const auto* d : types.descriptions()) listed[std::string(d->name)] = catalogue_fields(d->shape);

  const std::vector<std::string> summary = {
      "subject",  "cloud_save_id", "head?",  "units?",      "versions_kept", "stored_bytes",    "off_quota",
      "excluded", "detached?",     "title?", "multi_save?", "revision?",     "player_exclude?", "updated_at?"};
  // The catch-all comes last in both records, so versions has to be added to the detail's list
  // before the star.
  std::vector<std::string> summary_fields = summary;
  summary_fields.push_back("*");
  std::vector<std::string> detail_fields = summary;
  detail_fields.push_back("versions?");
  detail_fields.push_back("*");

  // The field order counts, as the lists are compared element by element. A question mark means
  // that a read accepts the object without the key; it does not mean that the key may be missing
  // when written, since the tables above show unset fields written out.
  const std::map<std::string, std::vector<std::string>, std::less<>> expected = {
      {"CloudSaveVersion",
       {"id", "seq", "unit_key?", "size_bytes", "sha256", "slot?", "root_template?", "diff_summary?", "device?",
        "status", "protected", "created_at", "expires_at?", "*"}},
      {"CloudSaveUnit",
       {"unit_key", "kind", "label?", "head_version_id?", "versions_kept?", "stored_bytes?", "updated_at?", "*"}},
      {"CloudSaveSummary", summary_fields},
      {"CloudSaveDetail", detail_fields},
      {"CloudSaveDiffSummary", {"against_version_id?", "added", "modified", "removed", "bytes_added", "bytes_removed"}},
      {"CloudSaveDevice", {"id", "device_id?", "label?"}},
      {"Usage", {"plan", "used_bytes", "quota_bytes", "off_quota_bytes"}},
      {"CloudSaveDiffFile", {"path", "size_bytes"}},
      {"CloudSaveDiffModifiedFile", {"path", "size_bytes", "previous_size_bytes"}},
      {"CloudSaveVersionDiff", {"version_id", "against_version_id?", "added?", "modified?", "removed?", "summary"}},
      {"CloudSaveMachine", {"id", "device_id?", "label?", "first_seen_at", "last_seen_at", "this_device?"}},
      {"CloudSaveMachines", {"devices", "max_devices?"}},
      {"SharePlayer", {"id", "pseudo"}},
      {"CloudSaveShare",
       {"id", "kind?", "version", "subject_title", "subject_game_id?", "subject_source?", "subject_external_id?",
        "from", "to?", "status", "created_at", "expires_at?", "claimed_at?", "resolved_at?"}},
      {"ExternalGameInstall",
       {"user_device_id", "device_id?", "install_template?", "save_template?", "launch?", "installed", "last_seen_at?",
        "*"}},
      {"SaveProfile",
       {"subject?", "identity_id?", "emulator_slug?", "os", "store?", "kind", "path_template", "is_glob?", "origin?",
        "level?", "pattern?", "distinct_users?", "confirmations?", "restore_safe?", "*"}},
      {"EmulatorInfo", {"slug", "label", "min_client_version?", "*"}},
      {"SubjectPortability", {"subject", "portability?", "portability_notes?", "save_exclude?", "multi_save?"}},
  };
  // The walk is over the expected types, so a further type in the catalogue does not fail here.
  // Adding a record for the web means adding it to the map above to have it checked.
  for (const auto& [name, fields] : expected) {
    auto it = listed.find(name);
    // ASSERT, because it->second must not be read at the end of the map. The first type not found
    // therefore ends the whole test.
    ASSERT_NE(it, listed.end()) << name << " is not in the catalogue";
    EXPECT_EQ(it->second, fields) << name;
  }
  // The native-only answers stay out of the web's types.
  for (const char* name : {"CloudSavesResponse", "TrimResponse", "SharesResponse", "ShareLinkResponse",
                           "SaveProfilesResponse", "RankResponse", "RankedSubject", "CreateVersionBody"}) {
    // Fails if one of these records becomes reachable from a type registered above, for example as
    // a new field.
    EXPECT_EQ(listed.count(name), 0u) << name;
  }
}

}  // namespace
}  // namespace pq::save_sync
