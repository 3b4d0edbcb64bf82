#include <gtest/gtest.h>

#include "core/log.hpp"
#include "framework/origin.hpp"
#include "ipc/guard.hpp"

namespace {

using namespace pq;

// A null pointer and an empty string differ: with `origin` null the header is absent and the call
// may pass, while "" is a header with an empty value and is refused.
struct GuardCase {
  const char* label;
  const char* page;    // nullptr: the URL cannot be read
  const char* origin;  // nullptr: no Origin header
  bool admitted;
};

// Each refused row breaks the label, the page or the header. Labels match exactly, so "Main" and
// "main " fail. A tab inside the header is tolerated, but a carriage return, a DEL or a non-ASCII
// byte is not.
TEST(Guard, AdmitsOnlyMainAtTheOwnOrigin) {
  const GuardCase cases[] = {
      {"main", "app://localhost/index.html", nullptr, true},
      {"main", "app://localhost/library?x=1#y", nullptr, true},
      {"main", "app://localhost/", "app://localhost", true},
      {"main", "app://localhost/", "app://\tlocalhost", true},
      {"main", "app://localhost/", "https://evil.example", false},
      {"main", "app://localhost/", "app://localhost:1", false},
      {"main", "app://localhost/", "app://localhost.evil", false},
      {"main", "app://localhost/", "app://evil", false},
      {"main", "app://localhost/", "app://card.localhost", false},
      {"main", "app://card.localhost/card-frame.html", nullptr, false},
      {"main", "app://localhost/", "null", false},
      {"main", "app://localhost/", "app://local\x7Fhost", false},
      {"main", "app://localhost/", "app://localhost\r", false},
      {"main", "app://localhost/", "app://localhost\xC3\xA9", false},
      {"main", "app://localhost/", "", false},
      {"main", "app://app.localhost/", nullptr, false},
      {"main", "http://localhost/", nullptr, false},
      {"main", "https://evil.example/", nullptr, false},
      {"main", "about:blank", nullptr, false},
      {"main", nullptr, nullptr, false},
      {"Main", "app://localhost/", nullptr, false},
      {"auth", "app://localhost/", nullptr, false},
      {"main ", "app://localhost/", nullptr, false},
  };
  for (const auto& c : cases) {
    // Stays empty unless the resolver is called, which tells "no answer from the guard" apart from
    // any answer.
    std::optional<fw::InvokeResponse> answer;
    fw::Invoke invoke;
    invoke.message.command = "logout";
    invoke.message.caller.webview_label = c.label;
    if (c.page) invoke.message.caller.url = c.page;
    // The odd casing shows that the header is found whatever its case; if it were missed, the rows
    // with a foreign origin would be admitted.
    if (c.origin) invoke.message.headers.emplace_back("oRiGiN", c.origin);
    invoke.resolver = fw::Resolver("logout", [&](fw::InvokeResponse r) { answer = r; });
    bool dispatched = false;
    // The callback returns false, the opposite of what the guard returns after refusing, so
    // `handled` shows whose result came back.
    bool handled = ipc::guard_invoke(invoke, [&](fw::Invoke&) {
      dispatched = true;
      return false;
    });
    SCOPED_TRACE(std::string(c.label) + " " + (c.page ? c.page : "-") + " " + (c.origin ? c.origin : "-"));
    EXPECT_EQ(dispatched, c.admitted);
    if (c.admitted) {
      EXPECT_FALSE(handled);  // the dispatcher's own answer passes through
      EXPECT_FALSE(answer);
    } else {
      EXPECT_TRUE(handled);
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->json, "\"Command logout not allowed\"");
    }
  }
}

TEST(Guard, OnlyTheFirstOriginHeaderCounts) {
  fw::Invoke invoke;
  invoke.message.command = "logout";
  invoke.message.caller = {"main", "main", "app://localhost/"};
  // The foreign origin comes first and decides; the matching one after it can't rescue the call.
  invoke.message.headers = {{"Origin", "https://evil.example"}, {"Origin", "app://localhost"}};
  bool dispatched = false;
  (void)ipc::guard_invoke(invoke, [&](fw::Invoke&) { return dispatched = true; });
  EXPECT_FALSE(dispatched);
}

// Pages on the loopback host's http or https form are whatever listens on the
// machine: neither the calling page nor the Origin header makes them the app.
TEST(Guard, TheLoopbackHostIsNotTheApp) {
  const char* hostile[] = {
      "http://app.localhost",
      "https://app.localhost",
      "http://app.localhost:80",
      "https://app.localhost:443/",
      "https://a@app.localhost/",
      "http://a:b@app.localhost/library",
      "HTTP://APP.LOCALHOST/",
      "http://localhost",
      "app://localhost.evil",
      "app://evil",
      "app://localhost:8080",
      "ipc://localhost",
      "null",
      "",
      "app:localhost",
  };
  for (const char* origin : hostile) {
    SCOPED_TRACE(origin);
    auto parsed = url::Url::parse(origin);
    // Text that doesn't parse as a URL counts as not being the app, and the parse result is tested
    // before it is dereferenced.
    EXPECT_FALSE(parsed && ipc::is_app_origin(*parsed));
    EXPECT_FALSE(fw::is_own_origin_header(origin));
    // Each text is tried as the page without a header, then as the header on the app's own page,
    // so only one of the two is wrong at a time.
    for (bool as_page : {true, false}) {
      fw::Invoke invoke;
      invoke.message.command = "launch_owned_game";
      invoke.message.caller = {"main", "main", as_page ? std::string(origin) : "app://localhost/"};
      if (!as_page) invoke.message.headers = {{"Origin", origin}};
      std::optional<fw::InvokeResponse> answer;
      invoke.resolver = fw::Resolver("launch_owned_game", [&](fw::InvokeResponse r) { answer = r; });
      bool dispatched = false;
      EXPECT_TRUE(ipc::guard_invoke(invoke, [&](fw::Invoke&) { return dispatched = true; }));
      EXPECT_FALSE(dispatched) << (as_page ? "page" : "Origin header");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->json, "\"Command launch_owned_game not allowed\"");
    }
  }
  // The counterpart to the list: the app's own page and origin must pass the same two checks, or
  // functions that refuse everything would satisfy the loop.
  auto own = url::Url::parse("app://localhost/index.html");
  ASSERT_TRUE(own);
  EXPECT_TRUE(ipc::is_app_origin(*own));
  EXPECT_TRUE(fw::is_own_origin_header(fw::kAppOrigin));
}

}  // namespace
