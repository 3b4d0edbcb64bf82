// The prefilled fields of a save report, read from a real cache: external and
// owned subjects, the texts that fall back to "unknown", and the subjects
// that give no report at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/save_state.hpp"
#include "save_sync/detection/report_fields.hpp"
#include "support/library_records.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture and with it its own temporary directory. That directory is the
// base of the cache and also the parent of HOME, so a path below dir / "home" counts as lying in
// the home folder.
class ReportFieldsTest : public ::testing::Test {
 protected:
  ReportFieldsTest() {
    const char* home = std::getenv("HOME");
    // The value is copied into a string at once, because the pointer from getenv may stop being
    // valid after the setenv below. When HOME is unset, old_home stays empty and the destructor
    // clears the variable again.
    if (home) old_home = home;
    ::setenv("HOME", (dir / "home").c_str(), 1);
    session = "acc";
    // The cache is prepared for the same account name that session holds. That is how
    // build_report_fields, given only the session and the base directory, finds the rows the
    // helpers write through this handle.
    cache = cache_db::prepare_local_cache(dir.path(), "acc").value();
  }
  // The environment belongs to the whole process, so HOME has to be put back before another test
  // runs.
  ~ReportFieldsTest() override {
    if (old_home)
      ::setenv("HOME", old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  // Writes one external game straight into the mirror table. The subject of a save row names such
  // a game by server_id, as "external:srv-1", and not by key; without a server_id the payload has
  // no "remote" object and no subject can reach the entry.
  void mirror_entry(const std::string& key, const std::string& source, std::optional<std::string> server_id,
                    const fs::path& install, std::optional<fs::path> prefix = std::nullopt) {
    json::Object o;
    if (prefix) o["prefix"] = json::Value(prefix->string());
    o["key"] = json::Value(key);
    o["source"] = json::Value(source);
    o["installed_here"] = json::Value(true);
    o["install_path"] = json::Value(install.string());
    o["title"] = json::Value("Title of " + key);
    if (server_id) {
      json::Object remote;
      remote["id"] = json::Value(*server_id);
      o["remote"] = json::Value(std::move(remote));
    }
    auto conn = cache_db::open_cache_connection(cache);
    auto stmt =
        conn->prepare("INSERT INTO external_game_local(external_id_key, payload, updated_at) VALUES (?1, ?2, ?3)");
    stmt->bind(1, key).bind(2, json::to_text(json::Value(std::move(o)))).bind(3, "2026-01-01T00:00:00+00:00");
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(stmt->step().ok());
  }
  // Stores the save row that a report needs beside the game itself. The state is the same for
  // every row, so the tests vary only the folder, the portability and the detection.
  void save_row(const std::string& subject, std::optional<std::string> save_path,
                std::optional<std::string> portability, const std::string& detection) {
    cache_db::SaveSyncRow row;
    row.subject = subject;
    row.state = "synced";
    row.save_path = std::move(save_path);
    row.portability = std::move(portability);
    row.detection = detection;
    ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  }

  testing::TempDir dir;
  std::optional<std::string> old_home;
  std::optional<std::string> session;
  cache_db::LocalCache cache;
};

TEST_F(ReportFieldsTest, ExternalGameByServerIdWithItsSaveFolderAsTemplate) {
  // The install folder is never created on disk, so the expected template cannot depend on its
  // existence.
  const fs::path install = dir / "games" / "portal";
  mirror_entry("steam:440", "steam", "srv-1", install);
  save_row("external:srv-1", (install / "saves").string(), "partial", "confirmed");
  const auto fields = build_report_fields(session, "external:srv-1", {}, dir.path());
  ASSERT_TRUE(fields);
  // The subject carries the server id, while game_id is the mirror key "steam:440". The whole
  // struct is compared, so a new field or a changed app version shows up here.
  EXPECT_EQ(*fields, (ReportFields{.game_id = "steam:440",
                                   .title = "Title of steam:440",
                                   .source = "steam",
                                   .os = "windows",
                                   .app_version = "0.1.0",
                                   .game_version_hash = std::nullopt,
                                   .portability = "partial",
                                   .detection = "confirmed",
                                   .path_template = "<install>/saves"}));
  // The mirror key is not a subject.
  save_row("external:steam:440", std::nullopt, std::nullopt, "confirmed");
  EXPECT_EQ(report_fields_of_cache(cache, "external:steam:440", {}), std::nullopt);
}

// A game run in its own Wine prefix reports its save folder by that prefix's
// Windows folders, the same template another device expands in its prefix.
TEST_F(ReportFieldsTest, AGameInItsOwnPrefixReportsItsSaveFolderByThatPrefix) {
  const fs::path pfx = dir / "home" / "Games" / "epic";
  fs::create_directories(pfx / "dosdevices");
  // Wine maps drive letters through links in dosdevices; the relative target resolves from that
  // folder to pfx / "drive_c".
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices" / "c:");
  const fs::path saves = pfx / "drive_c" / "users" / "player" / "Documents" / "My Games" / "Hollow";
  fs::create_directories(saves);
  // The prefix lies below the fixture's HOME, and the game is installed outside the save folder.
  // The expected template therefore comes neither from the Linux home, which would give a path
  // starting with Games/epic, nor from the install folder.
  mirror_entry("epic:hollow", "epic", "srv-2", pfx / "drive_c" / "Games" / "Hollow", pfx);
  save_row("external:srv-2", saves.string(), "verified", "confirmed");
  const auto fields = report_fields_of_cache(cache, "external:srv-2", {});
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->path_template, "<winDocuments>/My Games/Hollow");
}

TEST_F(ReportFieldsTest, OwnedGameAndTheTextsThatBecomeUnknown) {
  auto first = testing::owned_entry(1);
  auto second = testing::owned_entry(2);
  // Only the second entry gets its own game_id, and that id is the one reported for it below. The
  // first is reported by the id of its game. Both subjects are built from the id of the list entry
  // instead.
  second.game_id = testing::test_uuid(9, 2);
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {first, second}).ok());
  const std::string subject1 = "pylora:" + first.id.to_string();
  const std::string subject2 = "pylora:" + second.id.to_string();
  // "Verified" differs from a known text only by its capital letter and still becomes "unknown",
  // so the match is exact. The folder is below no root, so the report has no template instead of
  // the raw path.
  save_row(subject1, "/outside/every/root", "Verified", "weird");
  save_row(subject2, (dir / "home" / "Games" / "two").string(), "suspect", "observing");

  const auto one = report_fields_of_cache(cache, subject1, {});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->game_id, "pylora:" + first.game.id.to_string());
  EXPECT_EQ(one->title, "Game 1");
  EXPECT_EQ(one->source, "pylora");
  EXPECT_EQ(one->portability, "unknown");
  EXPECT_EQ(one->detection, "unknown");
  EXPECT_EQ(one->path_template, std::nullopt);

  const auto two = report_fields_of_cache(cache, subject2, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->game_id, "pylora:" + testing::test_uuid(9, 2).to_string());
  EXPECT_EQ(two->portability, "suspect");
  EXPECT_EQ(two->detection, "observing");
  EXPECT_EQ(two->path_template, "<home>/Games/two");
}

