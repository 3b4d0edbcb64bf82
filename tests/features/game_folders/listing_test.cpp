/*
 * Tests the listing of save folders against real files in a temporary tree. The smaller helpers
 * come first: which folder names are accepted, which exclusion is suggested, which subfolders are
 * listed and whether loose files exist. The larger tests then cover build_save_folder_listing,
 * which sorts the entries of one folder, sums their sizes and refuses paths that lead out of it.
 * Its limits on entries and on time are tested apart, the latter with a clock that moves on at
 * each reading. The last test covers the templates collected from nested folders.
 */
#include <gtest/gtest.h>

#include "game_folders/folder_listing.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

TEST(SafeFolderName, RefusesWhatCannotBeAFolder) {
  // 256 characters in 512 bytes. Together with the cases of 256 and 257 plain letters it shows
  // that the limit counts characters, not bytes.
  const std::string two_byte_256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"", false},
      {" world", false},
      {"world\t", false},
      {"world\xC2\xA0", false},  // no-break space
      {".world", false},
      {"world.", false},
      {"a|b", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\x01"
       "b",
       false},
      {"a\xC2\x85"
       "b",
       false},  // U+0085, a C1 control
      {std::string(257, 'a'), false},
      {std::string(256, 'a'), true},
      {two_byte_256, true},
      {"My World 2", true},
      {"w\xC3\xB6rld.v2", true},
      {"bad\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_folder_name(c.name), c.safe) << c.name;
}

TEST(ExclusionSuggestion, LongestKeywordLaterOnATie) {
  struct Case {
    const char* name;
    std::optional<std::string> keyword;
  } cases[] = {
      {"ShaderCache", "shader"},     {"CACHE", "cache"},  {"crash_logs", "crash"}, {"logs_temp", "temp"},
      {"Screenshots", "screenshot"}, {"videos", "video"}, {"saves", std::nullopt},
  };
  // "ShaderCache" contains both "shader" and "cache", and the longer keyword wins. Matching
  // ignores case and finds a keyword inside a longer name.
  for (const auto& c : cases) EXPECT_EQ(exclusion_suggestion(c.name), c.keyword) << c.name;
}

TEST(ListSaveSubfolders, SafeUnskippedUnexcludedInByteOrder) {
  Tree t;
  for (auto n : {"beta", "Alpha", "alpha", ".hidden", "world.pylora-restore-1", "cache", "Zeta"})
    t.folder("s/" + std::string(n));
  t.file("s/file");
  t.link(t / "s/beta", "s/link");
  // The pattern "cache/" removes the folder of that name and the empty pattern removes nothing.
  // The skip marker counts in the middle of a name too, which drops "world.pylora-restore-1". The
  // plain file and the link are left out as well.
  auto names = list_save_subfolders(t / "s", {"cache/", ""}, {".pylora-restore-"});
  ASSERT_TRUE(names.ok()) << names.error();
  // Byte order puts capitals first, so "Zeta" comes before "alpha".
  EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));
  auto all = list_save_subfolders(t / "s", {}, {});
  ASSERT_TRUE(all.ok());
  // Of the seven folders only ".hidden" is still missing, since its name is refused even without
  // patterns or markers.
  EXPECT_EQ(all->size(), 6u);
  auto missing = list_save_subfolders(t / "missing", {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + (t / "missing").string() + ": ")) << missing.error();
}

TEST(HasLooseSaveFiles, OnlyUnexcludedFilesCount) {
  Tree t;
  t.folder("only_folders/a");
  // Folders alone do not count as loose files. The star reads the value directly, so these calls
  // rely on the folder being readable.
  EXPECT_FALSE(*has_loose_save_files(t / "only_folders", {}));
  t.file("logs/x.log");
  EXPECT_FALSE(*has_loose_save_files(t / "logs", {"*.log"}));
  EXPECT_TRUE(*has_loose_save_files(t / "logs", {"[unclosed"}));  // no usable pattern: no test
  t.file("logs/slot.sav");
  EXPECT_TRUE(*has_loose_save_files(t / "logs", {"*.log"}));
  EXPECT_FALSE(has_loose_save_files(t / "missing", {}).ok());
}

