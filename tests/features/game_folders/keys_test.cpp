/*
 * Checks the text forms that the game folder code derives from a path: a normal form to compare
 * and hash, a key with the file name and a short hash, and the bare name and stem. Further tests
 * cover name patterns, the splitting of path text and the resolving of links. Most cases are
 * tables of input and expected output, run in one loop that prints the failing input. Only the
 * link test touches the disk, through a temporary tree; the others work on text alone.
 */
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "game_folders/path_keys.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

TEST(PathKeys, SeparatorsCaseAndTrailingSlashesDoNotMatter) {
  EXPECT_EQ(path_key_text("D:\\Games\\"), "d:/games");
  EXPECT_EQ(path_key_text("d:/games"), "d:/games");
  EXPECT_EQ(path_key_text("C:\\Games\\Foo\\"), "c:/games/foo");
  EXPECT_EQ(path_key_text("/HOME/\xC3\x89t\xC3\xA9/"), "/home/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(path_key_text("C:\\Games\\X\\"), path_key_text("c:/games/x"));
  // Lower-casing goes beyond ASCII, and a run of trailing slashes is dropped as one.
  EXPECT_EQ(path_key_text("/Spiele/ÄRGER//"), "/spiele/ärger");
  EXPECT_EQ(path_sha256("C:\\Games\\Foo"), path_sha256("c:/games/foo/"));
  // Ties the hash to the normal form: path_sha256 is the plain digest of path_key_text, so a
  // change to the normal form changes the hashes as well.
  EXPECT_EQ(path_sha256("C:\\Games\\Foo"), sha256_hex("c:/games/foo"));
  EXPECT_NE(path_sha256("C:\\Games\\Foo"), path_sha256("C:\\Games\\Foo2"));
}

TEST(PathKeys, IdentityKeyKeepsTheNameAndHidesThePath) {
  auto is_hash_part = [](const std::string& s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"C:\\Games\\Foo\\Foo.exe", "Foo.exe"}, {"C:\\", ""}, {"/", ""}, {"/srv/Game/", "Game"}};
  for (const auto& c : cases) {
    const std::string key = path_identity_key(c.path);
    // The names in the table hold no '#', so the first one found is the separator. For a bare root
    // such as "/" the name is empty and the separator sits at position 0.
    const auto hash = key.find('#');
    ASSERT_NE(hash, std::string::npos) << key;
    EXPECT_EQ(key.substr(0, hash), c.name);
    EXPECT_TRUE(is_hash_part(key.substr(hash + 1))) << key;
  }
  // Same path written differently: same hash part; a salted hash, not the plain digest.
  EXPECT_EQ(path_identity_key("C:\\Games\\Foo").substr(4), path_identity_key("c:/games/foo/").substr(4));
  EXPECT_NE(short_sha256_hex("c:/games/foo"), sha256_hex("c:/games/foo").substr(0, 8));
  EXPECT_EQ(short_sha256_hex("x"), short_sha256_hex("x"));
}

TEST(PathKeys, FileNameAndStem) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
  } cases[] = {
      {"C:\\Games\\Foo\\", "foo", "foo"},
      {"/a/B.Tar.GZ", "b.tar.gz", "b.tar"},
      {"/a/.config", ".config", ".config"},
      {"C:\\", "", ""},
      {"", "", ""},
      {"/a/b/..", "", ""},
      {"/x/\xC3\x89T\xC3\x89.EXE", "\xC3\xA9t\xC3\xA9.exe", "\xC3\xA9t\xC3\xA9"},
      {"/x/Game.Setup.EXE", "game.setup.exe", "game.setup"},
      {"/x/..", "", ""},
      {"/", "", ""},
      {"/a/Save/.", "save", "save"},
      {"a\\B.Sav\\.\\", "b.sav", "b"},
      {"relative/Name", "name", "name"},
      {"//server/share", "", ""},
      {"C:Foo", "foo", "foo"},
      {"/x/\xFF"
       "Z",
       "\xEF\xBF\xBD"
       "z",
       "\xEF\xBF\xBD"
       "z"},
  };
  // Names come out in lower case. Only the last extension leaves the stem, so "B.Tar.GZ" gives
  // "b.tar", while a leading dot starts no extension. A final "." is skipped, but a final ".."
  // gives an empty name, as does a share root. The invalid byte FF turns into U+FFFD.
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_string(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem_string(c.path), c.stem) << c.path;
  }
}

TEST(NamePatterns, NumberSignStandsForDigits) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"pcsx2#", "PCSX2", false},
      {"pcsx2#", "PCSX2123", true},
      {"pcsx2#", "pcsx2-qt", false},
      {"#", "2024", true},
      {"#", "", false},
      {"#", "12a", false},
      {"", "", true},
      {"", "a", false},
      {"retroarch", "RetroArch", true},
      {"retroarch", "retroarch2", false},
  };
  // A '#' needs at least one digit and takes a run of them: "pcsx2#" fails on "PCSX2" and matches
  // "PCSX2123" with 123 as the run.
  for (const auto& c : cases) EXPECT_EQ(matches_name_pattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PathText, SplitsAnchoredAndRelativeForms) {
  struct Case {
    const char* text;
    bool anchored;
    std::vector<std::string> normal;
  } cases[] = {
      {"C:\\Windows\\System32", true, {"Windows", "System32"}},
      {"C:Games", true, {"Games"}},
      {"windows\\game", false, {"windows", "game"}},
      {"\\\\server\\share\\usr\\x", true, {"usr", "x"}},
      {"\\\\?\\C:\\etc\\x", true, {"etc", "x"}},
      {"\\\\?\\UNC\\srv\\share\\bin", true, {"bin"}},
      {"/usr/./games/../x", true, {"usr", "games", "x"}},
  };
  // Drive, share and verbatim prefixes set the anchor and leave the parts. Dot parts are dropped
  // without going up a level, so "/usr/./games/../x" keeps "games".
  for (const auto& c : cases) {
    auto parts = split_path_text(c.text);
    EXPECT_EQ(parts.anchored, c.anchored) << c.text;
    EXPECT_EQ(parts.normal, c.normal) << c.text;
  }
}

TEST(CanonicalPathText, ResolvesLinksAndDropsVerbatimPrefixes) {
  testing::Tree t;
  t.folder("real/x");
  t.link(t / "real", "alias");
  EXPECT_EQ(canonical_path_text(t / "alias" / "x"), std::filesystem::canonical(t / "real" / "x"));
  EXPECT_EQ(canonical_path_text("\\\\?\\UNC\\server\\share\\x").string(), "\\\\server\\share\\x");
  EXPECT_EQ(canonical_path_text("\\\\?\\C:\\Games").string(), "C:\\Games");
  // A path that cannot be resolved comes back as text instead of failing.
  EXPECT_EQ(canonical_path_text("/no/such/thing").string(), "/no/such/thing");
}

}  // namespace
}  // namespace pq::game_folders