TEST_F(ReportFieldsTest, SubjectsWithoutAReport) {
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {testing::owned_entry(1)}).ok());
  mirror_entry("epic:abc", "epic", std::nullopt, dir / "games" / "abc");
  mirror_entry("gog:7", "gog", "srv-7", dir / "games" / "seven");
  // These rows exist so that the missing game, not a missing row, is what prevents a report for
  // their subjects.
  save_row("external:epic:abc", std::nullopt, "verified", "confirmed");
  save_row("external:srv-unknown", std::nullopt, "verified", "confirmed");
  save_row("pylora:" + testing::test_uuid(0, 5).to_string(), std::nullopt, "verified", "confirmed");
  save_row("other:1", std::nullopt, "verified", "confirmed");
  const std::string cases[] = {
      "external:srv-7",                                    // known game, no row
      "pylora:" + testing::owned_entry(1).id.to_string(),  // known game, no row
      "external:epic:abc",                                 // the entry has no server record
      "external:srv-unknown",                              // no entry names it
      "pylora:" + testing::test_uuid(0, 5).to_string(),    // not in the owned list
      "other:1",
  };
  for (const auto& subject : cases) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(report_fields_of_cache(cache, subject, {}), std::nullopt);
  }
  // A row without a save folder reports no template.
  save_row("external:srv-7", std::nullopt, "unsupported", "candidate");
  // The same subject gave nothing in the loop above. Only the row stored just before this call has
  // changed, so the loop has to run first.
  const auto seven = report_fields_of_cache(cache, "external:srv-7", {});
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->source, "gog");
  EXPECT_EQ(seven->portability, "unsupported");
  EXPECT_EQ(seven->detection, "candidate");
  EXPECT_EQ(seven->path_template, std::nullopt);
  // Without a signed-in account there is no cache to read.
  session.reset();
  // The game and its row are still in the cache, so the missing session alone decides the result.
  EXPECT_EQ(build_report_fields(session, "external:srv-7", {}, dir.path()), std::nullopt);
}

}  // namespace
}  // namespace pq::save_sync
