#include "core/uuid.hpp"

#include <gtest/gtest.h>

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
