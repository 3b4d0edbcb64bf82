#pragma once
// A fake backend for tests: a real HTTP/1.1 server on 127.0.0.1 with an
// ephemeral port, running on its own thread inside the test process.
//
//   pq::testing::FakeBackend backend;
//   backend.route("GET", "/api/store/home", FakeReply::json(200, R"({"a":[]})"));
//   backend.push(FakeReply::json(503, "down"));     // the next request only
//   ... point the client at backend.origin() + "/api" ...
//   EXPECT_EQ(backend.requests().at(0).header("authorization"), "Bearer t");
//
// Which reply a request gets: the handler when one is set; otherwise the
// oldest pushed reply; otherwise the route of its method and path (the target
// without its query); otherwise the default reply (404, empty body).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pq::testing {

struct FakeReply {
  enum class Action {
    Respond,        // the whole answer
    Reset,          // close the connection with a TCP reset, no answer
    Hang,           // accept the request and never answer
    HangAfterHead,  // send the status line, headers and `cut_after` body bytes, then nothing more
    CloseMidBody,   // send the head and `cut_after` body bytes, then close
  };

  unsigned status = 200;
  // Sent as given, in this order; repeats allowed. Content-Length is added
  // unless `omit_content_length`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Reason phrase of the status line; empty gives "OK"-style default text.
  std::string reason;
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_delay{0};  // between the head and the body of an answer
  Action action = Action::Respond;
  std::size_t cut_after = 0;
  bool omit_content_length = false;
  bool close_after = false;  // close the connection after this answer

  static FakeReply json(unsigned status, std::string body);
  static FakeReply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static FakeReply reset();
  static FakeReply hang();
  FakeReply& with_header(std::string name, std::string value);
  FakeReply& after(std::chrono::milliseconds d);
  FakeReply& body_after(std::chrono::milliseconds d);
};

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  std::string path() const;  // target without its query
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::size_t header_count(std::string_view name) const;
};

class FakeBackend {
 public:
  FakeBackend();
  // Listens on 127.0.0.1:`port` (0: an ephemeral one); throws when the port
  // is taken.
  explicit FakeBackend(unsigned short port);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  unsigned short port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  void push(FakeReply reply);
  void route(std::string method, std::string path, FakeReply reply);
  void set_default(FakeReply reply);
  void set_handler(std::function<FakeReply(const RecordedRequest&)> handler);
  // Forgets every route and queued reply; the default reply stays.
  void clear_replies();
  // A WebSocket upgrade request is handed over with its connection: the
  // socket's descriptor (now the callee's) and the request's head as sent.
  void set_upgrade(std::function<void(int fd, std::string head)> upgrade);
  // POST /api/auth/verify (the account check after a sign-in) answers
  // {"user":{"id":..,"avatar_url":..}}; the avatar is null when absent.
  void serve_auth_verify(std::string user_id, std::optional<std::string> avatar_url = std::nullopt);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Connections accepted so far (shows connection reuse).
  std::size_t connection_count() const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound, then closed).
unsigned short unused_loopback_port();

}  // namespace pq::testing
