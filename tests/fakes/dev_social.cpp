// Friends and lobbies of the development service: every other known user is
// a friend, and lobbies live in the kept section "lobbies" by lobby id.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

// A card naming a catalogue game carries that game's picture, title and
// store price (and its sale price while it is on sale), as the backend fills
// them in from its catalogue for every member of the conversation.
void dev_fill_game_card(DevRequest& r, json::Value& meta) {
  // The card is changed in place. The message handler passes a null value when the body had no
  // object as metadata, and that null has to come through untouched so a plain message is kept
  // without a card.
  if (!meta.is_object()) return;
  const json::Value* id = meta.find("game_id");
  // A card without a game id in text form, or with one the seed does not know, stays as its sender
  // wrote it. The message is still accepted.
  if (!id || !id->is_string()) return;
  const auto n = seed_game_number(r.seed, id->as_string());
  if (!n) return;
  const records::Game g = seed_game(r.seed, *n, r.origin);
  // The seeded price is in dollars and the card's is in hundredths, so 19.99 becomes 1999. The
  // rounding matters: a float times 100 can land just beside the whole number, and the comparison
  // below would then see a sale where there is none.
  const double list = std::round(static_cast<double>(g.us_price.value_or(0)) * 100);
  const auto now = static_cast<double>(dev_game_price(r, *n));
  meta["game_title"] = g.title;
  meta["game_image"] = g.main_image;
  meta["game_price"] = list;
  // dev_game_price answers in the same hundredths. Game 3 has 40 percent off, so a list price of
  // 1000 gives 600 here. Game 4 has no sale, the two prices are equal and the field is null. A
  // free game gets null as well, since 0 is not below 0.
  meta["game_sale_price"] = now < list ? json::Value(now) : json::Value();
}

}  // namespace

namespace {

// The user as the friends list and friend requests show it, keyed "id". Lobby members use
// "user_id" instead, so the two shapes cannot stand in for each other.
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
  o["joined_at"] = dev_now_text();
  return o;
}

// Gives an empty string both for a missing key and for a value that is no string, so handlers need
// one test, empty(), to turn down either.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// The reference is to the kept object itself, so a change shows at once to later requests. A
// handler that changes a lobby calls save() afterwards.
json::Object& lobbies(DevRequest& r) {
  json::Value& s = r.service.section("lobbies");
  return s.as_object();
}

// Null for an unknown id. The pointer leads into the kept object, so it is of no use once that
// lobby has been erased.
json::Value* lobby_named(DevRequest& r, const std::string& id) {
  auto& all = lobbies(r);
  auto it = all.find(id);
  return it == all.end() ? nullptr : &it->second;
}

// The lobby as the backend answers it: without the kept game id.
FakeReply lobby_reply(const json::Value& lobby) {
  // The id is erased from a copy. The kept lobby must hold on to it, because "/api/p2p/lobbies/me"
  // answers the lobby with its game.
  json::Value out = lobby;
  out.as_object().erase("game_id");
  return dev_json(200, json::to_compact(out));
}

FakeReply join(DevRequest& r, json::Value& lobby, std::string payload) {
  auto& members = lobby["members"].as_array();
  // Membership is looked at before room. Someone already in gets the lobby back even when it is
  // full; their first payload stays and nothing is saved.
  for (const auto& m : members) {
    if (m.find("user_id")->as_string() == r.user->user_id) return lobby_reply(lobby);
  }
  // The host is a member too, so with max_players 2 one more user gets in and the next is answered
  // 409. The comparison is in doubles because the limit is kept as whatever number the client
  // sent.
  if (static_cast<double>(members.size()) >= lobby.find("max_players")->as_number().as_f64())
    return dev_error(409, "lobby_full");
  members.push_back(member_json(*r.user, std::move(payload)));
  r.service.save();
  return lobby_reply(lobby);
}

