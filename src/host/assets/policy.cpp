/*
 * Builds the Content-Security-Policy values for the app's pages and the card frame, and decides
 * which files the asset protocol may open. A policy is an ordered list of directive and source
 * pairs: the base policies are built once and handed out by reference, the with_ functions return
 * changed copies, and policy_header turns the result into header text. The file check shares no
 * state with this: resolve_asset_path resolves the path on disk, cuts off the app data root and
 * matches the rest against allow and deny globs through scope_glob_match.
 */
#include "assets/policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include <system_error>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace pq::assets {

namespace {

constexpr std::string_view kPolicyTarget = "pylora_quenfel_desktop_lib::assets";

// The outside services the web interface embeds, by role. Each is one of our
// own hosts; the roles are what the policy is built from.
constexpr std::string_view kPaymentScriptHost = "https://js.payments.pylora-quenfel.com";
// A "*." source matches subdomains but not the bare host, so a host needed in both forms has two
// constants.
constexpr std::string_view kPaymentScriptSubdomains = "https://*.js.payments.pylora-quenfel.com";
constexpr std::string_view kPaymentSubdomains = "https://*.payments.pylora-quenfel.com";
constexpr std::string_view kPaymentNetworkHost = "https://network.payments.pylora-quenfel.com";
constexpr std::string_view kAnalyticsAssetsEu = "https://eu-assets.insights.pylora-quenfel.com";
constexpr std::string_view kAnalyticsAssetsUs = "https://us-assets.insights.pylora-quenfel.com";
constexpr std::string_view kAnalyticsIngestSubdomains = "https://*.insights.pylora-quenfel.com";
constexpr std::string_view kVideoStreamSubdomains = "https://*.streams.pylora-quenfel.com";
constexpr std::string_view kVideoDelivery = "https://streamcdn.pylora-quenfel.com";
constexpr std::string_view kVideoDeliverySubdomains = "https://*.streamcdn.pylora-quenfel.com";
constexpr std::string_view kVideoSharingHost = "https://videos.pylora-quenfel.com";
constexpr std::string_view kLiveVideoPlayerHost = "https://live.pylora-quenfel.com";
constexpr std::string_view kMakerSubdomains = "https://*.pylora-quenfel.com";
// The HTTP forms of the custom protocols.
constexpr std::string_view kAssetHttpForm = "http://asset.localhost";
constexpr std::string_view kIpcHttpForm = "http://ipc.localhost";

// Both the card policy's frame-ancestors and the guard script name this origin, so the two agree
// on who may frame the card form.
constexpr std::string_view fw_app_origin() { return "app://localhost"; }

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Later steps find connect-src, img-src, media-src and script-src by exact name; if one is renamed
// or dropped here, its additions silently go nowhere. base-uri, form-action and frame-ancestors do
// not fall back to default-src, so they are spelled out.
Policy make_production() {
  const std::string media = join({"'self'", "asset:", kAssetHttpForm, "https:", "data:", "blob:"});
  // The payment provider's scripts never run in the app's pages, where they
  // could call every command: they run in the card frame, of its own origin.
  return {
      {"default-src", "'self'"},
      {"script-src", join({"'self'", kAnalyticsAssetsEu, kAnalyticsAssetsUs})},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", media},
      {"media-src", media},
      {"font-src", "'self' data:"},
      {"connect-src", join({"'self'", "ipc:", kIpcHttpForm, kPaymentSubdomains, kAnalyticsIngestSubdomains,
                            kVideoStreamSubdomains, kVideoDelivery, kVideoDeliverySubdomains, kMakerSubdomains})},
      {"frame-src", join({kCardFrameOrigin, kPaymentSubdomains, kPaymentNetworkHost, kVideoSharingHost,
                          kLiveVideoPlayerHost, kVideoStreamSubdomains, kVideoDelivery, kVideoDeliverySubdomains})},
      {"worker-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      // No page of another origin may show the app inside a frame: a frame
      // would run the signed-in app under that page's own content.
      {"frame-ancestors", "'none'"},
  };
}

bool match_component(std::string_view pat, std::string_view s) {
  // "*" within one component; classic backtracking over a single star run.
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and retry from there. "*.dat" on "a.dat.dat"
      // first matches the inner ".dat", runs out of pattern at index 5, and retries until the star
      // covers "a.dat".
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up here, so pattern left over after trailing stars means no match: "a*b"
  // fails on "a".
  return p == pat.size();
}

// pi and si are the next unmatched components of pattern and path; both lists must run out
// together for a match.
bool match_parts(const std::vector<std::string_view>& pat, std::size_t pi, const std::vector<std::string_view>& parts,
                 std::size_t si) {
  if (pi == pat.size()) return si == parts.size();
  if (pat[pi] == "**") {
    for (std::size_t k = si; k <= parts.size(); ++k)
      if (match_parts(pat, pi + 1, parts, k)) return true;
    return false;
  }
  if (si == parts.size()) return false;
  return match_component(pat[pi], parts[si]) && match_parts(pat, pi + 1, parts, si + 1);
}

// connect-src leaves out 'self', so the form's scripts can connect to the payment hosts only. A
// fetch directive not listed, such as media-src, falls back to default-src.
Policy make_card_frame() {
  return {
      {"default-src", "'self'"},
      {"script-src", join({"'self'", kPaymentScriptHost, kPaymentScriptSubdomains})},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: https:"},
      {"font-src", "'self' data:"},
      {"connect-src", join({kPaymentSubdomains, kPaymentNetworkHost})},
      {"frame-src", join({kPaymentSubdomains, kPaymentNetworkHost})},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      // Only the app's own pages may show the card form.
      {"frame-ancestors", std::string(fw_app_origin())},
  };
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const std::size_t open_end = html.find('>', at);
    // A tag or script that is never closed ends the scan, keeping the hashes found so far.
    if (open_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, open_end - at);
    const std::size_t close = html.find("</script>", open_end + 1);
    if (close == std::string_view::npos) break;
    // A script with a source is no inline script.
    if (tag.find(" src=") == std::string_view::npos) {
      // The hash must cover the exact text between the tags, line breaks and spaces included, or
      // the browser's own hash will differ and the script is blocked.
      const Sha256Digest digest = sha256(html.substr(open_end + 1, close - open_end - 1));
      out.push_back("'sha256-" + base64_encode(digest) + "'");
    }
    // 9 is the length of "</script>". Resuming behind it keeps a "<script" inside a script's text
    // from counting as another tag.
    at = close + 9;
  }
  return out;
}

const Policy& card_frame_policy() {
  static const Policy policy = make_card_frame();
  return policy;
}

const Policy& production_policy() {
  static const Policy policy = make_production();
  return policy;
}

const Policy& development_policy() {
  static const Policy policy = [] {
    Policy p = make_production();
    for (auto& [name, sources] : p)
      if (name == "connect-src") sources += " ws://localhost:1420 ws://localhost:1421 http://localhost:1420";
    return p;
  }();
  return policy;
}

namespace {

// A bare "http://host[:port]": nothing that could add sources or directives.
bool plain_http_origin(std::string_view origin) {
  return origin.starts_with("http://") && origin.size() > 7 &&
         origin.find_first_of("/ ;'", 7) == std::string_view::npos;
}

Policy with_origin_in(const Policy& policy, std::string_view origin, std::initializer_list<std::string_view> directives,
                      std::string_view path = {}) {
  Policy out = policy;
  if (!plain_http_origin(origin)) return out;
  for (auto& [name, sources] : out)
    if (std::find(directives.begin(), directives.end(), name) != directives.end()) {
      sources += ' ';
      sources += origin;
      // No space goes before the path, so it joins the origin as one source; the slash ending
      // "/insights/" makes that source cover everything below it.
      sources += path;
    }
  return out;
}

}  // namespace

Policy with_media_origin(const Policy& policy, std::string_view origin) {
  return with_origin_in(policy, origin, {"img-src", "media-src"});
}

Policy with_analytics_origin(const Policy& policy, std::string_view origin) {
  return with_origin_in(policy, origin, {"connect-src"}, "/insights/");
}

std::string policy_header(const Policy& policy, std::span<const std::string> script_hashes) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
    // A policy without a script-src drops the hashes, as no directive is added for them.
    if (name == "script-src")
      for (const auto& h : script_hashes) out += ' ' + h;
  }
  return out;
}

