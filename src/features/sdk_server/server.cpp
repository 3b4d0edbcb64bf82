#include "sdk_server/server.hpp"

#include <algorithm>
#include <limits>

#include <poll.h>
#include <sys/resource.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "core/log.hpp"
#include "sdk_server/server_impl.hpp"

namespace pq::sdk_server {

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