// The plain success of the lobby endpoints. Chat and friend requests answer status_ok() instead,
// whose body differs, so the two must not be swapped.
FakeReply ok() { return dev_json(200, R"({"ok":true})"); }

// ---- the friend the service plays ----
// When a seeded user opens a lobby, their seeded friend comes online in the
// same game, as a friend would in the evening; invited, they join it; when
// the lobby closes, they go offline again. A friend already online (their own
// presence set) is left to themselves.

json::Value& play_of(DevRequest& r, const DevUser& u) {
  // Asking for a user's entry also creates it when it is missing or no object, which lets the
  // callers look up and set keys without a check of their own. Presence and the flag of who plays
  // the user both live here.
  json::Value& part = r.service.section("play")[u.user_id];
  if (!part.is_object()) part = json::Value(json::Object{});
  return part;
}

// An empty presence counts as offline, the same as none at all.
bool is_online(DevRequest& r, const DevUser& u) {
  const json::Value* presence = play_of(r, u).find("presence");
  return presence && presence->is_string() && !presence->as_string().empty();
}

bool played_by_service(DevRequest& r, const DevUser& u) {
  const json::Value* played = play_of(r, u).find("played_by_service");
  return played && played->is_bool() && played->as_bool();
}

// An empty game id stands for going offline: the event then says "offline" and leaves the game
// out, instead of carrying an empty one.
void push_presence(DevRequest& r, const DevUser& u, const std::string& game_id) {
  json::Object event;
  event["userId"] = u.user_id;
  event["status"] = game_id.empty() ? "offline" : "online";
  if (!game_id.empty()) event["game_id"] = game_id;
  r.service.push_event("presence", std::move(event));
}

// Does nothing for a user who is not seeded or a lobby opened without a game. The new state is
// saved before the event goes out, so a client that reacts by asking for the friends list already
// finds the friend online.
void friends_come_online(DevRequest& r, const std::string& game_id) {
  if (!dev_seeded_user(*r.user) || game_id.empty()) return;
  for (const DevUser& u : r.service.users()) {
    if (!dev_seeded_user(u) || u.user_id == r.user->user_id || is_online(r, u)) continue;
    json::Value& play = play_of(r, u);
    play["presence"] = json::Value(game_id);
    // This flag marks the presence as the service's own doing. friends_go_offline clears flagged
    // users alone, and the invite endpoint lets flagged users alone join by themselves.
    play["played_by_service"] = json::Value(true);
    r.service.save();
    push_presence(r, u, game_id);
  }
}

// Goes by the flag, not by the lobby that was closed, and leaves out the user who asks.
void friends_go_offline(DevRequest& r) {
  for (const DevUser& u : r.service.users()) {
    if (u.user_id == r.user->user_id || !played_by_service(r, u)) continue;
    json::Value& play = play_of(r, u);
    // Both keys have to go. A presence left behind would still count as online, and a flag left
    // behind would let an invitation pull an offline friend into a lobby.
    play.as_object().erase("presence");
    play.as_object().erase("played_by_service");
    r.service.save();
    push_presence(r, u, "");
  }
}
FakeReply status_ok() { return dev_json(200, R"({"status":"ok"})"); }

// Chat lives in the kept section "chat": conversations by id, and each
// conversation's messages oldest first.
json::Object& chat_part(DevRequest& r, const char* key) {
  // Creates the part on first use, so a service without any chat yet answers empty lists and not
  // errors. The reference leads into the kept section.
  json::Value& chat = r.service.section("chat");
  json::Value& part = chat[key];
  if (!part.is_object()) part = json::Object{};
  return part.as_object();
}

// Serves both as a conversation's member and as a message's sender. is_member and listed compare
// the "id" written here, so that key must stay.
json::Value chat_member(const DevUser& u) {
  json::Object o;
  o["id"] = u.user_id;
  o["pseudo"] = u.name;
  o["logto_id"] = u.sub;
  o["avatar_url"] = nullptr;
  return o;
}