std::string_view freeze_prototype_script() { return "Object.freeze(Object.prototype);"; }

// Pages at any other address return at the first test. The card page runs on only with exactly one
// ancestor, the app's origin: at top level (none), nested deeper (two or more) or without
// ancestorOrigins it is stopped and emptied. Doubled braces are fmt's escape for literal ones.
std::string_view card_frame_guard_script() {
  // By the address, not the origin: a sandboxed frame's origin is opaque.
  // Stopped at the start, the page's own scripts never run and it shows
  // nothing.
  static const std::string script = fmt::format(
      "(() => {{"
      " if (location.protocol + '//' + location.host !== '{0}') return;"
      " const ancestors = location.ancestorOrigins;"
      " if (ancestors && ancestors.length === 1 && ancestors[0] === '{1}') return;"
      " window.stop();"
      " if (document.documentElement) document.documentElement.replaceChildren();"
      " }})();",
      kCardFrameOrigin, fw_app_origin());
  return script;
}

bool scope_glob_match(std::string_view pattern, std::string_view path) {
  auto pat = split(pattern, '/');
  auto parts = split(path, '/');
  return match_parts(pat, 0, parts, 0);
}

bool asset_scope_allows(const std::filesystem::path& app_data, std::string_view path) {
  return resolve_asset_path(app_data, path).has_value();
}

std::optional<std::filesystem::path> resolve_asset_path(const std::filesystem::path& app_data, std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolve the real location first; a missing file is refused too.
  fs::path real = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) {
    log::warn(kPolicyTarget, "[assets] refused asset request outside the scope");
    return std::nullopt;
  }
  // The root is resolved like the request, since otherwise a symlink in the app data path would
  // make the prefix comparison below fail for every file.
  fs::path root = fs::weakly_canonical(app_data, ec);
  if (ec) return std::nullopt;
  const std::string base = root.generic_string();
  const std::string full = real.generic_string();
  // The size test refuses the root itself and keeps the index in range. The slash test refuses
  // siblings sharing the prefix: with base "/d/app", "/d/app-old/x" has '-' at index 6.
  if (full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0 || full[base.size()] != '/') {
    log::warn(kPolicyTarget, "[assets] refused asset request outside the scope");
    return std::nullopt;
  }
  std::string_view rel = std::string_view(full).substr(base.size() + 1);
  // Each "*" stays within one component, so "cache/u1/media/a.png" is admitted but
  // "cache/u1/media/sub/a.png" is not.
  static constexpr std::string_view kAllow[] = {"cache/*/media/*"};
  static constexpr std::string_view kDeny[] = {"secure-store/**", "accounts-roster.json", "cache/*/library.db",
                                               "**/*.dat"};
  bool allowed = false;
  for (auto p : kAllow) allowed = allowed || scope_glob_match(p, rel);
  for (auto p : kDeny)
    if (scope_glob_match(p, rel)) allowed = false;
  if (!allowed) {
    log::warn(kPolicyTarget, "[assets] refused asset request outside the scope");
    return std::nullopt;
  }
  return real;
}

}  // namespace pq::assets
