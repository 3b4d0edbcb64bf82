/*
 * Tests the download code's file layer directly on paths and temporary folders, with no
 * application or server. One group feeds game ids and manifest paths to the checks that keep an
 * install inside its own folder. The others write the jobs table, the install state and the
 * install-folder map, read them back, and compare exact bytes where the layout matters. Damaged or
 * missing files must read as empty or absent instead of stopping the caller.
 */
#include "downloads/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/temp_dir.hpp"

namespace pq::downloads {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, so a test can plant a file in a new temporary folder without
// preparing it. The stream is a temporary that closes at the end of its statement, so the text is
// on disk when this returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Only id and title vary; the fixed rest, 1 of 2 bytes and no error, is what the exact-layout test
// spells out.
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
  // Dots are refused only when they are the whole name, so "a..b" passes. Both kinds of slash and
  // the drive colon are refused on every platform. The NUL case gives its length, 3, because the
  // literal would otherwise end after "a".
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
      // An accepted id adds exactly one level below the library.
      EXPECT_EQ(p->parent_path(), lib);
    }
  }
  // The colon of a job id is not allowed in Windows file names, so "g:b" is staged under "g_b".
  EXPECT_EQ(*staging_folder("/r", "g:b"), fs::path("/r/downloads/staging/g_b"));
  EXPECT_FALSE(staging_folder("/r", "../x").ok());
  EXPECT_EQ(default_library_dir("/app"), fs::path("/app/library"));
}

TEST(InstallPaths, ManifestPathsMustNameOneGameFileEach) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string failure;  // empty: accepted
  };
  // Two kinds of refusal: a path that is bad by itself (control characters, the reserved suffix
  // and state file name, leaving the folder), and two different spellings that would land on one
  // file. The same spelling twice is accepted.
  const std::vector<Case> cases = {
      {"plain", {"game.exe", "data/a.pak", "data\\b.pak"}, ""},
      {"the same text twice is one file", {"data/a.pak", "data/a.pak"}, ""},
      {"a folder of that name", {"x.pylora-part/y"}, ""},
      {"NUL inside", {std::string("x.bin\0a", 7)}, "manifest path is not allowed in the install folder: x.bin\\x00a"},
      {"control character", {"a\x1f.bin"}, "manifest path is not allowed in the install folder: a\\x1f.bin"},
      {"temporary suffix", {"x.pylora-part", "x"}, "manifest path is not allowed in the install folder: x.pylora-part"},
      {"temporary suffix in any case", {"d/x.PYLORA-PART"}, "manifest path is not allowed"},
      {"install state file", {".pylora-install-state.json"}, "manifest path is not allowed"},
      {"install state file, other case", {"./.Pylora-Install-State.JSON"}, "manifest path is not allowed"},
      {"parent folder", {"a/../../x"}, "manifest path leaves the install folder: a/../../x"},
      {"letter case", {"Data/A.pak", "data/a.pak"}, "manifest paths Data/A.pak and data/a.pak name the same file"},
      {"separator", {"data\\a.pak", "data/a.pak"}, "manifest paths data\\a.pak and data/a.pak name the same file"},
      {"dot and doubled separators", {"data//./a.pak", "data/a.pak"}, "manifest paths data//./a.pak and data/a.pak"},
      {"case outside ASCII", {"\xc3\x89t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"}, "manifest paths "},
  };
  for (const auto& c : cases) {
    // The views borrow from c.paths, which outlives the check.
    std::vector<std::string_view> views(c.paths.begin(), c.paths.end());
    Status st = check_manifest_paths(views);
    if (c.failure.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error();
      // Each path of an accepted list must also pass the single-path check; clashes between two
      // paths can only be found with the whole list.
      for (const auto& p : c.paths) EXPECT_TRUE(is_safe_manifest_path(p)) << c.name;
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      // Compares only as many characters as the table gives, so an entry may stop before the end
      // of the message.
      EXPECT_EQ(st.error().substr(0, c.failure.size()), c.failure) << c.name << ": " << st.error();
    }
  }
}

TEST(JobsFile, SavedTableReadsBackWithTheFileLayout) {
  testing::TempDir dir;
  ASSERT_TRUE(prepare_download_folders(dir.path()).ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "downloads" / "staging"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "library"));

  ASSERT_TRUE(save_jobs(dir.path(), {}).ok());
  EXPECT_EQ(*read_file(jobs_file(dir.path())), "[]");

  // The map key repeats the job's own id, which is how loading rebuilds the same table.
  JobTable table{{"a:1", job("a:1", "A")}};
  ASSERT_TRUE(save_jobs(dir.path(), table).ok());
  // Fixes field order, two-space indent, a written null for no error, and no newline at the end.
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
  // Blank space around the array, carriage return and tab included, must not make the file
  // unreadable.
  write(jobs_file(dir.path()), " \r\n\t[" + a + "," + b + "]\n");
  auto table = load_persisted_jobs(dir.path());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("x:1").title, "second");
}