// Searches by id, then hands out the record user_named gives and not the loop's element. The
// result is null for an unknown id, which each caller checks before use.
const DevUser* user_by_id(DevRequest& r, const std::string& id) {
  for (const DevUser& u : r.service.users())
    if (u.user_id == id) return &r.service.user_named(u.name);
  return nullptr;
}

// Counts on "members" being an array, as both ways of creating a conversation write it. A
// conversation kept without it would break the lookup.
bool is_member(const json::Value& conversation, const std::string& user_id) {
  for (const auto& m : conversation.find("members")->as_array())
    if (text_of(m, "id") == user_id) return true;
  return false;
}

// The conversation as listed: its newest message first in "messages", and a
// group's members the others than the one asking (a group of two lists one).
json::Value listed(DevRequest& r, const std::string& id, const json::Value& conversation) {
  // Works on a copy, since the kept conversation must go on naming the whole group: is_member
  // reads it for each of them.
  json::Value out = conversation;
  // In a group of A, B and C, A is shown B and C. A conversation of two that is no group keeps
  // both members in its answer.
  if (const json::Value* group = conversation.find("is_group"); group && group->is_bool() && group->as_bool()) {
    json::Array others;
    for (const auto& m : conversation.find("members")->as_array())
      if (text_of(m, "id") != r.user->user_id) others.push_back(m);
    out["members"] = std::move(others);
  }
  json::Array last;
  auto& all = chat_part(r, "messages");
  // Messages are appended as they are sent, so the last element is the newest. A conversation
  // without messages gets an empty "messages" list.
  if (auto it = all.find(id); it != all.end() && it->second.is_array() && !it->second.as_array().empty()) {
    const json::Value& m = it->second.as_array().back();
    json::Object preview;
    // These four lookups are not checked. They hold because the message endpoint writes all four
    // fields, with a null where the client gave no type.
    preview["content"] = *m.find("content");
    preview["message_type"] = *m.find("message_type");
    preview["sent_at"] = *m.find("sent_at");
    preview["sender"] = *m.find("sender");
    last.push_back(std::move(preview));
  }
  out["messages"] = std::move(last);
  return out;
}

