#include <gtest/gtest.h>

#include "core/log.hpp"
#include "ipc/guard.hpp"

namespace {

using namespace pq;

struct GuardCase {
  const char* label;
  const char* page;    // nullptr: the URL cannot be read
  const char* origin;  // nullptr: no Origin header
  bool admitted;
};

TEST(Guard, AdmitsOnlyMainAtTheOwnOrigin) {
  const GuardCase cases[] = {
      {"main", "http://app.localhost/library", nullptr, true},
      {"main", "app://localhost/index.html", nullptr, true},
      {"main", "http://APP.LOCALHOST:80/x?y#z", nullptr, true},
      {"main", "https://app.localhost:443/", nullptr, true},
      {"main", "http://app.localhost/", "app://localhost", true},
      {"main", "http://app.localhost/", "http://app.localhost", true},
      {"main", "http://app.localhost/", "http://app.localhost:80", true},
      {"main", "http://app.localhost/", "http://app.\tlocalhost", true},
      {"main", "http://app.localhost/", "https://evil.example", false},
      {"main", "http://app.localhost/", "http://app.localhost:8080", false},
      {"main", "http://app.localhost/", "app://localhost:1", false},
      {"main", "http://app.localhost/", "null", false},
      {"main", "http://app.localhost/", "http://app.local\x7Fhost", false},
      {"main", "http://app.localhost/", "http://app.localhost\r", false},
      {"main", "http://app.localhost/", "http://app.localhost\xC3\xA9", false},
      {"main", "http://app.localhost/", "", false},
      {"main", "app://app.localhost/", nullptr, false},
      {"main", "http://localhost/", nullptr, false},
      {"main", "https://evil.example/", nullptr, false},
      {"main", "about:blank", nullptr, false},
      {"main", nullptr, nullptr, false},
      {"Main", "http://app.localhost/", nullptr, false},
      {"auth", "http://app.localhost/", nullptr, false},
      {"main ", "http://app.localhost/", nullptr, false},
  };
  for (const auto& c : cases) {
    std::optional<fw::InvokeResponse> answer;
    fw::Invoke invoke;
    invoke.message.command = "logout";
    invoke.message.caller.webview_label = c.label;
    if (c.page) invoke.message.caller.url = c.page;
    if (c.origin) invoke.message.headers.emplace_back("oRiGiN", c.origin);
    invoke.resolver = fw::Resolver("logout", [&](fw::InvokeResponse r) { answer = r; });
    bool dispatched = false;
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
  invoke.message.caller = {"main", "main", "http://app.localhost/"};
  invoke.message.headers = {{"Origin", "https://evil.example"}, {"Origin", "app://localhost"}};
  bool dispatched = false;
  (void)ipc::guard_invoke(invoke, [&](fw::Invoke&) { return dispatched = true; });
  EXPECT_FALSE(dispatched);
}

}  // namespace
