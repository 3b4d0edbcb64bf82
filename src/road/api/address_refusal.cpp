// Which addresses a request may go to: https anywhere, plain http to
// loopback only, and (for the clients that ask) public peers alone, refused
// before a connection is made.
#include "api/address_refusal.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/http_client.hpp"
#include "core/text.hpp"

namespace pq::api {

namespace detail {

namespace {

bool is_loopback_host(std::string_view host) {
  if (equals_ignore_ascii_case(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  auto parts = split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (auto p : parts) {
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (std::stoi(std::string(p)) > 255) return false;
  }
  return true;
}

bool is_public_ipv4(const in_addr& address) {
  const std::uint32_t a = ntohl(address.s_addr);
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)       // "this network", unspecified
           || in(0x0A000000, 8)    // private
           || in(0x64400000, 10)   // shared address space (carrier NAT)
           || in(0x7F000000, 8)    // loopback
           || in(0xA9FE0000, 16)   // link-local
           || in(0xAC100000, 12)   // private
           || in(0xC0000000, 24)   // protocol assignments
           || in(0xC0A80000, 16)   // private
           || in(0xC0000200, 24)   // documentation
           || in(0xC6120000, 15)   // benchmarking
           || in(0xC6336400, 24)   // documentation
           || in(0xCB007100, 24)   // documentation
           || in(0xE0000000, 4)    // multicast
           || in(0xF0000000, 4));  // reserved, broadcast
}

bool is_public_ipv6(const in6_addr& address) {
  const unsigned char* b = address.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4;
    std::memcpy(&v4.s_addr, b + 12, 4);
    return is_public_ipv4(v4);
  }
  return !(IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || (b[0] & 0xFE) == 0xFC  // unique local
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)                                                    // link-local
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)                         // site-local (old)
           || b[0] == 0xFF                                                    // multicast
           || (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B)  // NAT64 well-known prefix
           || (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)  // documentation
           || (b[0] == 0x20 && b[1] == 0x02));                                // 6to4
}

// The verdict of a URL as curl parses it: scheme and host.
std::optional<std::string> judge_url(std::string_view url) {
  CURLU* u = curl_url();
  std::string copy(url);
  std::optional<std::string> reason;
  if (curl_url_set(u, CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    reason = "the URL does not parse";
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string_view s = scheme ? scheme : "";
    std::string_view h = host ? host : "";
    if (h.empty())
      reason = "the URL has no host";
    else if (s == "https")
      reason.reset();
    else if (s == "http" && is_loopback_host(h))
      reason.reset();
    else if (s == "http")
      reason = "plain http is only allowed to loopback";
    else
      reason = "the URL scheme is not https";
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return reason;
}

}  // namespace

// The part of a URL that decides its verdict: "scheme://authority/". curl ends
// the authority at the first '/', '?' or '#', so what follows the slash is path,
// query and fragment and changes neither scheme nor host; it can only make the
// whole URL fail to parse, which curl does for control bytes and spaces alone.
// Empty when the URL has no such prefix, or a rest that could fail.
std::string_view verdict_prefix(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto authority_end = scheme_end + 3;
  while (authority_end < url.size() && url[authority_end] != '/' && url[authority_end] != '?' &&
         url[authority_end] != '#')
    ++authority_end;
  if (authority_end == url.size() || url[authority_end] != '/') return {};
  std::string_view rest = url.substr(authority_end + 1);
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
    return {};
  return url.substr(0, authority_end + 1);
}

// Points `parsed`, which holds `last` parsed whole, at `url` by setting only
// its path and query, when both URLs have the same "scheme://authority/" and
// the rest of `url` is one that a whole parse takes as it is: only letters,
// digits and "-_.~/?=&" (no escapes, no fragment), no dot segment, no empty
// query. A download's addresses differ mostly there, and a whole parse each
// costs more than the rest of the request's set-up. False when it does not
// apply or fails.
bool set_rest_only(CURLU* parsed, std::string_view last, std::string_view url) {
  const std::string_view prefix = verdict_prefix(url);
  // `last` starting so has that same prefix: its "://" and the end of its
  // authority fall where they do in `url`.
  if (prefix.empty() || !last.starts_with(prefix)) return false;
  const std::string_view rest = url.substr(prefix.size());
  if (rest.starts_with('.')) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '~' || c == '/' || c == '?' || c == '=' || c == '&' ||
                       (c == '.' && rest[i - 1] != '/');
    if (!plain) return false;
  }
  const auto query_at = rest.find('?');
  if (query_at + 1 == rest.size()) return false;
  thread_local std::string part;
  part.assign("/").append(rest.substr(0, query_at));
  if (curl_url_set(parsed, CURLUPART_PATH, part.c_str(), 0) != CURLUE_OK) return false;
  if (query_at == std::string_view::npos) return curl_url_set(parsed, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK;
  part.assign(rest.substr(query_at + 1));
  return curl_url_set(parsed, CURLUPART_QUERY, part.c_str(), 0) == CURLUE_OK;
}

// Refuses a connection to a non-public address before it is made.
curl_socket_t open_public_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    bool allowed = false;
    if (address->family == AF_INET)
      allowed = is_public_ipv4(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
    else if (address->family == AF_INET6)
      allowed = is_public_ipv6(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr);
    if (!allowed) return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace detail

using detail::is_public_ipv4;
using detail::is_public_ipv6;
using detail::judge_url;
using detail::verdict_prefix;

// Backend requests, chunk downloads and media all share a handful of origins:
// the verdicts of the last few prefixes are kept per thread instead of parsing
// every URL twice (here and again in curl).
std::optional<std::string> refuse_url(std::string_view url) {
  std::string_view prefix = verdict_prefix(url);
  if (prefix.empty()) return judge_url(url);
  struct Kept {
    std::string prefix;
    std::optional<std::string> reason;
  };
  constexpr std::size_t kKept = 4;
  thread_local std::array<Kept, kKept> kept;
  thread_local std::size_t next = 0;
  for (const auto& k : kept)
    if (!k.prefix.empty() && k.prefix == prefix) return k.reason;
  Kept& slot = kept[next++ % kKept];
  slot.prefix.assign(prefix);
  slot.reason = judge_url(prefix);
  return slot.reason;
}

bool is_public_ip(std::string_view address) {
  std::string text(address);
  in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_public_ipv4(v4);
  in6_addr v6;
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_public_ipv6(v6);
  return false;
}

}  // namespace pq::api
