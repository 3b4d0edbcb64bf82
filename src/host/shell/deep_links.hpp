#pragma once
// Links of the "pylora-quenfel" scheme: e-mail verification, cloud-save
// claims and game launches (kept until the web interface takes them).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event.hpp"
#include "framework/app.hpp"
#include "json/codec.hpp"
#include "url/url.hpp"

namespace pq::shell {

struct GameLaunchRequest {
  std::string game_id;
  std::optional<std::string> join_code;
  bool operator==(const GameLaunchRequest&) const = default;
};
constexpr auto json_describe(json::Of<GameLaunchRequest>) {
  using R = GameLaunchRequest;
  return json::record<R>("GameLaunchRequest", json::required("game_id", &R::game_id),
                         json::required("join_code", &R::join_code));
}

// The payload of "auth-verified": the address the link named, if any.
struct AuthVerified {
  std::optional<std::string> email;
  bool operator==(const AuthVerified&) const = default;
};
constexpr auto json_describe(json::Of<AuthVerified>) {
  using R = AuthVerified;
  return json::record<R>("AuthVerified", json::required("email", &R::email));
}

// The payload of "save-share-claim".
struct SaveShareClaim {
  std::string token;
  bool operator==(const SaveShareClaim&) const = default;
};
constexpr auto json_describe(json::Of<SaveShareClaim>) {
  using R = SaveShareClaim;
  return json::record<R>("SaveShareClaim", json::required("token", &R::token));
}

// Sent to the window "main" when a link of its kind arrives.
inline constexpr events::Event<AuthVerified> kAuthVerified{"auth-verified", " An e-mail verification link was opened."};
inline constexpr events::Event<SaveShareClaim> kSaveShareClaim{"save-share-claim",
                                                               " A shared cloud save's claim link was opened."};
inline constexpr events::Event<GameLaunchRequest> kGameLaunchRequest{
    "game-launch-request", " A game launch link was opened; take_game_launch_request hands the request over."};
inline constexpr events::EventList kDeepLinkEvents{kAuthVerified, kSaveShareClaim, kGameLaunchRequest};

// At most one launch request that came by link, until the web interface takes it.
class PendingGameLaunch {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::commands::deep_links::PendingGameLaunch";

  void put(GameLaunchRequest request);
  std::optional<GameLaunchRequest> take();

 private:
  std::mutex mutex_;
  std::optional<GameLaunchRequest> slot_;
};

// The path segments after the version segment "v1" (as host or as first
// segment), empty segments dropped; nullopt without a version.
std::optional<std::vector<std::string>> deep_link_route(const url::Url& url);
bool is_auth_verified_link(const url::Url& url);
std::optional<std::string> parse_save_share_claim_link(const url::Url& url);
// The game id of a launch link, as written in the URL; nullopt when the link
// is no launch link or the id is not a plausible game id.
std::optional<std::string> parse_game_launch_link(const url::Url& url);
bool parse_launch_action(std::string_view segment);
// The longest e-mail address there can be, in bytes.
inline constexpr std::size_t kMaxEmailLength = 254;
// The "email" value of an `auth/verified` link: nullopt when it is missing,
// blank, longer than kMaxEmailLength or holds a control character.
std::optional<std::string> query_email(const url::Url& url);
std::optional<std::string> query_join_code(const url::Url& url);

// A game id that may be kept and handed to the web interface: 1 to 128
// characters of ASCII letters, digits, '-' and '_'.
bool is_valid_game_id(std::string_view id);

// Handles the URLs of one "deep-link://new-url" announcement (a JSON array of
// URL texts); a payload that is not such an array changes nothing.
void handle_deep_links(fw::App& app, const fw::Event& event);
void handle_deep_link_urls(fw::App& app, const std::vector<url::Url>& urls);

// Unminimises, shows and focuses the window "main", ignoring each step's error.
void bring_main_window_forward(fw::App& app);

// JSON of the request: {"game_id": ..., "join_code": ... or null}.
std::string game_launch_request_json(const GameLaunchRequest& request);

}  // namespace pq::shell

PQ_JSON_DECLARE_CODEC(pq::shell::GameLaunchRequest);
PQ_JSON_DECLARE_CODEC(pq::shell::AuthVerified);
PQ_JSON_DECLARE_CODEC(pq::shell::SaveShareClaim);
