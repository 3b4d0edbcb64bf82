// The HTTP client against peers that misbehave below HTTP: a raw loopback
// socket that writes exactly the bytes a case gives it, as slowly as it likes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/http_client.hpp"
#include "fakes/fake_backend.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace pq::api {
namespace {

using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1; for each one reads the request head, then
// writes `chunks` one after another with `gap` between them and closes.
class RawPeer {
 public:
  RawPeer(std::vector<std::string> chunks, std::chrono::milliseconds gap) : chunks_(std::move(chunks)), gap_(gap) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return connections_; }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(listener_)) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      for (const auto& chunk : chunks_) {
        if (stop_ || ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        for (auto waited = 0ms; waited < gap_ && !stop_; waited += 10ms) std::this_thread::sleep_for(10ms);
      }
      ::close(fd);
    }
  }

  std::vector<std::string> chunks_;
  std::chrono::milliseconds gap_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

struct Outcome {
  bool answered = false;
  unsigned status = 0;
  std::optional<TransportError> error;
};

Outcome fetch(HttpClient& client, HttpRequest request) {
  rt::Runtime runtime;
  auto task = [&]() -> rt::Task<Outcome> {
    auto sent = co_await client.send(std::move(request));
    Outcome out;
    if (!sent) {
      out.error = sent.error();
      co_return out;
    }
    out.answered = true;
    out.status = sent->status();
    auto body = co_await sent->read_body();
    if (!body) out.error = body.error();
    co_return out;
  };
  return pq::testing::run_task(runtime, task());
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

// A streamed body read piece by piece: the pieces and whether it failed.
struct Streamed {
  std::vector<std::string> pieces;
  std::optional<TransportError> error;
  std::string whole() const {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
  }
};

// `into`: read with read_some_into, appending to one buffer that already
// holds other bytes; each piece is what one read added.
Streamed stream(HttpClient& client, std::string url, std::chrono::milliseconds pause_between_reads, bool into = false) {
  rt::Runtime runtime;
  auto task = [&]() -> rt::Task<Streamed> {
    HttpRequest request = get(url);
    request.stream_body = true;
    Streamed out;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
      out.error = sent.error();
      co_return out;
    }
    std::string buffer = "kept";
    for (;;) {
      if (into) {
        const std::size_t before = buffer.size();
        auto added = co_await sent->read_some_into(buffer);
        if (!added) {
          out.error = added.error();
          co_return out;
        }
        if (*added == 0) co_return out;
        if (buffer.compare(0, 4, "kept") != 0 || buffer.size() != before + *added) co_return out;
        out.pieces.push_back(buffer.substr(before));
        co_await rt::sleep_for(pause_between_reads);
        continue;
      }
      auto piece = co_await sent->read_some();
      if (!piece) {
        out.error = piece.error();
        co_return out;
      }
      if (piece->empty()) co_return out;
      out.pieces.push_back(std::move(*piece));
      co_await rt::sleep_for(pause_between_reads);
    }
  };
  return pq::testing::run_task(runtime, task());
}

// A peer that takes the request and never finishes its answer; the runtime ends while
// the task waits. The task must be freed with it: the transfer holds the
// task's handler and the task holds the transfer, so neither goes alone.
TEST(Transport, ATaskWaitingOnATransferIsFreedWhenTheRuntimeEnds) {
  RawPeer silent({"HTTP/1.1 200 OK\r\n"}, 60000ms);
  HttpClient client;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watched = alive;
  std::atomic<bool> sent{false};
  {
    rt::Runtime runtime;
    auto task = [](HttpClient& client, std::string url, std::shared_ptr<int> held,
                   std::atomic<bool>& sent) -> rt::Task<void> {
      sent = true;
      (void)co_await client.send(get(std::move(url)));
      (void)held;
    };
    runtime.spawn(task(client, silent.url("/never"), std::move(alive), sent));
    while (!sent) std::this_thread::sleep_for(1ms);
    // The request reaches the peer, which then says nothing.
    for (int i = 0; i < 200 && silent.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.connections(), 1);
  }
  EXPECT_TRUE(watched.expired()) << "the waiting task outlived its runtime";
}