TEST(SaveFolderListing, SortsSumsAndSuggests) {
  Tree t;
  t.file("save/zeta.sav", 10);
  t.file("save/Alpha.sav", 5);
  t.file("save/ShaderCache/a.bin", 100);
  t.file("save/ShaderCache/deep/b.bin", 50);
  t.file("save/b/c.bin", 1);
  t.file("save/cache_file", 2);
  t.file("outside/secret.bin", 1000);
  // The linked folder holds 1000 bytes. It must neither appear as an entry nor add to the sums
  // checked below.
  t.link(t / "outside", "save/link");
  auto listing = build_save_folder_listing(t / "save", std::nullopt);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name);
  // Folders come before files, and within each group the order ignores case: "b" before
  // "ShaderCache", "Alpha.sav" before "cache_file".
  EXPECT_EQ(names, (std::vector<std::string>{"b", "ShaderCache", "Alpha.sav", "cache_file", "zeta.sav"}));
  const auto& shader = listing->entries[1];
  EXPECT_TRUE(shader.is_dir);
  // Counts the whole tree below the entry: 100 bytes in a.bin and 50 in deep/b.bin.
  EXPECT_EQ(shader.bytes, 150u);
  EXPECT_EQ(shader.files, 2u);
  EXPECT_EQ(shader.suggestion, "shader");
  EXPECT_FALSE(listing->entries[3].suggestion);  // a file gets none
  // 10 + 5 + 100 + 50 + 1 + 2 = 168 bytes in six files.
  EXPECT_EQ(listing->bytes, 168u);
  EXPECT_EQ(listing->files, 6u);
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(json::to_text(listing->entries[4]),
            R"({"name":"zeta.sav","relative":"zeta.sav","is_dir":false,"bytes":10,"files":1,"suggestion":null})");

  // Slashes around the subfolder are trimmed, so this is not taken for an absolute path. The
  // relative paths still start at the save folder, not at the subfolder, and can be passed back in
  // as they are.
  auto sub = build_save_folder_listing(t / "save", "//ShaderCache/");
  ASSERT_TRUE(sub.ok()) << sub.error();
  ASSERT_EQ(sub->entries.size(), 2u);
  EXPECT_EQ(sub->entries[0].relative, "ShaderCache/deep");
  EXPECT_EQ(sub->entries[1].relative, "ShaderCache/a.bin");
  // Nothing but slashes means the save folder itself, with its five entries.
  auto slashes = build_save_folder_listing(t / "save", "///");
  ASSERT_TRUE(slashes.ok());
  EXPECT_EQ(slashes->entries.size(), 5u);
}

TEST(SaveFolderListing, ByteCountsUseTheWholeUnsignedRange) {
  const std::string entry =
      R"({"name":"huge","relative":"huge","is_dir":true,"bytes":18446744073709551615,"files":4294967295,)"
      R"("suggestion":null})";
  auto read = json::from_text<SaveFolderEntry>(entry);
  ASSERT_TRUE(read.ok()) << read.error();
  // The largest 64-bit unsigned value must survive reading and writing. A reader that went through
  // a signed or floating-point number would change it.
  EXPECT_EQ(read->bytes, 18446744073709551615u);
  EXPECT_EQ(json::to_text(*read), entry);
  auto negative = json::from_text<SaveFolderListing>(R"({"entries":[],"bytes":-1,"files":0,"truncated":false})");
  EXPECT_FALSE(negative.ok());
}

TEST(SaveFolderListing, RefusesPathsOutsideTheSaveFolder) {
  Tree t;
  t.folder("save/in");
  t.file("outside/secret.bin");
  t.link(t / "outside", "save/link");
  t.link(t / "outside", "save/in/deeper");
  t.link(t / "save", "alias");
  const std::string not_inside = "That folder is not inside the save folder.";
  // Covers steps upward, drive and share prefixes, a "." part, and links both as the first part
  // and below a real folder. The backslash form is refused like the one with slashes. All of them
  // share one message, which does not tell which rule was broken.
  for (const char* sub :
       {"..", "in/../..", "C:\\x", "C:", "\\\\server\\share", "./in", "link", "in/deeper", "in\\deeper"}) {
    auto r = build_save_folder_listing(t / "save", std::string(sub));
    ASSERT_FALSE(r.ok()) << sub;
    EXPECT_EQ(r.error(), not_inside) << sub;
  }
  // A relative path, a missing folder and a plain file get the same answer. The save folder has to
  // be an absolute path to an existing folder.
  for (const fs::path& folder : {fs::path("save"), t / "missing", t / "outside/secret.bin"}) {
    auto r = build_save_folder_listing(folder, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), folder.string() + " is not a folder on this device.");
  }
  EXPECT_TRUE(build_save_folder_listing(t / "alias", "in").ok());  // the save folder itself may be a link
  auto gone = build_save_folder_listing(t / "save", "nothing");
  ASSERT_FALSE(gone.ok());
  // The name itself is acceptable, so a missing subfolder is a read error and not a refusal.
  EXPECT_TRUE(gone.error().starts_with("Failed to read " + (t / "save/nothing").string() + ": ")) << gone.error();
}

