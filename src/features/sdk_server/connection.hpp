#pragma once
// One connection the SDK server serves: its socket, its time limit, and its
// state among the server's slots (idle, sending a header, at work, closed to
// make room) and its peer's counts.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/socket_owner.hpp"

namespace pq::sdk_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using SteadyClock = std::chrono::steady_clock;

// What one peer holds: its connections (under the server's live_mu) and, of
// those, the ones not idle, which are its requests under way (changed under
// each connection's own lock, read without any).
struct PeerCounts {
  std::uint64_t id = 0;
  std::size_t connections = 0;
  std::atomic<std::size_t> busy{0};
};

// A connection's socket and its time limit. Each phase (idle, header, body,
// answer) only moves the deadline; one timer per connection wakes at the
// deadline or after the shortest limit, whichever comes first, and shuts the
// socket down once the deadline has passed. A deadline is never set closer than
// the shortest limit, so the timer is never re-armed on a phase change and a
// request costs no timer operation.
//
// The connection's task and its watch run on the runtime's threads without a
// strand: the watch touches only the deadline, the flags and, under the lock,
// the descriptor (a shutdown the reading task sees as the end of the stream);
// the task closes the socket under the same lock.
// What a connection does with the request whose first bytes have arrived.
enum class RequestTurn { kServe, kClosed, kPeerOverShare };

struct ServedConnection {
  // `under_way` is the server's count of connections not idle, this one
  // among them from now on.
  ServedConnection(tcp::socket s, SteadyClock::duration shortest_limit, std::atomic<std::size_t>* under_way);

  void expires_after(SteadyClock::duration limit) { expires_at(SteadyClock::now() + limit); }
  void expires_at(SteadyClock::time_point when) {
    deadline.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void expires_never() { deadline.store(SteadyClock::duration::max().count(), std::memory_order_relaxed); }

  // Waiting for a request's first bytes (or draining a finished one): the
  // connection may be closed to make room for a new one.
  void mark_idle();
  // Back at work on a request whose header is still arriving since `since`:
  // until it is whole the connection may also be closed to make room, the
  // one sending its header longest first. False when it was closed to make
  // room.
  bool mark_busy(SteadyClock::time_point since);
  // The same for a connection whose peer is known, telling also whether the
  // peer's other connections already have `share` requests under way.
  RequestTurn mark_busy_within(SteadyClock::time_point since, std::size_t share);
  // The same for a connection whose peer is not known yet: served when fewer
  // than `share` requests are under way on all the other connections
  // together, as then none of them, whoever this one's peer is, has its
  // share. Otherwise nothing changes but that the connection is held as by
  // hold_for_lookup() (nullopt): its peer must be known to tell.
  std::optional<RequestTurn> mark_busy_among_few(SteadyClock::time_point since, std::size_t share);
  // A request's first bytes have been read and its peer is being looked
  // up: it keeps its slot meanwhile, and counts among its peer's requests
  // under way only once it goes on; false when it was closed to make room.
  bool hold_for_lookup();
  // The header is whole: the connection keeps its slot until it falls idle;
  // false when it was closed to make room.
  bool header_done();
  bool was_evicted();
  // Shuts an idle connection, or one still sending its header, down for a
  // new one; false when it is at work on a request.
  bool give_way();

  // Under mu: keeps the server's and the peer's counts of connections not
  // idle (an evicted one counts until it ends) in step with this one's state.
  void count_busy_locked();
  // Under the server's live_mu: counts this connection to its peer.
  void join_peer(PeerCounts* counts);
  // Under the server's live_mu: the connection ends; its counts go. Its
  // peer's, when this was the peer's last connection.
  PeerCounts* leave_peer();
  bool peer_known();

  // Shuts down and closes the socket; the watch stops at its next wake-up.
  void close();

  tcp::socket socket;
  asio::steady_timer timer;  // the watch's alone
  const SteadyClock::duration shortest;
  std::atomic<SteadyClock::rep> deadline{SteadyClock::duration::max().count()};
  std::atomic<bool> timed_out{false};
  std::atomic<bool> done{false};
  std::mutex mu;
  // Under mu: since when the connection is idle (kBusy while it is not),
  // since when it is sending a request's header (kBusy while it is not), and
  // whether it was shut down to make room.
  static constexpr SteadyClock::rep kBusy = SteadyClock::duration::max().count();
  SteadyClock::rep idle_since = kBusy;
  SteadyClock::rep header_since = kBusy;
  bool evicted = false;
  bool held = false;  // see hold_for_lookup()

  // The counts of the peer holding the far end, once looked up: set under
  // the server's live_mu and mu, read under either. Whether this connection
  // is counted among the peer's busy ones, under mu.
  PeerCounts* peer_counts = nullptr;
  bool counted_busy = false;
  // The server's count of connections not idle, and whether this one is
  // counted there (under mu).
  std::atomic<std::size_t>* const all_busy;
  bool counted_all = true;

  // The connection's two ends, for finding the process at the far one.
  platform::LoopbackConnection ends;
};

}  // namespace pq::sdk_server
