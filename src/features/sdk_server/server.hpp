#pragma once
// The local SDK server: HTTP/1.1 with keep-alive on 127.0.0.1, one task per
// connection on the runtime.
//
//   auto server = SdkServer::bind(runtime.executor(), state, {.port = 0});
//   runtime.spawn(server.value()->run());          // serves until stop()
//   server.value()->port();                        // the bound port
//
// The time and connection limits are ours: a request's header must arrive
// whole within 4 s (the first request's counted from the connection's accept,
// a later one's from its first byte) and its body within 30 s, an idle
// keep-alive connection closes after 60 s, headers are capped at 8 KiB, and at
// most 4,096 connections are served at once. When all are taken, the one idle
// longest is closed for a new one; with none idle, the one sending its header
// longest; with none of either, further ones wait to be accepted.
//
// Each connection holds a descriptor: bind raises the process's soft limit on
// open files, when it is lower, to the slots and 1,024 more for the rest of
// the process (up to the hard limit). Under a hard limit too low for that, it
// serves fewer connections (see connection_slots_within) and logs it. An idle
// connection holds some 6 KB (a 1 KiB read buffer, its task, its socket), so
// 4,096 of them cost about 22 MiB.
//
// One peer (the local process at the far end of its connections) cannot hold
// most of the slots: it may have requests under way on half of them, a request
// beyond is answered 503 at its first byte and its connection closes; and when
// every slot is taken, the idle connections of a peer holding more than half,
// then those of its connections still sending a header, give way first. A
// connection's peer is looked up (once) only while more than half the slots
// are taken, and only when it is needed: for a request begun while a share's
// worth of requests is under way on all connections together, or for making
// room when the connections not looked up yet could change which peer holds
// more than half.
//
// A request is judged on its head (guard, route, declared length) before its
// body is read: a refused one never gets "100 Continue" and its body is never
// held. The bodies being read or handled hold at most 16 MiB together; a
// request beyond that is answered 503.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/state.hpp"

namespace pq::sdk_server {

inline constexpr std::uint16_t kSdkPort = 39284;
inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::sdk_server";
// The time a request's header has to arrive whole.
inline constexpr std::chrono::seconds kHeaderTimeout{4};

struct SdkServerOptions {
  std::uint16_t port = kSdkPort;  // 0: any free port (tests)
  std::chrono::steady_clock::duration header_timeout = kHeaderTimeout;
  std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  std::size_t header_limit = 8 * 1024;
  // The connections served at once, fewer when the process may not open
  // enough files.
  std::size_t max_connections = 4096;
  // The bytes all request bodies may hold at once.
  std::size_t body_memory_limit = 16 * 1024 * 1024;
};

class SdkServer : public std::enable_shared_from_this<SdkServer> {
 public:
  // Binds the listener; fails with "bind {address}: {system error}".
  static Result<std::shared_ptr<SdkServer>> bind(rt::Executor executor, SdkServerState state,
                                                 SdkServerOptions options = {});
  ~SdkServer();

  std::uint16_t port() const { return port_; }
  // The connections it serves at once.
  std::size_t max_connections() const;
  // "127.0.0.1:{port}".
  std::string address() const;

  // Accepts connections until stop(); fails with "serve: {}" when accepting
  // fails for good. Short of descriptors or memory, it logs that once and
  // tries again every 100 ms, the connections waiting in the listen queue.
  rt::Task<Status> run();
  // Stops accepting; open connections finish their request.
  void stop();

  // The body bytes set aside now, and the most ever set aside at once.
  std::size_t body_bytes_in_use() const;
  std::size_t body_bytes_peak() const;
  // The connections whose request header is still arriving.
  std::size_t headers_arriving() const;
  // The connections waiting for a next request.
  std::size_t connections_idle() const;

  struct Impl;

 private:
  SdkServer() = default;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// The descriptors bind keeps for the rest of the process beside the
// connections' own.
inline constexpr std::uint64_t kDescriptorsKept = 1024;
// The connections served at once when `wanted` are asked for and the process
// may open at most `file_limit` descriptors: what is left after
// kDescriptorsKept, or after three quarters of a limit too low for that (a
// quarter of it), at least one.
std::size_t connection_slots_within(std::size_t wanted, std::uint64_t file_limit);

// The application's server task: binds, logs "[sdk_server] listening on
// http://{address}", serves; a failure is logged as "[sdk_server] failed to
// start: {}" and ends the task, the application runs on without the server.
rt::Task<void> serve_sdk_api(SdkServerState state, SdkServerOptions options = {});

}  // namespace pq::sdk_server