TEST(SaveFolderListing, CutsAtFiveHundredEntries) {
  for (int count : {500, 501}) {
    Tree t;
    for (int i = 0; i < count; ++i) t.file("s/f" + std::to_string(i), 1);
    auto listing = build_save_folder_listing(t / "s", std::nullopt);
    ASSERT_TRUE(listing.ok());
    // The cut applies to the entries only. With 501 files the list stops at 500 and is marked
    // truncated, while the file count still says 501.
    EXPECT_EQ(listing->entries.size(), 500u);
    EXPECT_EQ(listing->truncated, count == 501);
    EXPECT_EQ(listing->files, static_cast<std::uint32_t>(count));
  }
}

// Moves one second forward at each reading of boot_nanos, starting from 1'000'000'000. The counter
// is mutable because the clock interface makes the reading const. This lets a time limit run out
// without any real waiting.
class SlowClock final : public Clock {
 public:
  UtcTime now_utc() const override { return {}; }
  std::int64_t boot_nanos() const override { return now_ += 1'000'000'000; }

 private:
  mutable std::int64_t now_ = 0;
};

TEST(SaveFolderListing, RunningOutOfTimeStillListsTopLevelEntries) {
  Tree t;
  for (int i = 0; i < 6; ++i) t.file("s/d" + std::to_string(i) + "/x.bin", 3);
  SlowClock clock;  // each item counted costs a second
  auto listing = build_save_folder_listing(t / "s", std::nullopt, clock);
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing->truncated);
  EXPECT_EQ(listing->entries.size(), 6u);
  // All six folders are listed, but counting stopped before each one's file was added. The sums of
  // a truncated listing are therefore lower bounds.
  EXPECT_LT(listing->files, 6u);
}

TEST(SubfolderTemplates, DepthCapAndLinks) {
  Tree t;
  t.folder("root/a/b/c/d/e/f/g");
  t.folder("elsewhere/linked_child");
  t.link(t / "elsewhere", "root/link");
  std::vector<std::string> out;
  // Six levels below the root are collected, down to "f", and the seventh, "g", is not. Unlike the
  // save folder listing, this walk follows a linked folder.
  collect_subfolder_templates(t / "root", "<winDocuments>", 0, out);
  EXPECT_NE(std::find(out.begin(), out.end(), "<winDocuments>/a/b/c/d/e/f"), out.end());
  EXPECT_EQ(std::find(out.begin(), out.end(), "<winDocuments>/a/b/c/d/e/f/g"), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "<winDocuments>/link/linked_child"), out.end());
  const auto a = std::find(out.begin(), out.end(), "<winDocuments>/a");
  // A parent stands before its children in the output.
  EXPECT_LT(a, std::find(out.begin(), out.end(), "<winDocuments>/a/b"));

  Tree wide;
  for (int i = 0; i < 300; ++i) wide.folder("r/f" + std::to_string(i));
  // The output starts with one template, which takes up one of the 256 places. The first call then
  // has 299 new names for the 255 places left, and must not add "f1" again.
  std::vector<std::string> capped{"<x>/r/f1"};
  collect_subfolder_templates(wide / "r", "<x>/r", 0, capped);
  // The limit holds for the shared list and not per call, so a second call on a full list adds
  // nothing.
  collect_subfolder_templates(wide / "r", "<y>", 0, capped);
  EXPECT_EQ(capped.size(), 256u);
  EXPECT_EQ(std::count(capped.begin(), capped.end(), "<x>/r/f1"), 1);
}

}  // namespace
}  // namespace pq::game_folders
