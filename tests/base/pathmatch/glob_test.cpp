/*
 * Checks the glob dialect by matching texts against compiled globs, whole text against whole glob
 * and without regard to case. compile_glob goes from one glob to a matcher in a single step;
 * glob_to_regex and GlobSet::build split that work, so several globs can share one set. Results
 * are tested for success before they are dereferenced.
 */
#include "pathmatch/glob.hpp"

#include <gtest/gtest.h>

namespace pq::pathmatch {
namespace {

struct Case {
  const char* glob;
  bool literal_separator;
  const char* text;
  bool matches;
};

TEST(Glob, Dialect) {
  const Case cases[] = {
      // "?" and "*"
      {"a?c", false, "abc", true},
      {"a?c", false, "ac", false},
      {"a*", false, "a", true},
      {"a*", false, "a/b/c", true},
      {"a*", true, "a/b", false},
      {"a?c", true, "a/c", false},
      {"*.log", false, "x.LOG", true},
      // classes, ranges, negation, "]" first, "-" at the edges
      {"[abc]x", false, "bx", true},
      {"[abc]x", false, "dx", false},
      {"[a-c]", false, "B", true},
      {"[!a-c]", false, "b", false},
      {"[^a-c]", false, "d", true},
      {"[]]", false, "]", true},
      {"[!]]", false, "]", false},
      {"[a-]", false, "-", true},
      {"[-a]", false, "-", true},
      // alternatives, empty ones dropped
      {"{foo,bar}.dat", false, "BAR.dat", true},
      {"{foo,bar}.dat", false, "baz.dat", false},
      {"x{a,}", false, "xa", true},
      {"x{a,}", false, "x", false},
      {"a,b}", false, "a,b}", true},
      // no escape character: a backslash is itself
      {"a\\*", false, "a\\bc", true},
      {"a\\*", false, "a*", false},
      // special characters of regular expressions are plain
      {"a.b+(c)|$", false, "a.b+(c)|$", true},
      {"a.b", false, "axb", false},
      // Unicode case folding
      {"SPIELSTÄNDE", false, "spielstände", true},
      {"сохранения", false, "СОХРАНЕНИЯ", true},
      // "**" as a whole component
      {"**", true, "a/b/c", true},
      {"**/x", true, "x", true},
      {"**/x", true, "a/b/x", true},
      {"**/x", true, "a/bx", false},
      {"a/**", true, "a/b/c", true},
      {"a/**", true, "a", false},
      {"a/**/b", true, "a/b", true},
      {"a/**/b", true, "a/x/y/b", true},
      {"a/**/b", true, "a/xb", false},
      {"*/**", true, "a/b", true},
      {"*/**", true, "a", false},
      // "**" inside a component is a plain star
      {"a**b", true, "axxb", true},
      {"a**b", true, "a/b", false},
      // with the literal separator no class matches "/", whatever it lists
      {"foo[/]bar", false, "foo/bar", true},
      {"foo[/]bar", true, "foo/bar", false},
      {"foo[^a-z]bar", false, "foo/bar", true},
      {"foo[^a-z]bar", true, "foo/bar", false},
      {"foo[!a-z]bar", true, "foo-bar", true},
      {"a[.-0]b", true, "a/b", false},
      {"a[.-0]b", true, "a.b", true},
      {"a[.-0]b", false, "a/b", true},
      {"*[/]b", true, "x/b", false},
      {"**/[!x]", true, "a/b/c", true},
      {"**/[!x]", true, "a/b/x", false},
  };
  for (const Case& c : cases) {
    auto set = compile_glob(c.glob, GlobOptions{c.literal_separator});
    // Ends the whole test at the first glob that fails to compile, since the next line
    // dereferences set.
    ASSERT_TRUE(set) << c.glob;
    EXPECT_EQ(set->matches(c.text), c.matches)
        << c.glob << " against " << c.text << (c.literal_separator ? " (literal separator)" : "");
  }
}

TEST(Glob, MalformedGlobsAreRefused) {
  // "[]" is unclosed because a leading "]" is a member of the class. Nested braces, the backward
  // range z-a and bytes that are not UTF-8 are refused as well.
  for (const char* glob : {"[abc", "[", "[!", "[]", "{a,b", "{a,{b,c}}", "[z-a]", "ok\xff"})
    EXPECT_FALSE(glob_to_regex(glob, GlobOptions{})) << glob;
}

TEST(Glob, SetMatchesAnyMember) {
  auto a = glob_to_regex("*.log", GlobOptions{});
  auto b = glob_to_regex("cache", GlobOptions{});
  ASSERT_TRUE(a && b);
  auto set = GlobSet::build({*a, *b});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->matches("x.log"));
  EXPECT_TRUE(set->matches("Cache"));
  EXPECT_FALSE(set->matches("cache.dat"));
  // An empty list builds no set, rather than one that matches nothing.
  EXPECT_FALSE(GlobSet::build({}));
}

// Bad bytes are refused in a glob but accepted in a text. Here each stands for one character: "?"
// takes "\xff" but not the two of "\xff\xfe".
TEST(Glob, IllFormedTextMatchesAsReplacementCharacters) {
  auto star = compile_glob("a*.sav", GlobOptions{});
  ASSERT_TRUE(star);
  EXPECT_TRUE(star->matches("a\xff\xfe.sav"));
  auto one = compile_glob("?", GlobOptions{});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->matches("\xff"));
  EXPECT_FALSE(one->matches("\xff\xfe"));
}

}  // namespace
}  // namespace pq::pathmatch
