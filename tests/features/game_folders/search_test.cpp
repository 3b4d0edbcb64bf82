/*
 * Tests the search for folders that may hold a game's saves. Each test lays out files in a
 * temporary Windows-like profile, runs the search through Profile and compares the candidates with
 * their match kind, reason and file statistics. The title is compared with folder names under a
 * list of roots, while an install folder is searched for folders named like save folders. Limits
 * per match, per root and in all keep the result short. The last test checks the real list of
 * roots against a Wine prefix.
 */
#include <gtest/gtest.h>

#include "game_folders/save_search.hpp"
#include "support/wine_prefix.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

// A user profile laid out like the known folders of a Windows profile.
struct Profile {
  Tree t;
  // My Games lies inside Documents, so the two roots overlap and one folder can be reached through
  // both. Most tests create only some of these folders, so the search has to cope with missing
  // roots.
  std::vector<SaveSearchRoot> roots() const {
    return {{t / "Saved Games", "saved games folder"}, {t / "Documents/My Games", "documents folder"},
            {t / "Documents", "documents folder"},     {t / "AppData/Roaming", "roaming app data"},
            {t / "AppData/Local", "local app data"},   {t / "AppData/LocalLow", "local app data"}};
  }
  std::vector<SavePathCandidate> search(std::string_view title, std::optional<fs::path> install = std::nullopt) {
    return find_save_folder_candidates(title, install, roots(), cache);
  }
  // Kept for the life of the profile and handed to each search in it. Tests that need a different
  // layout build a new Profile, so that no index of an earlier layout is reused.
  FolderIndexCache cache{SystemClock::instance()};
};

// The pointer leads into the given list and is valid only as long as that list is unchanged. Null
// means the path is not listed.
const SavePathCandidate* find(const std::vector<SavePathCandidate>& list, const fs::path& path) {
  for (const auto& c : list)
    if (c.path == path) return &c;
  return nullptr;
}

TEST(SaveSearch, ExactDirectMatchAndItsPublisherDuplicate) {
  Profile p;
  p.t.file("Documents/My Games/Celeste/0.celeste", 7);
  auto result = p.search("Celeste");
  // Celeste is a direct child of My Games and also lies one folder below a child of Documents. It
  // is listed once, and the exact match is the one that stays.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].path, p.t / "Documents/My Games/Celeste");
  EXPECT_EQ(result[0].match_kind, "exact");
  EXPECT_EQ(result[0].reason, "documents folder");
  EXPECT_EQ(result[0].bytes, 7u);
  EXPECT_EQ(result[0].files, 1u);
  EXPECT_EQ(result[0].signal, 1);
  EXPECT_EQ(result[0].extensions, (std::vector<records::ExtensionCount>{{"celeste", 1}}));
  EXPECT_FALSE(result[0].level);
}

TEST(SaveSearch, PublisherAndExactUnderLocalLow) {
  Profile p;
  p.t.file("AppData/LocalLow/Some Studio/Celeste/a.sav");
  auto result = p.search("Celeste");
  ASSERT_EQ(result.size(), 1u);
  // The title matches one level down, below a folder that does not match. The same name directly
  // under the root is "exact", as the second profile shows.
  EXPECT_EQ(result[0].match_kind, "publisher");
  EXPECT_EQ(result[0].reason, "local app data");

  Profile q;
  q.t.file("AppData/LocalLow/Celeste/a.sav");
  result = q.search("Celeste");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].match_kind, "exact");
}

TEST(SaveSearch, HowFolderNamesMatchTheTitle) {
  struct Case {
    const char* title;
    const char* folder;
    std::optional<std::string> kind;
  } cases[] = {
      {"Hades", "Hades II", "prefix"},
      {"Hades", "hades_the_complete_edition", std::nullopt},
      {"Baldur's Gate 3", "Baldurs Gate 3", "exact"},
      {"Zelda", "The Zelda Saves", std::nullopt},
      {"Terraria", "My Terraria Backups", "substring"},
      {"Ys", "Ys Origin", std::nullopt},  // a key of 2 bytes: no prefix match
      {"!!!", "!!!", std::nullopt},       // no letters or digits: no root search
  };
  // Punctuation does not count, so "Baldur's Gate 3" equals "Baldurs Gate 3". Containing the title
  // is not enough by itself: "My Terraria Backups" is accepted for Terraria, but "The Zelda Saves"
  // is not for Zelda.
  for (const auto& c : cases) {
    Profile p;
    p.t.file(std::string("AppData/Roaming/") + c.folder + "/s.sav");
    auto result = p.search(c.title);
    if (!c.kind) {
      EXPECT_TRUE(result.empty()) << c.title << " / " << c.folder;
      continue;
    }
    ASSERT_EQ(result.size(), 1u) << c.title;
    EXPECT_EQ(result[0].match_kind, c.kind) << c.title << " / " << c.folder;
    EXPECT_EQ(result[0].path, p.t / "AppData/Roaming" / c.folder);
  }
}

