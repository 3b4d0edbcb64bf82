#include "sdk_server/server.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "core/log.hpp"
#include "platform/socket_owner.hpp"
#include "runtime/sync.hpp"
#include "sdk_server/routes.hpp"

namespace pq::sdk_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The bytes an idle connection reads a request's start into, and those a body
// is read in.
constexpr std::size_t kFirstReadBytes = 1024;
constexpr std::size_t kBodyReadBytes = 4096;
// The room for an answer's bytes a connection keeps between requests.
constexpr std::size_t kKeptAnswerBytes = 4096;

bool expects_continue(const HttpRequest& request) {
  auto it = request.find(http::field::expect);
  if (it == request.end()) return false;
  std::string v(it->value());
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "100-continue";
}

}  // namespace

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
  ServedConnection(tcp::socket s, SteadyClock::duration shortest_limit, std::atomic<std::size_t>* under_way)
      : socket(std::move(s)), timer(socket.get_executor()), shortest(shortest_limit), all_busy(under_way) {
    all_busy->fetch_add(1);
    beast::error_code ec;
    const tcp::endpoint local = socket.local_endpoint(ec);
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (local.address().is_v4() && remote.address().is_v4())
      ends = {local.address().to_v4().to_uint(), local.port(), remote.address().to_v4().to_uint(), remote.port()};
  }

  void expires_after(SteadyClock::duration limit) { expires_at(SteadyClock::now() + limit); }
  void expires_at(SteadyClock::time_point when) {
    deadline.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void expires_never() { deadline.store(SteadyClock::duration::max().count(), std::memory_order_relaxed); }

  // Waiting for a request's first bytes (or draining a finished one): the
  // connection may be closed to make room for a new one.
  void mark_idle() {
    std::lock_guard lock(mu);
    idle_since = SteadyClock::now().time_since_epoch().count();
    header_since = kBusy;
    count_busy_locked();
  }
  // Back at work on a request whose header is still arriving since `since`:
  // until it is whole the connection may also be closed to make room, the
  // one sending its header longest first. False when it was closed to make
  // room.
  bool mark_busy(SteadyClock::time_point since) {
    std::lock_guard lock(mu);
    held = false;
    idle_since = kBusy;
    header_since = since.time_since_epoch().count();
    count_busy_locked();
    return !evicted;
  }
  // The same for a connection whose peer is known, telling also whether the
  // peer's other connections already have `share` requests under way.
  RequestTurn mark_busy_within(SteadyClock::time_point since, std::size_t share) {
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
  std::optional<RequestTurn> mark_busy_among_few(SteadyClock::time_point since, std::size_t share) {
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
  bool hold_for_lookup() {
    std::lock_guard lock(mu);
    held = true;
    return !evicted;
  }
  // The header is whole: the connection keeps its slot until it falls idle;
  // false when it was closed to make room.
  bool header_done() {
    std::lock_guard lock(mu);
    header_since = kBusy;
    return !evicted;
  }
  bool was_evicted() {
    std::lock_guard lock(mu);
    return evicted;
  }
  // Shuts an idle connection, or one still sending its header, down for a
  // new one; false when it is at work on a request.
  bool give_way() {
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
  void count_busy_locked() {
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
  void join_peer(PeerCounts* counts) {
    std::lock_guard lock(mu);
    peer_counts = counts;
    ++counts->connections;
    counted_busy = false;
    count_busy_locked();
  }
  // Under the server's live_mu: the connection ends; its counts go. Its
  // peer's, when this was the peer's last connection.
  PeerCounts* leave_peer() {
    std::lock_guard lock(mu);
    if (std::exchange(counted_all, false)) all_busy->fetch_sub(1);
    PeerCounts* counts = std::exchange(peer_counts, nullptr);
    if (counts == nullptr) return nullptr;
    if (counted_busy) counts->busy.fetch_sub(1);
    counted_busy = false;
    --counts->connections;
    return counts;
  }
  bool peer_known() {
    std::lock_guard lock(mu);
    return peer_counts != nullptr;
  }

  // Shuts down and closes the socket; the watch stops at its next wake-up.
  void close() {
    std::lock_guard lock(mu);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    done.store(true);
  }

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

  void add_live(ServedConnection* c) {
    std::lock_guard lock(live_mu);
    live.insert(c);
    unidentified.insert(c);
    live_count.store(live.size());
  }
  void remove_live(ServedConnection* c) {
    std::lock_guard lock(live_mu);
    live.erase(c);
    unidentified.erase(c);
    live_count.store(live.size());
    if (PeerCounts* counts = c->leave_peer(); counts != nullptr && counts->connections == 0) peers.erase(counts->id);
  }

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
  PeerLookup take_unidentified_locked(ServedConnection* own) {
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
  static std::vector<platform::SocketOwner> look_up(const PeerLookup& lookup) {
    return platform::loopback_socket_owners(lookup.ends, lookup.known);
  }
  // The same lookup on the blocking pool when a runtime runs this, else here.
  static rt::Task<std::vector<platform::SocketOwner>> look_up_blocking(const PeerLookup& lookup) {
    if (rt::Runtime::current() == nullptr) co_return look_up(lookup);
    auto job = [l = &lookup] { return look_up(*l); };
    co_return co_await rt::spawn_blocking(job);
  }
  // Gives each connection looked up its peer: a process by its id, one we may
  // not look into by its user. A connection that ended meanwhile is skipped
  // (its two ends tell it from a new one at the same address).
  void assign_peers_locked(const PeerLookup& lookup, const std::vector<platform::SocketOwner>& owners) {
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
  void identify_peers_locked() {
    if (unidentified.empty()) return;
    PeerLookup lookup = take_unidentified_locked(nullptr);
    assign_peers_locked(lookup, look_up(lookup));
  }
  bool peers_may_pass_their_share() const { return live_count.load() > peer_share(); }
  // Under live_mu: the peer known to hold more connections than its share,
  // if any. At most one can (the share is half the slots), and one known to
  // hold more still does however the connections not looked up yet turn
  // out, so these are looked up only when they could change the answer.
  PeerCounts* peer_over_share_locked() {
    PeerCounts* heaviest = heaviest_known_locked();
    if (unknown_peers_matter_locked(heaviest)) {
      identify_peers_locked();
      heaviest = heaviest_known_locked();
    }
    return heaviest != nullptr && heaviest->connections > peer_share() ? heaviest : nullptr;
  }
  PeerCounts* heaviest_known_locked() const {
    PeerCounts* heaviest = nullptr;
    for (const auto& [peer, counts] : peers)
      if (heaviest == nullptr || counts->connections > heaviest->connections) heaviest = counts.get();
    return heaviest;
  }
  bool unknown_peers_matter_locked(const PeerCounts* heaviest) const {
    const std::size_t most = heaviest != nullptr ? heaviest->connections : 0;
    return most <= peer_share() && most + unidentified.size() > peer_share();
  }
  // Before the acceptor asks for room: looks up, on the blocking pool, the
  // peers that making room would otherwise look up on the spot, under the
  // lock. With every slot taken, connections come in only through the
  // acceptor, so making room seldom finds any that matter afterwards.
  rt::Task<void> look_up_peers_for_room() {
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
  bool evict_for_newcomer() {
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
        const Key key =
            c->idle_since != ServedConnection::kBusy ? Key{false, c->idle_since} : Key{true, c->header_since};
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
  rt::Task<RequestTurn> begin_request(ServedConnection& connection, SteadyClock::time_point header_since) {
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
  // Makes room when the acceptor waits for a slot; called by a connection
  // that has just fallen idle, and by the acceptor itself.
  void make_room_if_wanted() {
    // Read before it is taken: every request passes here, and most find no
    // slot wanted, so the flag's line stays shared among the threads.
    if (slot_wanted.load(std::memory_order_relaxed) && slot_wanted.exchange(false) && !evict_for_newcomer())
      slot_wanted.store(true);
  }

  bool reserve_body(std::size_t bytes) {
    std::size_t used = body_bytes.load();
    do {
      if (bytes > options.body_memory_limit || used > options.body_memory_limit - bytes) return false;
    } while (!body_bytes.compare_exchange_weak(used, used + bytes));
    std::size_t peak = body_bytes_peak.load();
    while (used + bytes > peak && !body_bytes_peak.compare_exchange_weak(peak, used + bytes)) {
    }
    return true;
  }
  void release_body(std::size_t bytes) { body_bytes.fetch_sub(bytes); }
};

namespace {

rt::Task<void> watch_deadline(std::shared_ptr<ServedConnection> connection) {
  for (;;) {
    if (connection->done.load()) co_return;
    const SteadyClock::time_point now = SteadyClock::now();
    const SteadyClock::time_point deadline{SteadyClock::duration(connection->deadline.load(std::memory_order_relaxed))};
    if (deadline <= now) {
      std::lock_guard lock(connection->mu);
      if (connection->done.load()) co_return;
      connection->timed_out.store(true);
      ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
      co_return;
    }
    connection->timer.expires_at(deadline - now > connection->shortest ? now + connection->shortest : deadline);
    co_await connection->timer.async_wait(kTuple);
  }
}

// Parses what the buffer already holds into the parser's header, so that a
// request that arrived whole needs no further read. need_more when the header
// is incomplete.
beast::error_code parse_buffered_header(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer) {
  beast::error_code ec = http::error::need_more;
  while (buffer.size() != 0 && !parser.is_header_done()) {
    ec = {};
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec) return ec;
    if (used == 0) return http::error::need_more;
  }
  return parser.is_header_done() ? beast::error_code{} : beast::error_code(http::error::need_more);
}

// The answer's bytes put in `out` and sent on this thread: the socket is
// non-blocking, so an answer that fits the send buffer (nearly always) goes
// out with this one send. The bytes sent, or the error; a remainder is left
// to write_rest(), which waits for the socket to become writable.
struct FirstSend {
  beast::error_code ec;
  std::size_t sent = 0;
};
FirstSend send_answer_now(tcp::socket& stream, const SdkResponse& answer, std::string& out) {
  out.clear();
  append_answer_bytes(answer, out);
  FirstSend first;
  first.sent = stream.write_some(asio::buffer(out), first.ec);
  if (first.ec == asio::error::would_block || first.ec == asio::error::try_again) first = {};
  return first;
}
rt::Task<beast::error_code> write_rest(tcp::socket& stream, const std::string& out, std::size_t sent) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out.data() + sent, out.size() - sent), kTuple);
  co_return ec;
}
// Sends an answer from `out`.
rt::Task<beast::error_code> write_answer(tcp::socket& stream, const SdkResponse& answer, std::string& out) {
  const FirstSend first = send_answer_now(stream, answer, out);
  if (first.ec || first.sent == out.size()) co_return first.ec;
  co_return co_await write_rest(stream, out, first.sent);
}

// Reads and drops what the client still sends, so that closing does not
// reset the connection before the client has read the answer. The connection
// counts as idle meanwhile.
rt::Task<void> drain(SdkServer::Impl& server, ServedConnection& connection, SteadyClock::duration limit) {
  beast::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  connection.expires_after(limit);
  connection.mark_idle();
  server.make_room_if_wanted();
  std::array<char, 2048> scratch{};
  for (;;) {
    auto [ec, n] = co_await connection.socket.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
  }
}

// Body bytes set aside for one request, given back when it is dropped.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(SdkServer::Impl* server, std::size_t bytes) : server_(server), bytes_(bytes) {}
  BodyReservation(BodyReservation&& o) noexcept
      : server_(std::exchange(o.server_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  BodyReservation& operator=(BodyReservation&& o) noexcept {
    if (this != &o) {
      release();
      server_ = std::exchange(o.server_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  ~BodyReservation() { release(); }
  void release() {
    if (server_) std::exchange(server_, nullptr)->release_body(bytes_);
  }

 private:
  SdkServer::Impl* server_ = nullptr;
  std::size_t bytes_ = 0;
};

// The answer when the bodies being read already hold the server's share of
// memory.
SdkResponse busy_answer() {
  SdkResponse res = text_answer(http::status::service_unavailable, kPlainTextContentType,
                                "The server is busy; try again in a moment.");
  res.set(http::field::retry_after, "1");
  return res;
}

// Answers `res` on a connection that then ends; with `drain_after`, what the
// client still sends is dropped first.
rt::Task<void> answer_and_close(SdkServer::Impl& server, ServedConnection& connection, SdkResponse res,
                                std::string& out, bool drain_after) {
  res.keep_alive(false);
  connection.expires_after(server.options.body_timeout);
  co_await write_answer(connection.socket, res, out);
  if (drain_after) co_await drain(server, connection, server.options.body_timeout);
}

// Serves the request whose first bytes are in `buffer`, its header arriving
// since `header_since`: true when the connection goes on to a next request.
// A frame of its own, so that an idle connection does not hold a request's
// parser and answer.
rt::Task<bool> serve_request(SdkServer::Impl& server, ServedConnection& connection, beast::flat_buffer& buffer,
                             std::string& out, SteadyClock::time_point header_since) {
  const SdkServerOptions& options = server.options;
  tcp::socket& stream = connection.socket;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
  parser.body_limit(boost::none);
  connection.expires_at(header_since + options.header_timeout);
  beast::error_code header_ec = parse_buffered_header(parser, buffer);
  if (header_ec == http::error::need_more) {
    auto [read_ec, read_n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    header_ec = read_ec;
  }
  // Closed to make room while its header was arriving: nothing to answer.
  if (!connection.header_done()) co_return false;
  if (header_ec) {
    if (connection.timed_out) co_return false;
    if (header_ec == http::error::header_limit)
      co_await answer_and_close(server, connection, empty_answer(http::status::request_header_fields_too_large), out,
                                true);
    else if (header_ec != http::error::end_of_stream && header_ec != asio::error::eof &&
             header_ec != asio::error::connection_reset)
      co_await answer_and_close(server, connection, empty_answer(http::status::bad_request), out, false);
    co_return false;
  }

  // The head decides first: a request the guard or the router refuses, or
  // one whose declared body is too long, is answered without reading a
  // body byte (and without "100 Continue").
  SdkRequest request;
  SdkAdmission admission = admit_sdk_request(server.state, parser.get(), request, server.port);
  std::optional<SdkResponse> early = std::move(admission.answer);
  const bool body_pending = !parser.is_done();
  // A body that is not read leaves the connection unusable for a next
  // request: it ends after the answer, and what the client still sends is
  // dropped.
  bool close_after = false;
  BodyReservation reservation;
  if (body_pending) {
    auto length = parser.content_length();
    if (early || admission.body_limit == 0) {
      close_after = true;
    } else if (length && *length > admission.body_limit) {
      request.body_too_large = true;
      close_after = true;
    } else {
      // An unknown (chunked) length may grow to the route's limit.
      const std::size_t bytes = length ? static_cast<std::size_t>(*length) : admission.body_limit;
      if (!server.reserve_body(bytes)) {
        early = busy_answer();
        close_after = true;
      } else {
        reservation = BodyReservation(&server, bytes);
        if (expects_continue(parser.get())) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          connection.expires_after(options.body_timeout);
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
          if (ec) co_return false;
        }
        parser.body_limit(admission.body_limit);
        connection.expires_after(options.body_timeout);
        buffer.reserve(kBodyReadBytes);
        auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (body_ec == http::error::body_limit) {
          request.body_too_large = true;
          close_after = true;
        } else if (body_ec) {
          co_return false;
        }
      }
    }
  }
  const bool keep_alive = parser.get().keep_alive();
  request.http = parser.release();

  connection.expires_never();
  SdkResponse res;
  if (early)
    res = std::move(*early);
  else
    res = co_await answer_admitted(server.state, request, *admission.route);
  // The body is no longer needed once answered.
  request = SdkRequest{};
  reservation.release();
  res.keep_alive(keep_alive && !close_after && !server.stopped.load());
  connection.expires_after(options.body_timeout);
  // Nearly always sent whole at once, without a frame for the write.
  const FirstSend first = send_answer_now(stream, res, out);
  if (first.ec) co_return false;
  if (first.sent != out.size() && co_await write_rest(stream, out, first.sent)) co_return false;
  if (!res.keep_alive()) {
    if (close_after) co_await drain(server, connection, options.body_timeout);
    co_return false;
  }
  co_return true;
}

rt::Task<void> serve_connection(std::shared_ptr<SdkServer::Impl> server_param, tcp::socket socket,
                                rt::AsyncSemaphore::Permit permit_param, SteadyClock::time_point accepted) {
  // Locals, so that the permit goes back before the server can go away, also
  // when the frame is destroyed without finishing.
  std::shared_ptr<SdkServer::Impl> server = std::move(server_param);
  rt::AsyncSemaphore::Permit permit = std::move(permit_param);
  const SdkServerOptions& options = server->options;
  const SteadyClock::duration shortest = std::min({options.header_timeout, options.body_timeout, options.idle_timeout});
  auto connection = std::make_shared<ServedConnection>(std::move(socket), shortest, &server->under_way);
  server->add_live(connection.get());
  tcp::socket& stream = connection->socket;
  asio::co_spawn(stream.get_executor(), watch_deadline(connection), asio::detached);
  beast::flat_buffer buffer;
  std::string out;  // the answer's bytes, reused from request to request
  for (bool first = true;; first = false) {
    // Since when the request's header is arriving: the first request's is due
    // a header time limit after the connection was accepted, however slowly
    // its first bytes came.
    SteadyClock::time_point header_since = first ? accepted : SteadyClock::now();
    if (buffer.size() == 0) {
      // Waiting for a request's first bytes: the connection is idle and gives
      // way to a new one when every slot is taken.
      if (first)
        connection->expires_at(accepted + options.header_timeout);
      else
        connection->expires_after(options.idle_timeout);
      connection->mark_idle();
      server->make_room_if_wanted();
      // An idle connection holds little: the first read takes a request's
      // usual head whole, a larger one is read on by the parser, and what a
      // long header or a body grew the buffer to goes back, as does the room
      // a long answer took.
      if (buffer.capacity() > kFirstReadBytes) buffer.shrink_to_fit();
      if (out.capacity() > kKeptAnswerBytes) std::string().swap(out);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kTuple);
      if (ec) break;
      if (!first) header_since = SteadyClock::now();
      // While no peer can pass its share, a request begins without a frame
      // of its own (the first step of begin_request).
      const RequestTurn turn = !server->peers_may_pass_their_share()
                                   ? (connection->mark_busy(header_since) ? RequestTurn::kServe : RequestTurn::kClosed)
                                   : co_await server->begin_request(*connection, header_since);
      if (turn == RequestTurn::kClosed) break;
      if (turn == RequestTurn::kPeerOverShare) {
        // Its other requests hold the peer's share of the slots: refused
        // before its head is read, and the connection ends.
        co_await answer_and_close(*server, *connection, busy_answer(), out, true);
        break;
      }
      buffer.commit(n);
    } else if (!connection->mark_busy(header_since)) {
      // A further request already begun in the buffer: its header may give
      // way too while it is arriving.
      break;
    }
    if (!co_await serve_request(*server, *connection, buffer, out, header_since)) break;
  }
  server->remove_live(connection.get());
  connection->close();
  permit.release();
}

}  // namespace

std::size_t connection_slots_within(std::size_t wanted, std::uint64_t file_limit) {
  const std::uint64_t kept = std::min(kDescriptorsKept, file_limit - file_limit / 4);
  const std::uint64_t left = file_limit - kept;
  return std::max<std::size_t>(1, left < wanted ? static_cast<std::size_t>(left) : wanted);
}

namespace {

// The connections to serve at once: the slots asked for when the process may
// open their descriptors and kDescriptorsKept more, its soft limit raised for
// that when it is lower (up to the hard limit); fewer, sized from the limit,
// when it cannot be raised so far.
std::size_t slots_for_open_files(std::size_t wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return wanted;
  const auto limit_of = [](rlim_t v) {
    return v == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t needed = static_cast<std::uint64_t>(wanted) + kDescriptorsKept;
  if (limit_of(files.rlim_cur) < needed) {
    rlimit raised = files;
    raised.rlim_cur = static_cast<rlim_t>(std::min(needed, limit_of(files.rlim_max)));
    if (raised.rlim_cur > files.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      log::debug(kLogTarget, "[sdk_server] open files limit raised from {} to {}", files.rlim_cur, raised.rlim_cur);
      files = raised;
    }
  }
  const std::size_t slots = connection_slots_within(wanted, limit_of(files.rlim_cur));
  if (slots < wanted)
    log::warn(kLogTarget, "[sdk_server] serving at most {} connections at once: the process may open {} files", slots,
              files.rlim_cur);
  return slots;
}

}  // namespace

Result<std::shared_ptr<SdkServer>> SdkServer::bind(rt::Executor executor, SdkServerState state,
                                                   SdkServerOptions options) {
  const std::string address = "127.0.0.1:" + std::to_string(options.port);
  options.max_connections = slots_for_open_files(options.max_connections);
  auto impl = std::make_shared<Impl>(executor, std::move(state), options);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (ec) return err("bind " + address + ": " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return err("bind " + address + ": " + ec.message());
  std::shared_ptr<SdkServer> server(new SdkServer());
  server->port_ = impl->port;
  server->impl_ = std::move(impl);
  return server;
}

SdkServer::~SdkServer() { stop(); }

std::size_t SdkServer::max_connections() const { return impl_->options.max_connections; }

std::size_t SdkServer::body_bytes_in_use() const { return impl_->body_bytes.load(); }
std::size_t SdkServer::body_bytes_peak() const { return impl_->body_bytes_peak.load(); }

namespace {
// The live connections, not closed to make room, whose `since` is set.
std::size_t count_live(SdkServer::Impl& impl, SteadyClock::rep ServedConnection::*since) {
  std::lock_guard lock(impl.live_mu);
  std::size_t n = 0;
  for (ServedConnection* c : impl.live) {
    std::lock_guard c_lock(c->mu);
    if (c->*since != ServedConnection::kBusy && !c->evicted) ++n;
  }
  return n;
}
}  // namespace

std::size_t SdkServer::headers_arriving() const { return count_live(*impl_, &ServedConnection::header_since); }
std::size_t SdkServer::connections_idle() const { return count_live(*impl_, &ServedConnection::idle_since); }

std::string SdkServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

namespace {

// Moves an accepted socket onto the task thread that runs its connection, so
// that its reads and writes wait on that thread's own loop.
rt::Task<void> serve_accepted(std::shared_ptr<SdkServer::Impl> server, tcp::socket accepted,
                              rt::AsyncSemaphore::Permit permit, SteadyClock::time_point accepted_at) {
  tcp::socket socket(co_await asio::this_coro::executor);
  beast::error_code ec;
  const int fd = accepted.release(ec);
  if (!ec) socket.assign(tcp::v4(), fd, ec);
  if (ec) co_return;
  socket.non_blocking(true, ec);
  co_await serve_connection(std::move(server), std::move(socket), std::move(permit), accepted_at);
}

// Accepting failed for want of a resource the process may have again soon.
bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Whether a connection is there to be accepted, from the listen queue as it
// is now.
bool connection_waiting(tcp::acceptor& acceptor) {
  pollfd waiting{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

// Connections accepted one after another before the acceptor lets the other
// work of its thread run.
constexpr int kAcceptBurst = 64;

rt::Task<Status> accept_loop(std::shared_ptr<SdkServer::Impl> impl) {
  bool short_of_resources = false;  // since the last connection accepted
  for (;;) {
    // A slot is taken for a connection that is there to be accepted; with
    // every slot taken, the connection idle longest makes room for it.
    auto [wait_ec] = co_await impl->acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
    if (impl->stopped.load() || wait_ec == asio::error::operation_aborted) co_return Status{};
    if (wait_ec) co_return err("serve: " + wait_ec.message());
    // Every connection waiting now is taken before the next wait: a wait
    // returns only on the loop's next look at its sockets, which under load
    // comes after all the thread's other work, so that one connection a wait
    // left a burst of them (a game opening its connections at once) waiting
    // to be accepted for as long as a second.
    for (int accepted_now = 0;; ++accepted_now) {
      if (accepted_now == kAcceptBurst) {
        accepted_now = 0;
        co_await asio::post(impl->strand, asio::use_awaitable);
      }
      auto free_slot = impl->connections.try_acquire();
      rt::AsyncSemaphore::Permit permit;
      if (free_slot) {
        permit = std::move(*free_slot);
      } else if (!connection_waiting(impl->acceptor)) {
        // Room is made only for a connection there to be accepted: a wait
        // can also end for one a burst already took.
        break;
      } else {
        co_await impl->look_up_peers_for_room();
        impl->slot_wanted.store(true);
        impl->make_room_if_wanted();
        permit = co_await impl->connections.acquire();
        impl->slot_wanted.store(false);
      }
      if (impl->stopped.load()) co_return Status{};
      tcp::socket socket(impl->executor);
      beast::error_code ec;
      impl->acceptor.accept(socket, ec);  // the acceptor does not block
      // None left waiting: the slot goes back until the next one comes.
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec == asio::error::connection_aborted) continue;
      if (out_of_resources(ec)) {
        // No descriptor (or memory) to be had now: the connection waits in the
        // listen queue and is taken again shortly, the slot given back
        // meanwhile.
        if (!short_of_resources)
          log::warn(kLogTarget, "[sdk_server] accepting a connection failed, trying again: {}", ec.message());
        short_of_resources = true;
        permit.release();
        asio::steady_timer pause(impl->strand, kAcceptRetryPause);
        co_await pause.async_wait(kTuple);
        break;
      }
      if (ec) co_return err("serve: " + ec.message());
      short_of_resources = false;
      const SteadyClock::time_point accepted = SteadyClock::now();
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Each connection is a task of its own, placed on the task thread that
      // runs the fewest; it needs no strand (see ServedConnection).
      if (rt::Runtime* runtime = rt::Runtime::current()) {
        runtime->spawn(serve_accepted(impl, std::move(socket), std::move(permit), accepted), "sdk connection");
      } else {
        socket.non_blocking(true, ignored);
        asio::co_spawn(impl->executor, serve_connection(impl, std::move(socket), std::move(permit), accepted),
                       asio::detached);
      }
    }
  }
}

rt::Task<Status> accept_on_strand(std::shared_ptr<SdkServer::Impl> impl) {
  co_return co_await asio::co_spawn(impl->strand, accept_loop(impl), asio::use_awaitable);
}

}  // namespace

// Not a coroutine itself: the task holds the server's state from the start, so
// it may begin after the SdkServer object that made it has gone.
rt::Task<Status> SdkServer::run() { return accept_on_strand(impl_); }

void SdkServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  // Closing from the acceptor's own executor keeps it single-threaded.
  asio::post(impl_->strand, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

rt::Task<void> serve_sdk_api(SdkServerState state, SdkServerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<SdkTokenRegistry> tokens = state.tokens;
  auto server = SdkServer::bind(executor, std::move(state), options);
  if (!server.ok()) {
    log::error(kLogTarget, "[sdk_server] failed to start: {}", server.error());
    co_return;
  }
  if (tokens) tokens->set_listening_port(server.value()->port());
  log::info(kLogTarget, "[sdk_server] listening on http://{}", server.value()->address());
  Status served = co_await server.value()->run();
  if (!served.ok()) log::error(kLogTarget, "[sdk_server] failed to start: {}", served.error());
}

}  // namespace pq::sdk_server
