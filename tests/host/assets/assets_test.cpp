/*
 * Checks how request paths are matched to embedded assets and how the table behaves with damaged
 * data. The lookup tests run on a small table made by a fixture, the last test on the table built
 * into the program. There, the script hashes listed for the page are computed again from the
 * script bytes and compared.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "support/asset_fixture.hpp"

namespace pq::assets {
namespace {

using Fixture = testing::AssetFixture;

// The fixture is static, so it is built once, on first use, and outlives the tables made from it.
const Fixture& site() {
  static const Fixture f{
      {"/assets/index-1a2b3c4d.js", "console.log(1)"},
      {"/assets/index-1a2b3c4d.css", "body{}"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/index.html", "<!doctype html><div id=app></div>"},
      {"/my file.txt", "spaced"},
      {"/page.html", "<p>page</p>"},
  };
  return f;
}

TEST(AssetLookup, RequestPathsFindTheirAsset) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index-1a2b3c4d.css", "/assets/index-1a2b3c4d.css", "text/css"},
      {"/assets/index-ffffffff.js", "/index.html", "text/html"},  // stale content hash
      {"/store", "/index.html", "text/html"},                     // client-side route
      {"/store/games/42", "/index.html", "text/html"},
      {"/page", "/page.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/my%20file.txt", "/my file.txt", "text/plain"},
      {"/Index.html", "/index.html", "text/html"},  // keys are case-sensitive: falls back
      {"/%ff%fe", "/index.html", "text/html"},
      {"/bad%zzescape", "/index.html", "text/html"},
  };
  AssetTable table = site().table();
  for (const auto& c : cases) {
    auto got = resolve_app_request(table, c.path);
    // Even unknown paths must find something, since they fall back to /index.html; the assertion
    // also protects the dereferences below.
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->key, c.key) << c.path;
    EXPECT_EQ(got->content_type, c.type) << c.path;
    EXPECT_EQ(got->is_page, std::string_view(c.key).ends_with(".html")) << c.path;
  }
  // The bytes come out as the original text, found through the percent-decoded name.
  EXPECT_EQ(resolve_app_request(table, "/my%20file.txt")->bytes, "spaced");
}

TEST(AssetLookup, ExactKeysAndDamagedData) {
  AssetTable table = site().table();
  EXPECT_NE(table.find("/index.html"), nullptr);
  // Keys include the leading slash and must match in full.
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(table.find("/index.htm"), nullptr);
  EXPECT_EQ(table.get("/page.html"), "<p>page</p>");

  const unsigned char junk[] = {1, 2, 3, 4};
  // The four junk bytes do not decode to an asset. As /index.html is also the fallback, a request
  // for "/" then finds nothing.
  EmbeddedAsset damaged[] = {{"/index.html", junk, sizeof junk, 10}};
  AssetTable bad(damaged, {});
  EXPECT_FALSE(bad.get("/index.html"));
  EXPECT_FALSE(resolve_app_request(bad, "/"));
}

TEST(EmbeddedTable, HoldsThePageAndOneHashPerScript) {
  const AssetTable& table = AssetTable::embedded();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("id=\"app\""), std::string::npos);

  std::vector<std::string> expected;
  for (const auto& e : table.entries()) {
    EXPECT_EQ(table.find(e.key), &e);  // sorted, so lookups find every entry
    std::string_view key(e.key);
    if (!key.ends_with(".js")) continue;
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    // The form of a script-src source: the base64 of the SHA-256 digest, in single quotes.
    expected.push_back("'sha256-" + base64_encode(sha256(*bytes)) + "'");
  }
  auto hashes = table.script_hashes_for_page("/index.html");
  EXPECT_FALSE(hashes.empty());
  // The order counts too: hashes follow the order of the table's entries.
  EXPECT_EQ(hashes, expected);
  // 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and 1 for the
  // closing quote make 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);
}

}  // namespace
}  // namespace pq::assets