void add_chat_endpoints(DevService& s) {
  s.add("GET", "/api/chat/conversations", [](DevRequest& r) {
    json::Array out;
    for (const auto& [id, c] : chat_part(r, "conversations"))
      if (is_member(c, r.user->user_id)) out.push_back(listed(r, id, c));
    return dev_json(200, json::to_compact(json::Value(std::move(out))));
  });
  s.add("POST", "/api/chat/conversations", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body) return dev_error(422, "invalid_body");
    // A friend id decides for a conversation of two even when the body also has member ids; the
    // group branch is taken only when it is empty.
    const std::string friend_id = text_of(*body, "friend_id");
    // A group: its name and the members asked for, with the one who makes it.
    if (const json::Value* ids = body->find("member_ids"); friend_id.empty() && ids && ids->is_array()) {
      json::Array members{chat_member(*r.user)};
      for (const json::Value& id : ids->as_array()) {
        // An entry that is no string is treated like an unknown user. The members are gathered
        // before anything is kept, so one bad id refuses the group and leaves no half-made
        // conversation.
        const DevUser* member = id.is_string() ? user_by_id(r, id.as_string()) : nullptr;
        if (!member) return dev_error(422, "member_not_found");
        // The maker already stands first, so their own id in the list is passed over. If nobody
        // else is left, the size check below answers 422.
        if (member->user_id != r.user->user_id) members.push_back(chat_member(*member));
      }
      if (members.size() < 2) return dev_error(422, "members_required");
      auto& all = chat_part(r, "conversations");
      // The number counts conversations of both kinds: with two direct ones kept, the first group
      // becomes "group-3".
      const std::string id = fmt::format("group-{}", all.size() + 1);
      json::Object c;
      c["id"] = id;
      c["name"] = text_of(*body, "name");
      c["is_group"] = true;
      c["avatar_url"] = nullptr;
      c["created_at"] = dev_now_text();
      c["members"] = std::move(members);
      all[id] = std::move(c);
      r.service.save();
      return dev_json(200, json::to_compact(listed(r, id, all[id])));
    }
    const DevUser* other = friend_id.empty() ? nullptr : user_by_id(r, friend_id);
    if (!other) return dev_error(422, "friend_required");
    // Ordering the two ids gives the pair one conversation whoever opens it: "u1" asking for "u2"
    // and "u2" asking for "u1" both arrive at "dm-u1-u2".
    const auto [low, high] = std::minmax(r.user->user_id, other->user_id);
    const std::string id = "dm-" + low + "-" + high;
    auto& all = chat_part(r, "conversations");
    // Opening the conversation again finds the kept one and answers it with its latest message;
    // its creation time does not change.
    if (all.find(id) == all.end()) {
      json::Object c;
      c["id"] = id;
      c["name"] = "";
      c["is_group"] = false;
      c["avatar_url"] = nullptr;
      c["created_at"] = dev_now_text();
      c["members"] = json::Array{chat_member(*r.user), chat_member(*other)};
      all[id] = std::move(c);
      r.service.save();
    }
    return dev_json(200, json::to_compact(listed(r, id, all[id])));
  });
  s.add("GET", "/api/chat/conversations/{}/messages", [](DevRequest& r) {
    auto& conversations = chat_part(r, "conversations");
    auto it = conversations.find(r.params.at(0));
    // A user outside the conversation gets the same 404 as for an id that does not exist. The
    // message endpoint below does likewise.
    if (it == conversations.end() || !is_member(it->second, r.user->user_id)) return dev_error(404, "not_found");
    const auto before = dev_query_param(r.http, "before");
    const int limit = dev_int_param(r.http, "limit", 30);
    json::Array page;
    auto& all = chat_part(r, "messages");
    if (auto m = all.find(r.params.at(0)); m != all.end() && m->second.is_array()) {
      const auto& list = m->second.as_array();
      // Walks from the newest message back, and "before" is exclusive, so the oldest time of one
      // page asks for the next. With messages at t1 to t5, a limit of 2 and "before" t4, the page
      // is t3, t2. Messages passed over do not use up the limit.
      for (auto i = list.rbegin(); i != list.rend() && static_cast<int>(page.size()) < limit; ++i)
        if (!before || text_of(*i, "sent_at") < *before) page.push_back(*i);
    }
    return dev_json(200, json::to_compact(json::Value(std::move(page))));
  });
  s.add("POST", "/api/chat/conversations/{}/messages", [](DevRequest& r) {
    auto& conversations = chat_part(r, "conversations");
    auto it = conversations.find(r.params.at(0));
    if (it == conversations.end() || !is_member(it->second, r.user->user_id)) return dev_error(404, "not_found");
    auto body = dev_body_object(r);
    // The content must be there and be a string, though it may be empty.
    if (!body || !body->find("content") || !body->find("content")->is_string()) return dev_error(422, "invalid_body");
    auto& all = chat_part(r, "messages");
    json::Value& list = all[r.params.at(0)];
    if (!list.is_array()) list = json::Array{};
    json::Object m;
    m["id"] = fmt::format("msg-{}-{}", r.params.at(0), list.as_array().size() + 1);
    m["content"] = *body->find("content");
    const json::Value* type = body->find("message_type");
    // A missing type is written as null, not left out, because listed reads the field without a
    // check.
    m["message_type"] = type ? *type : json::Value();
    json::Value meta;
    if (const json::Value* card = body->find("metadata"); card && card->is_object()) meta = *card;
    // The card is filled before the message is stored, so what is kept, pushed and answered is the
    // same card, with the price at the time of sending.
    dev_fill_game_card(r, meta);
    m["metadata"] = std::move(meta);
    m["status"] = "delivered";
    m["sent_at"] = dev_now_text();
    m["sender"] = chat_member(*r.user);
    // Stored as a copy, since the message is still needed for the event and for the answer.
    list.as_array().push_back(m);
    r.service.save();
    // The other members' launchers hear of it at once.
    json::Object event;
    event["conversationId"] = r.params.at(0);
    event["message"] = m;
    r.service.push_event("new_message", std::move(event));
    return dev_json(200, json::to_compact(json::Value(std::move(m))));
  });
  s.add("POST", "/api/chat/conversations/{}/read", [](DevRequest&) { return status_ok(); });
}

