#include "downloads/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "support/temp_dir.hpp"

namespace pq::downloads {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

PersistedJob job(std::string id, std::string title) {
  return PersistedJob{id,    "g", "o", std::move(title), "c", "b", DownloadJobStatus::Downloading,
                      false, 1,   2,   std::nullopt};
}

TEST(InstallPaths, GameIdsMustBeOnePlainComponent) {
  const fs::path lib = "/data/library";
  struct Case {
    std::string id;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"game-1", true},
                                         {"0b7e-uuid", true},
                                         {"a..b", true},
                                         {"", false},
                                         {".", false},
                                         {"..", false},
                                         {"a/b", false},
                                         {"a\\b", false},
                                         {"/abs", false},
                                         {"C:", false},
                                         {"c:game", false},
                                         {std::string("a\0b", 3), false}}) {
    auto p = install_folder(lib, c.id);
    EXPECT_EQ(p.ok(), c.ok) << c.id;
    if (p.ok()) {
      EXPECT_EQ(*p, lib / c.id);
      EXPECT_EQ(p->parent_path(), lib);
    }
  }
  EXPECT_EQ(*staging_folder("/r", "g:b"), fs::path("/r/downloads/staging/g_b"));
  EXPECT_FALSE(staging_folder("/r", "../x").ok());
  EXPECT_EQ(default_library_dir("/app"), fs::path("/app/library"));
}

TEST(JobsFile, SavedTableReadsBackWithTheFileLayout) {
  testing::TempDir dir;
  ASSERT_TRUE(prepare_download_folders(dir.path()).ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "downloads" / "staging"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "library"));

  ASSERT_TRUE(save_jobs(dir.path(), {}).ok());
  EXPECT_EQ(*read_file(jobs_file(dir.path())), "[]");

  JobTable table{{"a:1", job("a:1", "A")}};
  ASSERT_TRUE(save_jobs(dir.path(), table).ok());
  EXPECT_EQ(*read_file(jobs_file(dir.path())),
            "[\n  {\n    \"id\": \"a:1\",\n    \"game_id\": \"g\",\n    \"owned_game_id\": \"o\",\n"
            "    \"title\": \"A\",\n    \"cover\": \"c\",\n    \"build_id\": \"b\",\n    \"status\": \"downloading\",\n"
            "    \"is_update\": false,\n    \"downloaded_bytes\": 1,\n    \"total_bytes\": 2,\n    \"error\": null\n"
            "  }\n]");
  EXPECT_EQ(load_persisted_jobs(dir.path()), table);
}

TEST(JobsFile, LaterDuplicateWinsAndMissingFileIsEmpty) {
  testing::TempDir dir;
  EXPECT_TRUE(load_persisted_jobs(dir.path()).empty());
  std::string a = json::to_text(job("x:1", "first"));
  std::string b = json::to_text(job("x:1", "second"));
  write(jobs_file(dir.path()), " \r\n\t[" + a + "," + b + "]\n");
  auto table = load_persisted_jobs(dir.path());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("x:1").title, "second");
}

TEST(JobsFile, UnreadableFileIsKeptAsideNotLost) {
  for (std::string bad :
       {std::string("\xEF\xBB\xBF[]"), std::string(R"([{"id":"x"}])"), std::string("{}"), std::string("[] x")}) {
    testing::TempDir dir;
    write(jobs_file(dir.path()), bad);
    EXPECT_TRUE(load_persisted_jobs(dir.path()).empty()) << bad;
    EXPECT_FALSE(fs::exists(jobs_file(dir.path())));
    auto aside = read_file(dir.path() / "downloads" / "downloads.json.bad");
    ASSERT_TRUE(aside.ok()) << bad;
    EXPECT_EQ(*aside, bad);
  }
}

TEST(InstallStateFile, ReadsOnlyAValidStateWithABuild) {
  testing::TempDir dir;
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  const auto file = dir.path() / ".pylora-install-state.json";
  write(file, R"({"build_id":"","files":{}})");
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  write(file, R"({"files":{"a":"b"}})");
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  EXPECT_EQ(read_install_state_file(dir.path()), std::nullopt);

  InstallState state{"b7", {{"bin/game.exe", std::string(64, 'f')}}};
  ASSERT_TRUE(write_install_state(dir.path(), state).ok());
  EXPECT_EQ(read_install_state(dir.path()), "b7");
  EXPECT_EQ(read_install_state_file(dir.path()), state);
  EXPECT_EQ(*read_file(file), "{\n  \"build_id\": \"b7\",\n  \"files\": {\n    \"bin/game.exe\": \"" +
                                  std::string(64, 'f') + "\"\n  }\n}");
  ASSERT_TRUE(write_install_state(dir.path(), InstallState{"b8", {}}).ok());
  EXPECT_EQ(*read_file(file), "{\n  \"build_id\": \"b8\",\n  \"files\": {}\n}");
}

}  // namespace
}  // namespace pq::downloads
