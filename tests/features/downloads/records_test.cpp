/*
 * Round-trips the download records through the JSON codec, with no server or disk involved.
 * Reading is tested by feeding literal documents to `json::from_text` and checking either the
 * parsed fields or the refusal; writing is tested by comparing `json::to_text` with exact text, so
 * key order and number format count too. One sample job serves both directions: the reading cases
 * are edits of it, and the writing test spells out the same text again. The tests share no
 * changing state and can run in any order.
 */
#include "downloads/records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pq::downloads {
namespace {

// The reading cases edit this text by exact substring, so a change to its spacing, key order or
// values must be carried into their search strings.
const char* kJob = R"({"id":"g:b","game_id":"g","owned_game_id":"o","title":"T","cover":"c","build_id":"b",)"
                   R"("status":"paused","is_update":true,"downloaded_bytes":5,"total_bytes":10,"error":null})";

TEST(DownloadRecords, PersistedJobReadsAndRefusesAsTheFileRulesSay) {
  struct Case {
    std::string text;
    std::string failure;  // empty: reads
  };
  // Swaps the first occurrence of `from` in a fresh copy of the sample. `from` must occur there:
  // otherwise `find` gives `npos` and `replace` throws `std::out_of_range`.
  auto with = [](std::string from, std::string to) {
    std::string s = kJob;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // `error` may be absent, an unknown key is skipped even when nested, and a status may also be an
  // object keyed by its name. The byte count 18446744073709551615 is 2^64 - 1, the largest an
  // unsigned 64-bit field holds.
  const std::vector<Case> cases = {
      {kJob, ""},
      {with(R"(,"error":null)", ""), ""},
      {with(R"("cover":"c",)", R"("cover":"c","extra":{"a":[1,{"b":null}]},)"), ""},
      {with(R"("downloaded_bytes":5)", R"("downloaded_bytes":18446744073709551615)"), ""},
      {with(R"("status":"paused")", R"("status":{"paused":null})"), ""},
      {with(R"("is_update":true,)", ""), "missing field `is_update`"},
      {with(R"("status":"paused")", R"("status":"Paused")"), "unknown variant `Paused`"},
      {with(R"("title":"T",)", R"("title":"T","title":"U",)"), "duplicate field `title`"},
      {with(R"("downloaded_bytes":5)", R"("downloaded_bytes":-1)"), "invalid"},
      {with(R"("downloaded_bytes":5)", R"("downloaded_bytes":1.5)"), "invalid"},
      {with(R"("title":"T")", R"("title":null)"), "invalid type"},
  };
  for (const auto& c : cases) {
    auto job = json::from_text<PersistedJob>(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(job.ok()) << c.text << ": " << (job.ok() ? "" : job.error());
    } else {
      ASSERT_FALSE(job.ok()) << c.text;
      EXPECT_NE(job.error().find(c.failure), std::string::npos) << job.error();
    }
  }
  // The table matches just the start of this message; here the full list of accepted names and its
  // order are pinned as well.
  auto unknown = json::from_text<PersistedJob>(with(R"("status":"paused")", R"("status":"Paused")"));
  EXPECT_NE(unknown.error().find("expected one of `queued`, `downloading`, `updating`, `paused`, `completed`, "
                                 "`failed`, `cancelled`"),
            std::string::npos)
      << unknown.error();
}

TEST(DownloadRecords, JobsAndEventsAreWrittenWithEveryKey) {
  // Members are filled by position, so reordering the struct's fields shifts these values.
  PersistedJob job{"g:b", "g", "o", "T", "c", "b", DownloadJobStatus::Paused, true, 5, 10, std::nullopt};
  EXPECT_EQ(json::to_text(job),
            R"({"id":"g:b","game_id":"g","owned_game_id":"o","title":"T","cover":"c","build_id":"b",)"
            R"("status":"paused","is_update":true,"downloaded_bytes":5,"total_bytes":10,"error":null})");
  // The whole-number speeds 0 and 100 must come out as `0.0` and `100.0`, while the byte counts
  // stay plain integers.
  DownloadProgressEvent ev{"g:b", "g", "o", "T",          "c",  DownloadJobStatus::Cancelled, 37.5, 3,
                           8,     0,   100, std::nullopt, false};
  EXPECT_EQ(json::to_text(ev),
            R"({"id":"g:b","game_id":"g","owned_game_id":"o","title":"T","cover":"c","status":"cancelled",)"
            R"("progress":37.5,"downloaded_bytes":3,"total_bytes":8,"current_speed_bps":0.0,"peak_speed_bps":100.0,)"
            R"("error":null,"is_update":false})");
  // An empty list is still written as `[]`, not left out.
  EXPECT_EQ(json::to_text(ChunkUrlsBody{}), R"({"hashes":[]})");
  // 5,000,000,000 is above 4,294,967,295, so a count narrowed to 32 bits would show here.
  EXPECT_EQ(json::to_text(VerifyIntegrityResult{false, 3, 2, 0, 5'000'000'000ull}),
            R"({"ok":false,"checked":3,"failed":2,"missing":0,"bytes_checked":5000000000})");
}

TEST(DownloadRecords, ManifestChunksTakeBothForms) {
  const std::string h(64, 'a');
  auto m =
      json::from_text<ManifestResponse>(R"({"build_id":"b","total_bytes":3,"files":[{"path":"x","size":0,"chunks":[")" +
                                        h + R"(",{"hash":")" + h + R"(","raw_hash":")" + h + R"("}]}]})");
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->files[0].chunks.size(), 2u);
  EXPECT_EQ(std::get<std::string>(m->files[0].chunks[0].value), h);
  // With just the two hashes given, `encoding` falls back to `identity` and `raw_size` stays
  // empty.
  const auto& obj = std::get<ManifestChunkObject>(m->files[0].chunks[1].value);
  EXPECT_EQ(obj.encoding, "identity");
  EXPECT_FALSE(obj.raw_size.has_value());
  EXPECT_FALSE(m->total_stored_bytes.has_value());

  // An object without `raw_hash` fits neither the string form nor the object form, so the whole
  // manifest is refused.
  auto bad = json::from_text<ManifestResponse>(
      R"({"build_id":"b","total_bytes":3,"files":[{"path":"x","size":0,"chunks":[{"hash":")" + h + R"("}]}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("data did not match any variant of untagged enum ManifestChunk"), std::string::npos)
      << bad.error();
  auto no_size =
      json::from_text<ManifestResponse>(R"({"build_id":"b","total_bytes":3,"files":[{"path":"x","chunks":[]}]})");
  EXPECT_FALSE(no_size.ok());
}

TEST(DownloadRecords, TargetAndMarkAnswers) {
  auto t = json::from_text<TargetResponse>(
      R"({"owned_game_id":"o","game_id":"g","action":"Update","target_build":{"id":"b","total_bytes":9}})");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->target_build.total_bytes, 9u);
  // Refused for lacking `target_build`; the next one has it, but without its `total_bytes`.
  EXPECT_FALSE(json::from_text<TargetResponse>(R"({"owned_game_id":"o","game_id":"g","action":"x"})").ok());
  EXPECT_FALSE(
      json::from_text<TargetResponse>(R"({"owned_game_id":"o","game_id":"g","action":"x","target_build":{"id":"b"}})")
          .ok());
  // `installed` has to be present, not true: `false` reads, a missing key does not.
  EXPECT_TRUE(json::from_text<MarkInstalledResponse>(R"({"id":"i","installed":false})").ok());
  EXPECT_FALSE(json::from_text<MarkInstalledResponse>(R"({"id":"i"})").ok());
}

}  // namespace
}  // namespace pq::downloads
