#pragma once
// Absolute URLs, parsed and serialised the way browsers do: scheme and
// special-scheme hosts lower-cased, default ports dropped, IPv4 and IPv6 hosts
// normalised, international domain names mapped as browsers map them (UTS 46,
// non-transitional, with the bidi and joiner rules; "xn--" labels checked),
// opaque hosts and paths of other schemes kept as written (with the
// characters that must be escaped percent-encoded), dot segments resolved.
//
// A relative reference is resolved only against a base of a special scheme
// other than file (http, https, ws, wss, ftp), such as a Location header
// against the address it answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pq::url {

class Url {
 public:
  // nullopt when the text is not an absolute URL.
  static std::optional<Url> parse(std::string_view input);
  // `input` resolved against `base`: an absolute URL stands alone; a
  // reference ("//host/p", "/p", "p", "?q", "#f", or one that repeats the
  // base's scheme) takes the rest from the base. nullopt when the result is no
  // URL or the base is not of a special scheme other than file.
  static std::optional<Url> parse(std::string_view input, const Url& base);

  // Lower-case, without the ':'.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host (domain, IPv4 dotted quad, "[v6]", opaque host or
  // ""), or nullopt when the URL has no host at all.
  const std::optional<std::string>& host() const { return host_; }
  // nullopt when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // "/a/b" for hierarchical paths, the text itself for opaque ones.
  std::string pathname() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The path's segments; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }
  // Without '?' / '#'; nullopt when the URL has none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool is_special() const;
  // The whole URL in its normal form.
  std::string href() const;

  // The query decoded as form data ('+' as space, percent escapes, UTF-8 with
  // ill-formed sequences replaced), in order; empty pairs skipped.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // The first value under exactly `key`.
  std::optional<std::string> query_value(std::string_view key) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decoding as URLs do it: "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view s);

// application/x-www-form-urlencoded text to pairs.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view s);

}  // namespace pq::url
