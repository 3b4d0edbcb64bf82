#include "pathmatch/path_patterns.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pq::pathmatch {
namespace {

bool excluded(std::vector<std::string> patterns, std::string_view path) {
  return glob_matches_path(compile_path_glob(patterns), path);
}

struct PatternCase {
  std::vector<std::string> patterns;
  std::vector<std::string> excluded;
  std::vector<std::string> kept;
};

TEST(PathPatterns, KindsAndComponentsTested) {
  const PatternCase cases[] = {
      // names: the last component only
      {{"*.log"}, {"a.log", "x/y/B.LOG"}, {"logs/a.txt"}},
      {{"logs"}, {"a/logs", "logs"}, {"logs/a.txt"}},
      // folder names: every folder component, never the last one
      {{"cache/"}, {"cache/a.dat", "x/Cache/y/a.dat", "cache/"}, {"cache", "a/cache"}},
      {{"logs/"}, {"logs/a.txt", "a/logs/x", "logs/"}, {"logs"}},
      // anchored paths: the whole path and its folder prefixes
      {{"/config.ini"}, {"config.ini", "config.ini/x"}, {"x/config.ini"}},
      {{"/x"}, {"x", "x/y"}, {"a/x"}},
      {{"x/"}, {"x/y", "a/x/y"}, {"x", "a/x"}},
      {{"/logs/"}, {"logs", "Logs/x"}, {"a/logs/x"}},
      {{"\\logs\\"}, {"logs", "Logs/x"}, {"a/logs/x"}},
      // a path ending in "/**" also names the folder itself, unless it holds wildcards
      {{"saves/**"}, {"saves", "saves/a", "Saves/a/b"}, {"my/saves/a", "savesx"}},
      {{"a/b/**"}, {"a/b", "a/b/c"}, {"a", "a/bc"}},
      {{"a*/**"}, {"ab/c", "a/c/d"}, {"ab", "b/c"}},
      {{"*/**"}, {"a/b", "a/b/c"}, {"a", "b.dat"}},
      {{"*/tmp"}, {"a/tmp", "a/tmp/b"}, {"a/b/tmp", "tmp"}},
      // case never matters
      {{"SAVE*.DAT"}, {"save1.dat", "x/Save2.dat"}, {"save1.bak"}},
      // normalisation: white space, "./" and backslashes
      {{"  *.tmp\t"}, {"a.tmp"}, {"a.txt"}},
      {{"\xc2\xa0*.tmp\xe3\x80\x80"}, {"a.tmp"}, {"a.txt"}},
      {{"././x/y"}, {"x/y", "x/y/z"}, {"a/x/y"}},
      {{"a\\b"}, {"a/b", "A/B/c"}, {"x/a/b"}},
      // malformed, empty and slash-only patterns are left out, the rest apply
      {{"[abc", "*.tmp"}, {"x.tmp"}, {"a", "[abc"}},
      {{"", "   ", "/", "//", "./", "{a,b", "*.sav"}, {"x.sav"}, {"a", "b", "x"}},
  };
  for (const PatternCase& c : cases) {
    PathPatternSet set = compile_path_glob(c.patterns);
    for (const std::string& p : c.excluded)
      EXPECT_TRUE(glob_matches_path(set, p)) << c.patterns.back() << " should exclude " << p;
    for (const std::string& p : c.kept)
      EXPECT_FALSE(glob_matches_path(set, p)) << c.patterns.back() << " should keep " << p;
  }
}

TEST(PathPatterns, EmptyListExcludesNothing) {
  PathPatternSet set = compile_path_glob({});
  EXPECT_FALSE(set.name_set || set.path_set || set.folder_name_set);
  for (const char* p : {"", "a", "a/b", "/", "a//b"}) EXPECT_FALSE(glob_matches_path(set, p));
}

TEST(PathPatterns, SetsHoldOnlyTheKindsGiven) {
  PathPatternSet set = compile_path_glob(std::vector<std::string>{"*.log", "[broken"});
  EXPECT_TRUE(set.name_set);
  EXPECT_FALSE(set.path_set);
  EXPECT_FALSE(set.folder_name_set);
}

TEST(PathPatterns, EmptyComponentsAreTested) {
  // Folder-name sets see the empty components of "a//b/c"; a pattern that
  // matches anything therefore excludes every nested path.
  EXPECT_TRUE(excluded({"*/"}, "a//b"));
  EXPECT_FALSE(excluded({"*/"}, "b"));
  // A path ending in "/" has an empty last component.
  EXPECT_FALSE(excluded({"*.log"}, "x.log/"));
}

}  // namespace
}  // namespace pq::pathmatch
