#pragma once
// The HTTP client of backend requests: libcurl's multi interface driven by the
// task runtime itself (curl's sockets are watched by the runtime's reactor,
// one multi handle per task thread, used by the tasks of that thread). A task
// that sends a request is suspended until its answer head (and later its
// body) has arrived, so no task thread ever blocks on the network.
//
// Redirects are not followed and no User-Agent is sent. A request that may
// not be sent twice (may_resend below) goes out on a fresh connection of its
// own: libcurl sends a request again by itself only when a connection it
// took from its pool turns out dead before any answer, so such a request
// reaches the server once or not at all. A connect timeout and
// a low-speed limit make a dead peer fail as a timeout instead of hanging; a
// client (or a request) may add an overall limit, which also ends a peer that
// keeps a transfer alive by dripping bytes. Answer bodies are capped.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace pq::api {

// What went wrong in a transfer, by the classes the request road tells apart.
enum class TransportErrorKind {
  Builder,  // the request could not be built (URL, method or header not allowed)
  Connect,  // the server could not be reached (refused, unresolved, TLS handshake)
  Timeout,  // connect timeout, or the peer went silent past the low-speed limit
  Send,     // the request could not be sent or the answer head not received
  Body,     // the answer head arrived but its body could not be read
};

struct TransportError {
  TransportErrorKind kind;
  std::string text;  // the client's error text, such as "error sending request for url (...)"

  // Connection failures and timeouts: the backend is unreachable.
  bool is_unreachable() const { return kind == TransportErrorKind::Connect || kind == TransportErrorKind::Timeout; }
  // Every failure of the kind "error sending request".
  bool is_send_failure() const { return is_unreachable() || kind == TransportErrorKind::Send; }
};

// The phrase of each kind; the text adds " for url (<url>)" when the URL is known.
std::string_view transport_error_phrase(TransportErrorKind kind);

struct HeaderField {
  std::string name;
  std::string value;  // raw bytes, surrounding blanks removed
};

struct HttpRequest {
  std::string method;  // an HTTP token, such as "GET" or an extension method
  std::string url;
  std::vector<HeaderField> headers;
  std::optional<std::string> body;
  // A limit on the whole transfer, for the few requests that have one.
  std::optional<std::chrono::milliseconds> time_limit;
  // Tighter limits than the client's for this request alone: the smaller
  // of the two applies.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::size_t> max_body_bytes;
  // The body cap of this request in place of the client's, larger or smaller
  // (max_body_bytes still tightens it): an answer known to grow past the
  // client's cap.
  std::optional<std::size_t> body_allowance;
  // Connect only to public addresses: loopback, private, link-local and
  // other non-public addresses are refused as a connection failure, also
  // when a host name resolves to them. For addresses that outside data chose.
  bool public_peers_only = false;
  // The body is handed over piece by piece through read_some() as it
  // arrives; the transfer waits while kStreamedBytesUnread bytes are unread.
  bool stream_body = false;
  // Takes a successful answer's body (status 200 to 299) piece by piece as
  // it arrives, on the transfer's own thread, in place of gathering it: the
  // body read then comes back empty. False ends the transfer as a body
  // failure; the sink keeps its own reason. A body of any other status is
  // gathered as usual. The sink is not called once the response is dropped.
  // Over HTTP/1 with a declared length, a body that comes fast wakes the
  // transfer only once some 10 ms of it (at most 1 MiB) wait on the socket,
  // up to the body's last stretch, instead of every few segments.
  std::function<bool(std::string_view piece)> body_sink;
  // The caller vouches that the request does the same however often it
  // arrives, whatever its method (a block stored under its own hash): it may
  // then ride a kept connection like a GET.
  bool same_when_repeated = false;
};

// Whether the request may be sent again below its caller: only reads (GET,
// HEAD, OPTIONS) and requests marked same_when_repeated. Every other request
// (POST, PUT, PATCH, DELETE, any other method) takes a fresh HTTP/1.1
// connection, on which libcurl never sends it a second time.
bool may_resend(std::string_view method, bool same_when_repeated = false);
bool may_resend(const HttpRequest& request);

// How much of a streamed body may wait unread before the transfer pauses.
inline constexpr std::size_t kStreamedBytesUnread = 1u << 20;

struct ClientLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer fails as a timeout when fewer than low_speed_bytes per second
  // move for low_speed_time; this also covers a peer that never answers.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // A limit on each whole transfer (connect, send and read together); a
  // request's own time_limit takes its place.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::size_t max_body_bytes = 64u * 1024 * 1024;
  // A PEM file of the certificates servers must chain to, in place of the
  // system's; empty: the system's. Tests trust their own server this way.
  std::string ca_file;
};

namespace detail {
struct Transfer;

// The realloc libcurl is set up with: the C library's, except that a block
// too small is replaced by a new one from the calling thread's heap, the bytes
// copied, instead of grown under the lock of the heap it came from. A block
// large enough is kept; none gives a new block; size 0 frees the block.
void* regrow_block(void* block, std::size_t size);
}  // namespace detail

// An answer whose status line and headers have arrived; the body is still
// being received. Dropping it before the body was read ends the transfer.
class HttpResponse {
 public:
  explicit HttpResponse(std::shared_ptr<detail::Transfer> t);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  unsigned status() const;
  const std::vector<HeaderField>& headers() const;
  // The first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& url() const;

  // Waits for the whole body. Call once.
  rt::Task<Result<std::string, TransportError>> read_body();
  // The whole body, or the failure, when the transfer has already ended; a
  // small answer mostly arrives with its head. Nothing for a streamed body or
  // one still arriving (read_body() then). Once it gives a result, call
  // neither again.
  std::optional<Result<std::string, TransportError>> take_body_if_done();
  // The next piece of a streamed body (what has arrived since the last call);
  // empty once the body has ended.
  rt::Task<Result<std::string, TransportError>> read_some();
  // The same, appended to `out` (whose capacity a caller can reuse from one
  // body to the next): the number of bytes added, 0 once the body has ended.
  rt::Task<Result<std::size_t, TransportError>> read_some_into(std::string& out);
  // Ends the transfer when called, from any thread: a read waiting for the
  // body (or the next one) fails as a body failure. Nothing once it ended.
  std::function<void()> stopper() const;

 private:
  std::shared_ptr<detail::Transfer> t_;
};

class HttpClient {
 public:
  // Ends the process with `tls_missing_text` when libcurl has no TLS support.
  explicit HttpClient(ClientLimits limits = {},
                      std::string_view tls_missing_text = "TLS backend unavailable for the HTTP client");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the answer head or a transport failure.
  rt::Task<Result<HttpResponse, TransportError>> send(HttpRequest request);

  ClientLimits limits() const;
  // Applies to requests started afterwards.
  void set_limits(ClientLimits limits);

 private:
  struct Engine;
  static rt::Task<Result<HttpResponse, TransportError>> run_transfer(std::shared_ptr<detail::Transfer> t);
  std::unique_ptr<Engine> engine_;
};

// Plain http is allowed only to loopback hosts; every other URL must be https.
// Returns the reason when the URL is refused.
std::optional<std::string> refuse_url(std::string_view url);

// Whether an IPv4 or IPv6 address (text form, IPv6 without brackets) is one
// that public_peers_only lets a transfer connect to.
bool is_public_ip(std::string_view address);

}  // namespace pq::api