TEST(JobsFile, UnreadableFileIsKeptAsideNotLost) {
  // A byte order mark, a record lacking fields, an object in place of the array, and text after
  // the end. One bad record is enough to set the whole file aside.
  for (std::string bad :
       {std::string("\xEF\xBB\xBF[]"), std::string(R"([{"id":"x"}])"), std::string("{}"), std::string("[] x")}) {
    testing::TempDir dir;
    write(jobs_file(dir.path()), bad);
    EXPECT_TRUE(load_persisted_jobs(dir.path()).empty()) << bad;
    EXPECT_FALSE(fs::exists(jobs_file(dir.path())));
    auto aside = read_file(dir.path() / "downloads" / "downloads.json.bad");
    ASSERT_TRUE(aside.ok()) << bad;
    // The copy set aside must hold the same bytes, so nothing of the old list is lost.
    EXPECT_EQ(*aside, bad);
  }
}

TEST(InstallStateFile, ReadsOnlyAValidStateWithABuild) {
  testing::TempDir dir;
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  const auto file = dir.path() / ".pylora-install-state.json";
  // Valid JSON, but an empty build id counts as no known build.
  write(file, R"({"build_id":"","files":{}})");
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  write(file, R"({"files":{"a":"b"}})");
  EXPECT_EQ(read_install_state(dir.path()), std::nullopt);
  EXPECT_EQ(read_install_state_file(dir.path()), std::nullopt);

  InstallState state{"b7", {{"bin/game.exe", std::string(64, 'f')}}};
  ASSERT_TRUE(write_install_state(dir.path(), state).ok());
  // One reader gives only the build id, the other the whole state with its file hashes.
  EXPECT_EQ(read_install_state(dir.path()), "b7");
  EXPECT_EQ(read_install_state_file(dir.path()), state);
  EXPECT_EQ(*read_file(file), "{\n  \"build_id\": \"b7\",\n  \"files\": {\n    \"bin/game.exe\": \"" +
                                  std::string(64, 'f') + "\"\n  }\n}");
  // A second write replaces the first entirely: the entry for bin/game.exe is gone.
  ASSERT_TRUE(write_install_state(dir.path(), InstallState{"b8", {}}).ok());
  EXPECT_EQ(*read_file(file), "{\n  \"build_id\": \"b8\",\n  \"files\": {}\n}");
}

TEST(InstallFoldersFile, OnlyAbsoluteFoldersNamedAfterTheirGameAreTaken) {
  pq::testing::TempDir dir;
  struct Case {
    std::string game_id;
    std::string folder;
    bool taken;
  };
  // The folder must be absolute and its last part must equal the game id once "." parts are
  // dropped, so "/games/lib/./g2" is taken. The ".." entry matches its own name and is refused all
  // the same.
  const std::vector<Case> cases = {
      {"g1", "/games/lib/g1", true},
      {"g2", "/games/lib/./g2", true},
      {"g3", "relative/g3", false},
      {"g4", "/games/lib/other", false},
      {"g5", "/games/lib/g5/..", false},
      {"..", "/games/..", false},
      {"g6", "/", false},
  };
  json::Object object;
  for (const auto& c : cases) object.emplace(c.game_id, json::Value(c.folder));
  write(install_folders_file(dir.path()), json::to_compact(json::Value(std::move(object))));
  auto read = load_install_folders(dir.path());
  // The seven entries share one file, so this also shows that a refused entry does not take the
  // valid ones with it.
  for (const auto& c : cases) {
    auto it = read.find(c.game_id);
    EXPECT_EQ(it != read.end(), c.taken) << c.game_id << " " << c.folder;
    if (c.taken && it != read.end()) {
      EXPECT_EQ(it->second.filename(), fs::path(c.game_id));
    }
  }

  // Written back and read again: the same map; an unreadable file is empty.
  ASSERT_TRUE(save_install_folders(dir.path(), read).ok());
  EXPECT_EQ(load_install_folders(dir.path()), read);
  write(install_folders_file(dir.path()), "[not an object");
  EXPECT_TRUE(load_install_folders(dir.path()).empty());
  // A folder that does not exist reads the same as an empty map.
  EXPECT_TRUE(load_install_folders(dir.path() / "none").empty());
}

}  // namespace
}  // namespace pq::downloads
