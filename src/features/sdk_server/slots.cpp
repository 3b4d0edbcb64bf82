#include <algorithm>
#include <utility>

#include "sdk_server/server_impl.hpp"

namespace pq::sdk_server {

void SdkServer::Impl::add_live(ServedConnection* c) {
  std::lock_guard lock(live_mu);
  live.insert(c);
  unidentified.insert(c);
  live_count.store(live.size());
}

void SdkServer::Impl::remove_live(ServedConnection* c) {
  std::lock_guard lock(live_mu);
  live.erase(c);
  unidentified.erase(c);
  live_count.store(live.size());
  if (PeerCounts* counts = c->leave_peer(); counts != nullptr && counts->connections == 0) peers.erase(counts->id);
}

// Takes the connections not yet looked up, or only `own` when another
// lookup already has it.
SdkServer::Impl::PeerLookup SdkServer::Impl::take_unidentified_locked(ServedConnection* own) {
  PeerLookup lookup;
  if (own != nullptr && !unidentified.contains(own)) {
    lookup.connections.push_back(own);
  } else {
    lookup.connections.assign(unidentified.begin(), unidentified.end());
    unidentified.clear();
  }
  for (ServedConnection* c : lookup.connections) lookup.ends.push_back(c->ends);
  for (const auto& [peer, counts] : peers)
    if (peer <= 0xffffffffu) lookup.known.push_back(static_cast<pid_t>(peer));
  return lookup;
}

std::vector<platform::SocketOwner> SdkServer::Impl::look_up(const PeerLookup& lookup) {
  return platform::loopback_socket_owners(lookup.ends, lookup.known);
}

// The same lookup on the blocking pool when a runtime runs this, else here.
rt::Task<std::vector<platform::SocketOwner>> SdkServer::Impl::look_up_blocking(const PeerLookup& lookup) {
  if (rt::Runtime::current() == nullptr) co_return look_up(lookup);
  auto job = [l = &lookup] { return look_up(*l); };
  co_return co_await rt::spawn_blocking(job);
}

// Gives each connection looked up its peer: a process by its id, one we may
// not look into by its user. A connection that ended meanwhile is skipped
// (its two ends tell it from a new one at the same address).
void SdkServer::Impl::assign_peers_locked(const PeerLookup& lookup, const std::vector<platform::SocketOwner>& owners) {
  for (std::size_t i = 0; i < lookup.connections.size(); ++i) {
    ServedConnection* c = lookup.connections[i];
    const platform::LoopbackConnection& e = lookup.ends[i];
    if (!live.contains(c) || c->ends.peer_port != e.peer_port || c->ends.peer_address != e.peer_address ||
        c->peer_known())
      continue;
    unidentified.erase(c);
    const platform::SocketOwner& o = owners[i];
    const std::uint64_t peer = o.pid   ? static_cast<std::uint64_t>(*o.pid)
                               : o.uid ? (std::uint64_t{1} << 32) | *o.uid
                                       : kUnknownPeer;
    std::unique_ptr<PeerCounts>& counts = peers[peer];
    if (!counts) {
      counts = std::make_unique<PeerCounts>();
      counts->id = peer;
    }
    c->join_peer(counts.get());
  }
}

void SdkServer::Impl::identify_peers_locked() {
  if (unidentified.empty()) return;
  PeerLookup lookup = take_unidentified_locked(nullptr);
  assign_peers_locked(lookup, look_up(lookup));
}

// Under live_mu: the peer known to hold more connections than its share,
// if any. At most one can (the share is half the slots), and one known to
// hold more still does however the connections not looked up yet turn
// out, so these are looked up only when they could change the answer.
PeerCounts* SdkServer::Impl::peer_over_share_locked() {
  PeerCounts* heaviest = heaviest_known_locked();
  if (unknown_peers_matter_locked(heaviest)) {
    identify_peers_locked();
    heaviest = heaviest_known_locked();
  }
  return heaviest != nullptr && heaviest->connections > peer_share() ? heaviest : nullptr;
}

PeerCounts* SdkServer::Impl::heaviest_known_locked() const {
  PeerCounts* heaviest = nullptr;
  for (const auto& [peer, counts] : peers)
    if (heaviest == nullptr || counts->connections > heaviest->connections) heaviest = counts.get();
  return heaviest;
}

bool SdkServer::Impl::unknown_peers_matter_locked(const PeerCounts* heaviest) const {
  const std::size_t most = heaviest != nullptr ? heaviest->connections : 0;
  return most <= peer_share() && most + unidentified.size() > peer_share();
}

// Before the acceptor asks for room: looks up, on the blocking pool, the
// peers that making room would otherwise look up on the spot, under the
// lock. With every slot taken, connections come in only through the
// acceptor, so making room seldom finds any that matter afterwards.
rt::Task<void> SdkServer::Impl::look_up_peers_for_room() {
  if (!peers_may_pass_their_share()) co_return;
  {
    std::lock_guard lock(live_mu);
    if (!unknown_peers_matter_locked(heaviest_known_locked())) co_return;
  }
  rt::AsyncMutex::Guard one_lookup = co_await lookups.lock();
  PeerLookup lookup;
  {
    std::lock_guard lock(live_mu);
    if (!unknown_peers_matter_locked(heaviest_known_locked())) co_return;
    lookup = take_unidentified_locked(nullptr);
  }
  const std::vector<platform::SocketOwner> owners = co_await look_up_blocking(lookup);
  std::lock_guard lock(live_mu);
  assign_peers_locked(lookup, owners);
}

// Shuts down a connection for a new one: of the peer holding the most
// connections when it holds more than its share, else of anyone's. An idle
// one goes first, the one idle longest; with none idle, the one sending its
// request's header longest (a header dripped byte by byte holds its slot
// no longer than this). False when every connection is at work on a
// request.
bool SdkServer::Impl::evict_for_newcomer() {
  std::lock_guard lock(live_mu);
  PeerCounts* heaviest = peers_may_pass_their_share() ? peer_over_share_locked() : nullptr;
  std::unordered_set<ServedConnection*> passed;  // those that would not give way
  using Key = std::pair<bool, SteadyClock::rep>;
  std::vector<std::pair<Key, ServedConnection*>> order;
  for (;;) {
    // One walk for the order in which they are asked: idle ones before
    // those sending a header, then the longest at it.
    order.clear();
    for (ServedConnection* c : live) {
      std::lock_guard c_lock(c->mu);
      if (heaviest != nullptr && c->peer_counts != heaviest) continue;
      if (c->evicted || passed.contains(c)) continue;
      const Key key = c->idle_since != ServedConnection::kBusy ? Key{false, c->idle_since} : Key{true, c->header_since};
      if (key.second != ServedConnection::kBusy) order.emplace_back(key, c);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each may have started on a request, or its header may have come
    // whole, since it was looked at.
    for (const auto& [key, c] : order) {
      if (c->give_way()) return true;
      passed.insert(c);
    }
    if (heaviest == nullptr) return false;
    // Of the heaviest peer's connections known so far, none can give way:
    // the others are looked up, then anyone's will do.
    if (!unidentified.empty())
      identify_peers_locked();
    else
      heaviest = nullptr;
  }
}

// Called when a request's first bytes arrive on an idle connection: marks it
// busy, its header arriving since `header_since`, unless it was closed to
// make room, or its peer already has its share of requests under way. The
// peer is looked up once for the connection, on the blocking pool, outside
// the lock; after that a request costs a few counter changes and no walk.
rt::Task<RequestTurn> SdkServer::Impl::begin_request(ServedConnection& connection,
                                                     SteadyClock::time_point header_since) {
  if (!peers_may_pass_their_share())
    co_return connection.mark_busy(header_since) ? RequestTurn::kServe : RequestTurn::kClosed;
  if (!connection.peer_known()) {
    // Fewer requests under way than one peer's share: no lookup needed.
    // Else it is at work on its request while its peer is looked up: it
    // does not give way meanwhile.
    if (auto turn = connection.mark_busy_among_few(header_since, peer_share())) co_return *turn;
    // One lookup at a time, each for all the connections not yet known:
    // the ones waiting meanwhile are mostly known once it is done.
    rt::AsyncMutex::Guard one_lookup = co_await lookups.lock();
    if (connection.peer_known()) co_return connection.mark_busy_within(header_since, peer_share());
    PeerLookup lookup;
    {
      std::lock_guard lock(live_mu);
      lookup = take_unidentified_locked(&connection);
    }
    const std::vector<platform::SocketOwner> owners = co_await look_up_blocking(lookup);
    std::lock_guard lock(live_mu);
    assign_peers_locked(lookup, owners);
  }
  co_return connection.mark_busy_within(header_since, peer_share());
}

bool SdkServer::Impl::reserve_body(std::size_t bytes) {
  std::size_t used = body_bytes.load();
  do {
    if (bytes > options.body_memory_limit || used > options.body_memory_limit - bytes) return false;
  } while (!body_bytes.compare_exchange_weak(used, used + bytes));
  std::size_t peak = body_bytes_peak.load();
  while (used + bytes > peak && !body_bytes_peak.compare_exchange_weak(peak, used + bytes)) {
  }
  return true;
}

}  // namespace pq::sdk_server
