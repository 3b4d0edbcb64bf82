// Body size, time and connection limits of the real server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "sdk_server/bodies.hpp"
#include "sdk_server/tokens.hpp"
#include "server_fixture.hpp"

namespace pq::sdk_server::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLimitsGame = "5c1d7e3a-8b2f-4a6c-9d0e-1f2a3b4c5d6e";

class BodyLimitTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token_ = tokens_->issue(kLimitsGame).value();
  }
  void TearDown() override {
    tokens_->revoke(token_);
    ServerTest::TearDown();
  }
  std::string post_head(std::string_view path, std::string_view framing) {
    return "POST /v1/games/" + std::string(kLimitsGame) + std::string(path) + " HTTP/1.1\r\nHost: " + host() +
           "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n" + std::string(framing) +
           "\r\n";
  }
  std::string token_;
};

TEST_F(BodyLimitTest, BodyOfTheLimitIsReadOneByteMoreIs413) {
  // Not JSON, so an answer about its syntax shows the whole body was read.
  for (std::string_view path : {"/session/heartbeat", "/lobbies"}) {
    std::string body(kBodyLimit, 'x');
    RawClient client(port());
    RawAnswer read = client.exchange(post_head(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    if (path == "/session/heartbeat") {
      EXPECT_EQ(read.status, 400u) << path;
      EXPECT_TRUE(read.body.starts_with("Failed to parse the request body as JSON: ")) << read.body;
    } else {
      EXPECT_NE(read.status, 413u) << path;
    }
    // The connection stays usable.
    RawAnswer again = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(again.status, 200u);

    body.push_back('x');
    RawAnswer over = request(post_head(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    EXPECT_EQ(over.status, 413u) << path;
    EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(BodyLimitTest, ChunkedBodyOverTheLimitIs413) {
  std::string chunked;
  const std::size_t chunk = 64 * 1024;
  std::size_t sent = 0;
  while (sent <= kBodyLimit) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    chunked += size + std::string(chunk, ' ') + "\r\n";
    sent += chunk;
  }
  chunked += "0\r\n\r\n";
  RawAnswer over = request(post_head("/session/end", "Transfer-Encoding: chunked\r\n") + chunked);
  EXPECT_EQ(over.status, 413u);
}

TEST_F(BodyLimitTest, GuardRefusalComesBeforeTheBodyLimit) {
  std::string body(kBodyLimit + 1, 'x');
  std::string head = "POST /v1/games/" + std::string(kLimitsGame) +
                     "/lobbies HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  RawAnswer a = request(head + body);
  EXPECT_EQ(a.status, 421u);
}

// Bounds a blocking read, so that a server that never answers fails the test
// instead of hanging it.
void give_up_reading_after(RawClient& client, std::chrono::seconds limit) { client.give_up_reading_after(limit); }

class TimeLimitTest : public ServerTest {
 protected:
  void SetUp() override {
    SdkServerOptions options;
    options.header_timeout = 300ms;
    options.body_timeout = 300ms;
    options.idle_timeout = 300ms;
    start(options);
  }
  // Sends `bytes` one by one, 50 ms apart, until the server closes the
  // connection; true when it closed before all were sent.
  static bool cut_while_trickling(RawClient& client, std::string_view bytes) {
    client.socket().non_blocking(true);
    for (char c : bytes) {
      beast::error_code ec;
      client.socket().write_some(asio::buffer(&c, 1), ec);
      if (ec) return true;
      std::this_thread::sleep_for(50ms);
      char byte;
      client.socket().read_some(asio::buffer(&byte, 1), ec);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    }
    return false;
  }
};

TEST_F(TimeLimitTest, SlowHeadersAreCut) {
  RawClient client(port());
  // About 4 s of trickling against a 300 ms limit for the whole header.
  std::string head = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: " + std::string(80, 'a') + "\r\n\r\n";
  EXPECT_TRUE(cut_while_trickling(client, head));
}

TEST_F(ServerTest, FirstHeaderIsDueTheTimeLimitAfterTheConnectionWasAccepted) {
  const std::shared_ptr<SdkServer> first_server = server_;
  first_server->stop();
  SdkServerOptions options;
  options.header_timeout = 1s;
  options.idle_timeout = std::chrono::hours(1);
  start(options);
  const std::string head =
      "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
  // Silent for most of the limit, then the header in well under the limit:
  // whole only 1.8 s after the connection was made.
  RawClient slow(port());
  const auto made = std::chrono::steady_clock::now();
  give_up_reading_after(slow, 20s);
  slow.socket().non_blocking(true);
  std::this_thread::sleep_until(made + 900ms);
  beast::error_code ec;
  std::size_t sent = 0;
  while (sent < head.size() && !ec) {
    const auto until = std::chrono::steady_clock::now() >= made + 1800ms ? head.size() : sent + 1;
    sent += slow.socket().write_some(asio::buffer(head.data() + sent, until - sent), ec);
    std::this_thread::sleep_for(50ms);
  }
  slow.socket().non_blocking(false);
  EXPECT_TRUE(slow.closed_by_server());

  // A later request on a kept-alive connection has its own time from its
  // first byte, however long the connection was idle before.
  RawClient kept(port());
  give_up_reading_after(kept, 20s);
  ASSERT_EQ(kept.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 200u);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(kept.exchange(head).status, 200u);
}

TEST_F(TimeLimitTest, SlowBodyIsCut) {
  const std::string token = tokens_->issue(kLimitsGame).value();
  RawClient client(port());
  client.send("POST /v1/games/" + std::string(kLimitsGame) + "/session/heartbeat HTTP/1.1\r\nHost: " + host() +
              "\r\nAuthorization: Bearer " + token +
              "\r\nContent-Type: application/json\r\nContent-Length: 80\r\n\r\n");
  EXPECT_TRUE(cut_while_trickling(client, std::string(80, ' ')));
  tokens_->revoke(token);
}

TEST_F(TimeLimitTest, IdleKeepAliveConnectionCloses) {
  RawClient client(port());
  RawAnswer a = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(a.status, 200u);
  // A blocking read returns once the server closes the idle connection.
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, HeadsOfAnySizeUnderTheCapKeepTheConnectionGoing) {
  // Heads shorter and longer than what one read takes, alone and with the
  // next request sent in the same bytes, on one connection in turn.
  const auto head = [&](std::size_t pad) {
    return "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
  };
  struct Case {
    std::size_t first_pad;
    std::size_t second_pad;  // npos: no second request in the same bytes
  } cases[] = {
      {0, std::string::npos},
      {1000, std::string::npos},
      {1024, std::string::npos},
      {7000, std::string::npos},
      {0, std::string::npos},
      {1500, 0},
      {0, 1500},
      {7000, 7000},
      {0, std::string::npos},
  };
  RawClient client(port());
  give_up_reading_after(client, 20s);
  for (const Case& c : cases) {
    const bool two = c.second_pad != std::string::npos;
    client.send(head(c.first_pad) + (two ? head(c.second_pad) : std::string()));
    EXPECT_EQ(client.read().status, 200u) << c.first_pad;
    if (two) {
      EXPECT_EQ(client.read().status, 200u) << c.first_pad << " then " << c.second_pad;
    }
  }
}

TEST_F(ServerTest, HeadersOverTheCapAreRefused) {
  RawClient client(port());
  RawAnswer a = client.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(9000, 'a') +
                                "\r\n\r\n");
  EXPECT_EQ(a.status, 431u);
  EXPECT_TRUE(client.closed_by_server());
}

// In a child just forked: closes every descriptor it inherited but the two
// it keeps, so that the parent's connections are not held by the child too
// (the server takes whichever process it finds holding a connection for its
// peer). System calls only.
void close_inherited_descriptors(int keep_a, int keep_b) {
  const int low = std::min(keep_a, keep_b);
  const int high = std::max(keep_a, keep_b);
  if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  ::close_range(static_cast<unsigned>(high + 1), UINT_MAX, 0);
}

// Connects to the server on the loopback address; system calls only.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
  return fd;
}

// A connection to the server whose reads give up after 20 s; -1 when it
// could not be made.
int connect_with_timeout(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{20, 0};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one answer whole (its head and a body of its Content-Length); its
// status line, or what came before the connection ended.
std::string read_answer(int fd) {
  std::string got;
  std::size_t head_end = std::string::npos;
  std::size_t total = std::string::npos;
  while (got.size() < total) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, total - got.size()), 0);
    if (n <= 0) return "ended after \"" + got + "\"";
    got.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t length_at = got.find("Content-Length: ");
      const std::size_t length =
          length_at < head_end ? std::stoul(got.substr(length_at + std::strlen("Content-Length: "))) : 0;
      total = head_end + 4 + length;
    }
  }
  return got.substr(0, got.find("\r\n"));
}

