#include "updates/changelog.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <utility>

#include "api/body_text.hpp"
#include "api/decode.hpp"
#include "api/http_client.hpp"
#include "core/white_space.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

namespace pq::updates {

namespace {

constexpr std::string_view kMissing = "Changelog URL is missing";
constexpr std::string_view kNotHttps = "Changelog URL must be an absolute https URL";
constexpr std::string_view kNotAllowed = "Changelog host is not allowed";

std::string load_failed(std::string_view why) { return "Failed to load changelog: " + std::string(why); }

Result<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return err(std::string(::gai_strerror(rc)));
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else if (a->ai_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    std::string address(text);
    bool seen = false;
    for (const auto& a2 : addresses) seen = seen || a2 == address;
    if (!seen) addresses.push_back(std::move(address));
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The host of a parsed URL as an address literal (IPv6 without brackets),
// or nothing for a host name.
std::optional<std::string> address_literal(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  // The URL parser has already turned every IPv4 form into a dotted quad.
  unsigned char buf[4];
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) return host;
  return std::nullopt;
}

}  // namespace

ChangelogNetwork ChangelogNetwork::system() {
  ChangelogNetwork n;
  n.resolve = &system_resolve;
  n.address_allowed = [](std::string_view address) { return api::is_public_ip(address); };
  return n;
}

rt::Task<Result<std::string>> fetch_changelog(std::string url, ChangelogNetwork network) {
  const std::string_view trimmed = trim_white_space(url);
  if (trimmed.empty()) co_return err(std::string(kMissing));
  const std::optional<url::Url> parsed = url::Url::parse(trimmed);
  if (!parsed || parsed->scheme() != "https" || !parsed->host() || parsed->host()->empty() ||
      !parsed->username().empty() || !parsed->password().empty())
    co_return err(std::string(kNotHttps));
  const std::string& host = *parsed->host();
  const std::uint16_t port = parsed->port().value_or(443);

  api::HttpRequest request;
  request.method = "GET";
  request.url = parsed->href();
  request.time_limit = network.time_limit;
  request.public_peers_only = network.guard_sockets;
  request.stream_body = true;

  if (std::optional<std::string> literal = address_literal(host)) {
    if (!network.address_allowed(*literal)) co_return err(std::string(kNotAllowed));
  } else {
    const auto* resolve = &network.resolve;
    const std::string* name = &host;
    Result<std::vector<std::string>> found =
        co_await rt::spawn_blocking([resolve, name, port] { return (*resolve)(*name, port); });
    if (!found.ok()) co_return err(load_failed(found.error()));
    if (found->empty()) co_return err(std::string(kNotAllowed));
    for (const std::string& address : *found)
      if (!network.address_allowed(address)) co_return err(std::string(kNotAllowed));
  }

  api::ClientLimits limits;
  limits.ca_file = network.ca_file;
  api::HttpClient client(limits);
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return err(load_failed(sent.error().text));
  api::HttpResponse response = std::move(sent).value();
  if (response.status() < 200 || response.status() > 299)
    co_return err("Failed to load changelog (" + api::status_text(static_cast<std::uint16_t>(response.status())) + ")");
  // Read as it arrives, and given up at the first byte past the cap.
  std::string body;
  for (;;) {
    auto added = co_await response.read_some_into(body);
    if (!added.ok()) co_return err("Failed to read changelog: " + added.error().text);
    if (body.size() > kMaxChangelogBytes)
      co_return err(std::string("Failed to read changelog: the file is larger than 4 MiB"));
    if (*added == 0) break;
  }
  std::optional<std::string_view> content_type = response.header("content-type");
  co_return api::decode_owned_body_text(std::move(body), content_type);
}

}  // namespace pq::updates
