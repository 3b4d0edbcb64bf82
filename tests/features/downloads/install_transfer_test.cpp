// A chunk request's failure keeps its kind: an unreachable or dropping
// server is offline, a status outside 2xx is an HTTP failure with its status,
// a refused address is local; each worded as the download shows it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "downloads/install_transfer.hpp"
#include "fakes/fake_backend.hpp"
#include "support/run_task.hpp"

namespace pq::downloads {
namespace {

using pq::testing::FakeBackend;
using pq::testing::FakeReply;

TEST(ChunkRequests, FailuresKeepTheirKindAndTheDownloadsWording) {
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: the address is used as given
    std::string url;                 // empty: the fake server's
    api::ErrorKind kind;
    std::uint16_t status;
    std::string text_prefix;
    bool whole_text;  // the text is exactly the prefix
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/c";
  const std::vector<Case> cases = {
      {"404", FakeReply::text(404, "gone"), "", api::ErrorKind::Http, 404, "chunk download HTTP 404 Not Found", true},
      {"status without a phrase", FakeReply::text(599, ""), "", api::ErrorKind::Http, 599,
       "chunk download HTTP 599 <unknown status code>", true},
      {"connection reset", FakeReply::reset(), "", api::ErrorKind::Offline, 0, "chunk download failed: ", false},
      {"nothing listening", std::nullopt, closed, api::ErrorKind::Offline, 0, "chunk download failed: ", false},
      {"plain http off loopback", std::nullopt, "http://chunks.example.test/c", api::ErrorKind::Local, 0,
       "chunk download failed: ", false},
  };
  rt::Runtime runtime;
  FakeBackend server;
  api::HttpClient client(chunk_client_limits(ChunkFetchLimits{}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server.set_default(*c.reply);
    const ChunkUrlEntry entry{std::string(64, 'a'), c.url.empty() ? server.origin() + "/chunks/a" : c.url};
    auto answer = pq::testing::run_task(runtime, request_chunk(client, entry));
    ASSERT_FALSE(answer.ok());
    const api::Error& e = answer.error();
    EXPECT_EQ(e.kind(), c.kind) << api::kind_name(e.kind());
    EXPECT_EQ(e.status(), c.status);
    if (c.whole_text) {
      EXPECT_EQ(e.text(), c.text_prefix);
    } else {
      EXPECT_EQ(e.text().substr(0, c.text_prefix.size()), c.text_prefix) << e.text();
      EXPECT_GT(e.text().size(), c.text_prefix.size()) << "the client's own text follows";
    }
  }
}

}  // namespace
}  // namespace pq::downloads
