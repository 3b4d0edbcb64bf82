// Downloading an update's changelog: the address checks, which need no
// network, and the download itself against a loopback HTTPS server that
// stands in for a public host through an address check of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "features/updates/changelog_server.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "updates/changelog.hpp"

namespace pq::updates {
namespace {

using pq::testing::RawAnswer;

// Every ChangelogNetwork built here holds a resolver that captures the fixture, so none may
// outlive the test that made it. The test bodies read looked_up_ports only after fetch has
// returned.
struct Changelog : ::testing::Test {
  rt::Runtime runtime;
  pq::testing::TempDir dir;
  std::atomic<int> lookups{0};
  std::vector<std::uint16_t> looked_up_ports;

  Result<std::string> fetch(const std::string& url, ChangelogNetwork network) {
    return pq::testing::run_task(runtime, fetch_changelog(url, std::move(network)));
  }
  // The program's checks, with a resolver that answers `addresses` (or fails
  // with `error`) and counts its calls.
  ChangelogNetwork resolving_to(std::vector<std::string> addresses, std::string error = "") {
    // Starting from the program's own network and replacing only the resolver leaves the real
    // address check in force, so a refusal in these tests comes from the program's rule.
    ChangelogNetwork n = ChangelogNetwork::system();
    n.resolve = [this, addresses, error](const std::string&, std::uint16_t port) -> Result<std::vector<std::string>> {
      ++lookups;
      looked_up_ports.push_back(port);
      // A failed lookup is counted and its port recorded before this return, so the port list
      // contains failures as well as answers.
      if (!error.empty()) return err(error);
      return addresses;
    };
    return n;
  }
  // The loopback server, taken for a public host.
  ChangelogNetwork stand_in() {
    ChangelogNetwork n = resolving_to({"127.0.0.1"});
    n.address_allowed = [](std::string_view a) { return a == "127.0.0.1"; };
    n.guard_sockets = false;
    // This must be the path the test gave its ChangelogServer. The certificate is self-signed, so
    // the client accepts it only when told to trust this file.
    n.ca_file = (dir.path() / "cert.pem").string();
    return n;
  }
};

// The prefix keeps a success apart from a failure whose message has the same text. An empty
// changelog shows as "ok: " and not as an empty string.
std::string error_of(const Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error(); }

TEST_F(Changelog, AddressesAreCheckedBeforeAnyTraffic) {
  struct Case {
    std::string url, error;
  };
  const std::string https = "Changelog URL must be an absolute https URL";
  const std::string host = "Changelog host is not allowed";
  const Case cases[] = {
      {"", "Changelog URL is missing"},
      {" \t\n\u3000", "Changelog URL is missing"},
      {"http://changelog.example/c.md", https},
      {"/changelogs/c.md", https},
      {"https://user@changelog.example/c.md", https},
      {"https://:secret@changelog.example/c.md", https},
      {"mailto:a@b", https},
      {"https://127.0.0.1/c.md", host},
      {"https://10.1.2.3/c.md", host},
      {"https://192.168.0.10/c.md", host},
      {"https://[::1]/c.md", host},
      {"https://[::ffff:10.0.0.1]/c.md", host},
      {"https://2130706433/c.md", host},
      {"https://198.51.100.7/c.md", host},
      {"https://[2001:db8::1]/c.md", host},
      {"https://[64:ff9b::a00:1]/c.md", host},
  };
  pq::testing::ChangelogServer server(
      [](const std::string&) {
        return RawAnswer{"HTTP/1.1 200 OK", "x"};
      },
      dir.path() / "cert.pem");
  for (const Case& c : cases) EXPECT_EQ(error_of(fetch(c.url, resolving_to({"127.0.0.1"}))), c.error) << c.url;
  // Zero lookups shows that literal addresses are refused from the URL itself, without asking the
  // resolver.
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Changelog, EveryResolvedAddressMustBePublic) {
  pq::testing::ChangelogServer server(
      [](const std::string&) {
        return RawAnswer{"HTTP/1.1 200 OK", "x"};
      },
      dir.path() / "cert.pem");
  const std::string url = "https://changelog.example:" + std::to_string(server.port()) + "/c.md";
  EXPECT_EQ(error_of(fetch(url, resolving_to({"93.184.216.34", "10.0.0.1"}))), "Changelog host is not allowed");
  EXPECT_EQ(error_of(fetch(url, resolving_to({"127.0.0.1"}))), "Changelog host is not allowed");
  // An empty answer is a refusal too. A plain "no address is forbidden" test would let it through.
  EXPECT_EQ(error_of(fetch(url, resolving_to({}))), "Changelog host is not allowed");
  EXPECT_EQ(error_of(fetch(url, resolving_to({}, "Name or service not known"))),
            "Failed to load changelog: Name or service not known");
  EXPECT_EQ(server.connections(), 0);
  // The name is looked up with the address's port, 443 when it names none.
  EXPECT_EQ(error_of(fetch("https://changelog.example/c.md", resolving_to({"10.0.0.1"}))),
            "Changelog host is not allowed");
  // The four server ports are the two-address, loopback, empty and failed lookups, in that order;
  // a fetch added above must add its port here.
  EXPECT_EQ(looked_up_ports,
            (std::vector<std::uint16_t>{server.port(), server.port(), server.port(), server.port(), 443}));
}

TEST_F(Changelog, TheAnswerDecidesWhatComesBack) {
  struct Case {
    std::string path;
    RawAnswer answer;
    std::string result;  // "ok: " and the text, or the error
  };
  // The limit is inclusive: a body of exactly this size comes back whole in /full.md, and one byte
  // more fails in /over.md.
  const std::string big(kMaxChangelogBytes, 'a');
  // The charset decides the decoding: bytes E9 74 E9 under iso-8859-1 become "été", while FF,
  // which is never valid UTF-8, becomes U+FFFD. The literal "a\xFF" is split from "b" because a
  // hex escape would take the b as another digit. For 599 the error text follows the code, not the
  // server's "Whatever".
  const std::vector<Case> cases = {
      {"/ok.md", {"HTTP/1.1 200 OK\r\nContent-Type: text/markdown", "## 1.2\n- fixed"}, "ok: ## 1.2\n- fixed"},
      {"/empty.md", {"HTTP/1.1 200 OK", ""}, "ok: "},
      {"/latin.md", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1", "\xE9t\xE9"}, "ok: été"},
      {"/bad.md",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/plain",
        "a\xFF"
        "b"},
       "ok: a\uFFFDb"},
      {"/moved.md",
       {"HTTP/1.1 301 Moved Permanently\r\nLocation: /target.md", ""},
       "Failed to load changelog (301 Moved Permanently)"},
      {"/gone.md", {"HTTP/1.1 404 Not Found", "no"}, "Failed to load changelog (404 Not Found)"},
      {"/odd.md", {"HTTP/1.1 599 Whatever", ""}, "Failed to load changelog (599 <unknown status code>)"},
      {"/full.md", {"HTTP/1.1 200 OK", big}, "ok: " + big},
      {"/over.md", {"HTTP/1.1 200 OK", big + "a"}, "Failed to read changelog: the file is larger than 4 MiB"},
  };
  // The answer callback runs on the server's threads and uses these by reference. They are
  // declared before the server so that its destructor joins those threads first.
  std::mutex mu;
  std::vector<std::string> asked;
  pq::testing::ChangelogServer server(
      [&](const std::string& path) {
        {
          std::lock_guard lock(mu);
          asked.push_back(path);
        }
        for (const Case& c : cases)
          if (c.path == path) return c.answer;
        // An unexpected path still gets an answer and is already recorded, so a followed redirect
        // would show up in the checks below.
        return RawAnswer{"HTTP/1.1 500 Internal Server Error", ""};
      },
      dir.path() / "cert.pem");
  for (const Case& c : cases) {
    // The space in front and the newline at the end are deliberate: the fetch must trim them
    // before it judges the URL.
    const std::string url = " https://127.0.0.1:" + std::to_string(server.port()) + c.path + "\n";
    EXPECT_EQ(error_of(fetch(url, stand_in())), c.result) << c.path;
  }
  // The redirect's target was never asked for.
  std::lock_guard lock(mu);
  // One request per case means that nothing was retried, not even after an error status.
  EXPECT_EQ(asked.size(), cases.size());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/target.md"), 0);
}

TEST_F(Changelog, TheTimeLimitCoversTheWholeExchange) {
  pq::testing::ChangelogServer server(
      [](const std::string& path) {
        // No status line ever arrives, so the limit ends the request while loading; /slow.md sends
        // its headers at once and fails later, while its body is read.
        if (path == "/silent.md") return RawAnswer{"", "", 0, {}, true};
        // 64 bytes in pieces of 4 make 16 pieces, about 1.6 s with the pauses, well over the 600
        // ms limit. Each pause is only 100 ms, so a limit that restarted with every read would
        // never fire.
        return RawAnswer{"HTTP/1.1 200 OK", std::string(64, 'x'), 4, std::chrono::milliseconds(100)};
      },
      dir.path() / "cert.pem");
  ChangelogNetwork quick = stand_in();
  quick.time_limit = std::chrono::milliseconds(600);
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  // rfind with position 0 is a starts-with test, so the wording after the prefix is left open.
  EXPECT_EQ(error_of(fetch(base + "/slow.md", quick)).rfind("Failed to read changelog: ", 0), 0u);
  EXPECT_EQ(error_of(fetch(base + "/silent.md", quick)).rfind("Failed to load changelog: ", 0), 0u);
}

}  // namespace
}  // namespace pq::updates
