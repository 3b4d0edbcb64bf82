// The friends stage: the other seeded user's presence and message pushed
// through the service's test hooks show on the friends page, and a news
// post is shared to her.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// Text of grace's row on the friends page once it names her game, with the status word in front.
std::string profile_status;
// Raw JSON of the messages in grace's conversation, read through her own account after the share.
// It stays empty if her list of conversations could not be read or had no entry.
std::string profile_answer;

// Two users act here. The scripts drive ada's window, while grace has no window and acts through
// act_as calls made inside the predicates. A predicate runs for every polled result, so each
// change grace makes needs its own guard to happen once.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // grace acts through the service's test hooks: her presence, her
  // message; ada's window shows both and shares a news post to her.
  static auto game = std::make_shared<std::pair<std::string, std::string>>();  // id, title
  // These flags let a predicate send grace's request on its first call and only watch on later
  // ones. Being static, they can be used in the lambdas without a capture and stay valid after
  // fill returns.
  static auto presence_sent = std::make_shared<bool>(false);
  static auto message_sent = std::make_shared<bool>(false);
  // The order carries data. "owned" leaves the library in window.__pq.owned, "owned-game" copies
  // the first game's id and title to this side, and the presence and news steps both use that same
  // game. The offline row must be recorded before the presence is pushed, and the chat must be
  // open before grace writes.
  steps->steps = {
      c.shell_step("friends-shell"),
      {"owned", main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"owned-game", main_poll("JSON.stringify(JSON.parse(window.__pq.owned)[0].game)",
                               [](const std::string& r) {
                                 // The script returns the first library entry's game as JSON text.
                                 // Anything that does not parse to an object makes the step poll
                                 // again.
                                 auto g = json::parse(r);
                                 if (!g.ok() || !g->is_object()) return false;
                                 // Both fields are read without a check, so the game object must
                                 // have an id and a title. The id goes into grace's presence
                                 // request; the title is what her row must show.
                                 game->first = g->find("id")->as_string();
                                 game->second = g->find("title")->as_string();
                                 return true;
                               })},
      {"friends-page", main_poll("(() => { if (document.querySelector('[data-testid=friends-page]')) return 'page';"
                                 " const b = document.querySelector('[data-testid=rail-friends]');"
                                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                 " return 'waiting'; })()",
                                 [](const std::string& r) { return r == "page"; })},
      {"grace-listed", main_poll(friend_row_script("grace"),
                                 [&](const std::string& r) {
                                   // The script's answer starts with a status word and a space,
                                   // followed by the row's text. Waiting for "offline " here fixes
                                   // the starting state, so the later change can be put down to
                                   // the pushed presence.
                                   if (r.rfind("offline ", 0) != 0) return false;
                                   message = r;
                                   return true;
                                 })},
      // Her launcher says what she plays now.
      {"grace-playing", main_poll(friend_row_script("grace"),
                                  [&](const std::string& r) {
                                    // The result in hand was read before the request goes out, so
                                    // it normally does not match yet. The first call sends the
                                    // presence and returns false; a later one, with "Playing" and
                                    // the title in the row, ends the step.
                                    if (!*presence_sent) {
                                      *presence_sent = true;
                                      // The id is put into the JSON as it is, without escaping, so
                                      // it must hold no quote or backslash. An id of 7 gives
                                      // {"game_id":"7"}.
                                      act_as("grace", "PUT", "/api/presence/me",
                                             R"({"game_id":")" + game->first + R"("})");
                                    }
                                    if (r.find("Playing " + game->second) == std::string::npos) return false;
                                    profile_status = r;
                                    return true;
                                  })},
      {"chat-open", main_poll("(() => { const rows = [...document.querySelectorAll('.pq-friends__row')];"
                              " const r = rows.find((e) => e.textContent.includes('grace'));"
                              " if (!r) return 'waiting';"
                              " if (!r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
                              " return document.querySelector('[data-testid=chat-input]') ? 'open' : 'waiting'; })()",
                              [](const std::string& r) { return r == "open"; })},
      // grace writes in the conversation ada's click opened.
      {"chat-message", main_poll("(() => { const m = [...document.querySelectorAll('[data-testid=chat-message]')];"
                                 " return m.some((e) => e.textContent.includes('Lobby is up, join me'))"
                                 " ? 'arrived' : 'waiting'; })()",
                                 [](const std::string& r) {
                                   // The flag is set before the requests, so they are made once
                                   // even when a reply cannot be parsed. The step then just goes
                                   // on watching the page.
                                   if (!*message_sent) {
                                     *message_sent = true;
                                     // A conversation is opened by the friend's id, not by name,
                                     // so grace's friend list is searched for ada first. With
                                     // made-up ids: the list gives ada as 12, opening with friend
                                     // 12 returns conversation 34, and the text is posted to the
                                     // messages of 34.
                                     auto friends = json::parse(act_as("grace", "GET", "/api/friends"));
                                     std::string ada;
                                     if (friends.ok() && friends->is_array())
                                       for (const auto& f : friends->as_array())
                                         if (f.find("user")->find("pseudo")->as_string() == "ada")
                                           ada = f.find("user")->find("id")->as_string();
                                     auto opened = json::parse(act_as("grace", "POST", "/api/chat/conversations",
                                                                      R"({"friend_id":")" + ada + R"("})"));
                                     // The message path needs the id from the reply, so nothing is
                                     // posted unless the reply is an object.
                                     if (opened.ok() && opened->is_object())
                                       act_as(
                                           "grace", "POST",
                                           "/api/chat/conversations/" + opened->find("id")->as_string() + "/messages",
                                           R"({"content":"Lobby is up, join me"})");
                                   }
                                   // This result was read before the posts above, so the step
                                   // normally ends on a later poll, when the open chat shows the
                                   // text.
                                   return r == "arrived";
                                 })},
      {"news-dialog",
       main_poll("(() => { if (document.querySelector('[data-testid=news-body]')) return 'open';"
                 " const c = document.querySelector('[data-testid=news-card]');"
                 " if (c) { if (!c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); } return 'waiting'; }"
                 " if (!window.__pqNewsRoute) { window.__pqNewsRoute = 1;"
                 " history.pushState(history.state, '', '/store/game/' + JSON.parse(window.__pq.owned)[0].game.id"
                 " + '/news'); dispatchEvent(new PopStateEvent('popstate', { state: history.state })); }"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "open"; })},
      {"share-picker", main_poll("(() => { const f = [...document.querySelectorAll('[data-testid^=share-friend-]')]"
                                 " .find((e) => e.textContent.includes('grace'));"
                                 " if (f) return 'listed ' + f.textContent.trim();"
                                 " const b = document.querySelector('[data-testid=news-share]');"
                                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                 " return 'waiting'; })()",
                                 [](const std::string& r) { return r.rfind("listed ", 0) == 0; })},
      {"shared",
       main_poll("(() => { const f = [...document.querySelectorAll('[data-testid^=share-friend-]')]"
                 " .find((e) => e.textContent.includes('grace'));"
                 " if (f) { if (!f.dataset.pqClicked) { f.dataset.pqClicked = '1'; f.click(); } return 'waiting'; }"
                 " return document.querySelector('[data-testid=share-picker]') ? 'waiting' : 'closed'; })()",
                 [&](const std::string& r) {
                   // The script answers "closed" only when neither grace's entry nor the picker is
                   // on the page. The step before ended with her entry listed, so the first poll
                   // clicks it and a later one sees the picker gone. The requests below therefore
                   // run once, after the share.
                   if (r != "closed") return false;
                   // What grace's conversation holds now.
                   auto list = json::parse(act_as("grace", "GET", "/api/chat/conversations"));
                   // The first conversation in the list is taken as the one with ada, and at most
                   // 30 messages are asked for. The stage relies on that conversation coming
                   // first.
                   if (list.ok() && list->is_array() && !list->as_array().empty())
                     profile_answer = act_as("grace", "GET",
                                             "/api/chat/conversations/" + list->as_array()[0].find("id")->as_string() +
                                                 "/messages?limit=30");
                   // The step ends even when nothing could be read, leaving the empty answer for
                   // verify to report.
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  // The row's text: the avatar's initial, the name, the status line.
  check(message.rfind("offline ", 0) == 0 && message.find("graceoffline") != std::string::npos,
        "grace is listed, offline at first (" + message + ")");
  // The row's text joins its elements without spaces, so the name runs straight into the status
  // line as "gracePlaying ". The word in front must have changed from "offline" to
  // "playing-other".
  check(profile_status.rfind("playing-other ", 0) == 0 && profile_status.find("gracePlaying ") != std::string::npos,
        "grace's pushed presence shows her game (" + profile_status + ")");
  // Both strings must be in the same reply: grace's own text shows it is the conversation used
  // above, and the message type shows the shared post arrived in it. The type is matched in the
  // raw JSON, so it depends on there being no space after the colon. The cut at 300 characters
  // only shortens the report and also works on an empty string.
  check(profile_answer.find("Lobby is up, join me") != std::string::npos &&
            profile_answer.find("\"message_type\":\"NEWS_LINK\"") != std::string::npos,
        "the news post reached grace's conversation as a card (" + profile_answer.substr(0, 300) + ")");
}

const Registered kRegistered{{.name = "friends", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
