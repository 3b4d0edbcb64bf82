/*
 * Decides whether a request may reach routing and which game it speaks for. guard_sdk_request()
 * runs the header checks first, then resolves the bearer token to a game, and last compares that
 * game with the one named in the path. The helpers return views into the request where they can,
 * so the request must outlive them. Nothing here changes shared state; the token registry is only
 * read.
 */
#include "sdk_server/guard.hpp"

#include <boost/beast/core/string.hpp>

#include "core/white_space.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server {

namespace {

namespace beast = boost::beast;

// A header value made of visible ASCII or tab only.
std::optional<std::string_view> visible_header(const HttpRequest& request, http::field name) {
  // An absent header and one with a byte outside the permitted range both come back as nullopt, so
  // callers treat them alike.
  auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  std::string_view v = it->value();
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
  }
  return v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether the request carries a header only a browser sends (Origin, or one
// of the fetch metadata it adds), any case: one walk over the few fields
// instead of a lookup by name for each.
bool has_browser_header(const HttpRequest& request) {
  static constexpr std::string_view kBrowserOnly[] = {"origin", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest"};
  for (const auto& field : request) {
    const std::string_view name = field.name_string();
    for (std::string_view browser : kBrowserOnly)
      if (beast::iequals(name, browser)) return true;
  }
  return false;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The length test comes first and spares the two lowered copies when the sizes differ.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The token of the Authorization header, inside the request's own bytes.
std::optional<std::string_view> bearer_token_in(const HttpRequest& request) {
  auto value = visible_header(request, http::field::authorization);
  if (!value) return std::nullopt;
  std::string_view v = trim_white_space(*value);
  // The first space ends the scheme: "Bearer  abc" splits into "Bearer" and " abc", and the second
  // trim leaves "abc". A lone "Bearer" has no space left after the first trim and yields no token.
  const std::size_t space = v.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  if (!equal_ignoring_ascii_case(v.substr(0, space), "bearer")) return std::nullopt;
  std::string_view token = trim_white_space(v.substr(space + 1));
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

bool host_is_loopback(const HttpRequest& request, std::uint16_t port) {
  // Two Host headers leave open which one a reader believes.
  if (request.count(http::field::host) != 1) return false;
  auto host = visible_header(request, http::field::host);
  if (!host) return false;
  const std::string value = ascii_lower(trim_white_space(*host));
  const std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string_view name = std::string_view(value).substr(0, colon);
  // The port is compared as text, so for 8080 "LocalHost:8080" passes while "localhost:08080" and
  // a bare "localhost" do not.
  return std::string_view(value).substr(colon + 1) == std::to_string(port) &&
         (name == "127.0.0.1" || name == "localhost");
}

bool is_json_content_type(const HttpRequest& request) {
  auto type = visible_header(request, http::field::content_type);
  if (!type) return false;
  // Without a ';' find() returns npos and substr() keeps the whole value; "Application/JSON;
  // charset=utf-8" is cut to its media type.
  std::string_view media = type->substr(0, type->find(';'));
  return ascii_lower(trim_white_space(media)) == "application/json";
}

std::optional<std::string> bearer_token(const HttpRequest& request) {
  auto token = bearer_token_in(request);
  if (!token) return std::nullopt;
  return std::string(*token);
}

std::string request_path(std::string_view target) {
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form: the path follows the authority.
    const std::size_t scheme = rest.find("://");
    if (scheme == std::string_view::npos) return "";
    rest = rest.substr(scheme + 3);
    const std::size_t slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos || rest[slash] != '/') return "/";
    rest = rest.substr(slash);
  }
  // Percent escapes stay as they are, so the guard compares the path undecoded.
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

std::string_view request_query(std::string_view target) {
  const std::size_t q = target.find('?');
  // A target without '?' and one ending in '?' both give an empty view.
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  return query.substr(0, query.find('#'));
}

std::variant<SdkError, SdkCaller> guard_sdk_request(const HttpRequest& request, std::uint16_t port,
                                                    const SdkTokenRegistry& tokens,
                                                    const std::optional<std::string>& signed_in_user) {
  // The order fixes which refusal wins: a request with a wrong Host and a browser header gets 421,
  // not 403.
  if (!host_is_loopback(request, port)) return sdk_error(421, code::kInvalidHost, message::kInvalidHost);
  if (has_browser_header(request)) return sdk_error(403, code::kBrowserRequest, message::kBrowserRequest);
  if (request.method() == http::verb::post && !is_json_content_type(request))
    return sdk_error(415, code::kUnsupportedMediaType, message::kUnsupportedMediaType);

  SdkCaller caller;
  // A missing or unknown token is no refusal yet; the game stays unset, and only the paths below
  // that need one turn that into 401.
  if (auto token = bearer_token_in(request)) caller.game_id = tokens.game_for(*token, signed_in_user);

  const std::string path = request_path(request.target());
  constexpr std::string_view kGames = "/v1/games/";
  if (path.starts_with(kGames)) {
    std::string_view rest = std::string_view(path).substr(kGames.size());
    // "/v1/games/abc/session" gives "abc"; without a further '/' the whole rest is the segment.
    std::string_view segment = rest.substr(0, rest.find('/'));
    // "/v1/games/" names no game to compare with, so the request goes on to routing even without a
    // token.
    if (segment.empty()) return caller;
    if (!caller.game_id) return sdk_error(401, code::kSdkTokenRequired, message::kSdkTokenRequired);
    // Letter case is ignored because hexadecimal digits of a UUID may come in either case.
    if (!equal_ignoring_ascii_case(*caller.game_id, segment))
      return sdk_error(403, code::kSdkTokenMismatch, message::kSdkTokenMismatch);
    return caller;
  }
  // The slash in the prefix keeps a path such as "/v1/friendship" out of this rule. No game is
  // named here, so a token for any game will do.
  if (path == "/v1/friends" || path.starts_with("/v1/friends/")) {
    if (!caller.game_id) return sdk_error(401, code::kSdkTokenRequired, message::kSdkTokenRequired);
  }
  return caller;
}

}  // namespace pq::sdk_server
