#include "sdk_server/connection.hpp"

#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace pq::sdk_server {

ServedConnection::ServedConnection(tcp::socket s, SteadyClock::duration shortest_limit,
                                   std::atomic<std::size_t>* under_way)
    : socket(std::move(s)), timer(socket.get_executor()), shortest(shortest_limit), all_busy(under_way) {
  all_busy->fetch_add(1);
  beast::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (local.address().is_v4() && remote.address().is_v4())
    ends = {local.address().to_v4().to_uint(), local.port(), remote.address().to_v4().to_uint(), remote.port()};
}

// Waiting for a request's first bytes (or draining a finished one): the
// connection may be closed to make room for a new one.
void ServedConnection::mark_idle() {
  std::lock_guard lock(mu);
  idle_since = SteadyClock::now().time_since_epoch().count();
  header_since = kBusy;
  count_busy_locked();
}

// Back at work on a request whose header is still arriving since `since`:
// until it is whole the connection may also be closed to make room, the
// one sending its header longest first. False when it was closed to make
// room.
bool ServedConnection::mark_busy(SteadyClock::time_point since) {
  std::lock_guard lock(mu);
  held = false;
  idle_since = kBusy;
  header_since = since.time_since_epoch().count();
  count_busy_locked();
  return !evicted;
}

// The same for a connection whose peer is known, telling also whether the
// peer's other connections already have `share` requests under way.
RequestTurn ServedConnection::mark_busy_within(SteadyClock::time_point since, std::size_t share) {
  std::lock_guard lock(mu);
  held = false;
  idle_since = kBusy;
  header_since = since.time_since_epoch().count();
  std::size_t others = 0;
  if (peer_counts != nullptr) {
    if (counted_busy) {
      others = peer_counts->busy.load() - 1;
    } else {
      others = peer_counts->busy.fetch_add(1);
      counted_busy = true;
    }
  }
  if (evicted) return RequestTurn::kClosed;
  return others >= share ? RequestTurn::kPeerOverShare : RequestTurn::kServe;
}

// The same for a connection whose peer is not known yet: served when fewer
// than `share` requests are under way on all the other connections
// together, as then none of them, whoever this one's peer is, has its
// share. Otherwise nothing changes but that the connection is held as by
// hold_for_lookup() (nullopt): its peer must be known to tell.
std::optional<RequestTurn> ServedConnection::mark_busy_among_few(SteadyClock::time_point since, std::size_t share) {
  std::lock_guard lock(mu);
  if (evicted) return RequestTurn::kClosed;
  if (counted_all) {
    if (all_busy->load() - 1 >= share) {
      held = true;
      return std::nullopt;
    }
  } else if (all_busy->fetch_add(1) >= share) {
    all_busy->fetch_sub(1);
    held = true;
    return std::nullopt;
  } else {
    counted_all = true;
  }
  held = false;
  idle_since = kBusy;
  header_since = since.time_since_epoch().count();
  count_busy_locked();
  return RequestTurn::kServe;
}

// A request's first bytes have been read and its peer is being looked
// up: it keeps its slot meanwhile, and counts among its peer's requests
// under way only once it goes on; false when it was closed to make room.
bool ServedConnection::hold_for_lookup() {
  std::lock_guard lock(mu);
  held = true;
  return !evicted;
}

// The header is whole: the connection keeps its slot until it falls idle;
// false when it was closed to make room.
bool ServedConnection::header_done() {
  std::lock_guard lock(mu);
  header_since = kBusy;
  return !evicted;
}

bool ServedConnection::was_evicted() {
  std::lock_guard lock(mu);
  return evicted;
}

// Shuts an idle connection, or one still sending its header, down for a
// new one; false when it is at work on a request.
bool ServedConnection::give_way() {
  std::lock_guard lock(mu);
  if ((idle_since == kBusy && header_since == kBusy) || held || done.load()) return false;
  // Bytes that have arrived and wait only for this connection's task to
  // read them: not this time. An idle one whose next request has begun
  // arriving so (a newcomer whose request came with it, say) is sending
  // that header since now, after the idle ones and those sending longer.
  int pending = 0;
  if (::ioctl(socket.native_handle(), FIONREAD, &pending) == 0 && pending > 0) {
    if (idle_since != kBusy) {
      idle_since = kBusy;
      header_since = SteadyClock::now().time_since_epoch().count();
      count_busy_locked();
    }
    return false;
  }
  evicted = true;
  count_busy_locked();
  ::shutdown(socket.native_handle(), SHUT_RDWR);
  return true;
}

// Under mu: keeps the server's and the peer's counts of connections not
// idle (an evicted one counts until it ends) in step with this one's state.
void ServedConnection::count_busy_locked() {
  const bool busy = idle_since == kBusy || evicted;
  if (busy != counted_all) {
    if (busy)
      all_busy->fetch_add(1);
    else
      all_busy->fetch_sub(1);
    counted_all = busy;
  }
  if (peer_counts == nullptr || busy == counted_busy) return;
  if (busy)
    peer_counts->busy.fetch_add(1);
  else
    peer_counts->busy.fetch_sub(1);
  counted_busy = busy;
}

// Under the server's live_mu: counts this connection to its peer.
void ServedConnection::join_peer(PeerCounts* counts) {
  std::lock_guard lock(mu);
  peer_counts = counts;
  ++counts->connections;
  counted_busy = false;
  count_busy_locked();
}

// Under the server's live_mu: the connection ends; its counts go. Its
// peer's, when this was the peer's last connection.
PeerCounts* ServedConnection::leave_peer() {
  std::lock_guard lock(mu);
  if (std::exchange(counted_all, false)) all_busy->fetch_sub(1);
  PeerCounts* counts = std::exchange(peer_counts, nullptr);
  if (counts == nullptr) return nullptr;
  if (counted_busy) counts->busy.fetch_sub(1);
  counted_busy = false;
  --counts->connections;
  return counts;
}

bool ServedConnection::peer_known() {
  std::lock_guard lock(mu);
  return peer_counts != nullptr;
}

// Shuts down and closes the socket; the watch stops at its next wake-up.
void ServedConnection::close() {
  std::lock_guard lock(mu);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  done.store(true);
}

}  // namespace pq::sdk_server
