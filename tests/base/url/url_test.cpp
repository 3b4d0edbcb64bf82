#include "url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

bool special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The suite file `name` of the shared test material, parsed, or null when the
// material is absent. The suite writes lone surrogates as escapes, which a
// browser's string conversion turns into U+FFFD before parsing; so does this.
std::optional<nlohmann::json> load_suite(const char* name) {
  // PQ_TESTDATA (environment) points elsewhere when the tree is not beside the shared folder.
  const char* override_dir = std::getenv("PQ_TESTDATA");
  std::filesystem::path file = std::filesystem::path(override_dir ? override_dir : PQ_TESTDATA_DIR) / "url" / name;
  if (!std::filesystem::exists(file)) return std::nullopt;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto escape_at = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::strtol(text.substr(at + 2, 4).c_str(), nullptr, 16);
  };
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    if (at > 0 && text[at - 1] == '\\') continue;  // an escaped backslash followed by "u"
    long unit = escape_at(at);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = escape_at(at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 6;  // a pair: one real character
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(at + 2, 4, "FFFD");
  }
  return nlohmann::json::parse(text);
}

// Where the web view the launcher shows its pages in answers otherwise than a
// revision of the suite, the web view is followed: the parser decides origins
// that the web view must see the same way. The older revision keeps "^" in
// paths as written; the newer one takes "xn--" labels as they stand, without
// checking that they decode to a valid label.
struct Departure {
  const char* file;
  const char* input;
  const char* href;  // nullptr: refused
};
constexpr Departure kWebViewAnswers[] = {
    {"urltestdata.json", "foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
     "foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~"},
    {"urltestdata.json", "wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
     "wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~"},
    {"urltestdata.full.json", "http://a.b.c.xn--pokxncvks", nullptr},
    {"urltestdata.full.json", "http://10.0.0.xn--pokxncvks", nullptr},
    {"urltestdata.full.json", "http://a.b.c.XN--pokxncvks", nullptr},
    {"urltestdata.full.json", "http://a.b.c.Xn--pokxncvks", nullptr},
    {"urltestdata.full.json", "http://10.0.0.XN--pokxncvks", nullptr},
    {"urltestdata.full.json", "http://10.0.0.xN--pokxncvks", nullptr},
    {"urltestdata.full.json", "file://xn--/p", nullptr},
    {"urltestdata.full.json", "https://xn--/", nullptr},
};

// Every case of both revisions of the browsers' suite that this parser can be
// asked: an input alone, an input with a scheme of its own, or a reference
// against a base of a special scheme other than file. All of a case's parts
// are compared; one case answered otherwise fails the test.
TEST(UrlParse, EveryApplicableCaseOfTheBrowserSuite) {
  for (const char* name : {"urltestdata.json", "urltestdata.full.json"}) {
    auto cases = load_suite(name);
    if (!cases) GTEST_SKIP() << "no URL test data (" << name << ") below " << PQ_TESTDATA_DIR;
    int checked = 0, departures = 0;
    for (const auto& t : *cases) {
      if (!t.is_object()) continue;
      std::string input = t["input"];
      std::optional<std::string> base_text;
      if (t["base"].is_string()) base_text = t["base"].get<std::string>();
      std::optional<Url> base;
      if (base_text) {
        std::string scheme = leading_scheme(input);
        bool own_scheme = !scheme.empty() && scheme != leading_scheme(*base_text);
        std::string base_scheme = leading_scheme(*base_text);
        if (!own_scheme && (!special(base_scheme) || base_scheme == "file")) continue;
        base = Url::parse(*base_text);
        ASSERT_TRUE(base.has_value()) << name << ": base " << *base_text;
      }
      SCOPED_TRACE(std::string(name) + ": input \"" + input + "\"" + (base_text ? " base " + *base_text : ""));
      auto url = base ? Url::parse(input, *base) : Url::parse(input);
      ++checked;

      bool failure = t.contains("failure");
      std::optional<std::string> href;
      if (!failure) href = t["href"].get<std::string>();
      bool departs = false;
      for (const auto& d : kWebViewAnswers) {
        if (d.file != std::string_view(name) || d.input != input) continue;
        departs = true;
        failure = d.href == nullptr;
        if (d.href) href = d.href;
      }
      departures += departs;
      if (failure) {
        EXPECT_FALSE(url.has_value()) << url->href();
        continue;
      }
      ASSERT_TRUE(url.has_value()) << "refused; expected " << *href;
      EXPECT_EQ(url->href(), *href);
      if (departs) continue;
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
    // Every departure named above was met: a new revision of the file shows here.
    EXPECT_EQ(departures,
              static_cast<int>(std::count_if(std::begin(kWebViewAnswers), std::end(kWebViewAnswers),
                                             [&](const Departure& d) { return d.file == std::string_view(name); })))
        << name;
    EXPECT_GT(checked, 500) << name;
  }
}

// Hosts as the web view maps them (its answers to `new URL`), one row a rule
// of the host processing; nullptr: refused.
TEST(UrlParse, DomainsMapAsTheWebViewMapsThem) {
  const std::string long_label = [] {
    std::string s;
    for (int i = 0; i < 68; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string host;
    const char* expected;
  };
  const Case cases[] = {
      // Non-transitional: sharp s and final sigma stay letters of their own.
      {"fa\u00df.de", "xn--fa-hia.de"},
      {"\u03c2.gr", "xn--3xa.gr"},
      // Joiners: kept where the joining rules allow them, refused elsewhere.
      {"\u0915\u094d\u200d\u0937.in", "xn--11b2ezcw70k.in"},
      {"\u0628\u200c\u0628.com", "xn--ngba799q.com"},
      {"a\u200db.de", nullptr},
      {"a\u200cb.com", nullptr},
      // The bidi rule, label by label.
      {"\u05d0\u05d1.com", "xn--4dbc.com"},
      {"\u05d0\u05d11.com", "xn--1-zhcd.com"},
      {"\u05d0a.com", nullptr},
      {"a\u05d0.com", nullptr},
      {"1\u05d0.com", nullptr},
      // A label may not start with a combining mark.
      {"\u0301a.com", nullptr},
      // Lengths and hyphens are not DNS's business here.
      {long_label + ".de", "xn--9caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.de"},
      {"-\u00e9.de", "xn----bga.de"},
      {"ab--\u00e9.de", "xn--ab---epa.de"},
      {"ab--c.de", "ab--c.de"},
      {"\u2615.us", "xn--53h.us"},
      // Empty labels and the trailing dot stay.
      {"\u00e9x.de.", "xn--x-9fa.de."},
      {"\u00e9x..de", "xn--x-9fa..de"},
      // A-labels are decoded and checked, in any case.
      {"XN--AB-0EA.com", "xn--ab-0ea.com"},
      {"xn--fa-hia.de.", "xn--fa-hia.de."},
      {"xn--a.com", nullptr},
      {"xn--a-ecp.ru", nullptr},
      // Mapping: case, width, compatibility forms, ignored characters, dots.
      {"\u00c9X.de", "xn--x-9fa.de"},
      {"\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com", "example.com"},
      {"www.\ufb00.com", "www.ff.com"},
      {"a\u034fb.com", "ab.com"},
      {"a.b\u3002c", "a.b.c"},
      {"a%C3%A9b.de", "xn--ab-bja.de"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse("http://" + c.host + "/");
    if (!c.expected) {
      EXPECT_FALSE(url.has_value()) << c.host << " became " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.host;
    EXPECT_EQ(url->host(), c.expected) << c.host;
  }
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
