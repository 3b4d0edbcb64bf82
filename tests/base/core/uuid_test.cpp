#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pq {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsTheFourTextForms) {
  const char* forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",       "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",   "{67E55044-10b1-426F-9247-bb680e5fe0c8}",
  };
  for (const char* text : forms) {
    auto u = parse_uuid(text);
    ASSERT_TRUE(u.ok()) << text << ": " << u.error();
    EXPECT_EQ(u->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RefusesOtherText) {
  const char* bad[] = {
      "",
      "67e55044",
      "67e5504410b1426f9247bb680e5fe0c",                // 31 digits
      "67e5504410b1426f9247bb680e5fe0c8a",              // 33 digits
      "67e55044-10b1-426f-9247-bb680e5fe0cg",           // non-hex digit
      "67e55044x10b1-426f-9247-bb680e5fe0c8",           // wrong separator
      "67e5504-410b1-426f-9247-bb680e5fe0c8",           // hyphen misplaced
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",          // unclosed brace
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",         // other brackets
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",  // prefix is case-sensitive
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",      // prefix with the simple form
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",          // white space
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
  };
  for (const char* text : bad) {
    auto u = parse_uuid(text);
    EXPECT_FALSE(u.ok()) << "accepted: '" << text << "'";
    if (!u.ok()) {
      EXPECT_FALSE(u.error().empty());
    }
  }
}

// What the hyphenated form means, byte by byte: hex digits in either case
// at the 32 digit places, hyphens at the four others.
bool reference_hyphenated(const std::string& text, Uuid& out) {
  auto digit = [](unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Uuid u;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    const int v = digit(c);
    if (v < 0) return false;
    u.bytes[nibble / 2] = static_cast<std::uint8_t>(u.bytes[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  out = u;
  return true;
}

// Every byte value at every place of the hyphenated form, against what the
// form means: read whole when it is one, refused (the output untouched)
// with the reason the slower reading gives when it is not.
TEST(Uuid, HyphenatedFormEveryByteAtEveryPlace) {
  const std::string bases[] = {kCanonical, "00000000-0000-0000-0000-000000000000",
                               "FFFFFFFF-ffff-AbCd-eF09-fedcba987654"};
  for (const std::string& base : bases) {
    for (std::size_t at = 0; at < Uuid::kTextSize; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text = base;
        text[at] = static_cast<char>(b);
        SCOPED_TRACE("place " + std::to_string(at) + ", byte " + std::to_string(b));
        Uuid want;
        const bool valid = reference_hyphenated(text, want);
        Uuid got;
        got.bytes.fill(0xA5);
        ASSERT_EQ(read_hyphenated_uuid(text.data(), got), valid);
        if (valid) {
          EXPECT_EQ(got, want);
        } else {
          for (auto x : got.bytes) ASSERT_EQ(x, 0xA5);
        }
        auto parsed = parse_uuid(text);
        ASSERT_EQ(parsed.ok(), valid);
        if (valid) {
          EXPECT_EQ(*parsed, want);
        } else if (at == 8 || at == 13 || at == 18 || at == 23) {
          EXPECT_EQ(parsed.error(), "expected `-` at position " + std::to_string(at + 1) + ", found `" +
                                        std::string(1, static_cast<char>(b)) + "`");
        } else {
          EXPECT_EQ(parsed.error().rfind("invalid character `", 0), 0u) << parsed.error();
          EXPECT_NE(parsed.error().find("at position " + std::to_string(at + 1) + ": expected a hex digit"),
                    std::string::npos)
              << parsed.error();
        }
      }
    }
  }
}

// Each digit value at each digit place, in both cases, lands in its own
// half byte and nowhere else.
TEST(Uuid, HyphenatedFormEachDigitInItsPlace) {
  const char* const upper = "0123456789ABCDEF";
  const char* const lower = "0123456789abcdef";
  std::size_t nibble = 0;
  for (std::size_t at = 0; at < Uuid::kTextSize; ++at) {
    if (at == 8 || at == 13 || at == 18 || at == 23) continue;
    for (int v = 0; v < 16; ++v) {
      for (const char* digits : {upper, lower}) {
        std::string text = "00000000-0000-0000-0000-000000000000";
        text[at] = digits[v];
        Uuid got;
        ASSERT_TRUE(read_hyphenated_uuid(text.data(), got)) << text;
        Uuid want;
        want.bytes[nibble / 2] = static_cast<std::uint8_t>(nibble % 2 ? v : v << 4);
        EXPECT_EQ(got, want) << text;
      }
    }
    ++nibble;
  }
}

TEST(Uuid, NilAndRandom) {
  EXPECT_TRUE(parse_uuid("00000000000000000000000000000000")->is_nil());
  Uuid a = random_uuid_v4(), b = random_uuid_v4();
  EXPECT_NE(a, b);
  std::string text = a.to_string();
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_EQ(parse_uuid(text).value(), a);
}

}  // namespace
}  // namespace pq
