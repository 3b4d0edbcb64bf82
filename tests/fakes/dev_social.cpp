// Friends and lobbies of the development service: every other known user is
// a friend, and lobbies live in the kept section "lobbies" by lobby id.
#include <fmt/format.h>

#include "fakes/dev_service.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

json::Value user_json(const DevUser& u) {
  json::Object o;
  o["id"] = u.user_id;
  o["pseudo"] = u.name;
  o["email"] = u.name + "@dev.invalid";
  o["avatar_url"] = nullptr;
  return o;
}

json::Value member_json(const DevUser& u, std::string payload) {
  json::Object o;
  o["user_id"] = u.user_id;
  o["pseudo"] = u.name;
  o["payload"] = std::move(payload);
  return o;
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

json::Object& lobbies(DevRequest& r) {
  json::Value& s = r.service.section("lobbies");
  return s.as_object();
}

json::Value* lobby_named(DevRequest& r, const std::string& id) {
  auto& all = lobbies(r);
  auto it = all.find(id);
  return it == all.end() ? nullptr : &it->second;
}

// The lobby as the backend answers it: without the kept game id.
FakeReply lobby_reply(const json::Value& lobby) {
  json::Value out = lobby;
  out.as_object().erase("game_id");
  return dev_json(200, json::to_compact(out));
}

FakeReply join(DevRequest& r, json::Value& lobby, std::string payload) {
  auto& members = lobby["members"].as_array();
  for (const auto& m : members) {
    if (m.find("user_id")->as_string() == r.user->user_id) return lobby_reply(lobby);
  }
  if (static_cast<double>(members.size()) >= lobby.find("max_players")->as_number().as_f64())
    return dev_error(409, "lobby_full");
  members.push_back(member_json(*r.user, std::move(payload)));
  r.service.save();
  return lobby_reply(lobby);
}

FakeReply ok() { return dev_json(200, R"({"ok":true})"); }

}  // namespace

void add_social_endpoints(DevService& s) {
  s.add("GET", "/api/friends", [](DevRequest& r) {
    json::Array friends;
    for (const DevUser& u : r.service.users()) {
      if (u.user_id == r.user->user_id) continue;
      json::Object f;
      f["friendship_id"] = "friendship-" + u.user_id;
      f["user"] = user_json(u);
      f["since"] = nullptr;
      f["is_online"] = false;
      friends.push_back(std::move(f));
    }
    return dev_json(200, json::to_compact(json::Value(std::move(friends))));
  });
  s.add("POST", "/api/p2p/lobbies", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body) return dev_error(400, "invalid_request");
    const std::size_t n = lobbies(r).size() + 1;
    const std::string id = fmt::format("dev-lobby-{}", n);
    // Six characters of the join-code alphabet, from the lobby's number.
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (std::size_t i = 0, v = n * 7919; i < 6; ++i, v /= kAlphabet.size()) code += kAlphabet[v % kAlphabet.size()];
    json::Object lobby;
    lobby["lobby_id"] = id;
    lobby["join_code"] = code;
    lobby["host_user_id"] = r.user->user_id;
    lobby["host_payload"] = text_of(*body, "payload");
    lobby["visibility"] = text_of(*body, "visibility");
    const json::Value* max = body->find("max_players");
    lobby["max_players"] = max && max->is_number() ? *max : json::Value(2);
    lobby["members"] = json::Array{member_json(*r.user, text_of(*body, "payload"))};
    lobby["expires_at"] = "2099-01-01T00:00:00Z";
    lobby["game_id"] = text_of(*body, "game_id");
    lobbies(r)[id] = lobby;
    r.service.save();
    return lobby_reply(lobby);
  });
  s.add("POST", "/api/p2p/lobbies/join", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body) return dev_error(400, "invalid_request");
    const std::string code = text_of(*body, "join_code");
    for (auto& [id, lobby] : lobbies(r)) {
      if (text_of(lobby, "join_code") == code) return join(r, lobby, text_of(*body, "payload"));
    }
    return dev_error(404, "lobby_not_found");
  });
  s.add("GET", "/api/p2p/lobbies/{}", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    return lobby ? lobby_reply(*lobby) : dev_error(404, "lobby_not_found");
  });
  s.add("POST", "/api/p2p/lobbies/{}/join", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    auto body = dev_body_object(r);
    return join(r, *lobby, body ? text_of(*body, "payload") : std::string());
  });
  s.add("POST", "/api/p2p/lobbies/{}/invite",
        [](DevRequest& r) { return lobby_named(r, r.params.at(0)) ? ok() : dev_error(404, "lobby_not_found"); });
  s.add("POST", "/api/p2p/lobbies/{}/leave", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    auto& members = (*lobby)["members"].as_array();
    std::erase_if(members, [&](const json::Value& m) { return m.find("user_id")->as_string() == r.user->user_id; });
    r.service.save();
    return ok();
  });
  s.add("DELETE", "/api/p2p/lobbies/{}", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    if (text_of(*lobby, "host_user_id") != r.user->user_id) return dev_error(403, "not_host");
    lobbies(r).erase(r.params.at(0));
    r.service.save();
    return ok();
  });
}

}  // namespace pq::testing