// Requests are kept in the section "friend_requests" as a list of
// {friendship_id, from, to, created_at}; the seeded users are friends already.
void add_request_endpoints(DevService& s) {
  s.add("GET", "/api/friends/requests", [](DevRequest& r) {
    json::Array incoming, outgoing;
    json::Value& all = r.service.section("friend_requests");
    if (const json::Value* list = all.find("list"); list && list->is_array()) {
      for (const auto& q : list->as_array()) {
        const bool to_me = text_of(q, "to") == r.user->user_id;
        const bool from_me = text_of(q, "from") == r.user->user_id;
        // Nobody can ask themselves, as the request endpoint refuses it, so a request goes into
        // one of the two lists and never both.
        if (!to_me && !from_me) continue;
        const DevUser* other = user_by_id(r, text_of(q, to_me ? "from" : "to"));
        // A request whose other user is no longer known is left out of the answer but stays kept.
        if (!other) continue;
        json::Object e;
        e["friendship_id"] = text_of(q, "friendship_id");
        e["user"] = user_json(*other);
        e["created_at"] = text_of(q, "created_at");
        (to_me ? incoming : outgoing).push_back(std::move(e));
      }
    }
    json::Object out;
    out["incoming"] = std::move(incoming);
    out["outgoing"] = std::move(outgoing);
    return dev_json(200, json::to_compact(json::Value(std::move(out))));
  });
  s.add("GET", "/api/friends/invite-code", [](DevRequest& r) {
    // The code comes from the user's index alone: index 3 gives "100000333". The request endpoint
    // repeats this sum to recognise a code, so the two must change together.
    return dev_json(200, fmt::format(R"({{"invite_code":"{:09d}"}})", 100'000'000 + r.user->index * 111));
  });
  s.add("POST", "/api/friends/request", [](DevRequest& r) {
    auto body = dev_body_object(r);
    const std::string pseudo = body ? text_of(*body, "pseudo") : std::string();
    if (pseudo.empty()) return dev_error(422, "invalid_body");
    const DevUser* to = nullptr;
    // The text may be a name, in any letter case, or an invite code. The loop has no early end, so
    // if several users match, the last one counts.
    for (const DevUser& u : r.service.users())
      if (dev_lower(u.name) == dev_lower(pseudo) ||
          fmt::format("{:09d}", 100'000'000 + u.index * 111) == std::string(pseudo))
        to = &r.service.user_named(u.name);
    if (!to || to->user_id == r.user->user_id) return dev_error(404, "user_not_found");
    json::Value& all = r.service.section("friend_requests");
    json::Value& list = all["list"];
    if (!list.is_array()) list = json::Array{};
    json::Object q;
    q["friendship_id"] = fmt::format("fr-{}", list.as_array().size() + 1);
    q["from"] = r.user->user_id;
    q["to"] = to->user_id;
    q["created_at"] = dev_now_text();
    list.as_array().push_back(q);
    r.service.save();
    json::Object event;
    // The event carries the user who asks, not the one asked, so the receiver can show whom the
    // request is from.
    event["friendship_id"] = q["friendship_id"];
    event["user"] = user_json(*r.user);
    r.service.push_event("friend_request", std::move(event));
    return status_ok();
  });
  // Accepting makes the two friends; either way the request is gone.
  auto answer_request = [](DevRequest& r, bool accepted) {
    json::Value& all = r.service.section("friend_requests");
    json::Value& list = all["list"];
    // The test both picks the request and, on acceptance, records the pair. An unknown id, or a
    // request meant for someone else, matches nothing, and the answer is still a plain ok.
    if (list.is_array())
      std::erase_if(list.as_array(), [&](const json::Value& q) {
        if (text_of(q, "friendship_id") != r.params.at(0)) return false;
        // Only the one asked answers a request.
        if (text_of(q, "to") != r.user->user_id) return false;
        if (accepted) {
          json::Value& pairs = r.service.section("friendships")["list"];
          if (!pairs.is_array()) pairs = json::Array{};
          pairs.as_array().push_back(json::Array{json::Value(text_of(q, "from")), json::Value(text_of(q, "to"))});
        }
        return true;
      });
    r.service.save();
    return status_ok();
  };
  s.add("POST", "/api/friends/accept/{}", [answer_request](DevRequest& r) { return answer_request(r, true); });
  s.add("DELETE", "/api/friends/reject/{}", [answer_request](DevRequest& r) { return answer_request(r, false); });
  s.add("DELETE", "/api/friends/{}", [](DevRequest&) { return status_ok(); });
}

}  // namespace

