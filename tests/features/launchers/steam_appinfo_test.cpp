/*
 * Exercises the reading of Steam's binary appinfo.vdf at two levels: read_steam_cloud_info, which
 * goes through the file and a JSON cache on disk, and read_appinfo_pass, which parses bytes held
 * in memory. The fixture gives its tests a Steam root, cache path and log folder below a temporary
 * directory. Most inputs are built byte by byte; two tests copy sample files instead and skip when
 * these are absent. Cache tests rewrite the vdf between reads and steer its size and modification
 * second, since these decide whether stored results are reused. The last two tests cover the JSON
 * form of the records alone.
 */
#include "launchers/steam_appinfo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "appinfo_builder.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace pq::launchers {
namespace {

namespace fs = std::filesystem;
using save_sync::SaveTemplate;
using testing::appinfo_entry;
using testing::appinfo_file;
using testing::KvBytes;

// A file that cannot be opened gives an empty string, so a log that was never written compares
// equal to "".
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller's next step. Zero bytes survive because the text is passed as a view with its
// length.
void spill(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns void because ASSERT_EQ needs that; a failure here ends only this helper, not the calling
// test.
void set_mtime(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A body with one "ufs" rule for the install folder on linux.
std::string body_with_rule(std::string_view path, std::vector<std::string>* table = nullptr) {
  // With a table the key names go into it, for files with a string table; without one they are
  // written inline. Four closes end the nested objects and the fifth ends the body itself.
  KvBytes b(table);
  b.open("appinfo").open("ufs").open("savefiles").open("0");
  b.text("root", "gameinstall").text("path", path).text("platforms", "linux");
  b.close().close().close().close();
  return b.close().bytes();
}

// dir comes first because the other paths are derived from it during member initialization.
struct AppinfoTest : ::testing::Test {
  testing::TempDir dir;
  fs::path root = dir / "steam";
  fs::path vdf = root / "appcache" / "appinfo.vdf";
  // The folders above the cache file are not made here, so a read that stores its results has to
  // create them.
  fs::path cache = dir / "data" / "Pylora Quenfel" / "cache" / "steam-appinfo.json";
  fs::path logs = dir / "logs";

  void SetUp() override { log::init({.level = log::Level::Info, .to_stdout = false, .folder = logs}); }
  void TearDown() override { log::shutdown(); }

  // Shuts the logger down so that its output can be read from the file, then starts it again so
  // that later reads in the same test are still logged.
  std::string log_text() {
    log::shutdown();
    std::string text = slurp(logs / "pylora.log");
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = logs});
    return text;
  }
  std::map<std::string, save_sync::SteamCloudInfo> read(const std::vector<std::string>& ids) {
    return read_steam_cloud_info(root, ids, cache);
  }
  // A cache that does not decode is reported as a failure but yields an empty record, so the
  // caller's own comparisons still run.
  AppinfoCache stored() {
    auto decoded = json::from_text<AppinfoCache>(slurp(cache));
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? *decoded : AppinfoCache{};
  }
};

TEST_F(AppinfoTest, ReadsTheSampleFileOfTheOldestForm) {
  const fs::path sample = testing::steam_samples() / "appinfo_4427.vdf";
  if (!fs::exists(sample)) GTEST_SKIP() << "shared Steam test material is absent";
  fs::create_directories(vdf.parent_path());
  fs::copy_file(sample, vdf);
  // Eleven ids are asked for and 12345 is the one not in the sample, hence ten results.
  const std::vector<std::string> ids{"7", "8", "70", "90", "760", "761", "764", "765", "766", "767", "12345"};
  auto infos = read(ids);
  EXPECT_EQ(infos.size(), 10u);
  EXPECT_FALSE(infos.contains("12345"));
  ASSERT_TRUE(infos.contains("70"));
  const auto& hl = infos.at("70");
  EXPECT_TRUE(hl.supported);
  EXPECT_FALSE(hl.proven);
  // The templates are grouped by folder and pattern, and within a group run windows, macos, linux.
  // Vectors are compared, so a change of order fails too.
  const std::vector<SaveTemplate> want{
      {"windows", "<install>/valve/SAVE", "*.*", false, "save"},
      {"macos", "<install>/valve/SAVE", "*.*", false, "save"},
      {"linux", "<install>/valve/SAVE", "*.*", false, "save"},
      {"windows", "<install>/valve", "*.cfg", false, "save"},
      {"macos", "<install>/valve", "*.cfg", false, "save"},
      {"linux", "<install>/valve", "*.cfg", false, "save"},
  };
  EXPECT_EQ(hl.templates, want);
  // Both apps are in the file but have no cloud saves. They still get a record, which sets them
  // apart from an id that is absent.
  for (const char* id : {"7", "8"}) {
    EXPECT_FALSE(infos.at(id).supported) << id;
    EXPECT_TRUE(infos.at(id).templates.empty()) << id;
  }
  const auto kept = stored();
  // The cache lists every id that was asked for, while apps holds just those found. An id in the
  // first but not in the second is known to be absent.
  EXPECT_EQ(kept.checked, ids);
  EXPECT_FALSE(kept.apps.contains("12345"));
  EXPECT_TRUE(kept.key.starts_with(vdf.string() + "|"));

  // The absent id is not looked for again while the file is unchanged: a
  // file of the same size and second no longer readable goes unnoticed.
  struct stat before {};
  // Size and time are taken before the overwrite, which changes the modification time.
  ASSERT_EQ(::stat(vdf.c_str(), &before), 0);
  spill(vdf, std::string(static_cast<std::size_t>(before.st_size), '\0'));
  // The fraction of the second is set to zero, so the cache hit below depends on whole seconds
  // alone.
  set_mtime(vdf, before.st_mtim.tv_sec);
  // Had the zeroed file been parsed, the result would be empty and at() would throw. The ids also
  // differ from the first call: a subset of the checked ones is enough for a hit.
  EXPECT_EQ(read({"12345", "70"}).at("70"), hl);
  EXPECT_EQ(log_text(), "");
  // One second later the cache is dropped and the file read again.
  set_mtime(vdf, before.st_mtim.tv_sec + 1);
  EXPECT_TRUE(read({"70"}).empty());
  EXPECT_NE(log_text().find("[steam_appinfo] " + vdf.string() + " is not a readable appinfo.vdf"), std::string::npos);
}

TEST_F(AppinfoTest, AnotherFormIsRefusedWithALogLine) {
  const fs::path sample = testing::steam_samples() / "appinfo_4426.vdf";
  if (!fs::exists(sample)) GTEST_SKIP() << "shared Steam test material is absent";
  fs::create_directories(vdf.parent_path());
  fs::copy_file(sample, vdf);
  EXPECT_TRUE(read({"70"}).empty());
  // A refused file must not leave a cache behind, or its empty result would be served as an
  // answer.
  EXPECT_FALSE(fs::exists(cache));
  const auto line = "[ERROR][pylora_quenfel_desktop_lib::launchers::steam_appinfo] [steam_appinfo] " + vdf.string() +
                    " is not a readable appinfo.vdf";
  EXPECT_NE(log_text().find(line), std::string::npos);
}

TEST_F(AppinfoTest, NothingAskedOrNoFileTouchesNothing) {
  // This text is not valid JSON, so a read that loaded and replaced the cache would show up as a
  // change.
  spill(cache, "keep");
  EXPECT_TRUE(read({}).empty());
  // No vdf was written in this test. A missing file gives an empty result without a log line,
  // unlike one that exists but cannot be parsed.
  EXPECT_TRUE(read({"70"}).empty());
  EXPECT_EQ(slurp(cache), "keep");
  EXPECT_EQ(log_text(), "");
}

TEST_F(AppinfoTest, WrittenFilesOfTheNewerForms) {
  std::vector<std::string> table;
  // The body has to be built before the file, because building it fills the table that
  // appinfo_file then writes out.
  const std::string good29 = appinfo_entry(10, body_with_rule("a", &table), 60);
  const std::string file29 = appinfo_file(kAppinfoMagic29, good29, &table);
  const std::string good28 = appinfo_entry(10, body_with_rule("a"), 60);
  // Builds a body of the given number of nested objects; the last close ends the body and is not
  // counted as a level.
  auto deep = [](std::size_t levels) {
    KvBytes b;
    for (std::size_t i = 0; i < levels; ++i) b.open("n");
    for (std::size_t i = 0; i < levels; ++i) b.close();
    return b.close().bytes();
  };
  KvBytes type9;
  // The entry is a type byte, the name x and its ending zero, with no value after it.
  type9.byte(9).byte('x').byte(0).close();
  std::string negative_offset = file29;
  // Bytes 8 to 15 hold the table offset as a signed 64-bit number, so all ones read as -1.
  for (int i = 8; i < 16; ++i) negative_offset[i] = '\xFF';
  std::string past_offset = file29;
  {
    // One past the file size is the smallest offset beyond the end.
    std::int64_t off = static_cast<std::int64_t>(file29.size()) + 1;
    std::memcpy(past_offset.data() + 8, &off, 8);
  }
  std::string big_count = file29;
  {
    const std::uint32_t count = kMaxAppinfoStrings + 1;
    // The string count follows the 16-byte header, the entry and the four bytes that end the entry
    // list. It is set one above the limit.
    std::memcpy(big_count.data() + 16 + good29.size() + 4, &count, 4);
  }
  // The last byte is the zero that ends the last string of the table.
  std::string unended = file29.substr(0, file29.size() - 1);

  // readable tells whether the file as a whole is accepted, found which apps came out of it. A
  // damaged body costs just its own app, while damage to the file's structure refuses everything.
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
    std::vector<std::string> found;
  };
  // Depth 64 is the last accepted; at 65 the app is dropped but the file stays readable. An entry
  // that is cut off or too small refuses the file even though app 10 before it is whole, since the
  // position of whatever follows can no longer be trusted.
  const std::vector<Case> cases = {
      {"string table", file29, true, {"10"}},
      {"inline names", appinfo_file(kAppinfoMagic28, good28), true, {"10"}},
      {"inline names without an end marker", appinfo_file(kAppinfoMagic28, good28, nullptr, false), true, {"10"}},
      {"negative table offset", negative_offset, false, {}},
      {"table offset past the end", past_offset, false, {}},
      {"too many strings", big_count, false, {}},
      {"string not ended", unended, false, {}},
      {"short file", std::string("\x29\x44\x56\x07\x01\x00\x00\x00", 8), false, {}},
      {"unknown magic", appinfo_file(0x07564430, good28), false, {}},
      {"64 levels", appinfo_file(kAppinfoMagic28, appinfo_entry(10, deep(64), 60)), true, {"10"}},
      {"65 levels", appinfo_file(kAppinfoMagic28, appinfo_entry(10, deep(65), 60)), true, {}},
      {"type 9 in a wanted body", appinfo_file(kAppinfoMagic28, appinfo_entry(10, type9.bytes(), 60)), true, {}},
      {"type 9 in another body",
       appinfo_file(kAppinfoMagic28, appinfo_entry(11, type9.bytes(), 60) + good28),
       true,
       {"10"}},
      {"entry past the end",
       appinfo_file(kAppinfoMagic28, good28 + appinfo_entry(12, std::string(10, '\x08'), 60).substr(0, 40), nullptr,
                    false),
       false,
       {}},
      {"entry smaller than its header",
       appinfo_file(kAppinfoMagic28, good28 + appinfo_entry(12, "", 60).substr(0, 8) + std::string(60, '\0')),
       false,
       {}},
  };
  // The entry smaller than its header: patch its size to 59.
  std::vector<Case> run = cases;
  {
    // This needs that case to stay last in the list. Entries start at byte 8 here, and the size
    // field follows the four-byte id, hence 8 + the first entry + 4.
    auto& c = run.back();
    const std::uint32_t small = 59;
    std::memcpy(c.bytes.data() + 8 + good28.size() + 4, &small, 4);
  }
  for (const auto& c : run) {
    // Both ids are wanted, so app 11 is missing from a result because its body was dropped, not
    // because nobody asked for it.
    auto found = read_appinfo_pass(c.bytes, {"10", "11"});
    EXPECT_EQ(found.has_value(), c.readable) << c.name;
    std::vector<std::string> ids;
    if (found)
      for (const auto& [id, info] : *found) ids.push_back(id);
    EXPECT_EQ(ids, c.found) << c.name;
  }
  auto found = read_appinfo_pass(file29, {"10"});
  ASSERT_TRUE(found);
  // The rule has no pattern key, which gives nullopt rather than an empty text.
  EXPECT_EQ(found->at("10").templates,
            (std::vector<SaveTemplate>{{"linux", "<install>/a", std::nullopt, false, "save"}}));
}

