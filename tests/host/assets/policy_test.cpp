/*
 * Checks the content security policies of the app and of the card frame, and the scope that
 * decides which files may be served as assets. A policy is an ordered list of directive names and
 * sources; policy_header joins it into one header and adds script hashes. The development variants
 * are compared with the production policy entry by entry, so that a source added in one place
 * cannot slip into another. The scope tests go from single glob patterns to real files in a
 * temporary folder.
 */
#include "assets/policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace pq::assets {
namespace {

// An absent directive gives a text that equals no real source list, so a comparison with the
// expected sources fails visibly.
std::string directive(const Policy& p, std::string_view name) {
  for (const auto& [n, s] : p)
    if (n == name) return s;
  return "<missing>";
}

TEST(Policy, HeaderAddsHashesToScriptSrcOnly) {
  const std::vector<std::string> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  std::string header = policy_header(production_policy(), hashes);
  EXPECT_EQ(production_policy().size(), 13u);
  EXPECT_NE(header.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << header;
  // Cuts out the script-src directive, from its name to the next semicolon, so the checks below do
  // not see the 'unsafe-inline' of style-src.
  auto script = header.substr(header.find("script-src"));
  script = script.substr(0, script.find(';'));
  EXPECT_TRUE(script.ends_with(" 'sha256-AAAA' 'sha256-BBBB'")) << script;
  EXPECT_EQ(script.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(header.find("'sha256-"), header.find("'sha256-AAAA'"));  // nowhere else
  EXPECT_EQ(directive(production_policy(), "object-src"), "'none'");
  // The page reaches the commands through ipc: addresses, which connect-src has to admit.
  EXPECT_NE(directive(production_policy(), "connect-src").find("ipc:"), std::string::npos);
}

TEST(Policy, NoPageMayFrameTheAppsPages) {
  // The served header, read back as directives: frame-ancestors 'none' joins
  // the twelve directives of the page's policy, which keep their sources.
  auto directives = [](const std::string& header) {
    std::map<std::string, std::string> out;
    // "img-src 'self' data:" would become the name img-src with the value "'self' data:". An empty
    // part would add an empty name and so fail the comparison of names below.
    for (auto part : split(header, ';')) {
      std::string d(trim_ascii(part));
      out[d.substr(0, d.find(' '))] = d.substr(d.find(' ') + 1);
    }
    return out;
  };
  for (const Policy* policy : {&production_policy(), &development_policy()}) {
    auto served = directives(policy_header(*policy, {}));
    EXPECT_EQ(served["frame-ancestors"], "'none'");
    std::set<std::string> names;
    for (const auto& [name, sources] : served) names.insert(name);
    // The whole set is compared, so a directive that is dropped fails the test just as a new one
    // does.
    EXPECT_EQ(names, (std::set<std::string>{"default-src", "script-src", "style-src", "img-src", "media-src",
                                            "font-src", "connect-src", "frame-src", "worker-src", "object-src",
                                            "base-uri", "form-action", "frame-ancestors"}));
    EXPECT_EQ(served["default-src"], "'self'");
    EXPECT_EQ(served["style-src"], "'self' 'unsafe-inline'");
    EXPECT_EQ(served["base-uri"], "'self'");
    EXPECT_EQ(served["form-action"], "'self'");
    // The players are framed by the app; the app is framed by nobody.
    EXPECT_NE(served["frame-src"].find("https://videos.pylora-quenfel.com"), std::string::npos);
    // The app's own pages are not among the things it may frame.
    EXPECT_EQ(served["frame-src"].find("'self'"), std::string::npos);
  }
}

// The payment provider's scripts could call every command from the app's
// pages: they are admitted only by the card frame's own policy, and the app
// frames the card frame, nothing else frames it.
TEST(Policy, PaymentScriptsRunOnlyInTheCardFrame) {
  constexpr std::string_view kPaymentScripts = "js.payments.pylora-quenfel.com";
  for (const Policy* policy : {&production_policy(), &development_policy()}) {
    const std::string header = policy_header(*policy, {});
    // The entire header is searched, so the payment scripts may not appear under any directive.
    EXPECT_EQ(header.find(kPaymentScripts), std::string::npos) << header;
    EXPECT_NE(directive(*policy, "frame-src").find(kCardFrameOrigin), std::string::npos);
  }
  const Policy& card = card_frame_policy();
  EXPECT_NE(directive(card, "script-src").find(kPaymentScripts), std::string::npos);
  EXPECT_EQ(directive(card, "script-src").find("unsafe"), std::string::npos);
  // The card frame can be embedded by the app's origin alone.
  EXPECT_EQ(directive(card, "frame-ancestors"), "app://localhost");
  // Without ipc: in connect-src, the provider's scripts in the card frame have no connection to
  // the commands.
  EXPECT_EQ(directive(card, "connect-src").find("ipc:"), std::string::npos);
}

// The card frame's page carries its script inline; only scripts without a
// source are hashed, each over its exact text.
TEST(Policy, InlineScriptsOfAPageAreHashedByTheirText) {
  // Three scripts, of which the first has a src and is skipped. The type attribute of the third
  // makes no difference.
  const std::string page =
      "<html><script src=\"/a.js\"></script><script>let a = 1;</script>"
      "<p>x</p><script type=\"module\">b()</script></html>";
  const auto hashes = inline_script_hashes(page);
  ASSERT_EQ(hashes.size(), 2u);
  // The hash covers the text between the tags only; one changed space would give another hash and
  // the browser would block the script.
  EXPECT_EQ(hashes[0], "'sha256-" + base64_encode(sha256(std::string_view("let a = 1;"))) + "'");
  EXPECT_EQ(hashes[1], "'sha256-" + base64_encode(sha256(std::string_view("b()"))) + "'");
  // A script without its closing tag yields no hash.
  EXPECT_TRUE(inline_script_hashes("<p>no script</p><script>unclosed").empty());
}

TEST(Policy, DevelopmentAddsTheDevServerToConnectSrcOnly) {
  const auto& prod = production_policy();
  const auto& dev = development_policy();
  ASSERT_EQ(prod.size(), dev.size());
  // Entries are compared by position, so both policies must list their directives in the same
  // order.
  for (std::size_t i = 0; i < prod.size(); ++i) {
    if (prod[i].first == "connect-src") {
      EXPECT_EQ(dev[i].second, prod[i].second + " ws://localhost:1420 ws://localhost:1421 http://localhost:1420");
    } else {
      EXPECT_EQ(dev[i], prod[i]);
    }
  }
}

TEST(Policy, APlainHttpOriginIsAddedForImagesAndMediaOnly) {
  const auto& prod = production_policy();
  // with_media_origin returns a changed copy; prod stays as it was and serves as the reference
  // below.
  const Policy dev = with_media_origin(prod, "http://127.0.0.1:38211");
  ASSERT_EQ(prod.size(), dev.size());
  for (std::size_t i = 0; i < prod.size(); ++i) {
    if (prod[i].first == "img-src" || prod[i].first == "media-src") {
      // The origin is appended after the existing sources, which are kept.
      EXPECT_EQ(dev[i].second, prod[i].second + " http://127.0.0.1:38211");
    } else {
      EXPECT_EQ(dev[i], prod[i]);
    }
  }
  // https is admitted already; anything that is not a bare http origin could
  // smuggle sources or directives into the header and is left out.
  for (const char* other : {"https://127.0.0.1:38211", "http://", "http://127.0.0.1:1/path", "http://a; script-src *",
                            "http://a 'unsafe-eval'", "ftp://127.0.0.1", ""})
    EXPECT_EQ(with_media_origin(prod, other), prod) << other;
}

TEST(Policy, APlainHttpAnalyticsOriginIsAddedForConnectionsOnly) {
  const auto& prod = production_policy();
  // The same kind of origin as for media, but this time it may affect connect-src alone.
  const Policy dev = with_analytics_origin(prod, "http://127.0.0.1:38211");
  ASSERT_EQ(prod.size(), dev.size());
  for (std::size_t i = 0; i < prod.size(); ++i) {
    if (prod[i].first == "connect-src") {
      // Its analytics path alone: the service's other pages (a parent's
      // consent among them) stay out of the page's reach.
      EXPECT_EQ(dev[i].second, prod[i].second + " http://127.0.0.1:38211/insights/");
    } else {
      EXPECT_EQ(dev[i], prod[i]);
    }
  }
  for (const char* other : {"https://127.0.0.1:38211", "http://127.0.0.1:1/path", "http://a; script-src *", ""})
    EXPECT_EQ(with_analytics_origin(prod, other), prod) << other;
}

TEST(ScopeGlob, StarStaysInOneComponent) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"cache/*/media/*", "cache/acc/media/a.png", true},
      {"cache/*/media/*", "cache/acc/media/sub/a.png", false},
      {"cache/*/media/*", "cache/a/b/media/a.png", false},
      {"**/*.dat", "x.dat", true},
      {"**/*.dat", "cache/acc/media/x.dat", true},
      {"**/*.dat", "cache/acc/media/x.data", false},
      {"secure-store/**", "secure-store", true},
      {"secure-store/**", "secure-store/a/b", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(AssetScope, OnlyMediaFilesUnderTheDataFolder) {
  testing::TempDir dir;
  auto data = dir.path() / "appdata";
  // Creates the missing parent folders first, since opening a file for writing does not create
  // them.
  auto touch = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  const auto media = data / "cache/acc1/media";
  touch(media / "cover.png");
  touch(media / "deeper/cover.png");
  touch(media / "blob.dat");
  touch(data / "cache/acc1/library.db");
  touch(data / "accounts-roster.json");
  touch(data / "secure-store/key");
  touch(dir.path() / "outside.png");
  // The link has an allowed name in an allowed folder; what counts is the file it leads to.
  std::filesystem::create_symlink(dir.path() / "outside.png", media / "link.png");

  // The path with "../../acc1" climbs to cache and comes back into the same media folder, so it is
  // allowed, while "../library.db" ends outside media. blob.dat is refused in spite of its folder,
  // and missing.png because there is no file to resolve.
  struct Case {
    std::filesystem::path path;
    bool allowed;
  } cases[] = {
      {media / "cover.png", true},
      {media / "deeper/cover.png", false},
      {media / "blob.dat", false},
      {data / "cache/acc1/library.db", false},
      {data / "accounts-roster.json", false},
      {data / "secure-store/key", false},
      {dir.path() / "outside.png", false},
      {media / "../../acc1/media/cover.png", true},
      {media / "../library.db", false},
      {media / "link.png", false},  // resolves outside the data folder
      {media / "missing.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_scope_allows(data, c.path.string()), c.allowed) << c.path;
}

}  // namespace
}  // namespace pq::assets
