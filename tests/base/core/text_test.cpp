#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/text_unicode.hpp"

namespace pq {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string s;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
  };
  // Each also after and before long ASCII runs, which are checked eight bytes at a time.
  const std::string run = "thirteen byte";
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.s), c.valid) << c.s;
    EXPECT_EQ(is_valid_utf8(run + c.s), c.valid) << c.s;
    EXPECT_EQ(is_valid_utf8(c.s + run + run), c.valid) << c.s;
    EXPECT_EQ(is_valid_utf8(run + c.s + run + "\xC3\xA9"), c.valid) << c.s;
  }
  EXPECT_FALSE(is_valid_utf8(run + run + "\xFF"));
}

TEST(Utf8, PrefixNeverCutsASequence) {
  std::string s =
      "ab\xE2\x82\xAC"
      "cd";  // "ab€cd"
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix(s, 100), s);
  EXPECT_EQ(utf8_length(s), 5u);
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, LossyReplacesBytesOrMaximalSubparts) {
  struct Case {
    std::string_view in, per_byte, per_subpart;
  } cases[] = {
      {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
      {"\xE2\x82x", "\xEF\xBF\xBD\xEF\xBF\xBDx", "\xEF\xBF\xBDx"},               // a cut sequence
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // cut at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.per_byte) << c.in;
    EXPECT_EQ(utf8_lossy_subparts(c.in), c.per_subpart) << c.in;
  }
}

TEST(Text, SmallHelpers) {
  EXPECT_EQ(to_lower_ascii("AbC-É"), "abc-É");
  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignore_ascii_case("a", "ab"));
  EXPECT_EQ(trim_ascii("  x y \t\n"), "x y");
  auto parts = split("a,,b,", ',');
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[2], "b");
  EXPECT_EQ(parts[3], "");
  EXPECT_TRUE(has_header_breaking_chars("a\r\nb"));
  EXPECT_TRUE(has_header_breaking_chars(std::string("a\0b", 3)));
  EXPECT_FALSE(has_header_breaking_chars("Bearer abc"));
}

TEST(Text, FullUnicodeLowerCase) {
  struct Case {
    std::string text;
    std::string lower;
  } cases[] = {
      {"\xc3\x89T\xc3\x89.EXE", "\xc3\xa9t\xc3\xa9.exe"},                          // ÉTÉ
      {"\xc4\xb0", "i\xcc\x87"},                                                   // İ: "i" and a combining dot
      {"\xce\x9f\xce\xa3 \xce\xa3\xce\x91", "\xce\xbf\xcf\x82 \xcf\x83\xce\xb1"},  // ΟΣ ΣΑ: final sigma
      {"a\xff", "a\xef\xbf\xbd"},                                                  // ill-formed: U+FFFD
      // Final_Sigma only after a cased letter and before none: a lone capital
      // sigma, or one that begins a word, is the plain small sigma.
      {"\xce\xa3", "\xcf\x83"},                                    // Σ
      {"\xce\xa3.sav", "\xcf\x83.sav"},                            // Σ.sav
      {"1\xce\xa3 \xce\xa3", "1\xcf\x83 \xcf\x83"},                // 1Σ Σ: no cased letter before
      {"\xce\x91'\xce\xa3", "\xce\xb1'\xcf\x82"},                  // Α'Σ: the apostrophe is ignored
      {"\xce\x91\xce\xa3'\xce\x91", "\xce\xb1\xcf\x83'\xce\xb1"},  // ΑΣ'Α: a cased letter follows
      {"\xce\x91\xce\xa3\xce\xa3", "\xce\xb1\xcf\x83\xcf\x82"},    // ΑΣΣ
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace pq
