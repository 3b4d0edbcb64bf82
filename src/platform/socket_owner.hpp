#pragma once
// Who holds the far end of a TCP connection made on this machine: the local
// servers tell one client process from another by it (every local client
// comes from a loopback address, so the address says nothing).
//
// The system is asked for the far socket by the connection's two endpoints
// (socket diagnostics), which gives its owner's user id and its inode; the
// process is the one whose descriptor table holds that inode. Processes of
// other users cannot be looked into: their sockets are known by user alone.
//
//   std::vector<SocketOwner> owners = loopback_socket_owners(connections, {known_pid});
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pq::platform {

// An IPv4 TCP connection seen from our end; addresses and ports in host order.
struct LoopbackConnection {
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t peer_address = 0;
  std::uint16_t peer_port = 0;
};

struct SocketOwner {
  // None when the system did not show the far socket (gone, or not ours to ask).
  std::optional<uid_t> uid;
  // None when no process we may look into holds it.
  std::optional<pid_t> pid;
};

// One owner per connection, in order. The processes in `likely` are looked
// into first (the ones already known to hold connections), so a client that
// opens another connection is found without walking every process.
std::vector<SocketOwner> loopback_socket_owners(std::span<const LoopbackConnection> connections,
                                                std::span<const pid_t> likely = {});

}  // namespace pq::platform
