// The analytics service of the development service, under "/insights": the
// feature flags the demo's web build asks for, and the events it sends while
// the user shares usage data. Every flag is on but "store-pc-specs", which
// the service leaves out of its answer, so the settings' flags section shows
// a key the service did not return. The launcher's page asks from its own
// origin, so the answers name it as allowed; the bodies are JSON sent as
// plain text, which needs no preflight.
#include <optional>
#include <string>
#include <string_view>

#include "fakes/dev_service.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

constexpr std::string_view kAppOrigin = "app://localhost";

// The flags as the web interface names them, but the one left out.
constexpr std::string_view kAnsweredFlags[] = {
    "forum",
    "marketplace",
    "mods",
    "guides",
    "store-release-calendar",
    "store-for-you",
    "support",
    "store",
    "store-checkout",
    "store-wishlist",
    "store-reviews",
    "in-game-store",
    "game-news",
    "game-updates",
    "friends",
    "achievements",
    "p2p-lobbies",
    "wallet",
    "keys-redeem",
    "downloads",
    "account-keys",
    "local-storage",
    "library-sync",
    "cloud-saves",
    "cloud-saves-premium",
    "emulators",
    "save-sharing",
    "library-tab-collections",
    "library-tab-emulators",
    "library-tab-updates",
};

FakeReply allowed(FakeReply reply, const RecordedRequest& http) {
  if (http.header("Origin") == kAppOrigin) {
    reply.with_header("Access-Control-Allow-Origin", std::string(kAppOrigin));
    reply.with_header("Vary", "Origin");
  }
  return reply;
}

// The request's body when it names the demo's project key.
std::optional<json::Value> project_body(const DevRequest& r) {
  auto body = dev_body_object(r);
  if (!body) return std::nullopt;
  const json::Value* key = body->find("project_key");
  if (!key || !key->is_string() || key->as_string() != kDevInsightsProjectKey) return std::nullopt;
  return body;
}

}  // namespace

void add_insights_endpoints(DevService& s) {
  for (const char* path : {"/insights/flags", "/insights/capture"})
    s.add(
        "OPTIONS", path,
        [](DevRequest& r) {
          FakeReply reply = FakeReply::text(204, "");
          reply.with_header("Access-Control-Allow-Methods", "POST");
          reply.with_header("Access-Control-Allow-Headers", "content-type");
          return allowed(std::move(reply), r.http);
        },
        DevAccess::Open);
  s.add(
      "POST", "/insights/flags",
      [](DevRequest& r) {
        if (!project_body(r)) return allowed(dev_error(401, "unknown_project"), r.http);
        json::Object flags;
        for (std::string_view f : kAnsweredFlags) flags.emplace(std::string(f), json::Value(true));
        json::Object answer;
        answer.emplace("flags", json::Value(std::move(flags)));
        return allowed(dev_json(200, json::to_compact(json::Value(std::move(answer)))), r.http);
      },
      DevAccess::Open);
  s.add(
      "POST", "/insights/capture",
      [](DevRequest& r) {
        if (!project_body(r)) return allowed(dev_error(401, "unknown_project"), r.http);
        return allowed(dev_json(200, R"({"status":"ok"})"), r.http);
      },
      DevAccess::Open);
}

}  // namespace pq::testing