TEST(Transport, AStreamedBodyComesInPiecesAsItArrives) {
  for (bool into : {false, true}) {
    SCOPED_TRACE(into ? "appended to a buffer" : "piece by piece");
    RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n", "0123456789", "abcdefghij", "ABCDEFGHIJ"}, 100ms);
    HttpClient client;
    Streamed got = stream(client, peer.url("/s"), 0ms, into);
    ASSERT_FALSE(got.error.has_value()) << got.error->text;
    EXPECT_EQ(got.whole(), "0123456789abcdefghijABCDEFGHIJ");
    EXPECT_EQ(got.pieces.size(), 3u);  // each as it came, not the whole at the end
  }
}

TEST(Transport, AReaderThatFallsBehindHoldsTheTransferBackAndLosesNothing) {
  const std::string body = [] {
    std::string b(6u << 20, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131) >> 7);
    return b;
  }();
  RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body}, 0ms);
  HttpClient client;
  for (bool into : {false, true}) {
    SCOPED_TRACE(into ? "appended to a buffer" : "piece by piece");
    Streamed got = stream(client, peer.url("/big"), 20ms, into);
    ASSERT_FALSE(got.error.has_value()) << got.error->text;
    EXPECT_EQ(got.whole(), body);
    // What waits unread stays near its bound (plus one delivery of curl's).
    for (const auto& p : got.pieces) EXPECT_LE(p.size(), kStreamedBytesUnread + (256u << 10));
  }

  // The body cap holds for a streamed body too.
  ClientLimits small;
  small.max_body_bytes = 1u << 20;
  HttpClient capped(small);
  Streamed cut = stream(capped, peer.url("/big"), 0ms);
  ASSERT_TRUE(cut.error.has_value());
  EXPECT_EQ(cut.error->kind, TransportErrorKind::Body);
  EXPECT_LE(cut.whole().size(), 1u << 20);
}

// A declared length sizes no memory beyond its bounds: an answer that claims
// far more than memory holds and then ends short fails as a short body,
// streamed or gathered, and what came is read as it came.
TEST(Transport, ALengthBeyondMemorySizesNothing) {
  RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776000\r\n\r\n", "0123456789"}, 0ms);
  HttpClient client;
  for (bool into : {false, true}) {
    SCOPED_TRACE(into ? "streamed, appended to a buffer" : "streamed, piece by piece");
    Streamed got = stream(client, peer.url("/huge"), 0ms, into);
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.whole(), "0123456789");
  }
  Outcome gathered = fetch(client, get(peer.url("/huge")));
  EXPECT_TRUE(gathered.answered);
  EXPECT_TRUE(gathered.error.has_value());
}

