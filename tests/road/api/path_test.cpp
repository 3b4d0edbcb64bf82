/*
 * Checks that an id always fills exactly one path segment, that placeholders are filled in order,
 * and that query pairs are escaped and joined on.
 */
#include "api/path.hpp"

#include <gtest/gtest.h>

namespace pq::api {
namespace {

TEST(ApiPath, EveryIdStaysOneSegment) {
  struct Case {
    std::string id;
    std::string path;
  };
  // Only an id that is exactly "." or ".." has its dots encoded, since a path resolver would treat
  // it as a step; "..." names no step and stays.
  const Case cases[] = {
      {"abc-123_x.y~z", "/games/abc-123_x.y~z/dlc"},
      {"a/b", "/games/a%2Fb/dlc"},
      {"..", "/games/%2E%2E/dlc"},
      {".", "/games/%2E/dlc"},
      {"...", "/games/.../dlc"},
      {"x?admin=1#f", "/games/x%3Fadmin%3D1%23f/dlc"},
      {"caf\xc3\xa9 %", "/games/caf%C3%A9%20%25/dlc"},
  };
  for (const auto& c : cases) {
    auto got = api_path("/games/{}/dlc", c.id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.path);
  }
  EXPECT_EQ(api_path("/games/{}/dlc", "").error(), "Invalid identifier for the request path");
}

TEST(ApiPath, MixedArgumentsAndQueries) {
  auto uuid = parse_uuid("0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
  ASSERT_TRUE(uuid.ok());
  EXPECT_EQ(*api_path("/cloud-saves/{}/versions/{}", *uuid, 42),
            "/cloud-saves/0a1b2c3d-4e5f-6789-abcd-ef0123456789/versions/42");
  EXPECT_EQ(*api_path("/store/home"), "/store/home");
  EXPECT_EQ(with_query("/store/search", {{"q", "a&b=c d"}, {"page", "2"}}), "/store/search?q=a%26b%3Dc%20d&page=2");
  // The path already has a "?", so the pair is joined with "&".
  EXPECT_EQ(with_query("/x?a=1", {{"b", "/"}}), "/x?a=1&b=%2F");
  EXPECT_DEATH((void)api_path("/a/{}/{}", "x"), "more placeholders");
}

}  // namespace
}  // namespace pq::api