// Sends `request` on each connection before reading any answer, then reads
// them in order: "" when each was answered 200, else the first that was not.
std::string answered_on_each(const std::vector<int>& fds, const std::string& request) {
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return std::to_string(i) + ": not sent";
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string status = read_answer(fds[i]);
    if (status != "HTTP/1.1 200 OK") return std::to_string(i) + ": " + status;
  }
  return "";
}

// Another local process holding connections to the server: first `idle` that
// each make one request and stay open, then `busy` that each ask to send a
// body and wait there. It counts the answers to the bodies it asked for.
class OtherProcess {
 public:
  OtherProcess(std::uint16_t port, const std::string& idle_request, int idle, const std::string& busy_request,
               int busy) {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    // Everything the child touches is made before it forks: it makes system
    // calls only.
    std::vector<int> fds(static_cast<std::size_t>(idle + busy), -1);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close_inherited_descriptors(report[1], hold[0]);
      int counts[2] = {0, 0};  // asked to continue, refused as busy
      for (int i = 0; i < idle + busy; ++i) {
        const std::string& bytes = i < idle ? idle_request : busy_request;
        const int fd = fds[static_cast<std::size_t>(i)] = connect_to(port);
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char answer[512];
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()) ||
            ::recv(fd, answer, sizeof answer, 0) < 12)
          ::_exit(1);
        if (i >= idle && std::memcmp(answer, "HTTP/1.1 100", 12) == 0) ++counts[0];
        if (i >= idle && std::memcmp(answer, "HTTP/1.1 503", 12) == 0) ++counts[1];
      }
      if (::write(report[1], counts, sizeof counts) != sizeof counts) ::_exit(1);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    if (::read(report[0], counts_, sizeof counts_) != sizeof counts_) counts_[0] = counts_[1] = -1;
    ::close(report[0]);
  }
  // Closes its connections and ends.
  ~OtherProcess() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int continued() const { return counts_[0]; }
  int refused() const { return counts_[1]; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  int counts_[2] = {-1, -1};
};