// A body handed to a sink goes there piece by piece as it arrives and is
// not gathered; a sink that refuses a piece ends the transfer as a body
// failure; the body cap holds; a failed status's body is gathered as usual.
TEST(Transport, ABodySinkTakesEachPieceAsItArrives) {
  struct Sunk {
    std::vector<std::string> pieces;
    std::optional<TransportError> error;
    unsigned status = 0;
    std::string body;
  };
  auto sink_into = [](HttpClient& client, std::string url, std::size_t refuse_after) {
    rt::Runtime runtime;
    auto task = [&]() -> rt::Task<Sunk> {
      Sunk out;
      HttpRequest request = get(url);
      std::size_t seen = 0;
      request.body_sink = [&](std::string_view piece) {
        out.pieces.emplace_back(piece);
        seen += piece.size();
        return seen <= refuse_after;
      };
      auto sent = co_await client.send(std::move(request));
      if (!sent) {
        out.error = sent.error();
        co_return out;
      }
      out.status = sent->status();
      auto body = co_await sent->read_body();
      if (!body)
        out.error = body.error();
      else
        out.body = std::move(*body);
      co_return out;
    };
    return pq::testing::run_task(runtime, task());
  };
  auto whole = [](const Sunk& s) {
    std::string out;
    for (const auto& p : s.pieces) out += p;
    return out;
  };
  {
    RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n", "0123456789", "abcdefghij", "ABCDEFGHIJ"}, 100ms);
    HttpClient client;
    Sunk got = sink_into(client, peer.url("/s"), SIZE_MAX);
    ASSERT_FALSE(got.error.has_value()) << got.error->text;
    EXPECT_EQ(whole(got), "0123456789abcdefghijABCDEFGHIJ");
    EXPECT_EQ(got.pieces.size(), 3u);
    EXPECT_EQ(got.body, "") << "nothing gathered";
  }
  {
    RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n", "0123456789", "abcdefghij", "ABCDEFGHIJ"}, 100ms);
    HttpClient client;
    Sunk refused = sink_into(client, peer.url("/s"), 15);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->kind, TransportErrorKind::Body);
    EXPECT_EQ(whole(refused), "0123456789abcdefghij") << "nothing handed on after the refusal";
  }
  {
    RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n", "0123456789", "abcdefghij", "ABCDEFGHIJ"}, 50ms);
    ClientLimits small;
    small.max_body_bytes = 12;
    HttpClient capped(small);
    Sunk over = sink_into(capped, peer.url("/s"), SIZE_MAX);
    ASSERT_TRUE(over.error.has_value());
    EXPECT_EQ(over.error->kind, TransportErrorKind::Body);
    EXPECT_LE(whole(over).size(), 12u);
  }
  {
    RawPeer peer({"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n", "gone"}, 0ms);
    HttpClient client;
    Sunk missing = sink_into(client, peer.url("/s"), SIZE_MAX);
    ASSERT_FALSE(missing.error.has_value()) << missing.error->text;
    EXPECT_EQ(missing.status, 404u);
    EXPECT_TRUE(missing.pieces.empty());
    EXPECT_EQ(missing.body, "gone");
  }
}

