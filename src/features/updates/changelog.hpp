#pragma once
// Downloading an update's full changelog from the address its record names.
// The address comes from backend data, so the download guards the machine's
// own network: https only, no credentials in the address, and every address
// the host name stands for must be a public one. The socket itself then
// refuses any address that is not public, so a second lookup that answers
// differently reaches nothing else.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace pq::updates {

// How the download reaches the network. The defaults are the program's:
// the system resolver, the public-address table of the HTTP client, sockets
// that refuse non-public peers. Tests put a loopback server in a public
// host's place by handing in their own resolver and check (and sockets that
// let it through).
struct ChangelogNetwork {
  // The addresses (text form, IPv6 without brackets) a host name resolves to
  // with that port, or the resolver's error text. Runs on the blocking pool.
  std::function<Result<std::vector<std::string>>(const std::string& host, std::uint16_t port)> resolve;
  // Whether the download may connect to an address.
  std::function<bool(std::string_view address)> address_allowed;
  // Whether the socket opener refuses non-public peers as well.
  bool guard_sockets = true;
  // Certificates the server must chain to in place of the system's (tests).
  std::string ca_file;
  std::chrono::milliseconds time_limit{20'000};

  static ChangelogNetwork system();
};

// The most a changelog may hold.
inline constexpr std::size_t kMaxChangelogBytes = 4u * 1024 * 1024;

// The file's text, decoded by the charset its Content-Type names (UTF-8 by
// default, bad bytes as U+FFFD), or the failure's text.
rt::Task<Result<std::string>> fetch_changelog(std::string url, ChangelogNetwork network);

}  // namespace pq::updates
