#pragma once
// One transfer of the request road's client (http_client.cpp): what it sends,
// the answer as curl's callbacks write it, the waiters of its tasks, and the
// socket's wake-ups of a streamed body.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/easy_pool.hpp"
#include "api/http_client.hpp"
#include "api/http_wake.hpp"

namespace pq::api {

class Driver;

namespace detail {

// The transport error of `kind` for `url`: "{phrase} for url ({url})".
TransportError make_error(TransportErrorKind kind, std::string_view url);

struct Transfer {
  CURL* easy = nullptr;
  EasyPool::Sent sent;  // header list and URL set on `easy`
  std::string url;
  std::string request_body;
  std::size_t max_body = 0;
  bool streaming = false;
  std::function<bool(std::string_view)> sink;
  // The socket curl last watched for this transfer (the driver notes it).
  curl_socket_t socket = CURL_SOCKET_BAD;
  // A sink transfer's socket while it is woken only for a number of bytes at
  // a time (see gate_wakes); none when not gated.
  curl_socket_t gated = CURL_SOCKET_BAD;
  std::uint64_t gated_length = 0;
  int gate = 1;  // the socket's SO_RCVLOWAT as this transfer set it
  bool gate_judged = false;
  std::chrono::steady_clock::time_point gate_from;  // the first body piece
  std::uint64_t gate_from_bytes = 0;                // the bytes before it

  std::mutex mu;
  // The answer; written by the I/O thread, read by the task once released.
  unsigned status = 0;
  std::vector<HeaderField> headers;
  std::string body;
  bool head_done = false;
  bool finished = false;
  bool too_large = false;
  std::size_t received = 0;
  // A streamed transfer held back until its reader takes what waits.
  bool paused = false;
  CURLcode result = CURLE_OK;
  Waiter head_waiter;
  Waiter done_waiter;
  Waiter data_waiter;
  // The driver that runs it, to end the transfer early or let a paused one go on.
  std::weak_ptr<Driver> driver;

  HandleSetup setup;

  ~Transfer() {
    open_gate();
    if (easy) {
      const bool clean = finished && result == CURLE_OK && !too_large && !paused;
      EasyPool::give(easy, clean ? std::optional<HandleSetup>(std::move(setup)) : std::nullopt, std::move(sent));
    }
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self);

  static size_t on_body(char* data, size_t size, size_t n, void* self);

  // A sink's thread is otherwise woken for every few segments the peer
  // sends, and on a full machine each wake-up also takes the sender's
  // processor from it. Over HTTP/1 with a declared length (one answer on the
  // connection at a time, its end known), once kSinkRateBytes have shown how
  // fast the body comes, the socket wakes the transfer only when about
  // kSinkWaitFor of that flow waits (at most kSinkWakeBytes), until the rest
  // of the body is about that size; from there on (and for the next answer
  // on the connection) as usual. So no read waits much longer than that for
  // its bytes, however slow the peer, and the stall limit still sees them
  // come. The margin covers what a TLS layer holds of the body while the
  // socket waits.
  static constexpr std::uint64_t kSinkRateBytes = 256u << 10;
  static constexpr std::chrono::milliseconds kSinkWaitFor{10};
  static constexpr int kSinkWakeBytes = 1 << 20;
  static constexpr int kSinkWakeLeast = 64 << 10;
  static constexpr std::uint64_t kSinkWakeMargin = 64u << 10;

  void gate_wakes();

  // The socket wakes for any byte again: near the body's end, and whenever
  // the transfer ends.
  void open_gate();

  void finish(CURLcode code);

  TransportError head_error() const;
};

}  // namespace detail
}  // namespace pq::api
