#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "support/test_paths.hpp"

namespace {

using pq::url::Url;

// The scheme an absolute input starts with, lower-cased, or "".
std::string leading_scheme(std::string s) {
  std::string cleaned;
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  std::size_t i = 0;
  while (i < cleaned.size() && static_cast<unsigned char>(cleaned[i]) <= 0x20) ++i;
  std::string out;
  if (i >= cleaned.size() || !std::isalpha(static_cast<unsigned char>(cleaned[i]))) return "";
  for (; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c == ':') return out;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return "";
}

bool ascii_only(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Every browser test case of an absolute URL whose host needs no IDNA mapping.
TEST(UrlParse, BrowserTestCases) {
  // PQ_TESTDATA (environment) points elsewhere when the tree is not beside the shared folder.
  const char* override_dir = std::getenv("PQ_TESTDATA");
  std::filesystem::path file =
      std::filesystem::path(override_dir ? override_dir : PQ_TESTDATA_DIR) / "url" / "urltestdata.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no URL test data at " << file;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The oracle refuses lone surrogate escapes; those cases are not ASCII and skipped anyway.
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      text.replace(at + 2, 4, "FFFD");
  }
  auto cases = nlohmann::json::parse(text);
  int checked = 0;
  for (const auto& t : cases) {
    if (!t.is_object()) continue;
    std::string input = t["input"];
    std::string base = t.contains("base") && t["base"].is_string() ? t["base"].get<std::string>() : "";
    std::string scheme = leading_scheme(input);
    if (scheme.empty() || scheme == "file" || !ascii_only(input) ||
        lower_ascii(input).find("xn--") != std::string::npos)
      continue;
    // Same special scheme as the base: a relative reference, not ours.
    if (!base.empty() && special(scheme) && leading_scheme(base) == scheme) continue;
    auto url = Url::parse(input);
    SCOPED_TRACE("input: " + input);
    ++checked;
    if (t.contains("failure")) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), t["href"].get<std::string>());
    EXPECT_EQ(url->scheme() + ":", t["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), t["username"].get<std::string>());
    EXPECT_EQ(url->password(), t["password"].get<std::string>());
    EXPECT_EQ(url->host().value_or(""), t["hostname"].get<std::string>());
    EXPECT_EQ(url->port() ? std::to_string(*url->port()) : "", t["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), t["pathname"].get<std::string>());
    std::string search = url->query() && !url->query()->empty() ? "?" + *url->query() : "";
    EXPECT_EQ(search, t["search"].get<std::string>());
    std::string hash = url->fragment() && !url->fragment()->empty() ? "#" + *url->fragment() : "";
    EXPECT_EQ(hash, t["hash"].get<std::string>());
  }
  EXPECT_GT(checked, 200);
}

// Every browser test case against a base of a special scheme other than file,
// relative references included.
TEST(UrlParse, BrowserTestCasesAgainstABase) {
  const char* override_dir = std::getenv("PQ_TESTDATA");
  std::filesystem::path file =
      std::filesystem::path(override_dir ? override_dir : PQ_TESTDATA_DIR) / "url" / "urltestdata.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no URL test data at " << file;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      text.replace(at + 2, 4, "FFFD");
  }
  int checked = 0;
  for (const auto& t : nlohmann::json::parse(text)) {
    if (!t.is_object() || !t.contains("base") || !t["base"].is_string()) continue;
    std::string input = t["input"];
    std::string base_text = t["base"];
    std::string base_scheme = leading_scheme(base_text);
    if (!special(base_scheme) || base_scheme == "file" || leading_scheme(input) == "file") continue;
    if (!ascii_only(input) || !ascii_only(base_text) ||
        lower_ascii(input + base_text).find("xn--") != std::string::npos)
      continue;
    auto base = Url::parse(base_text);
    ASSERT_TRUE(base.has_value()) << base_text;
    SCOPED_TRACE("input: " + input + " base: " + base_text);
    auto url = Url::parse(input, *base);
    ++checked;
    if (t.contains("failure")) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), t["href"].get<std::string>());
  }
  EXPECT_GT(checked, 150);
}

TEST(UrlParse, ReferencesTakeTheRestFromTheBase) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"/real/cover.png", "https://cdn.example.com/real/cover.png"},
      {"cover.png?v=2", "https://cdn.example.com/a/cover.png?v=2"},
      {"../up", "https://cdn.example.com/up"},
      {"?w=64", "https://cdn.example.com/a/b.png?w=64"},
      {"#top", "https://cdn.example.com/a/b.png?s=1#top"},
      {"", "https://cdn.example.com/a/b.png?s=1"},
      {"//other.example/x", "https://other.example/x"},
      {"\\\\127.0.0.1/x", "https://127.0.0.1/x"},
      {"https:\\\\10.0.0.1/x", "https://10.0.0.1/x"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
  };
  auto base = Url::parse("https://cdn.example.com/a/b.png?s=1#frag");
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    auto url = Url::parse(c.input, *base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  EXPECT_FALSE(Url::parse("x", *Url::parse("mailto:a@b")));
  EXPECT_FALSE(Url::parse("https://[::1", *base));
}

TEST(UrlParse, RelativeReferencesAreNotUrls) {
  for (const char* text : {"", "   ", "/path", "//host/x", "example.com", "1http://x", "null"})
    EXPECT_FALSE(Url::parse(text).has_value()) << text;
}

TEST(UrlQuery, FormDecodingKeepsFirstPairOfAKey) {
  auto url = Url::parse("x://h/?a=1+2&&b=%41%zz&a=3&c");
  ASSERT_TRUE(url);
  auto pairs = url->query_pairs();
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "A%zz"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(url->query_value("a"), "1 2");
  EXPECT_EQ(url->query_value("A"), std::nullopt);
}

}  // namespace
