/*
 * Checks percent, form, Base64 and hex coding with fixed pairs, mostly in both directions. The
 * refusal tests feed malformed text to the decoders, which must return an empty optional and not a
 * partial result.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

namespace pq {
namespace {

TEST(PercentEncoding, EachSetKeepsOnlyItsCharacters) {
  // The rows differ only where the sets do: the form coding escapes "~", keeps "*" and writes a
  // space as "+", while the other two keep "~", escape "*" and write "%20".
  struct Case {
    std::string in, segment, query, form;
  } cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._%7E"},
      {"a b", "a%20b", "a%20b", "a+b"},
      {"../admin?x=1#f", "..%2Fadmin%3Fx%3D1%23f", "..%2Fadmin%3Fx%3D1%23f", "..%2Fadmin%3Fx%3D1%23f"},
      {"a+b&c=d*", "a%2Bb%26c%3Dd%2A", "a%2Bb%26c%3Dd%2A", "a%2Bb%26c%3Dd*"},
      {"é/%", "%C3%A9%2F%25", "%C3%A9%2F%25", "%C3%A9%2F%25"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A", "%00%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_path_segment(c.in), c.segment);
    EXPECT_EQ(percent_encode_query(c.in), c.query);
    EXPECT_EQ(form_urlencode(c.in), c.form);
    // A segment decodes without the flag; form text needs it, or "a+b" would not turn back into "a
    // b".
    EXPECT_EQ(percent_decode(c.segment), c.in);
    EXPECT_EQ(percent_decode(c.form, true), c.in);
  }
}

TEST(PercentEncoding, DecodeRefusesBrokenEscapes) {
  for (const char* bad : {"%", "%4", "%G0", "a%zz", "%%"}) EXPECT_FALSE(percent_decode(bad)) << bad;
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back);
    EXPECT_EQ(as_text(*back), plain);
  }
}

TEST(Base64, UrlAlphabetAndStrictness) {
  // The 24 bits split into the values 62, 63, 63, 62, which are the two characters where the
  // alphabets differ: "+" and "/" against "-" and "_".
  const std::uint8_t data[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64_encode(data), "+//+");
  EXPECT_EQ(base64url_encode(data), "-__-");
  // Sixteen bits give 62, 63 and a last group 1111 filled with zeros to 60, which is "8". Padding
  // is written on request only, and the URL decoder takes both forms.
  const std::uint8_t two[] = {0xfb, 0xff};
  EXPECT_EQ(base64url_encode(two), "-_8");
  EXPECT_EQ(base64url_encode(two, true), "-_8=");
  EXPECT_EQ(base64url_decode("-_8")->size(), 2u);
  EXPECT_EQ(base64url_decode("-_8=")->size(), 2u);
  // "Zh==" has the right shape, but "h" is 33, or 100001, and its four low bits belong to no byte.
  // They must be zero, as in "Zg==".
  for (const char* bad : {"+//+_", "Zg=", "Z", "Zh==", "Zm9v!", "Zg==Zg==", "=Zg="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  EXPECT_FALSE(base64url_decode("+//+"));
}

TEST(Hex, RoundTripAndRefusal) {
  const std::uint8_t data[] = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(hex_encode(data), "00abff10");
  // Decoding takes both letter cases, while encoding writes lower case.
  EXPECT_EQ(*hex_decode("00ABff10"), Bytes(std::begin(data), std::end(data)));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_TRUE(hex_decode("")->empty());
}

TEST(Hex, DigitValueOfOneByte) {
  // The ends of each digit range and their neighbours; bytes above 0x7F,
  // including a digit with its high bit set, are no digit.
  const std::pair<char, int> cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      {'/', -1},
      {':', -1},
      {'`', -1},
      {'g', -1},
      {'@', -1},
      {'G', -1},
      {'\0', -1},
      {' ', -1},
      {'x', -1},
      {'-', -1},
      {static_cast<char>(0x80 | '0'), -1},
      {static_cast<char>(0xFF), -1},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(hex_value(c), want) << static_cast<int>(c);
  // Also proves that the function can be evaluated at compile time.
  static_assert(hex_value('F') == 15 && hex_value('g') == -1);
}

}  // namespace
}  // namespace pq