// Another local process that opens `count` connections, starts a request's
// header on each and then drips one more header byte onto each every 100 ms,
// never finishing. It reports which of them the server has closed.
class SlowHeaderProcess {
 public:
  SlowHeaderProcess(std::uint16_t port, const std::string& head_start, int count) : count_(count) {
    int report[2];
    int control[2];
    if (::pipe(report) != 0 || ::pipe(control) != 0) throw std::runtime_error("pipe");
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    std::vector<char> closed(static_cast<std::size_t>(count), 0);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close_inherited_descriptors(report[1], control[0]);
      for (int& fd : fds) {
        fd = connect_to(port);
        if (::send(fd, head_start.data(), head_start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head_start.size()))
          ::_exit(1);
      }
      char ready = 'r';
      if (::write(report[1], &ready, 1) != 1) ::_exit(1);
      for (;;) {
        pollfd p{control[0], POLLIN, 0};
        const int n = ::poll(&p, 1, 100);
        if (n == 0) {
          for (int fd : fds) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          continue;
        }
        char asked;
        if (n < 0 || ::read(control[0], &asked, 1) != 1) ::_exit(0);
        // Closed: the end of the stream or a reset; anything read is an
        // answer, which the server never owes a header it has not had.
        for (std::size_t i = 0; i < fds.size(); ++i) {
          char byte;
          const ssize_t got = ::recv(fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          closed[i] = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 'c' : got > 0 ? 'a' : 'o';
        }
        if (::write(report[1], closed.data(), closed.size()) != static_cast<ssize_t>(closed.size())) ::_exit(1);
      }
    }
    ::close(report[1]);
    ::close(control[0]);
    report_ = report[0];
    control_ = control[1];
    char ready = 0;
    if (::read(report_, &ready, 1) != 1) ready = 0;
    started_ = ready == 'r';
  }
  ~SlowHeaderProcess() {
    ::close(control_);
    ::close(report_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return started_; }
  // The indexes, in opening order, of the connections the server closed;
  // {-1} when one was answered.
  std::vector<int> closed() {
    std::vector<int> out;
    std::string states(static_cast<std::size_t>(count_), '?');
    if (::write(control_, "?", 1) != 1) return {-2};
    std::size_t got = 0;
    while (got < states.size()) {
      const ssize_t n = ::read(report_, states.data() + got, states.size() - got);
      if (n <= 0) return {-2};
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (states[i] == 'a') return {-1};
      if (states[i] == 'c') out.push_back(static_cast<int>(i));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int count_ = 0;
  int report_ = -1;
  int control_ = -1;
  bool started_ = false;
};

// The slots the tests of their sharing and making room are written for.
constexpr std::size_t kSlots = 256;

class ConnectionSlotTest : public ServerTest {
 protected:
  // Idle connections would otherwise hold their slots for an hour.
  void SetUp() override {
    SdkServerOptions options;
    options.idle_timeout = std::chrono::hours(1);
    options.max_connections = kSlots;
    start(options);
  }
  std::string health() const { return "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"; }
  // A heartbeat's head that waits to be asked for its two-byte body: once
  // asked, the request is under way.
  std::string heartbeat_awaiting_body(const std::string& token) const {
    return "POST /v1/games/" + std::string(kLimitsGame) + "/session/heartbeat HTTP/1.1\r\nHost: " + host() +
           "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  }
  // This process's half of the slots, each with HEAD's request under way.
  void start_half_the_slots(const std::string& head, std::vector<std::unique_ptr<RawClient>>& busy) {
    for (std::size_t i = 0; i < kSlots / 2; ++i) {
      busy.push_back(std::make_unique<RawClient>(port()));
      // Asked for its body: the request is under way.
      ASSERT_EQ(busy.back()->exchange(head).status, 100u);
    }
  }
};

TEST_F(ConnectionSlotTest, IdleConnectionsGiveWayToANewRequest) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < kSlots; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    ASSERT_EQ(idle.back()->exchange(health()).status, 200u);
    // The server marks a connection idle just after its answer is written;
    // the next one opens only once it has, so the first is the one idle longest.
    const auto idle_by = std::chrono::steady_clock::now() + 20s;
    while (server_->connections_idle() < i + 1 && std::chrono::steady_clock::now() < idle_by)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server_->connections_idle(), i + 1);
  }
  RawClient newcomer(port());
  give_up_reading_after(newcomer, 20s);
  EXPECT_EQ(newcomer.exchange(health()).status, 200u);
  // The one idle longest made room; the next one is still served.
  give_up_reading_after(*idle[0], 20s);
  EXPECT_TRUE(idle[0]->closed_by_server());
  EXPECT_EQ(idle[1]->exchange(health()).status, 200u);
}

TEST_F(ConnectionSlotTest, BusyConnectionsKeepTheirSlotsUntilTheyFallIdle) {
  const std::string token = tokens_->issue(kLimitsGame).value();
  const std::string head = heartbeat_awaiting_body(token);
  // Each of two processes has its share of requests under way: every slot
  // is taken.
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_NO_FATAL_FAILURE(start_half_the_slots(head, busy));
  OtherProcess other(port(), health(), 0, head, 128);
  ASSERT_EQ(other.continued(), 128);
  RawClient waiting(port());
  waiting.send(health());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.available(), 0u);
  // Answered and idle, the first connection makes room for the waiting one.
  busy.front()->send("{}");
  EXPECT_NE(busy.front()->read().status, 0u);
  give_up_reading_after(waiting, 20s);
  EXPECT_EQ(waiting.read().status, 200u);
  EXPECT_TRUE(busy.front()->closed_by_server());
  tokens_->revoke(token);
}

