#pragma once
// The SDK server's own state, which its parts share: the acceptor, the slots
// and the live connections by peer, the bodies' memory; and the serving of
// one accepted connection.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/sync.hpp"
#include "sdk_server/connection.hpp"
#include "sdk_server/server.hpp"

namespace pq::sdk_server {

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct SdkServer::Impl {
  Impl(rt::Executor ex, SdkServerState s, SdkServerOptions o)
      : executor(ex),
        strand(asio::make_strand(ex)),
        acceptor(strand),
        state(std::move(s)),
        options(o),
        connections(o.max_connections) {}

  rt::Executor executor;
  // The acceptor is touched only on its strand (accepting and closing).
  asio::strand<rt::Executor> strand;
  tcp::acceptor acceptor;
  SdkServerState state;
  SdkServerOptions options;
  std::uint16_t port = 0;
  rt::AsyncSemaphore connections;
  std::atomic<bool> stopped{false};

  // The connections being served, for making room when all slots are taken,
  // and each peer's counts.
  std::mutex live_mu;
  std::unordered_set<ServedConnection*> live;
  std::atomic<std::size_t> live_count{0};
  // The live connections not idle: requests under way, whoever's.
  std::atomic<std::size_t> under_way{0};
  // Under live_mu: the peers holding connections, by peer, and the
  // connections whose peer has not been looked up yet (nor is being).
  std::unordered_map<std::uint64_t, std::unique_ptr<PeerCounts>> peers;
  std::unordered_set<ServedConnection*> unidentified;
  rt::AsyncMutex lookups;  // held by the request whose lookup runs
  // The requests one peer may have under way at once: half the slots, so
  // that one local process never holds most of them.
  std::size_t peer_share() const { return std::max<std::size_t>(1, options.max_connections / 2); }
  // Set while the acceptor waits for a slot: the next connection to fall
  // idle gives way at once.
  std::atomic<bool> slot_wanted{false};

  // Bytes set aside for the bodies being read or handled.
  std::atomic<std::size_t> body_bytes{0};
  std::atomic<std::size_t> body_bytes_peak{0};

  void add_live(ServedConnection* c);
  void remove_live(ServedConnection* c);

  // Peers are told apart by the process holding the far end of the
  // connection (all of them connect from a loopback address); looked up once
  // for each connection, and only once the connections are many enough for
  // one peer to pass its share; then every connection not yet known is
  // looked up at once.
  static constexpr std::uint64_t kUnknownPeer = ~std::uint64_t{0};
  struct PeerLookup {
    std::vector<ServedConnection*> connections;
    std::vector<platform::LoopbackConnection> ends;
    std::vector<pid_t> known;  // looked into first
  };
  // Takes the connections not yet looked up, or only `own` when another
  // lookup already has it.
  PeerLookup take_unidentified_locked(ServedConnection* own);
  static std::vector<platform::SocketOwner> look_up(const PeerLookup& lookup);
  // The same lookup on the blocking pool when a runtime runs this, else here.
  static rt::Task<std::vector<platform::SocketOwner>> look_up_blocking(const PeerLookup& lookup);
  // Gives each connection looked up its peer: a process by its id, one we may
  // not look into by its user. A connection that ended meanwhile is skipped
  // (its two ends tell it from a new one at the same address).
  void assign_peers_locked(const PeerLookup& lookup, const std::vector<platform::SocketOwner>& owners);
  void identify_peers_locked();
  bool peers_may_pass_their_share() const { return live_count.load() > peer_share(); }
  // Under live_mu: the peer known to hold more connections than its share,
  // if any. At most one can (the share is half the slots), and one known to
  // hold more still does however the connections not looked up yet turn
  // out, so these are looked up only when they could change the answer.
  PeerCounts* peer_over_share_locked();
  PeerCounts* heaviest_known_locked() const;
  bool unknown_peers_matter_locked(const PeerCounts* heaviest) const;
  // Before the acceptor asks for room: looks up, on the blocking pool, the
  // peers that making room would otherwise look up on the spot, under the
  // lock. With every slot taken, connections come in only through the
  // acceptor, so making room seldom finds any that matter afterwards.
  rt::Task<void> look_up_peers_for_room();

  // Shuts down a connection for a new one: of the peer holding the most
  // connections when it holds more than its share, else of anyone's. An idle
  // one goes first, the one idle longest; with none idle, the one sending its
  // request's header longest (a header dripped byte by byte holds its slot
  // no longer than this). False when every connection is at work on a
  // request.
  bool evict_for_newcomer();

  // Called when a request's first bytes arrive on an idle connection: marks it
  // busy, its header arriving since `header_since`, unless it was closed to
  // make room, or its peer already has its share of requests under way. The
  // peer is looked up once for the connection, on the blocking pool, outside
  // the lock; after that a request costs a few counter changes and no walk.
  rt::Task<RequestTurn> begin_request(ServedConnection& connection, SteadyClock::time_point header_since);
  // Makes room when the acceptor waits for a slot; called by a connection
  // that has just fallen idle, and by the acceptor itself.
  void make_room_if_wanted() {
    // Read before it is taken: every request passes here, and most find no
    // slot wanted, so the flag's line stays shared among the threads.
    if (slot_wanted.load(std::memory_order_relaxed) && slot_wanted.exchange(false) && !evict_for_newcomer())
      slot_wanted.store(true);
  }

  bool reserve_body(std::size_t bytes);
  void release_body(std::size_t bytes) { body_bytes.fetch_sub(bytes); }
};

// Serves one accepted connection to its end, its slot held by `permit`
// (given back before the server can go away).
rt::Task<void> serve_connection(std::shared_ptr<SdkServer::Impl> server_param, tcp::socket socket,
                                rt::AsyncSemaphore::Permit permit_param, SteadyClock::time_point accepted);

}  // namespace pq::sdk_server
