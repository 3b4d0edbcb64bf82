#pragma once
// The content security policy of the app's pages and the asset-protocol scope.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pq::assets {

// Directive name -> space-separated sources, in a fixed order.
using Policy = std::vector<std::pair<std::string, std::string>>;

const Policy& production_policy();
// The card form's frame: an origin of its own on the app's scheme, which the
// guard refuses commands from, talking to the page by messages only.
inline constexpr std::string_view kCardFrameOrigin = "app://card.localhost";
inline constexpr std::string_view kCardFramePage = "/card-frame.html";
// Its policy, the only one that admits the payment provider's scripts; only
// the app's pages may frame it.
const Policy& card_frame_policy();
// The same with the development server's addresses added to connect-src.
const Policy& development_policy();

// The policy with a plain-http origin added to img-src and media-src: the
// development service on the loopback host serves the store's covers and
// screenshots over http, which the policy's "https:" does not admit. Any other
// origin (https, or not an http origin) leaves the policy as it is.
Policy with_media_origin(const Policy& policy, std::string_view origin);
// The policy with the analytics path ("/insights/") of a plain-http origin
// added to connect-src: the development service plays the analytics service
// there, which the page asks for its feature flags; its other paths (a
// parent's consent page among them) stay out of the page's reach. Other
// origins leave the policy as it is, as above.
Policy with_analytics_origin(const Policy& policy, std::string_view origin);

// The "Content-Security-Policy" header value of a page: the policy with the
// hash sources appended to script-src; style-src stays exempt (a hash there
// would switch off its 'unsafe-inline').
std::string policy_header(const Policy& policy, std::span<const std::string> script_hashes);

// The hash sources ("'sha256-…'") of the inline scripts of a page's text:
// the card frame's page carries its script inline, for its origin serves
// that one page and nothing else.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The start-up script that freezes the page's object prototype.
std::string_view freeze_prototype_script();

// The start-up script, run at the start of every frame's document, that stops
// the card form's page anywhere but as a frame of the app's page itself (its
// only ancestor the app's origin): a page another page frames, such as a
// store description's video player, cannot frame the card form in turn. The
// policy's frame-ancestors would say so, but the webview does not apply it to
// the answers of a custom scheme.
std::string_view card_frame_guard_script();

// The asset-protocol scope: allow "$APPDATA/cache/*/media/*"; deny
// "$APPDATA/secure-store/**", "$APPDATA/accounts-roster.json",
// "$APPDATA/cache/*/library.db" and "$APPDATA/**/*.dat". `path` is the decoded
// request path; it is resolved (symlinks, "..") before matching, so a path
// that only looks as if it were inside the media folder is refused.
bool asset_scope_allows(const std::filesystem::path& app_data, std::string_view path);
// The same check; gives the resolved path it matched, the one to open
// (open_asset_file), when the scope admits the request.
std::optional<std::filesystem::path> resolve_asset_path(const std::filesystem::path& app_data, std::string_view path);

// Glob match over "/"-separated components: "*" matches a run of characters
// within one component, "**" any number of whole components.
bool scope_glob_match(std::string_view pattern, std::string_view path);

}  // namespace pq::assets