// The program ends while every slot is taken by a request under way and a
// connection waits for a slot: the server, its connections and its waiting
// acceptor are freed with the runtime (the sanitizer build would report a
// leak).
TEST_F(ConnectionSlotTest, EndingWhileEverySlotIsTakenFreesTheServer) {
  const std::string token = tokens_->issue(kLimitsGame).value();
  const std::string head = heartbeat_awaiting_body(token);
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_NO_FATAL_FAILURE(start_half_the_slots(head, busy));
  OtherProcess other(port(), health(), 0, head, 128);
  ASSERT_EQ(other.continued(), 128);
  RawClient waiting(port());
  waiting.send(health());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.available(), 0u);
  runtime_.shutdown();
  tokens_->revoke(token);
}

TEST_F(ConnectionSlotTest, OnePeerCannotHoldMostSlots) {
  const std::string token = tokens_->issue(kLimitsGame).value();
  const std::string body_request = "POST /v1/games/" + std::string(kLimitsGame) +
                                   "/session/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                                   token +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nExpect: "
                                   "100-continue\r\n\r\n";
  // With the game's own connection, the other process fills all 256 slots.
  struct Case {
    const char* name;
    int idle;
    int busy;
    int continued;  // its bodies asked for: its share, half the slots
    int refused;    // the rest, answered 503 at once
  } cases[] = {
      {"idle connections", 255, 0, 0, 0},
      {"requests under way", 0, 255, 128, 127},
      {"both", 100, 155, 128, 27},
  };
  for (const Case& c : cases) {
    // The game's connection, idle longer than any of the other process's.
    RawClient game(port());
    give_up_reading_after(game, 20s);
    ASSERT_EQ(game.exchange(health()).status, 200u) << c.name;
    {
      OtherProcess other(port(), health(), c.idle, body_request, c.busy);
      EXPECT_EQ(other.continued(), c.continued) << c.name;
      EXPECT_EQ(other.refused(), c.refused) << c.name;
      // A new connection of the game's is served at once, and makes room by
      // closing one of the other process's idle connections, not the game's.
      RawClient newcomer(port());
      give_up_reading_after(newcomer, 20s);
      EXPECT_EQ(newcomer.exchange(health()).status, 200u) << c.name;
      EXPECT_EQ(game.exchange(health()).status, 200u) << c.name;
    }
  }
  tokens_->revoke(token);
}

