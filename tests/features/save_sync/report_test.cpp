// The save report's address, the game version hash and URL encoding.
#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

#include "core/hash.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/report.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

// Checks the exact text of a report link, the encoding of its values, the hash of a game file and
// the defaults JSON readers fill in. Each test builds its own input, and only the hash test writes
// to disk.
TEST(SaveReport, UrlOfThePrefilledForm) {
  ReportFields f{.game_id = "g1",
                 .title = "Hollow & Co",
                 .source = "steam",
                 .os = "",
                 .app_version = "1.2.0",
                 .portability = "unknown",
                 .detection = "confirmed",
                 .path_template = ""};
  // Both trailing slashes of the address are dropped, and the empty os and path_template leave no
  // parameter at all.
  EXPECT_EQ(save_report_url("https://tracker.example/org/repo//", f),
            "https://tracker.example/org/repo/issues/new?template=save-problem.yml&title=%5Bsave%5D%20Hollow%20%26%20Co"
            "&game_id=g1&source=steam&app_version=1.2.0&portability=unknown&detection=confirmed");
  f.game_version_hash = "abc";
  f.path_template = "<home>/.local/share/Game";
  EXPECT_TRUE(
      save_report_url("https://t", f)
          .ends_with("&detection=confirmed&game_version_hash=abc&path_template=%3Chome%3E%2F.local%2Fshare%2FGame"));
}

TEST(SaveReport, UrlEncoding) {
  EXPECT_EQ(url_encode("external:steam:1"), "external%3Asteam%3A1");
  EXPECT_EQ(url_encode("aZ09-._~"), "aZ09-._~");
  // Encoding goes byte by byte: é is C3 A9 in UTF-8, so it gives two escapes, and a space becomes
  // %20, not a plus.
  EXPECT_EQ(url_encode("é /"), "%C3%A9%20%2F");
}

TEST(SaveReport, GameVersionHash) {
  pq::testing::TempDir dir;
  auto file = dir / "game.exe";
  std::ofstream(file) << "0123456789";
  struct utimbuf times {
    1000, 1234567
  };
  // The temporary stream has closed by now, so no late write can replace this time.
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  // Ten bytes written and the second utimbuf value, the modification time, give "10:1234567".
  EXPECT_EQ(game_version_hash(file), sha256_hex("10:1234567"));
  EXPECT_EQ(game_version_hash(dir / "missing.exe"), std::nullopt);
}

TEST(SaveReport, ReadersFillMissingTextsWithTheDefaults) {
  EXPECT_EQ(default_share_kind(), "direct");
  EXPECT_EQ(default_plan_tier(), "plus");
  auto portability = json::from_text<SubjectPortability>(R"({"subject":"pylora:1"})");
  ASSERT_TRUE(portability.ok()) << portability.error();
  EXPECT_EQ(portability->portability, default_unknown());
  // Only an absent key gets the default; an explicit null is an error.
  EXPECT_FALSE(json::from_text<SubjectPortability>(R"({"subject":"s","portability":null})").ok());
}

}  // namespace
}  // namespace pq::save_sync
