#pragma once
// A fake of the backend's WebSocket endpoint for tests: a real server on
// 127.0.0.1 (plain, or TLS with a context the test hands in) on its own
// thread. Each accepted connection takes the next scripted mode: serve the
// upgrade, refuse it with an HTTP error, or stall after the TCP accept.
// While served, the first text frame is kept as the auth frame, later text
// frames as the client's messages, Pong payloads apart; the test pushes
// frames, Pings and a Close with a code to the newest connection, or drops
// it with a TCP reset.
//
//   pq::testing::FakeWsServer server;
//   ... connect to server.url() ...
//   ASSERT_TRUE(server.wait([&] { return server.auth_frames().size() == 1; }));
//   server.send_text(R"({"type":"presence","data":{}})");
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pq::testing {

class FakeWsServer {
 public:
  enum class Mode { Serve, RefuseUpgrade, Stall };

  // `tls`: the server side of TLS (borrowed; the server takes its own
  // reference); null: plain WebSocket.
  explicit FakeWsServer(SSL_CTX* tls = nullptr);
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  // "ws://127.0.0.1:<port>/api/ws" (wss with TLS).
  std::string url() const;
  // The mode of the next connection; then Serve again.
  void next_mode(Mode mode);

  std::size_t connections() const;           // accepted so far
  std::vector<std::string> targets() const;  // the upgrade requests' targets
  std::vector<std::string> auth_frames() const;
  std::vector<std::string> messages() const;  // text frames after the auth frame
  std::vector<std::string> pongs() const;

  // Serves a connection another server accepted and read the upgrade
  // request of (its head as sent); the descriptor is the server's now.
  void adopt(int fd, std::string head);
  // Decides on each connection's auth frame; false closes it with 4002.
  void set_auth_check(std::function<bool(const std::string& frame)> check);
  // To every served connection.
  void broadcast(std::string text);

  // To the newest served connection.
  void send_text(std::string text);
  void send_ping(std::string payload);
  void close(unsigned short code);
  void drop();

  // Polls `done` until it holds or the time is up.
  static bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A launcher's side of a plain WebSocket on 127.0.0.1, for tests that speak
// to a server directly: connects to `port`, upgrades at `target`, sends
// `first` as a text frame, then reads frames one at a time. Compiled here,
// beside the server, whose reads and writes it shares.
class FakeWsClient {
 public:
  FakeWsClient(unsigned short port, const std::string& target, const std::string& first);
  ~FakeWsClient();
  FakeWsClient(const FakeWsClient&) = delete;
  FakeWsClient& operator=(const FakeWsClient&) = delete;

  // The next frame's text; "closed <code>" once the connection has ended
  // (the code of the server's Close).
  std::string read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pq::testing