TEST_F(ConnectionSlotTest, ManyMoreConnectionsThanSlotsFromOneProcessAreAllAnswered) {
  // Four times the slots, each with its request sent as soon as it is
  // connected and before any answer is read: the ones past the slots wait to
  // be accepted, and each answered one falls idle and makes room for the
  // next. (A connection whose request has not come yet is idle too, and may
  // be closed to make room: so none is left without its request.)
  constexpr int kConnections = 4 * static_cast<int>(kSlots);
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4 * kConnections && files.rlim_max >= 4 * kConnections) {
    files.rlim_cur = 4 * kConnections;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  const std::string request = health();
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    fds.push_back(connect_with_timeout(port()));
    ASSERT_GE(fds.back(), 0) << i;
    ASSERT_EQ(::send(fds.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()))
        << i;
  }
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(read_answer(fds[i]), "HTTP/1.1 200 OK") << i;
  for (int fd : fds) ::close(fd);
}

// With the default slots, a thousand connections from one process are all
// served at once and kept, however low the soft limit on open files the
// process started with: the server raises it.
class DefaultSlotsTest : public ServerTest {
 protected:
  static constexpr rlim_t kLowSoftLimit = 1024;
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files_), 0);
    if (files_.rlim_max != RLIM_INFINITY && files_.rlim_max < 4096 + kDescriptorsKept)
      GTEST_SKIP() << "the hard limit on open files is " << files_.rlim_max;
    rlimit low = files_;
    low.rlim_cur = kLowSoftLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    lowered_ = true;
    SdkServerOptions options;
    options.idle_timeout = std::chrono::hours(1);
    start(options);
  }
  void TearDown() override {
    ServerTest::TearDown();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &files_);
  }
  rlimit files_{};
  bool lowered_ = false;
};

