/*
 * Finds the process at the other end of each given connection in two passes. The first asks the
 * kernel over one netlink socket for each far socket's user id and inode; the second reads
 * descriptor links under /proc until the wanted inodes are found or there is nothing left to read.
 * The inode joins the passes: it is what the wanted set and the found map are keyed by, and it
 * leads from a connection to its pid at the end. A step that fails leaves the fields it would have
 * filled empty, so the result still has one entry per connection.
 */
#include "platform/socket_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/unique_fd.hpp"

namespace pq::platform {

namespace {

struct FarSocket {
  uid_t uid = 0;
  ino_t inode = 0;
};

// Asks socket diagnostics for the one socket at the far end of `c`: its
// source is our peer, its destination is us.
std::optional<FarSocket> far_socket(int netlink, const LoopbackConnection& c) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // All bits are set, so the socket is reported whatever its TCP state, a half-closed one
  // included.
  ask.request.idiag_states = ~0u;
  // The kernel takes ports and addresses in network order. For a connection with local port 8080
  // and peer port 50000 the request asks for source 50000, destination 8080; unswapped, it would
  // find our own socket.
  ask.request.id.idiag_sport = htons(c.peer_port);
  ask.request.id.idiag_dport = htons(c.local_port);
  ask.request.id.idiag_src[0] = htonl(c.peer_address);
  ask.request.id.idiag_dst[0] = htonl(c.local_address);
  // No cookie is known, so the match rests on the endpoints alone.
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask))
    return std::nullopt;
  // Aligned because the headers are read in place from this buffer.
  alignas(nlmsghdr) std::array<char, 8192> reply;
  const ssize_t n = ::recv(netlink, reply.data(), reply.size(), 0);
  if (n <= 0) return std::nullopt;
  auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
  int left = static_cast<int>(n);
  for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    inet_diag_msg message;
    std::memcpy(&message, NLMSG_DATA(header), sizeof message);
    if (message.idiag_inode == 0) continue;  // a socket being torn down
    return FarSocket{static_cast<uid_t>(message.idiag_uid), static_cast<ino_t>(message.idiag_inode)};
  }
  return std::nullopt;
}

// "socket:[1234]" -> 1234.
std::optional<ino_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  // A link that passes both tests has at least nine characters, since the prefix ends in '[' and
  // not ']'; the length below therefore cannot wrap around. "socket:[]" leaves no digits and fails
  // in from_chars.
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  link = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
  ino_t inode = 0;
  auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
  if (ec != std::errc{} || end != link.data() + link.size()) return std::nullopt;
  return inode;
}

// Looks through one process's descriptors for the inodes still wanted;
// `found` maps each one found to the process.
void look_into(int proc, pid_t pid, const std::unordered_set<ino_t>& wanted, std::unordered_map<ino_t, pid_t>& found) {
  char name[32];
  std::snprintf(name, sizeof name, "%d/fd", static_cast<int>(pid));
  const int fd_dir = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return;  // gone, or not ours to look into
  DIR* dir = ::fdopendir(fd_dir);
  // Once fdopendir succeeds the stream owns fd_dir and closedir closes it; only this failure path
  // closes it by hand.
  if (dir == nullptr) {
    ::close(fd_dir);
    return;
  }
  std::array<char, 64> link;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(fd_dir, entry->d_name, link.data(), link.size());
    // readlinkat neither ends the text with a zero nor reports a cut, so a full buffer counts as
    // cut. A socket link needs at most 29 characters, with a 20-digit inode.
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) continue;
    auto inode = socket_inode(std::string_view(link.data(), static_cast<std::size_t>(n)));
    // A socket shared by several processes, as after a fork, goes to the first one looked into:
    // emplace keeps the entry already there.
    if (inode && wanted.contains(*inode)) found.emplace(*inode, pid);
  }
  ::closedir(dir);
}

}  // namespace

std::vector<SocketOwner> loopback_socket_owners(std::span<const LoopbackConnection> connections,
                                                std::span<const pid_t> likely) {
  std::vector<SocketOwner> owners(connections.size());
  std::vector<std::optional<FarSocket>> far(connections.size());
  {
    UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return owners;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      far[i] = far_socket(netlink.get(), connections[i]);
      if (far[i]) owners[i].uid = far[i]->uid;
    }
  }
  // `found` only takes inodes from `wanted`, so equal sizes mean that the search is complete. A
  // connection given twice adds one inode here, and both entries get the pid.
  std::unordered_set<ino_t> wanted;
  std::unordered_set<uid_t> users;
  for (const auto& f : far) {
    if (!f) continue;
    wanted.insert(f->inode);
    users.insert(f->uid);
  }
  if (wanted.empty()) return owners;

  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return owners;
  std::unordered_map<ino_t, pid_t> found;
  std::unordered_set<pid_t> looked;
  for (pid_t pid : likely) {
    if (found.size() == wanted.size()) break;
    // A pid listed twice is looked into once, and the walk below skips those already in `looked`.
    if (looked.insert(pid).second) look_into(proc.get(), pid, wanted, found);
  }
  if (found.size() < wanted.size()) {
    // The walk gets a descriptor of its own, because its stream closes that one while `proc` stays
    // in use for the relative opens.
    const int walk_fd = ::openat(proc.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* walk = walk_fd < 0 ? nullptr : ::fdopendir(walk_fd);
    if (walk == nullptr && walk_fd >= 0) ::close(walk_fd);
    while (walk != nullptr && found.size() < wanted.size()) {
      dirent* entry = ::readdir(walk);
      if (entry == nullptr) break;
      pid_t pid = 0;
      const std::string_view name(entry->d_name);
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // Keeps only names that are a number to the last character: "1234" passes, "self" and
      // "meminfo" do not.
      if (ec != std::errc{} || end != name.data() + name.size() || looked.contains(pid)) continue;
      // Only the far sockets' users' processes can hold them.
      struct stat st;
      // The stat also fails for a process that ended after it was listed.
      if (::fstatat(proc.get(), entry->d_name, &st, 0) != 0 || !users.contains(st.st_uid)) continue;
      look_into(proc.get(), pid, wanted, found);
    }
    if (walk != nullptr) ::closedir(walk);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!far[i]) continue;
    if (auto it = found.find(far[i]->inode); it != found.end()) owners[i].pid = it->second;
  }
  return owners;
}

}  // namespace pq::platform
