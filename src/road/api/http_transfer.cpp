#include "api/http_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "api/http_tokens.hpp"

namespace pq::api::detail {

TransportError make_error(TransportErrorKind kind, std::string_view url) {
  std::string text(transport_error_phrase(kind));
  if (!url.empty()) {
    text += " for url (";
    text += url;
    text += ")";
  }
  return {kind, std::move(text)};
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * n);
  std::lock_guard lock(t->mu);
  if (t->head_done) return size * n;  // trailers are not kept
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer too): start over.
    t->headers.clear();
    t->headers.reserve(8);  // room for the usual few at once
    auto sp = line.find(' ');
    t->status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        t->status = t->status * 10 + unsigned(line[i] - '0');
    }
  } else if (line == "\r\n" || line == "\n") {
    // The answer of a proxy's CONNECT leaves the response code at 0: it is
    // not the server's answer.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) {
      t->headers.clear();
      t->status = 0;
    } else if (t->status >= 200 && !t->head_done) {
      t->head_done = true;
      t->head_waiter.fire();
    }
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!t->headers.empty()) {
      t->headers.back().value += ' ';
      t->headers.back().value += trim_blanks(line);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * n;
}

size_t Transfer::on_body(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  if (t->sink && t->status >= 200 && t->status <= 299) {
    // Handed on where it arrives, outside the lock: the sink's owner is
    // parked until the transfer ends, and nothing else touches the count.
    if (t->received + size * n > t->max_body) {
      std::lock_guard lock(t->mu);
      t->too_large = true;
      return 0;
    }
    t->received += size * n;
    t->gate_wakes();
    return t->sink(std::string_view(data, size * n)) ? size * n : 0;
  }
  std::lock_guard lock(t->mu);
  if (t->received + size * n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->streaming && t->body.size() >= kStreamedBytesUnread) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again on resume
  }
  // A whole body is gathered into one string made once at its declared
  // length (within the cap and a bound no lying length can push), not
  // grown and copied piece by piece; a streamed one likewise, up to what
  // may wait unread.
  if (t->received == 0) {
    constexpr std::size_t kReservedAtMost = 64u << 20;
    const std::size_t bound = t->streaming ? kStreamedBytesUnread + size * n : std::min(t->max_body, kReservedAtMost);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      t->body.reserve(std::min(static_cast<std::size_t>(length), bound));
  }
  t->received += size * n;
  t->body.append(data, size * n);
  if (t->streaming) t->data_waiter.fire();
  return size * n;
}

void Transfer::gate_wakes() {
  if (!gate_judged) {
    gate_judged = true;
    curl_off_t length = -1;
    long version = 0;
    const curl_socket_t fd = socket;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0 ||
        std::uint64_t(length) <= kSinkRateBytes + std::uint64_t(kSinkWakeLeast) + kSinkWakeMargin ||
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) || fd == CURL_SOCKET_BAD)
      return;
    gated = fd;
    gated_length = static_cast<std::uint64_t>(length);
    gate_from = std::chrono::steady_clock::now();
    gate_from_bytes = received;
  }
  if (gated == CURL_SOCKET_BAD) return;
  const std::uint64_t left = gated_length > received ? gated_length - received : 0;
  if (gate == 1) {
    if (received - gate_from_bytes < kSinkRateBytes) return;
    // Bytes a second so far, times the wait allowed.
    const auto took = std::chrono::steady_clock::now() - gate_from;
    const double per_wait = double(received - gate_from_bytes) * double(kSinkWaitFor.count()) /
                            std::max(1.0, double(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const int wake = int(std::min(per_wait, double(kSinkWakeBytes)));
    if (wake < kSinkWakeLeast || left <= std::uint64_t(wake) + kSinkWakeMargin ||
        ::setsockopt(gated, SOL_SOCKET, SO_RCVLOWAT, &wake, sizeof wake) != 0) {
      gated = CURL_SOCKET_BAD;  // judged once: woken as usual
      return;
    }
    gate = wake;
    return;
  }
  if (left <= std::uint64_t(gate) + kSinkWakeMargin) open_gate();
}

void Transfer::open_gate() {
  if (gate == 1) return;
  const int one = 1;
  ::setsockopt(gated, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  gate = 1;
  gated = CURL_SOCKET_BAD;
}

void Transfer::finish(CURLcode code) {
  open_gate();
  std::lock_guard lock(mu);
  finished = true;
  result = code;
  head_waiter.fire();
  done_waiter.fire();
  data_waiter.fire();
}

TransportError Transfer::head_error() const {
  switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return make_error(TransportErrorKind::Connect, url);
    case CURLE_OPERATION_TIMEDOUT:
      return make_error(TransportErrorKind::Timeout, url);
    case CURLE_URL_MALFORMAT:
      return make_error(TransportErrorKind::Builder, url);
    // The scheme was checked before sending, so an unsupported protocol
    // here is an answer that is not HTTP (such as a malformed status line):
    // the answer head could not be received, like any other broken answer.
    default:
      return make_error(TransportErrorKind::Send, url);
  }
}

}  // namespace pq::api::detail