TEST_F(DefaultSlotsTest, AThousandConnectionsFromOneProcessAreAllServedAndKept) {
  EXPECT_EQ(server_->max_connections(), 4096u);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GE(now.rlim_cur, 4096 + kDescriptorsKept);

  constexpr int kConnections = 1024;
  const std::string request = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    fds.push_back(connect_with_timeout(port()));
    ASSERT_GE(fds.back(), 0) << i;
  }
  // Twice on each: none was refused, and none closed to make room.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(answered_on_each(fds, request), "") << "round " << round;
  for (int fd : fds) ::close(fd);
}

TEST(SdkServerAccepting, ABurstOfConnectionsIsTakenInAFewTurnsOfABusyLoop) {
  // The server's loop always has other work, 2 ms of it a turn: each turn,
  // the server looks at its sockets once. Connections that came at once are
  // accepted a burst at a time, not one a turn (which left the last of a
  // thousand waiting for a second under load).
  constexpr int kConnections = 300;
  asio::io_context io(1);
  auto bound = SdkServer::bind(io.get_executor(), SdkServerState{}, {.port = 0});
  ASSERT_TRUE(bound.ok()) << bound.error();
  std::shared_ptr<SdkServer> server = bound.value();
  asio::co_spawn(io, server->run(), asio::detached);
  std::atomic<bool> done{false};
  std::atomic<int> turns{0};
  std::function<void()> other_work = [&] {
    ++turns;
    std::this_thread::sleep_for(2ms);
    if (!done.load()) asio::post(io, other_work);
  };
  asio::post(io, other_work);
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    fds.push_back(connect_with_timeout(server->port()));
    ASSERT_GE(fds.back(), 0) << i;
  }
  std::thread loop([&] { io.run(); });
  const auto by = std::chrono::steady_clock::now() + 20s;
  while (server->connections_idle() < kConnections && std::chrono::steady_clock::now() < by)
    std::this_thread::sleep_for(1ms);
  const int taken_after = turns.load();
  done = true;
  io.stop();
  loop.join();
  EXPECT_EQ(server->connections_idle(), static_cast<std::size_t>(kConnections));
  EXPECT_LT(taken_after, kConnections / 10);
  for (int fd : fds) ::close(fd);
}

// A child process with the given limits on open files binds a server and
// reports the connections it serves and its soft limit afterwards.
struct BoundUnderLimits {
  long slots = -1;
  long soft_after = -1;
};
BoundUnderLimits bind_in_child_with_limits(rlim_t soft, rlim_t hard) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(report[0]);
    long out[2] = {-1, -1};
    const rlimit limits{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &limits) == 0) {
      asio::io_context io;
      auto bound = SdkServer::bind(io.get_executor(), SdkServerState{}, {.port = 0});
      rlimit after{};
      if (bound.ok() && ::getrlimit(RLIMIT_NOFILE, &after) == 0) {
        out[0] = static_cast<long>(bound.value()->max_connections());
        out[1] = static_cast<long>(after.rlim_cur);
      }
    }
    const bool written = ::write(report[1], out, sizeof out) == sizeof out;
    ::_exit(written ? 0 : 1);
  }
  ::close(report[1]);
  long got[2] = {-1, -1};
  if (::read(report[0], got, sizeof got) != sizeof got) got[0] = got[1] = -1;
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got[0], got[1]};
}

TEST(SdkServerOpenFiles, TheSlotsFitTheLimitOnOpenFiles) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  struct Case {
    rlim_t soft, hard;
    long slots;       // of the 4,096 asked for
    long soft_after;  // raised as far as needed, never past the hard limit
  } cases[] = {
      {1024, 16384, 4096, 4096 + 1024},  // a desktop's usual soft limit
      {12000, 16384, 4096, 12000},       // already enough: left alone
      {512, 2048, 1024, 2048},
      {1024, 1024, 256, 1024},
  };
  for (const Case& c : cases) {
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < c.hard) continue;
    const BoundUnderLimits bound = bind_in_child_with_limits(c.soft, c.hard);
    EXPECT_EQ(bound.slots, c.slots) << c.soft << "/" << c.hard;
    EXPECT_EQ(bound.soft_after, c.soft_after) << c.soft << "/" << c.hard;
  }
}

