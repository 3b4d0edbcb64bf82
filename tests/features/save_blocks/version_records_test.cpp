/*
 * Checks how the cloud save records are read from JSON and written back. Reads go through two
 * helpers, one returning the record and one returning the error text, so most tests are a JSON
 * text beside an expected record or message. They cover defaults, null, duplicate and unknown
 * keys, integer ranges, and the array form in which values stand in field order. Writing is
 * checked as exact text, since key order and left-out fields are part of the result.
 */
#include "save_blocks/version_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "save_blocks/cloud_save_version.hpp"

namespace pq::save_blocks {
namespace {

// The error of a read that must fail, without its position.
template <class T>
std::string failure(std::string_view text) {
  auto r = json::from_text<T>(text);
  // A read that unexpectedly succeeds returns its record as text, so the comparison in the caller
  // fails and shows what was read.
  if (r.ok()) return "read: " + json::to_text(*r);
  const std::string& e = r.error();
  // The last match is cut, so the same words inside quoted input stay. Without a match rfind gives
  // npos and substr keeps the whole message.
  return e.substr(0, e.rfind(" at line "));
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
// form. After a failure the caller goes on with a default-constructed T.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? std::move(*r) : T{};
}

// A version with only its seven required keys, and the rest of an object.
std::string version_with(std::string_view more) {
  // The argument is a list of key and value pairs without a leading comma. Naming one of these
  // seven keys again in it produces a duplicate, which the failure table relies on.
  std::string text = R"({"id":"v1","seq":3,"size_bytes":10,"sha256":"ab","status":"active","protected":false,)"
                     R"("created_at":"2026-01-02T03:04:05.678+01:00")";
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}

struct FailCase {
  const char* what;
  // A plain function pointer lets rows for different record types share one table.
  std::string (*read)(std::string_view);
  std::string input;
  const char* error;
};

TEST(CloudSaveVersionRecord, RequiredKeysAloneTakeTheDefaultsAndWriteBackInOrder) {
  const CloudSaveVersion v = read_ok<CloudSaveVersion>(version_with(""));
  EXPECT_EQ(v.unit_key, "all");
  EXPECT_FALSE(v.slot || v.root_template || v.diff_summary || v.device || v.expires_at);
  EXPECT_TRUE(v.extra.empty());
  // Date-times stay the backend's text, whatever their form.
  EXPECT_EQ(v.created_at, "2026-01-02T03:04:05.678+01:00");
  // Absent optional fields are written as null rather than left out, and unit_key is written with
  // the default it took.
  EXPECT_EQ(json::to_text(v),
            R"({"id":"v1","seq":3,"unit_key":"all","size_bytes":10,"sha256":"ab","slot":null,"root_template":null,)"
            R"("diff_summary":null,"device":null,"status":"active","protected":false,)"
            R"("created_at":"2026-01-02T03:04:05.678+01:00","expires_at":null})");
}

TEST(CloudSaveVersionRecord, UnknownKeysAreKeptAndWrittenAfterTheNamedOnesInKeyOrder) {
  // The input gives zeta before alpha, and alpha twice. Extra keys are kept sorted and the last
  // value wins, while a named key given twice is an error.
  const CloudSaveVersion v = read_ok<CloudSaveVersion>(
      version_with(R"("zeta":[1,{"b":null}],"unit_key":"world:0123456789abcdef","alpha":"first","alpha":"second",)"
                   R"("expires_at":"2026-02-01T00:00:00Z","device":null,"diff_summary":null)"));
  EXPECT_EQ(v.unit_key, "world:0123456789abcdef");
  EXPECT_FALSE(v.device || v.diff_summary);
  ASSERT_EQ(v.extra.size(), 2u);
  EXPECT_EQ(v.extra.at("alpha"), json::Value("second"));
  EXPECT_TRUE(
      json::to_text(v).ends_with(R"("expires_at":"2026-02-01T00:00:00Z","alpha":"second","zeta":[1,{"b":null}]})"))
      << json::to_text(v);
  // Read again from what was written, nothing changes.
  EXPECT_EQ(read_ok<CloudSaveVersion>(json::to_text(v)), v);
}

TEST(CloudSaveVersionRecord, NestedDeviceAndDiffSummary) {
  // The unknown key "os" inside device is dropped, as the written text below shows, whereas
  // unknown keys of the version itself are kept. Counts are signed, so -1 reads as it stands.
  const CloudSaveVersion v = read_ok<CloudSaveVersion>(version_with(
      R"("device":{"id":"m1","label":"Desk","os":"linux"},)"
      R"("diff_summary":{"added":1,"modified":2,"removed":-1,"bytes_added":10,"bytes_removed":0},"slot":"state-2")"));
  EXPECT_EQ(v.device, (CloudSaveDevice{"m1", std::nullopt, "Desk"}));
  EXPECT_EQ(v.diff_summary, (CloudSaveDiffSummary{std::nullopt, 1, 2, -1, 10, 0}));
  EXPECT_EQ(v.slot, "state-2");
  const std::string text = json::to_text(v);
  EXPECT_NE(text.find(R"("diff_summary":{"against_version_id":null,"added":1,"modified":2,"removed":-1,)"
                      R"("bytes_added":10,"bytes_removed":0},"device":{"id":"m1","device_id":null,"label":"Desk"})"),
            std::string::npos)
      << text;

  // The array forms of the nested records.
  EXPECT_EQ(read_ok<CloudSaveDevice>(R"(["m1"])"), (CloudSaveDevice{"m1", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<CloudSaveDiffSummary>(R"(["v0",1,2,3,4,5])"), (CloudSaveDiffSummary{"v0", 1, 2, 3, 4, 5}));
}

TEST(CloudSaveVersionRecord, BufferedCopyReadsTheSameWay) {
  const std::string text = version_with(R"("device":["m1","d-1"],"note":{"x":1})");
  auto value = json::from_text<json::Value>(text);
  ASSERT_TRUE(value.ok());
  // Goes through an already parsed value instead of text, and must give the same record, including
  // a device in array form.
  auto buffered = json::from_content<CloudSaveVersion>(json::to_content(*value));
  ASSERT_TRUE(buffered.ok()) << buffered.error();
  EXPECT_EQ(*buffered, read_ok<CloudSaveVersion>(text));
  EXPECT_EQ(buffered->device, (CloudSaveDevice{"m1", "d-1", std::nullopt}));

  auto missing = json::from_content<CloudSaveVersion>(json::to_content(*json::from_text<json::Value>("{}")));
  ASSERT_FALSE(missing.ok());
  // Compared whole, without the helper that cuts the position: an error from buffered content
  // carries none.
  EXPECT_EQ(missing.error(), "missing field `id`");
}

TEST(CloudSaveVersionRecord, Failures) {
  const auto version = &failure<CloudSaveVersion>;
  const auto device = &failure<CloudSaveDevice>;
  const auto summary = &failure<CloudSaveDiffSummary>;
  // With several required fields absent, the first in field order is reported, so a text lacking
  // both id and seq names id. A bad value is reported before any absent field: {"protected":null}
  // complains about the null although everything else is missing too. In array form the length
  // given is the position of the first required value not found; the empty summary array says 1
  // because its first value, against_version_id, may be absent.
  const FailCase cases[] = {
      {"null unit_key", version, version_with(R"("unit_key":null)"), "invalid type: null, expected a string"},
      {"seq twice", version, version_with(R"("seq":4)"), "duplicate field `seq`"},
      {"no id nor seq", version, R"({"size_bytes":1,"sha256":"a","status":"s","protected":true,"created_at":"t"})",
       "missing field `id`"},
      {"no protected flag", version, R"({"id":"v","seq":1,"size_bytes":1,"sha256":"a","status":"s","created_at":"t"})",
       "missing field `protected`"},
      {"protected flag twice", version, version_with(R"("protected":true)"), "duplicate field `protected`"},
      {"null protected flag", version, R"({"protected":null})", "invalid type: null, expected a boolean"},
      {"array in place of a version", version, "[]", "invalid type: sequence, expected struct CloudSaveVersion"},
      {"seq with a fraction", version, R"({"seq":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {"seq as text", version, R"({"seq":"1"})", "invalid type: string \"1\", expected i64"},
      {"size beyond i64", version, R"({"size_bytes":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"created_at as a number", version, R"({"created_at":1700000000})",
       "invalid type: integer `1700000000`, expected a string"},
      {"bad device fails the version", version, version_with(R"("device":{"label":"x"})"), "missing field `id`"},
      {"device without id", device, R"({"device_id":"d"})", "missing field `id`"},
      {"empty device array", device, "[]", "invalid length 0, expected struct CloudSaveDevice with 3 elements"},
      {"fractional count", summary, R"({"added":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {"two counts missing", summary, R"({"added":0,"removed":0,"bytes_added":0})", "missing field `modified`"},
      {"empty summary array", summary, "[]", "invalid length 1, expected struct CloudSaveDiffSummary with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.what;

  // The largest signed 64-bit size is accepted.
  EXPECT_EQ(read_ok<CloudSaveVersion>(R"({"id":"v","seq":-2,"size_bytes":9223372036854775807,"sha256":"a",)"
                                      R"("status":"s","protected":true,"created_at":"t"})")
                .size_bytes,
            9223372036854775807);
}

TEST(VersionPayloadRecords, ReadingWithDefaultsAndArrays) {
  // An absent offset becomes 0 in both the object and the array form.
  EXPECT_EQ(read_ok<Chunk>(R"({"sha256":"aa","size_bytes":5})"), (Chunk{"aa", 5, 0}));
  EXPECT_EQ(read_ok<Chunk>(R"(["aa",5])"), (Chunk{"aa", 5, 0}));
  EXPECT_EQ(read_ok<Chunk>(R"(["aa",5,4194304])"), (Chunk{"aa", 5, 4194304}));
  // Chunk sizes are unsigned 64-bit, so the largest such value fits here, though a version's own
  // size stops at the signed limit.
  EXPECT_EQ(read_ok<Chunk>(R"({"sha256":"aa","size_bytes":18446744073709551615})").size_bytes, 18446744073709551615u);
  EXPECT_EQ(read_ok<FileEntry>(R"({"path":"a/b.sav","size_bytes":3,"sha256":"cc"})"),
            (FileEntry{"a/b.sav", 3, "cc", {}}));
  EXPECT_EQ(read_ok<FileEntry>(R"(["a/b.sav",3,"cc"])"), (FileEntry{"a/b.sav", 3, "cc", {}}));

  const auto created = read_ok<CreateVersionResponse>("{\"version\":" + version_with("") + "}");
  EXPECT_EQ(created.version.id, "v1");
  EXPECT_TRUE(created.missing.empty());

  // Both fields have defaults, so an object or array may leave out either or both, and url may
  // also be null.
  for (const char* empty : {"{}", "[]", R"({"url":null,"files":[]})", "[null]"}) {
    EXPECT_EQ(read_ok<VersionPayload>(empty), VersionPayload{}) << empty;
  }
  EXPECT_EQ(read_ok<VersionPayload>(
                R"({"files":[{"path":"p","size_bytes":1,"sha256":"h","chunks":[["h",1]]}],"url":"https://s/a.zip"})"),
            (VersionPayload{"https://s/a.zip", {FileEntry{"p", 1, "h", {Chunk{"h", 1, 0}}}}}));

  EXPECT_EQ(read_ok<BlobUrlsResponse>(R"({"urls":[]})"), BlobUrlsResponse{});
  // The entry's unknown key expires_at is skipped and leaves no trace in the record.
  EXPECT_EQ(read_ok<BlobUrlsResponse>(R"({"urls":[{"sha256":"h","url":"https://s/h","expires_at":"soon"}]})"),
            (BlobUrlsResponse{{BlobUrl{"h", "https://s/h"}}}));
}

TEST(VersionPayloadRecords, Failures) {
  const auto chunk = &failure<Chunk>;
  const auto file = &failure<FileEntry>;
  const auto created = &failure<CreateVersionResponse>;
  const auto urls = &failure<BlobUrlsResponse>;
  const auto payload = &failure<VersionPayload>;
  // A default covers an absent key, not a null one: offset, chunks and files all refuse null.
  // 18446744073709551616 is one above the unsigned 64-bit maximum, so it is parsed as a floating
  // point number and the message speaks of a type, while -1 is still an integer and fails on its
  // value. A fault in a nested chunk, file or version fails the whole outer record with the inner
  // message.
  const FailCase cases[] = {
      {"chunk without size", chunk, R"({"sha256":"aa"})", "missing field `size_bytes`"},
      {"chunk array of one", chunk, R"(["aa"])", "invalid length 1, expected struct Chunk with 3 elements"},
      {"null offset", chunk, R"({"sha256":"aa","size_bytes":1,"offset":null})", "invalid type: null, expected u64"},
      {"size beyond u64", chunk, R"({"sha256":"aa","size_bytes":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"negative size", chunk, R"({"sha256":"aa","size_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {"size with a fraction", chunk, R"({"sha256":"aa","size_bytes":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {"null chunks", file, R"({"path":"p","size_bytes":1,"sha256":"h","chunks":null})",
       "invalid type: null, expected a sequence"},
      {"no path nor hash", file, R"({"size_bytes":1})", "missing field `path`"},
      {"file array of two", file, R"(["p",1])", "invalid length 2, expected struct FileEntry with 4 elements"},
      {"file as text", file, R"("p")", "invalid type: string \"p\", expected struct FileEntry"},
      {"no version", created, R"({"missing":["a"]})", "missing field `version`"},
      {"missing twice", created, R"({"missing":[],"missing":[]})", "duplicate field `missing`"},
      {"version without its flag", created,
       R"({"version":{"id":"v","seq":1,"size_bytes":1,"sha256":"a","status":"s","created_at":"t"}})",
       "missing field `protected`"},
      {"created as an empty array", created, "[]",
       "invalid length 0, expected struct CreateVersionResponse with 2 elements"},
      {"no urls", urls, "{}", "missing field `urls`"},
      {"urls as an empty array", urls, "[]", "invalid length 0, expected struct BlobUrlsResponse with 1 element"},
      {"url without its address", urls, R"({"urls":[{"sha256":"h"}]})", "missing field `url`"},
      {"bad block fails the payload", payload,
       R"({"files":[{"path":"p","size_bytes":1,"sha256":"h",)"
       R"("chunks":[{"sha256":"h"}]}]})",
       "missing field `size_bytes`"},
      {"null files", payload, R"({"files":null})", "invalid type: null, expected a sequence"},
      {"payload as a number", payload, "7", "invalid type: integer `7`, expected struct VersionPayload"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.what;
  // Null and the empty list fill both fields, so the third element is one too many. Only one word
  // of the message is checked.
  EXPECT_NE(failure<VersionPayload>(R"([null,[],1])").find("trailing"), std::string::npos);
}

TEST(VersionPayloadRecords, SentFormLeavesOffsetsOutAndOrdersKeysByBytes) {
  // The second chunk starts where the first ends, at 4194304, and 4194304 + 10 gives the file size
  // of 4194314. The nonzero offset matters here, since it shows that offsets are left out whatever
  // their value. Reading the written text back would therefore give the second chunk offset 0.
  const FileEntry file{"saves/slot1.sav", 4194314, "cc", {Chunk{"aa", 4194304, 0}, Chunk{"bb", 10, 4194304}}};
  // Going through a built value sorts the keys at both levels, so chunks comes first and path
  // second.
  EXPECT_EQ(json::to_text(json::build_value(file)),
            R"({"chunks":[{"sha256":"aa","size_bytes":4194304},{"sha256":"bb","size_bytes":10}],)"
            R"("path":"saves/slot1.sav","sha256":"cc","size_bytes":4194314})");
  // Writing the record directly keeps field order, with path first and chunks last. The two forms
  // hold the same data but differ as bytes, so they cannot stand in for each other where the exact
  // text counts.
  EXPECT_EQ(json::to_text(file), R"({"path":"saves/slot1.sav","size_bytes":4194314,"sha256":"cc",)"
                                 R"("chunks":[{"sha256":"aa","size_bytes":4194304},{"sha256":"bb","size_bytes":10}]})");
}

}  // namespace
}  // namespace pq::save_blocks