TEST_F(AppinfoTest, RuleLookupsIgnoreCaseAndReadTheBodyWhenAppinfoIsText) {
  KvBytes upper;
  upper.open("APPINFO").open("UFS").open("SaveFiles").open("0").text("root", "gameinstall").text("platforms", "linux");
  upper.close().close().open("RootOverrides").close().close().close().close();
  // Here appinfo is a text and cannot hold children, so ufs is looked up beside it, at the top of
  // the body.
  KvBytes text_appinfo;
  text_appinfo.text("appinfo", "x")
      .open("ufs")
      .open("savefiles")
      .open("0")
      .text("root", "bogus")
      .close()
      .close()
      .close();
  KvBytes no_ufs;
  no_ufs.open("appinfo").text("name", "n").close().close();
  KvBytes empty_ufs;
  empty_ufs.open("appinfo").open("ufs").close().close().close();
  const std::string entries = appinfo_entry(1, upper.close().bytes(), 60) +
                              appinfo_entry(2, text_appinfo.close().bytes(), 60) +
                              appinfo_entry(3, no_ufs.bytes(), 60) + appinfo_entry(4, empty_ufs.bytes(), 60);
  auto found = read_appinfo_pass(appinfo_file(kAppinfoMagic28, entries), {"1", "2", "3", "4"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at("1").templates.size(), 1u);
  // Having a rule makes the app supported even when its root is unknown and no template results.
  EXPECT_TRUE(found->at("2").supported);
  EXPECT_TRUE(found->at("2").templates.empty());
  // Apps without ufs, or with an empty one, are still in the result; at() would throw otherwise.
  EXPECT_FALSE(found->at("3").supported);
  EXPECT_FALSE(found->at("4").supported);
}

TEST_F(AppinfoTest, ABrokenFileKeepsTheCacheAndACorruptCacheIsReplaced) {
  spill(vdf, appinfo_file(kAppinfoMagic28, appinfo_entry(10, body_with_rule("a"), 60)));
  spill(cache, "{not json");
  ASSERT_EQ(read({"10"}).size(), 1u);
  const std::string good = slurp(cache);
  EXPECT_EQ(stored().checked, std::vector<std::string>{"10"});

  // The second entry is cut to 20 bytes. The file also grows, so the stored key no longer matches
  // even if both writes fall in the same second.
  spill(vdf, appinfo_file(kAppinfoMagic28,
                          appinfo_entry(10, body_with_rule("a"), 60) + appinfo_entry(11, "", 60).substr(0, 20), nullptr,
                          false));
  // App 10 is intact and also in the cache, yet it is not returned: a failed pass does not fall
  // back on old results.
  EXPECT_TRUE(read({"10", "11"}).empty());
  EXPECT_EQ(slurp(cache), good);
}

TEST_F(AppinfoTest, AWriterStoppedBeforeItsRenameLeavesTheOldCache) {
  spill(vdf, appinfo_file(kAppinfoMagic28, appinfo_entry(10, body_with_rule("a"), 60)));
  ASSERT_EQ(read({"10"}).size(), 1u);
  const std::string old = slurp(cache);
  spill(vdf, appinfo_file(kAppinfoMagic28, appinfo_entry(10, body_with_rule("bb"), 60)));
  // Together with the longer path this makes the cache stale, so the child really parses and
  // writes.
  set_mtime(vdf, 1000);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook is set in the child's copy of the process only, so the parent's later read can
    // rename as usual. _exit skips destructors, which keeps the child from removing the shared
    // temporary folder.
    detail::set_before_rename_hook([] { ::_exit(42); });
    // If this returned without reaching the hook, the child would exit with 0 and the check for 42
    // would fail.
    read({"10"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(slurp(cache), old);
  EXPECT_TRUE(json::from_text<AppinfoCache>(slurp(cache)).ok());
  // The next pass finishes the job.
  EXPECT_EQ(read({"10"}).at("10").templates.front().path_template, "<install>/bb");
}

TEST(AppinfoCacheRecord, ReaderRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // Unknown keys are ignored, but repeated keys and keys in another case are refused. The array
  // form takes the values in field order and needs all three.
  const std::vector<Case> cases = {
      {"extra key", R"({"key":"k","checked":[],"apps":{},"more":1})", true},
      {"apps twice", R"({"key":"k","checked":[],"apps":{},"apps":{}})", false},
      {"case differs", R"({"Key":"k","checked":[],"apps":{}})", false},
      {"array form", R"(["k",["1"],{"1":{"supported":true,"templates":[]}}])", true},
      {"short array", R"(["k",[]])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<AppinfoCache>(c.text).ok(), c.ok) << c.name;
  auto short_array = json::from_text<AppinfoCache>(R"(["k",[]])");
  EXPECT_NE(short_array.error().find("struct AppinfoCache with 3 elements"), std::string::npos) << short_array.error();
  EXPECT_NE(json::from_text<AppinfoCache>(R"({"key":"k","checked":[]})").error().find("missing field `apps`"),
            std::string::npos);
  // The writer keeps the field order and writes null and false out in full, even where the reader
  // would fill them in.
  AppinfoCache cache{"k", {"1"}, {{"1", {true, {{"linux", "<install>", std::nullopt, false, "save"}}, false}}}};
  EXPECT_EQ(json::to_text(cache),
            R"({"key":"k","checked":["1"],"apps":{"1":{"supported":true,"templates":[{"os":"linux",)"
            R"("path_template":"<install>","pattern":null,"is_glob":false,"kind":"save"}],"proven":false}}})");
}

TEST(AppinfoCacheRecord, CloudRecordsReadTheirDefaults) {
  auto info = json::from_text<save_sync::SteamCloudInfo>(R"({"supported":true,"templates":[]})");
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->proven);
  EXPECT_NE(
      json::from_text<save_sync::SteamCloudInfo>(R"({"supported":true})").error().find("missing field `templates`"),
      std::string::npos);
  EXPECT_TRUE(json::from_text<save_sync::SteamCloudInfo>(R"([true,[]])").ok());
  // A pattern that is left out and one that is null read the same.
  for (const char* t : {R"({"os":"w","path_template":"p","is_glob":false,"kind":"save"})",
                        R"({"os":"w","path_template":"p","pattern":null,"is_glob":false,"kind":"save"})"}) {
    auto tpl = json::from_text<SaveTemplate>(t);
    ASSERT_TRUE(tpl.ok()) << t;
    EXPECT_EQ(tpl->pattern, std::nullopt);
  }
  EXPECT_FALSE(json::from_text<SaveTemplate>(R"({"os":"w","path_template":"p","is_glob":false})").ok());
  // Array values are matched by position, so leaving pattern out puts false in its place instead
  // of defaulting it.
  EXPECT_FALSE(json::from_text<SaveTemplate>(R"(["w","p",false,"save"])").ok());
  auto state = json::from_text<save_sync::SteamCloudState>("{}");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(state->managed.empty());
  EXPECT_TRUE(json::from_text<save_sync::SteamCloudState>(R"([["a"]])").ok());
}

}  // namespace
}  // namespace pq::launchers