TEST(SaveSearch, SaveLikeSubFoldersTwoPerMatch) {
  Profile p;
  for (auto slot : {"Slot1", "Slot2", "Slot3"}) p.t.file(std::string("Saved Games/Quest/") + slot + "/game.sav");
  auto result = p.search("Quest");
  std::vector<std::string> got;
  for (const auto& c : result) got.push_back(c.path.lexically_relative(p.t.root()).string() + " " + *c.match_kind);
  // Sorted so that the test does not depend on the order of the candidates.
  std::sort(got.begin(), got.end());
  // Three slot folders look like saves, but a match brings in two of them at most.
  EXPECT_EQ(got, (std::vector<std::string>{"Saved Games/Quest exact", "Saved Games/Quest/Slot1 save_like",
                                           "Saved Games/Quest/Slot2 save_like"}));
  // The match's statistics sum its whole indexed tree.
  EXPECT_EQ(find(result, p.t / "Saved Games/Quest")->files, 3u);
}

TEST(SaveSearch, SixPerRootAndSixteenInAll) {
  Profile p;
  for (auto root : {"Saved Games", "Documents/My Games", "AppData/Roaming", "AppData/Local"})
    for (int i = 0; i < 10; ++i)
      p.t.file(std::string(root) + "/Pub" + std::to_string(i) + "/Terraria " + std::to_string(i) + "/a.sav");
  auto result = p.search("Terraria");
  // Six from each of the four filled roots would make 24, so here the limit on the whole result
  // decides.
  EXPECT_EQ(result.size(), 16u);
  std::map<std::string, int> per_reason;
  for (const auto& c : result) per_reason[c.reason]++;
  EXPECT_LE(per_reason["saved games folder"], 6);
  // Documents holds the My Games folders too; both roots offer at most six each.
  EXPECT_LE(per_reason["documents folder"], 12);

  Profile one;
  for (int i = 0; i < 10; ++i) one.t.file("Saved Games/Terraria " + std::to_string(i) + "/a.sav");
  // The limit per root also holds for folders directly below it: ten match and six are listed.
  EXPECT_EQ(one.search("Terraria").size(), 6u);
}

TEST(SaveSearch, InstallFolderSubFolders) {
  Profile p;
  p.t.file("Game/Saves/slot.sav");
  p.t.file("Game/bin/x/Save Games/deep.sav");
  // A title without letters or digits finds nothing under the roots, which leaves the install
  // folder as the only source of candidates.
  auto result = p.search("!!!", p.t / "Game");
  ASSERT_EQ(result.size(), 2u);
  // "save" and "saves" fail directly (the file system tells case apart); the
  // install index finds Saves under its own name, and Save Games by its key.
  auto saves = find(result, p.t / "Game/Saves");
  ASSERT_TRUE(saves);
  EXPECT_EQ(saves->reason, "in the install folder");
  // Candidates from the install folder carry no match kind and no statistics, so code that reads
  // these fields must allow for empty ones.
  EXPECT_FALSE(saves->match_kind);
  EXPECT_FALSE(saves->bytes);
  EXPECT_FALSE(saves->signal);
  EXPECT_TRUE(saves->extensions.empty());
  EXPECT_TRUE(find(result, p.t / "Game/bin/x/Save Games"));

  Profile q;
  q.t.file("Game/saves/slot.sav");
  result = q.search("!!!", q.t / "Game");
  // The lower-case name is found directly, and the install index must not add the same folder a
  // second time.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].path, q.t / "Game/saves");
}

TEST(SaveSearch, DirectMatchOutsideTheIndexIsListedOnce) {
  Profile p;
  p.t.file("Saved Games/Game/a.sav", 4);
  p.t.file("Saved Games/Game/deeper/b.sav", 4);
  // Without an index only the files directly in the folder are counted: a.sav with 4 bytes, but
  // not deeper/b.sav.
  const auto summary = summarize_save_folder(nullptr, p.t / "Saved Games/Game", "saved games folder", "exact");
  EXPECT_EQ(summary.files, 1u);
  EXPECT_EQ(summary.bytes, 4u);
  EXPECT_EQ(summary.signal, 2);
  // A missing folder gives a summary of zeros and no date instead of an error.
  const auto none = summarize_save_folder(nullptr, p.t / "missing", "r", "exact");
  EXPECT_EQ(none.files, 0u);
  EXPECT_EQ(none.bytes, 0u);
  EXPECT_FALSE(none.newest_at);
}

TEST(SaveSearch, ExtensionsByCountThenTag) {
  Profile p;
  for (auto f : {"a.sav", "b.sav", "c.bak", "d.bak", "e.zip", "f.sav"}) p.t.file(std::string("Saved Games/Q/") + f);
  auto result = p.search("Q");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].extensions, (std::vector<records::ExtensionCount>{{"sav", 3}, {"bak", 2}, {"zip", 1}}));
}

TEST(SaveSearch, RootsFromTheKnownFolders) {
  testing::WinePrefixFixture wine;
  wine.folder("drive_c/users/player/Documents");
  auto env = wine.open();
  auto roots = save_search_roots(env);
  std::vector<std::string> reasons;
  for (const auto& r : roots) reasons.push_back(r.reason);
  // Profile::roots repeats this order and these reasons by hand, so a change to the real list has
  // to be made there too. My Games comes before Documents, the folder that contains it.
  ASSERT_EQ(reasons, (std::vector<std::string>{"saved games folder", "documents folder", "documents folder",
                                               "roaming app data", "local app data", "local app data"}));
  EXPECT_EQ(roots[1].folder.filename(), "My Games");
  EXPECT_EQ(roots[5].folder.filename(), "LocalLow");
  // An environment with no Windows folders behind it gives no roots at all.
  EXPECT_TRUE(save_search_roots(platform::WindowsEnvironment()).empty());
}

}  // namespace
}  // namespace pq::game_folders