// Large bodies handed to a sink over a kept HTTP/1 connection arrive whole
// and in order, whatever their size against the bytes the socket waits for
// before it wakes the transfer, and each time the next answer on the same
// connection (a head of a few bytes, a short body) is read at once instead
// of waiting for bytes that never come (the limit below would fail it).
TEST(Transport, LargeSunkBodiesLeaveTheConnectionAsTheyFoundIt) {
  pq::testing::FakeBackend server;
  ClientLimits limits;
  limits.low_speed_time = std::chrono::seconds(5);
  limits.max_body_bytes = 16u << 20;
  HttpClient client(limits);
  rt::Runtime runtime;
  auto body_of = [](std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = char('a' + (i * 7 + i / 4093) % 26);
    return out;
  };
  struct Case {
    std::size_t size;
    const char* what;
  };
  const Case cases[] = {
      {(384u << 10) + 1, "just above the smallest body that is waited for"},
      {(1u << 20) + (64u << 10), "a wake's worth and the margin"},
      {(1u << 20) + (64u << 10) + 1, "one byte more"},
      {(4u << 20) + 12345, "several wakes' worth"},
      {16u << 20, "the largest block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = body_of(c.size);
    server.push(pq::testing::FakeReply::text(200, body, "application/octet-stream"));
    server.push(pq::testing::FakeReply::text(200, "ok", "text/plain"));
    auto task = [&]() -> rt::Task<std::pair<std::string, std::string>> {
      std::string sunk;
      HttpRequest request = get(server.origin() + "/big");
      request.body_sink = [&](std::string_view piece) {
        sunk.append(piece);
        return true;
      };
      auto sent = co_await client.send(std::move(request));
      if (!sent) co_return std::pair{std::string("send: ") + sent.error().text, std::string()};
      auto rest = co_await sent->read_body();
      if (!rest) co_return std::pair{std::string("body: ") + rest.error().text, std::string()};
      auto next = co_await client.send(get(server.origin() + "/small"));
      if (!next) co_return std::pair{std::move(sunk), std::string("send: ") + next.error().text};
      auto small = co_await next->read_body();
      co_return std::pair{std::move(sunk), small ? std::move(*small) : "body: " + small.error().text};
    };
    auto [sunk, small] = pq::testing::run_task(runtime, task());
    EXPECT_EQ(sunk.size(), body.size());
    EXPECT_TRUE(sunk == body) << "the body came whole and in order";
    EXPECT_EQ(small, "ok");
  }
  EXPECT_EQ(server.connection_count(), 1u) << "every answer rode the one kept connection";
}

TEST(Transport, AnOverallLimitEndsAPeerThatDripsBytes) {
  // One header byte every 100 ms passes the low-speed check for ever; only the
  // overall limit ends the transfer.
  std::vector<std::string> chunks{"HTTP/1.1 200 OK\r\n"};
  for (int i = 0; i < 40; ++i) chunks.emplace_back("X");
  chunks.emplace_back(": 1\r\nContent-Length: 0\r\n\r\n");
  RawPeer peer(chunks, 100ms);
  ClientLimits limits;
  limits.low_speed_time = std::chrono::seconds(1);
  limits.total_timeout = 500ms;
  HttpClient client(limits);
  auto started = std::chrono::steady_clock::now();
  Outcome got = fetch(client, get(peer.url("/drip")));
  ASSERT_TRUE(got.error.has_value()) << "answered with " << got.status;
  EXPECT_EQ(got.error->kind, TransportErrorKind::Timeout);
  EXPECT_EQ(got.error->text, "error sending request for url (" + peer.url("/drip") + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(Transport, MalformedStatusLinesAreSendFailures) {
  const char* const heads[] = {
      "FTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",  "hello\r\n\r\n",
      "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 99 Low\r\nContent-Length: 0\r\n\r\n", "HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n",
  };
  HttpClient client;
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    RawPeer peer({head}, 0ms);
    Outcome got = fetch(client, get(peer.url("/s")));
    ASSERT_TRUE(got.error.has_value()) << "answered with " << got.status;
    EXPECT_EQ(got.error->kind, TransportErrorKind::Send);
    EXPECT_EQ(got.error->text, "error sending request for url (" + peer.url("/s") + ")");
    EXPECT_TRUE(got.error->is_send_failure());
    EXPECT_FALSE(got.error->is_unreachable());
  }
}

TEST(Transport, PublicPeersOnlyNeverConnectsToALocalAddress) {
  RawPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 0ms);
  HttpClient client;
  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpRequest request = get(peer.url("/p"));
    request.url.replace(request.url.find("127.0.0.1"), 9, host);
    request.public_peers_only = true;
    Outcome got = fetch(client, std::move(request));
    ASSERT_TRUE(got.error.has_value()) << host;
    EXPECT_EQ(got.error->kind, TransportErrorKind::Connect) << host;
  }
  EXPECT_EQ(peer.connections(), 0);
  // The same request without the flag is answered.
  EXPECT_EQ(fetch(client, get(peer.url("/p"))).status, 200u);
}

TEST(Transport, PublicAddresses) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"172.32.0.1", true},
      {"100.128.0.1", true},
      {"2606:4700::1111", true},
      {"::ffff:93.184.216.34", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.1", false},
      {"192.0.2.10", false},
      {"198.51.100.7", false},
      {"203.0.113.200", false},
      {"198.18.0.1", false},
      {"192.0.0.9", false},
      {"fec0::1", false},
      {"64:ff9b::a00:1", false},
      {"2001:db8::1", false},
      {"2002:c000:204::1", false},
      {"2001:db9::1", true},
      {"203.0.114.1", true},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_ip(c.address), c.is_public) << c.address;
}

}  // namespace
}  // namespace pq::api