// Friendship works both ways: a kept pair counts in either order. Two seeded users need no record,
// any other pair needs an accepted request, and nobody is their own friend.
bool dev_are_friends(DevService& service, const DevUser& a, const DevUser& b) {
  if (a.user_id == b.user_id) return false;
  if (dev_seeded_user(a) && dev_seeded_user(b)) return true;
  const json::Value* pairs = service.section("friendships").find("list");
  if (!pairs || !pairs->is_array()) return false;
  for (const auto& p : pairs->as_array()) {
    // Entries that are not a pair of strings are passed over, so a damaged one does not hide the
    // rest.
    if (!p.is_array() || p.as_array().size() != 2) continue;
    const auto& x = p.as_array()[0];
    const auto& y = p.as_array()[1];
    if (!x.is_string() || !y.is_string()) continue;
    if ((x.as_string() == a.user_id && y.as_string() == b.user_id) ||
        (x.as_string() == b.user_id && y.as_string() == a.user_id))
      return true;
  }
  return false;
}

void add_social_endpoints(DevService& s) {
  add_chat_endpoints(s);
  add_request_endpoints(s);
  s.add("GET", "/api/friends", [](DevRequest& r) {
    json::Array friends;
    for (const DevUser& u : r.service.users()) {
      if (u.user_id == r.user->user_id || !dev_are_friends(r.service, *r.user, u)) continue;
      json::Object f;
      f["friendship_id"] = "friendship-" + u.user_id;
      f["user"] = user_json(u);
      f["since"] = nullptr;
      f["is_online"] = is_online(r, u);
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
    // The number is multiplied and written in base 32, lowest digit first. Lobby 1 gives 7919,
    // whose digits are 15, 23 and 7, then zeros: "RZHAAA". The alphabet has no I, O, 0 or 1.
    for (std::size_t i = 0, v = n * 7919; i < 6; ++i, v /= kAlphabet.size()) code += kAlphabet[v % kAlphabet.size()];
    json::Object lobby;
    lobby["lobby_id"] = id;
    lobby["join_code"] = code;
    lobby["host_user_id"] = r.user->user_id;
    lobby["host_payload"] = text_of(*body, "payload");
    lobby["visibility"] = text_of(*body, "visibility");
    const json::Value* max = body->find("max_players");
    // join and invite read this as a number without a check, so anything else in the body is
    // replaced by 2.
    lobby["max_players"] = max && max->is_number() ? *max : json::Value(2);
    // The host is in from the start and takes one of the places.
    lobby["members"] = json::Array{member_json(*r.user, text_of(*body, "payload"))};
    lobby["expires_at"] = "2099-01-01T00:00:00Z";
    lobby["game_id"] = text_of(*body, "game_id");
    lobbies(r)[id] = lobby;
    r.service.save();
    // Runs after the lobby is kept and does nothing when the body named no game.
    friends_come_online(r, text_of(*body, "game_id"));
    return lobby_reply(lobby);
  });
  s.add("POST", "/api/p2p/lobbies/join", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body) return dev_error(400, "invalid_request");
    const std::string code = text_of(*body, "join_code");
    for (auto& [id, lobby] : lobbies(r)) {
      // The code is compared exactly, letter case included, and the first lobby that has it is
      // joined.
      if (text_of(lobby, "join_code") == code) return join(r, lobby, text_of(*body, "payload"));
    }
    return dev_error(404, "lobby_not_found");
  });
  // The lobby the user is in, with its game; none: {"lobby":null}.
  s.add("GET", "/api/p2p/lobbies/me", [](DevRequest& r) {
    for (auto& [id, lobby] : lobbies(r)) {
      for (const auto& m : lobby["members"].as_array()) {
        if (text_of(m, "user_id") != r.user->user_id) continue;
        json::Object out;
        // Answers the whole kept lobby and so keeps "game_id", which lobby_reply would take out.
        out["lobby"] = lobby;
        return dev_json(200, json::to_compact(json::Value(std::move(out))));
      }
    }
    return dev_json(200, R"({"lobby":null})");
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
  // A member invites a friend; the friend the service plays joins at once.
  s.add("POST", "/api/p2p/lobbies/{}/invite", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    auto body = dev_body_object(r);
    const std::string to = body ? text_of(*body, "to_user_id") : std::string();
    if (to.empty()) return dev_error(422, "invalid_body");
    const auto& members = (*lobby)["members"].as_array();
    if (std::none_of(members.begin(), members.end(),
                     [&](const json::Value& m) { return text_of(m, "user_id") == r.user->user_id; }))
      return dev_error(403, "not_a_member");
    const DevUser* friend_ = user_by_id(r, to);
    // An unknown user and one who is no friend get the same answer.
    if (!friend_ || !dev_are_friends(r.service, *r.user, *friend_)) return dev_error(403, "not_friends");
    // The answer is ok whether or not anyone joins. A friend the service does not play, one
    // already inside, or a full lobby leaves the members as they are and sends no event.
    if (played_by_service(r, *friend_) &&
        std::none_of(members.begin(), members.end(),
                     [&](const json::Value& m) { return text_of(m, "user_id") == to; }) &&
        static_cast<double>(members.size()) < lobby->find("max_players")->as_number().as_f64()) {
      json::Value member = member_json(*friend_, "");
      (*lobby)["members"].as_array().push_back(member);
      r.service.save();
      json::Object event;
      event["lobby_id"] = r.params.at(0);
      event["member"] = std::move(member);
      r.service.push_event("p2p_member_joined", std::move(event));
    }
    return ok();
  });
  s.add("POST", "/api/p2p/lobbies/{}/leave", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    auto& members = (*lobby)["members"].as_array();
    // Leaving does not close the lobby, not even for the host; the DELETE endpoint does that.
    // Someone who was not in it gets ok too.
    std::erase_if(members, [&](const json::Value& m) { return m.find("user_id")->as_string() == r.user->user_id; });
    r.service.save();
    return ok();
  });
  s.add("DELETE", "/api/p2p/lobbies/{}", [](DevRequest& r) {
    json::Value* lobby = lobby_named(r, r.params.at(0));
    if (!lobby) return dev_error(404, "lobby_not_found");
    if (text_of(*lobby, "host_user_id") != r.user->user_id) return dev_error(403, "not_host");
    // The pointer found above is dead after this line, so the host check has to come first.
    lobbies(r).erase(r.params.at(0));
    r.service.save();
    friends_go_offline(r);
    return ok();
  });
}

}  // namespace pq::testing
