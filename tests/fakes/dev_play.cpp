// Play sessions, presence and achievements of the development service: the
// reports a running game's sessions send (kept per user and game, raising
// the library's play time), the presence of the game being played, and the
// achievements of every owned game (the two the stand-in game knows, which
// runs for each of them in the demo).
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

// The order here is the order of the answered list, and the unlock endpoint accepts just these
// keys. achievement() tests for one key by name and gives any other the second one's texts, so a
// new key needs its own case there.
constexpr std::string_view kAchievementKeys[] = {"first-launch", "marathon"};

// Returns a reference into the service's stored state, so writes through it change what save()
// keeps. A missing or non-object part is replaced by an empty object, which lets callers index it
// or call as_object() straight away. The request must carry a user, as r.user is dereferenced
// unchecked.
json::Value& user_section(DevRequest& r, std::string_view name) {
  json::Value& part = r.service.section(name)[r.user->user_id];
  if (!part.is_object()) part = json::Value(json::Object{});
  return part;
}

// The catalogue number of an owned game named by its game id.
std::optional<int> owned_catalogue_number(DevRequest& r, std::string_view game_id) {
  for (int n : dev_owned_numbers(r)) {
    const std::string id = seed_game(r.seed, n, r.origin).id.to_string();
    // The sizes are compared first because this form of std::equal reads as many characters from
    // game_id as id has. Letter case is ignored, in line with the lowercased game ids used as
    // storage keys.
    if (id.size() == game_id.size() && std::equal(id.begin(), id.end(), game_id.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return n;
  }
  return std::nullopt;
}

json::Value achievement(DevRequest& r, std::string_view game_id, std::string_view key, const json::Value* unlocked) {
  json::Object a;
  a["id"] = seed_uuid(r.seed, "achievement", std::hash<std::string_view>{}(game_id), std::hash<std::string_view>{}(key))
                .to_string();
  a["key"] = std::string(key);
  a["title"] = key == "first-launch" ? std::string("First launch") : std::string("Marathon");
  a["description"] = key == "first-launch" ? std::string("Start the game once.") : std::string("Play for ten hours.");
  a["icon_url"] = nullptr;
  a["hidden"] = key == "marathon";
  // A null pointer means still locked and is answered as JSON null.
  a["unlocked_at"] = unlocked ? *unlocked : json::Value(nullptr);
  a["tier"] = key == "first-launch" ? std::string("patina") : std::string("copper");
  return json::Value(std::move(a));
}

// The user's unlock times of one game's achievements, by key.
json::Value& unlocked_of(DevRequest& r, std::string_view game_id) {
  // The layout is play section, user, "unlocked", lowercased game id, then key to time. Missing
  // levels are created even when the caller only reads, but nothing here saves them.
  json::Value& all = user_section(r, "play")["unlocked"];
  if (!all.is_object()) all = json::Value(json::Object{});
  json::Value& game = all[dev_lower(std::string(game_id))];
  if (!game.is_object()) game = json::Value(json::Object{});
  return game;
}

}  // namespace

// Looks up with find(), so asking about a game that was never played adds no entry for it.
std::optional<std::string> dev_last_played(DevRequest& r, std::string_view game_id) {
  const json::Value* last = user_section(r, "play").find("last_played");
  const json::Value* when = last && last->is_object() ? last->find(dev_lower(std::string(game_id))) : nullptr;
  if (!when || !when->is_string()) return std::nullopt;
  return std::string(when->as_string());
}

// Adds up the totals of the game's sessions: two sessions kept at 1800 and 5400 seconds give 7200.
// A game without reports gives 0.
std::int64_t dev_played_seconds(DevRequest& r, std::string_view game_id) {
  const json::Value* games = user_section(r, "play").find("games");
  if (!games || !games->is_object()) return 0;
  const json::Value* sessions = games->find(dev_lower(std::string(game_id)));
  if (!sessions || !sessions->is_object()) return 0;
  std::int64_t total = 0;
  for (const auto& [id, seconds] : sessions->as_object())
    if (seconds.is_number()) total += static_cast<std::int64_t>(seconds.as_number().as_f64());
  return total;
}

json::Array dev_achievements(DevRequest& r, std::string_view game_id) {
  json::Array list;
  const json::Value& unlocked = unlocked_of(r, game_id);
  for (auto key : kAchievementKeys) list.push_back(achievement(r, game_id, key, unlocked.find(key)));
  return list;
}

void add_play_endpoints(DevService& s) {
  s.add("PUT", "/api/play-sessions/{}", [](DevRequest& r) {
    auto body = json::parse(r.http.body);
    const json::Value* game = body.ok() && body->is_object() ? body->find("game_id") : nullptr;
    const json::Value* seconds = body.ok() && body->is_object() ? body->find("seconds") : nullptr;
    if (!game || !game->is_string() || !seconds || !seconds->is_number()) return dev_error(422, "invalid_body");
    // The body's shape is checked before ownership, so a malformed report gets 422 whatever game
    // it names, and neither refusal has stored anything yet.
    const auto n = owned_catalogue_number(r, game->as_string());
    if (!n) return dev_error(404, "not_owned");
    json::Value& games = user_section(r, "play")["games"];
    if (!games.is_object()) games = json::Value(json::Object{});
    json::Value& sessions = games[dev_lower(std::string(game->as_string()))];
    if (!sessions.is_object()) sessions = json::Value(json::Object{});
    // Reports carry running totals: a session keeps its largest.
    json::Value& kept = sessions[r.params.at(0)];
    const auto reported = static_cast<long long>(seconds->as_number().as_f64());
    // A session's first report finds no number and is stored as it is. After that, reports of 600,
    // 900 and 700 leave 900, so a late or repeated report cannot lower or double the play time.
    if (!kept.is_number() || kept.as_number().as_f64() < static_cast<double>(reported)) kept = reported;
    json::Value& last = user_section(r, "play")["last_played"];
    if (!last.is_object()) last = json::Value(json::Object{});
    // Set on each accepted report, also on one that does not raise the session's total.
    last[dev_lower(std::string(game->as_string()))] = format_rfc3339(UtcTime{
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
        0});
    r.service.save();
    // The seconds of all sessions are summed before the division, so two half-hour sessions make
    // one hour, while 7199 seconds still count as one.
    const std::int64_t hours = dev_seeded_hours(r, *n) + dev_played_seconds(r, game->as_string()) / 3600;
    return dev_json(200, R"({"hours":)" + std::to_string(hours) + "}");
  });
  s.add("PUT", "/api/presence/me", [](DevRequest& r) {
    auto body = json::parse(r.http.body);
    const json::Value* game = body.ok() && body->is_object() ? body->find("game_id") : nullptr;
    // Only a missing field is refused here. An empty string is valid and means that no game is
    // being played.
    if (!game) return dev_error(422, "invalid_body");
    user_section(r, "play")["presence"] = *game;
    // Said by the user's own launcher: the service no longer plays them.
    user_section(r, "play").as_object().erase("played_by_service");
    r.service.save();
    // Friends' launchers see the game at once; no game is going offline.
    const bool offline = game->is_string() && game->as_string().empty();
    json::Object event;
    event["userId"] = r.user->user_id;
    event["status"] = offline ? "offline" : "online";
    // An offline event leaves game_id out instead of sending it empty.
    if (!offline) event["game_id"] = *game;
    r.service.push_event("presence", std::move(event));
    return dev_json(200, R"({"ok":true})");
  });
  s.add("GET", "/api/library/me/{}/achievements", [](DevRequest& r) {
    const auto n = owned_catalogue_number(r, r.params.at(0));
    if (!n) return dev_error(404, "game_not_found");
    return dev_json(200, json::to_compact(json::Value(dev_achievements(r, r.params.at(0)))));
  });
  s.add("POST", "/api/library/me/{}/achievements/{}/unlock", [](DevRequest& r) {
    const auto n = owned_catalogue_number(r, r.params.at(0));
    if (!n) return dev_error(404, "game_not_found");
    const std::string& key = r.params.at(1);
    // Refusing unknown keys before unlocked_of() keeps them out of the stored state.
    if (std::find(std::begin(kAchievementKeys), std::end(kAchievementKeys), key) == std::end(kAchievementKeys))
      return dev_error(404, "unknown_achievement");
    json::Value& unlocked = unlocked_of(r, r.params.at(0));
    // Must be read before the write below. A repeated unlock keeps the first time, pushes no event
    // and answers with already_unlocked set to true.
    const bool already = unlocked.find(key) != nullptr;
    if (!already)
      unlocked[key] = format_rfc3339(UtcTime{
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
          0});
    r.service.save();
    // A first unlock reaches the launcher at once, as the notification says.
    if (!already) {
      // Built after the time was stored, so find(key) yields it and the event's fields match what
      // the achievements list answers.
      json::Value unlocked_now = achievement(r, r.params.at(0), key, unlocked.find(key));
      json::Object event;
      event["game_id"] = r.params.at(0);
      event["achievement_id"] = *unlocked_now.find("id");
      event["key"] = key;
      event["title"] = *unlocked_now.find("title");
      event["icon_url"] = *unlocked_now.find("icon_url");
      event["unlocked_at"] = *unlocked.find(key);
      r.service.push_event("achievement_unlocked", std::move(event));
    }
    json::Object answer;
    answer["key"] = key;
    // The entry exists on both paths, found earlier or just written, so this find() cannot return
    // null.
    answer["unlocked_at"] = *unlocked.find(key);
    answer["already_unlocked"] = already;
    return dev_json(200, json::to_compact(json::Value(std::move(answer))));
  });
}

}  // namespace pq::testing
