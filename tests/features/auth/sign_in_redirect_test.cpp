// Reading the sign-in redirect and deciding which pages the sign-in view may
// show, without any webview.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "auth/sign_in_view.hpp"

namespace pq::auth {
namespace {

// The address is compared after Url::parse has normalised it, so an upper-case host, an explicit
// port 80 and /x/../callback still match. What parsing leaves alone must match exactly: the path
// is case-sensitive, %63 is not decoded to c, and a trailing slash makes another page. The query
// and the fragment play no part in the answer.
TEST(SignInRedirect, MatchesOnlyTheRedirectUriItself) {
  struct Case {
    const char* url;
    bool redirect;
  } cases[] = {
      {"http://app.localhost/callback", true},
      {"http://app.localhost/callback?code=a&state=b", true},
      {"http://APP.LocalHost:80/callback#done", true},  // normalised host, default port
      {"http://app.localhost/x/../callback", true},     // dot segments resolved
      {"http://app.localhost/callback/", false},        // trailing slash
      {"http://app.localhost/Callback", false},
      {"http://app.localhost/%63allback", false},
      {"http://app.localhost/callback/more", false},
      {"https://app.localhost/callback", false},
      {"http://app.localhost:8080/callback", false},
      {"http://app.localhost.evil.test/callback", false},  // look-alike host
      {"http://app-localhost/callback", false},
      {"http://evil.test/callback?code=a&state=b", false},  // foreign host
      {"http://evil.test/?next=http://app.localhost/callback", false},
      {"http://user@app.localhost/callback", false},  // user info
      {"http://user:pw@app.localhost/callback", false},
      {"app://localhost/callback", false},
  };
  for (const auto& c : cases) {
    auto url = url::Url::parse(c.url);
    // The parsed address is dereferenced on the next line, so a table entry that does not parse
    // has to end the test here.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_sign_in_redirect(*url), c.redirect) << c.url;
  }
}

// The function takes raw text rather than a parsed address, so text that does not parse gives
// nullopt. Both names must be there in lower case, but their values may be empty: code=&state=
// still yields a pair. When a name repeats, the last one counts. Values are form-decoded, so
// a+b%2Fc becomes a b/c.
TEST(SignInRedirect, TakesTheLastCodeAndStateOfTheRedirectOnly) {
  struct Case {
    const char* url;
    std::optional<SignInCode> expected;
  } cases[] = {
      {"http://app.localhost/callback?code=c1&state=s1", SignInCode{"c1", "s1"}},
      {"http://app.localhost/callback?state=s1&code=first&code=second", SignInCode{"second", "s1"}},
      {"http://app.localhost/callback?code=&state=", SignInCode{"", ""}},
      {"http://app.localhost/callback?code=a+b%2Fc&state=x%26y%3D", SignInCode{"a b/c", "x&y="}},
      {"http://app.localhost/callback?state=s1", std::nullopt},
      {"http://app.localhost/callback?code=c1", std::nullopt},
      {"http://app.localhost/callback?Code=c1&STATE=s1", std::nullopt},
      {"http://app.localhost/callback", std::nullopt},
      {"http://evil.test/callback?code=c1&state=s1", std::nullopt},
      {"http://app.localhost/callback/?code=c1&state=s1", std::nullopt},
      {"http://x@app.localhost/callback?code=c1&state=s1", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_code_and_state(c.url), c.expected) << c.url;
}

// The error parameter is what makes this an error redirect; a description alone gives nullopt. Two
// kinds of missing description are kept apart: nullopt when the parameter is absent, and an empty
// string when it is there without a value. As with the code, the last repeated error is taken.
TEST(SignInRedirect, ReadsTheErrorAndItsOptionalDescription) {
  struct Case {
    const char* url;
    std::optional<SignInError> expected;
  } cases[] = {
      {"http://app.localhost/callback?error=access_denied", SignInError{"access_denied", std::nullopt}},
      {"http://app.localhost/callback?error=access_denied&error_description=User+said+no%21",
       SignInError{"access_denied", "User said no!"}},
      {"http://app.localhost/callback?error=a&error=b&error_description=", SignInError{"b", ""}},
      {"http://app.localhost/callback?error_description=only", std::nullopt},
      {"http://app.localhost/callback?state=s", std::nullopt},
      {"::", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_error_params(c.url), c.expected) << c.url;
}

// A service page must agree with kOrigin in scheme, host and port, while a provider page needs
// https and a host equal to a listed one. Hosts are compared whole, not by suffix, so
// gist.github.com is refused although github.com passes, and a listed name in front of another
// domain does not help.
TEST(SignInPages, AllowsBlankFramesTheServiceAndTheListedProvidersOnly) {
  constexpr std::string_view kOrigin = "https://id.example.test";
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:config", false},
      {"about:blank#x", true},
      {"https://id.example.test/api/auth/oauth2/authorize?x=1", true},
      {"https://ID.Example.Test:443/login", true},
      {"http://id.example.test/login", false},
      {"https://id.example.test:8443/login", false},
      {"https://other.example.test/login", false},
      {"https://accounts.google.com/signin", true},
      {"https://ACCOUNTS.GOOGLE.COM/signin", true},
      {"https://appleid.apple.com/auth", true},
      {"https://appleid.cdn-apple.com/x.js", true},
      {"https://github.com/login/oauth", true},
      {"https://client-api.arkoselabs.com/fc", true},
      {"https://discord.com/oauth2", true},
      {"https://newassets.hcaptcha.com/captcha", true},
      {"https://challenges.cloudflare.com/turnstile", true},
      {"http://accounts.google.com/signin", false},       // listed host, plain http
      {"https://accounts.google.com.evil.test/", false},  // look-alike
      {"https://evil-accounts.google.com/", false},
      {"https://gist.github.com/", false},
      {"https://help.example.org/terms", false},
      {"mailto:help@example.org", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
  };
  for (const auto& c : cases) {
    auto url = url::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_allowed_sign_in_page(*url, kOrigin), c.allowed) << c.url;
  }
}

// A missing port counts as the scheme's default in the comparison. An origin with :80 therefore
// covers an http address without a port, while an origin with :8080 does not, because that address
// comes to port 80.
TEST(SignInPages, ComparesTheServicePortWithDefaultsFilledIn) {
  struct Case {
    const char* origin;
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/login", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1/login", false},
      {"http://127.0.0.1:80", "http://127.0.0.1/login", true},
      {"https://id.example.test:443", "https://id.example.test/login", true},
      {"", "https://id.example.test/login", false},
  };
  for (const auto& c : cases) {
    auto url = url::Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(is_allowed_sign_in_page(*url, c.origin), c.allowed) << c.origin << " " << c.url;
  }
}

// The window's physical size is divided by the scale, and the bar takes 40 logical units times the
// zoom off the top. For 1280x720 at 1.25 the window is 1024x576, which leaves a height of 536 at
// zoom 1 and 496 at zoom 2, where the bar is 80. The width ignores the zoom. A window of 30 under
// a bar of 40 gives a height of 0, not -10.
TEST(SignInBounds, FillsTheWindowBelowTheZoomedBar) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    fw::PhysicalSize inner;
    double scale, zoom;
    WebviewBounds expected;
  } cases[] = {
      {{1280, 720}, 1.25, 1.0, {0, 40, 1024, 536}}, {{1280, 720}, 1.25, 2.0, {0, 80, 1024, 496}},
      {{1440, 900}, 1.0, 1.5, {0, 60, 1440, 840}},  {{800, 30}, 1.0, 1.0, {0, 40, 800, 0}},  // shorter than the bar
      {{800, 40}, 1.0, 1.0, {0, 40, 800, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_bounds_for(c.inner, c.scale, c.zoom), c.expected)
        << c.inner.width << "x" << c.inner.height << " @" << c.scale << " zoom " << c.zoom;
  }
  // A scale of 0 makes the size NaN, and the second call brings NaN in through the zoom.
  // Comparisons with NaN are false, so a plain test for a negative height would let it through;
  // the height has to come out as 0 in both cases.
  WebviewBounds nan = sign_in_bounds_for({0, 0}, 0.0, 1.0);  // 0 / 0
  EXPECT_EQ(nan.height, 0);
  EXPECT_EQ(sign_in_bounds_for({100, 100}, 1.0, kNaN).height, 0);
}

}  // namespace
}  // namespace pq::auth