TEST(SdkServerOpenFiles, SlotsLeaveDescriptorsForTheRestOfTheProcess) {
  struct Case {
    std::size_t wanted;
    std::uint64_t file_limit;
    std::size_t slots;
  } cases[] = {
      {4096, std::numeric_limits<std::uint64_t>::max(), 4096},
      {4096, 4096 + 1024, 4096},
      {4096, 4096 + 1023, 4095},
      {4096, 2048, 1024},
      // A limit too low to keep 1,024: three quarters are kept.
      {4096, 1024, 256},
      {256, 1024, 256},
      {4096, 8, 2},
      {4096, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(connection_slots_within(c.wanted, c.file_limit), c.slots) << c.wanted << " within " << c.file_limit;
}

TEST_F(ServerTest, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors) {
  // One connection served and one job run on the blocking pool first: the
  // sanitizers' first checks of the server's paths and of a starting thread
  // are behind them (they need descriptors of their own).
  ASSERT_EQ(request("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 200u);
  std::promise<void> pool_ran;
  asio::post(runtime_.blocking_pool(), [&] { pool_ran.set_value(); });
  pool_ran.get_future().wait();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // Every descriptor number the process may use is taken: the server cannot
  // accept the connection made meanwhile.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = files;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_TRUE(connected);

  // Descriptors to be had again: the waiting connection is served.
  timeval tv{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string health = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  EXPECT_EQ(answered_on_each({client}, health), "");
  ::close(client);
}

TEST_F(ServerTest, HeadersDrippedOnEverySlotGiveWayToAnotherProcess) {
  const std::shared_ptr<SdkServer> first_server = server_;
  first_server->stop();
  // Only making room can free a slot here.
  SdkServerOptions options;
  options.header_timeout = std::chrono::hours(1);
  options.idle_timeout = std::chrono::hours(1);
  options.max_connections = kSlots;
  start(options);
  // Two processes, each with its share of requests under way, all of them
  // still sending their header: every slot is taken.
  const std::string head_start = "GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ";
  SlowHeaderProcess first(port(), head_start, 128);
  ASSERT_TRUE(first.started());
  SlowHeaderProcess second(port(), head_start, 128);
  ASSERT_TRUE(second.started());
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (server_->headers_arriving() < 256 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->headers_arriving(), 256u);

  // This process is answered: a connection sending its header longest made
  // room, one of the first process's (they all started before the second's;
  // which of them the server saw first depends on the scheduling of its
  // accepts).
  RawClient newcomer(port());
  give_up_reading_after(newcomer, 20s);
  EXPECT_EQ(newcomer.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 200u);
  const std::vector<int> made_room = first.closed();
  EXPECT_EQ(made_room.size(), 1u);
  EXPECT_EQ(second.closed(), std::vector<int>{});

  // Again: now the idle newcomer goes before any header. Its answer can
  // arrive before its connection is back to waiting: wait for that first.
  const auto idle_by = std::chrono::steady_clock::now() + 20s;
  while (server_->connections_idle() < 1 && std::chrono::steady_clock::now() < idle_by)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->connections_idle(), 1u);
  RawClient next(port());
  give_up_reading_after(next, 20s);
  EXPECT_EQ(next.exchange("GET /v1/health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 200u);
  give_up_reading_after(newcomer, 20s);
  EXPECT_TRUE(newcomer.closed_by_server());
  EXPECT_EQ(first.closed(), made_room);
  EXPECT_EQ(second.closed(), std::vector<int>{});
}

class HostileClientTest : public BodyLimitTest {};

TEST_F(HostileClientTest, RefusedRequestsAreAnsweredBeforeTheirBodyIsSent) {
  const std::string game = std::string(kLimitsGame);
  const std::string big = "Content-Length: " + std::to_string(kBodyLimit) + "\r\n";
  struct Case {
    std::string head;
    unsigned status;
  } cases[] = {
      // No token, with and without asking to continue.
      {"POST /v1/games/" + game + "/lobbies HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" +
           big + "\r\n",
       401},
      {"POST /v1/games/" + game + "/lobbies HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n" + big + "\r\n",
       401},
      {"POST /v1/friends HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" + big + "\r\n", 401},
      // Admitted by the guard but not by the router, or to a route that reads
      // no body.
      {"POST /v1/health HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" + big + "\r\n", 405},
      {"POST /v1/nowhere HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" + big + "\r\n", 404},
      {post_head("/session/start", big), 501},
      // A declared length over the limit.
      {post_head("/lobbies", "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\n"), 413},
  };
  const std::string body(kBodyLimit, 'x');
  for (const auto& c : cases) {
    RawClient client(port());
    give_up_reading_after(client, 20s);
    client.send(c.head);
    EXPECT_EQ(client.read().status, c.status) << c.head;
    // What the client sends anyway is dropped, never held.
    client.send(body);
    EXPECT_TRUE(client.closed_by_server()) << c.head;
  }
  EXPECT_EQ(server_->body_bytes_peak(), 0u);
}

TEST_F(HostileClientTest, ManyTokenlessBodiesHoldNoBodyMemory) {
  const std::string head = "POST /v1/games/" + std::string(kLimitsGame) + "/lobbies HTTP/1.1\r\nHost: " + host() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBodyLimit) +
                           "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    give_up_reading_after(*clients.back(), 20s);
    clients.back()->send(head);
  }
  for (auto& client : clients) EXPECT_EQ(client->read().status, 401u);
  EXPECT_EQ(server_->body_bytes_peak(), 0u);
}

TEST_F(HostileClientTest, AdmittedBodiesShareABoundedBudget) {
  // The first server stays alive until its task has ended.
  const std::shared_ptr<SdkServer> first_server = server_;
  first_server->stop();
  SdkServerOptions options;
  options.body_memory_limit = 3 * 1024 * 1024;
  start(options);
  const std::string two_mib = std::to_string(2 * 1024 * 1024);
  const std::string head =
      post_head("/session/heartbeat", "Content-Length: " + two_mib + "\r\nExpect: 100-continue\r\n");

  RawClient first(port());
  give_up_reading_after(first, 20s);
  EXPECT_EQ(first.exchange(head).status, 100u);
  EXPECT_EQ(server_->body_bytes_in_use(), 2u * 1024 * 1024);

  // A second body would pass the budget: refused before it is asked for.
  RawClient second(port());
  give_up_reading_after(second, 20s);
  RawAnswer refused = second.exchange(head);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.header("retry-after"), "1");

  // Not JSON: the answer shows the body was read whole.
  first.send(std::string(2 * 1024 * 1024, 'x'));
  RawAnswer read = first.read();
  EXPECT_EQ(read.status, 400u);
  EXPECT_TRUE(read.body.starts_with("Failed to parse the request body as JSON: ")) << read.body;
  EXPECT_EQ(server_->body_bytes_in_use(), 0u);
  EXPECT_EQ(server_->body_bytes_peak(), 2u * 1024 * 1024);
}

TEST(SdkServerBind, TakenPortFailsWithTheBindText) {
  rt::Runtime runtime;
  auto first = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = 0});
  ASSERT_TRUE(first.ok());
  const std::uint16_t taken = first.value()->port();
  auto second = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = taken});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
}

// A spawned run may first be resumed after its owner dropped the server (a
// short test, or the app closing right after start-up).
TEST(SdkServerRun, ARunFirstResumedAfterItsServerIsGoneEndsCleanly) {
  rt::Runtime runtime;
  auto bound = SdkServer::bind(runtime.executor(), SdkServerState{}, {.port = 0});
  ASSERT_TRUE(bound.ok());
  std::shared_ptr<SdkServer> server = std::move(bound.value());
  rt::Task<Status> run = server->run();
  server.reset();
  Status served = runtime.block_on(std::move(run));
  EXPECT_TRUE(served.ok()) << served.error();
}

}  // namespace
}  // namespace pq::sdk_server::testing
