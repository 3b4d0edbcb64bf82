// The play stage:
//   play         the service's stand-in game (catalogue game 56, whose
//                Game.exe speaks to the local SDK server, run by the
//                stand-in "wine" the script puts on PATH) is installed from
//                its page if needed, and "Play" raises its play time;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;
std::string hint;
std::string profile_answer;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  static auto lobby = std::make_shared<std::string>(), lobby_game = std::make_shared<std::string>();
  // The stand-in game's entry, found by its cover's address.
  static const std::string entry =
      "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
  steps->steps = {
      c.shell_step("play-shell"),
      {"play-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"play-library", main_poll("(() => { if (document.querySelector('[data-testid=library-items]')) return 'page';"
                                 " const b = document.querySelector('[data-testid=rail-library]');"
                                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                 " return 'waiting'; })()",
                                 [](const std::string& r) { return r == "page"; })},
      {"play-game-page",
       main_poll("(() => { const want = " + entry + ".game.title; window.__pq.hours = " + entry +
                     ".hours || 0;"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " if (t && t.textContent.trim() === want) return 'page ' + want;"
                     " const title = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                     " .find(e => e.textContent.trim() === want);"
                     " const item = title && title.closest('[data-testid^=library-item-]');"
                     " const b = item && item.querySelector('button');"
                     " const o = document.querySelector('[data-testid=selection-open]');"
                     " const picked = document.querySelector('[data-testid=selection-title]');"
                     " if (o && picked && picked.textContent.trim() === want) { o.click(); return 'waiting ' + want; }"
                     " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                     " return 'waiting ' + want; })()",
                 [&](const std::string& r) {
                   if (r.rfind("page ", 0) != 0) return false;
                   installed_title = r.substr(5);
                   return true;
                 })},
      c.installed_step("play-installed"),
      {"play-clicked", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                 " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                 " b.click(); return 'clicked'; })()",
                                 [](const std::string& r) { return r == "clicked"; })},
      // The game plays for about three seconds and reports an hour.
      {"play-time",
       main_poll("(() => { const q = window.__pq; if (!q.again_busy) { q.again_busy = true;"
                 " fetch('ipc://localhost/get_user_library', {method: 'POST', headers: {'Content-Type': "
                 "'application/json'}, body: '{}'}).then(r => r.text()).then(x => { q.owned = x; q.again_busy = "
                 "false; }); }"
                 " const now = " +
                     entry +
                     ".hours || 0; return now > q.hours ? 'hours ' + q.hours + ' -> ' + now : 'waiting ' + now; })()",
                 [&](const std::string& r) {
                   if (r.rfind("hours ", 0) != 0) return false;
                   message = r.substr(6);
                   return true;
                 })},
      {"play-page-hours",
       main_poll("(() => { const b = document.querySelector('[data-testid=back-to-library]');"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); return 'waiting'; }"
                 " return document.querySelector('[data-testid=library-items]') ? 'list' : 'waiting'; })()",
                 [](const std::string& r) { return r == "list"; })},
      // Played again as a player plays it: the game stays and opens a
      // lobby, and grace, online, is invited from the friends page.
      {"lobby-game-page",
       main_poll("(() => { const q = window.__pq; const want = " + entry +
                     ".game.title;"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " if (t && t.textContent.trim() === want) return 'page';"
                     " if (!q.lobbyPage) { q.lobbyPage = 1; history.pushState(history.state, '', '/?game=' + " +
                     entry +
                     ".id);"
                     " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) {
                   if (r != "page") return false;
                   // The game the next Play starts inherits this.
                   ::setenv("PQ_DEV_GAME_STAYS", "1", 1);
                   // grace's own launcher (the friends stage's) goes
                   // offline: from now on the service plays her.
                   act_as("grace", "PUT", "/api/presence/me", R"({"game_id":""})");
                   return true;
                 })},
      {"lobby-played", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                 " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                 " b.click(); return 'clicked'; })()",
                                 [](const std::string& r) { return r == "clicked"; })},
      {"lobby-open", main_poll(entry + ".game.id",
                               [](const std::string& game_id) {
                                 auto mine = json::parse(act_as("ada", "GET", "/api/p2p/lobbies/me"));
                                 const json::Value* l = mine.ok() ? mine->find("lobby") : nullptr;
                                 if (!l || !l->is_object()) return false;
                                 *lobby = l->find("lobby_id")->as_string();
                                 *lobby_game = game_id;
                                 return true;
                               })},
      // The staying game unlocks its first-launch achievement, and the
      // game page's count shows it without a reload.
      {"lobby-achievement",
       main_poll("document.querySelector('[data-testid=game-achievements-count]')?.textContent.trim() ?? 'none'",
                 [](const std::string& r) { return r.rfind("1/2", 0) == 0; })},
      {"lobby-invited",
       main_poll("(() => { const q = window.__pq;"
                 " const n = document.querySelector('[data-testid=friends-notice]')?.textContent.trim() ?? '';"
                 " if (n.startsWith('Invited')) return 'notice ' + n;"
                 " if (!document.querySelector('[data-testid=friends-page]')) {"
                 " const b = document.querySelector('[data-testid=rail-friends]'); if (b && !q.lobbyRail) {"
                 " q.lobbyRail = 1; b.click(); } return 'waiting'; }"
                 " const i = document.querySelector('[data-testid=friend-invite]');"
                 " if (i) { if (!q.lobbyInvite) { q.lobbyInvite = 1; i.click(); } return 'waiting ' + n; }"
                 " const r = [...document.querySelectorAll('.pq-friends__row')].find(e =>"
                 " e.querySelector('.pq-friend-row__name')?.textContent.trim() === 'grace');"
                 " if (r && !q.lobbyRow) { q.lobbyRow = 1; r.click(); } return r ? 'row' : 'waiting ' + n; })()",
                 // grace came online in the game by herself when the lobby
                 // opened (the service plays her), so she can be invited.
                 [&](const std::string& r) {
                   if (r.rfind("notice ", 0) != 0) return false;
                   hint = r.substr(7);
                   return true;
                 })},
      // Invited, she joins the lobby.
      {"lobby-joined", main_poll("'tick'",
                                 [](const std::string&) {
                                   auto hers = json::parse(act_as("grace", "GET", "/api/p2p/lobbies/me"));
                                   const json::Value* l = hers.ok() ? hers->find("lobby") : nullptr;
                                   return l && l->is_object() && l->find("lobby_id")->as_string() == *lobby;
                                 })},
      // grace's conversation with ada holds the invitation.
      {"lobby-invite-received",
       main_poll("'tick'",
                 [&](const std::string&) {
                   const std::string listed = act_as("grace", "GET", "/api/chat/conversations");
                   if (listed.find("with me!") == std::string::npos) return false;
                   profile_answer = listed.find("PLAY_INVITE") != std::string::npos ? "PLAY_INVITE" : "a message";
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(!message.empty(), "Play on " + installed_title + " raised its play time (" + message + ")");
  check(hint == "Invited grace.", "the game's lobby took an invitation from the friends page (" + hint + ")");
  check(profile_answer == "PLAY_INVITE", "grace's conversation holds the play invitation (" + profile_answer + ")");
  // The game that stays is told to stop: it closes its lobby and ends its
  // session.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    auto environ = read_file(e.path() / "environ");
    if (!environ.ok() || environ->find("PQ_DEV_GAME_STAYS=1") == std::string::npos) continue;
    // The game itself, run from its install or from the stand-in wine's copy.
    auto comm = read_file(e.path() / "comm");
    if (!comm.ok() || (comm->rfind("Game.exe", 0) != 0 && comm->rfind("pq-dev-game", 0) != 0)) continue;
    ::kill(std::atoi(e.path().filename().c_str()), SIGTERM);
  }
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = act_as("ada", "GET", "/api/p2p/lobbies/me").find(R"("lobby":null)") != std::string::npos;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  check(closed, "the stopped game closed its lobby");
}

const Registered kRegistered{{.name = "play", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
