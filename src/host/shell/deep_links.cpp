/*
 * Turns incoming deep links into events for the main window. A delivery is parsed as a whole
 * first, then each URL is tried as a sign-in confirmation, a save-share claim and a game launch,
 * in that order, and the first match wins. The matchers share deep_link_route, which strips the
 * version marker so that they compare plain path segments. A launch is also kept in
 * PendingGameLaunch, from which a page can take it later.
 */
#include "shell/deep_links.hpp"

#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/uuid.hpp"
#include "core/white_space.hpp"
#include "framework/payload.hpp"

PQ_JSON_DEFINE_CODEC(pq::shell::GameLaunchRequest);
PQ_JSON_DEFINE_CODEC(pq::shell::AuthVerified);
PQ_JSON_DEFINE_CODEC(pq::shell::SaveShareClaim);

namespace pq::shell {

// Holds a single request: a newer launch replaces one that was not taken yet.
void PendingGameLaunch::put(GameLaunchRequest request) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(request);
}

std::optional<GameLaunchRequest> PendingGameLaunch::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(slot_);
  // Moving from an optional leaves it engaged, so without this reset a second take() would return
  // a moved-from request.
  slot_.reset();
  return out;
}

// Accepts the marker "v1" as the host or as the first path segment. With host "v1" and path
// /games/ID/launch, or another host and path /v1/games/ID/launch, the result is games, ID, launch.
// Empty segments are dropped first, so doubled or trailing slashes do not matter. Without the
// marker there is no route.
std::optional<std::vector<std::string>> deep_link_route(const url::Url& url) {
  std::vector<std::string> segments;
  for (const auto& s : url.path_segments())
    if (!s.empty()) segments.push_back(s);
  if (url.host() && equals_ignore_ascii_case(*url.host(), "v1")) return segments;
  if (!segments.empty() && equals_ignore_ascii_case(segments.front(), "v1"))
    return std::vector<std::string>(segments.begin() + 1, segments.end());
  return std::nullopt;
}

namespace {

bool route_is(const std::optional<std::vector<std::string>>& route, std::string_view a, std::string_view b) {
  // The size is checked before the indexing, and it must be exactly two: a longer path does not
  // match.
  return route && route->size() == 2 && equals_ignore_ascii_case((*route)[0], a) &&
         equals_ignore_ascii_case((*route)[1], b);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace

bool is_auth_verified_link(const url::Url& url) { return route_is(deep_link_route(url), "auth", "verified"); }

std::optional<std::string> parse_save_share_claim_link(const url::Url& url) {
  if (!route_is(deep_link_route(url), "cloud-saves", "claim")) return std::nullopt;
  auto token = url.query_value("token");
  if (!token || token->empty()) return std::nullopt;
  return token;
}

bool parse_launch_action(std::string_view segment) { return equals_ignore_ascii_case(segment, "launch"); }

bool is_valid_game_id(std::string_view id) {
  // Game ids are UUIDs in their hyphenated form.
  return id.size() == 36 && parse_uuid(id).ok();
}

std::optional<std::string> parse_game_launch_link(const url::Url& url) {
  auto route = deep_link_route(url);
  // Segments after the third are ignored, unlike in the two-part routes. The id is returned as the
  // link spells it, with its letter case unchanged.
  if (!route || route->size() < 3) return std::nullopt;
  if (!equals_ignore_ascii_case((*route)[0], "games") || !parse_launch_action((*route)[2])) return std::nullopt;
  if (!is_valid_game_id((*route)[1])) return std::nullopt;
  return (*route)[1];
}

std::optional<std::string> query_email(const url::Url& url) {
  auto email = url.query_value("email");
  if (!email || is_blank(*email)) return std::nullopt;
  // The link's sender chooses this text, and the sign-in page shows it: only
  // what could be an e-mail address is passed on.
  if (email->size() > kMaxEmailLength) return std::nullopt;
  for (char32_t c : decode_utf8(*email))
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  return email;
}

std::optional<std::string> query_join_code(const url::Url& url) {
  auto join = url.query_value("join");
  if (!join || join->empty()) return std::nullopt;
  return join;
}

void bring_main_window_forward(fw::App& app) {
  fw::Backend& backend = app.backend();
  // Without a main window nothing is raised, but the caller goes on, so a launch request is still
  // stored.
  if (!backend.has_window("main")) return;
  (void)backend.unminimize("main");
  (void)backend.show("main");
  (void)backend.set_focus("main");
}

void handle_deep_links(fw::App& app, const fw::Event& event) {
  auto payload = fw::parse_json(event.payload_json);
  if (!payload || !payload->is_array()) return;
  std::vector<url::Url> urls;
  for (const auto& item : payload->as_array()) {
    const std::string* text = fw::string_of(item);
    if (!text) return;
    auto url = url::Url::parse(*text);
    if (!url) return;  // one bad element drops the whole delivery
    urls.push_back(std::move(*url));
  }
  handle_deep_link_urls(app, urls);
}

void handle_deep_link_urls(fw::App& app, const std::vector<url::Url>& urls) {
  // URLs that match no form are skipped without stopping the rest. If one delivery holds two
  // launch links, both are emitted, but the slot keeps the second unless the first was taken in
  // between.
  for (const auto& url : urls) {
    if (is_auth_verified_link(url)) {
      bring_main_window_forward(app);
      (void)events::emit_to(app, "main", kAuthVerified, AuthVerified{query_email(url)});
    } else if (auto token = parse_save_share_claim_link(url)) {
      bring_main_window_forward(app);
      (void)events::emit_to(app, "main", kSaveShareClaim, SaveShareClaim{*token});
    } else if (auto game_id = parse_game_launch_link(url)) {
      bring_main_window_forward(app);
      GameLaunchRequest request{*game_id, query_join_code(url)};
      // Stored before the event so a page that reacts to it finds the request.
      app.state<PendingGameLaunch>().put(request);
      (void)events::emit_to(app, "main", kGameLaunchRequest, request);
    }
  }
}

std::string game_launch_request_json(const GameLaunchRequest& request) {
  return kGameLaunchRequest.text(request).payload;
}

}  // namespace pq::shell
