// The uninstall-running stage:
//   uninstall-running  the stand-in game (installed by "play") runs: its
//                page's Uninstall is refused ("Close the game before
//                uninstalling it.") and its files stay; once it ended the
//                uninstall goes through and leaves no finished download, and
//                Install brings it back to Play;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;
std::string hint;
std::string profile_status;
std::string profile_answer;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The stand-in game, installed by "play", runs (it stays, with a lobby):
  // Uninstall is refused and its files stay; once it has ended the
  // uninstall goes through, no finished download is left, and Install
  // brings it back to Play.
  static const std::string entry =
      "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
  static const std::string primary_is =
      "(() => { const b = document.querySelector('[data-testid=game-primary]');"
      " return b ? 'primary ' + b.textContent.trim() : 'waiting'; })()";
  // Manage → Uninstall → the confirmation's Uninstall (the `n`th time);
  // then what the page says.
  static auto uninstall = [](const std::string& n) {
    return "(() => { const q = window.__pq; const k = 'uninstall" + n +
           "';"
           " const e = document.querySelector('[data-testid=game-error]');"
           " const p = document.querySelector('[data-testid=game-primary]');"
           " if (q[k] && p && p.textContent.trim() === 'Install') return 'uninstalled';"
           " if (q[k] && e && e.textContent.trim() !== q.lastError) {"
           " q.lastError = e.textContent.trim(); return 'error ' + q.lastError; }"
           " const a = document.querySelector('[data-testid=confirm-accept]');"
           " if (a) { a.click(); q[k] = true; return 'waiting'; }"
           " if (q[k]) return 'waiting';"
           " const u = document.querySelector('[data-testid=manage-uninstall]');"
           " if (u) { u.click(); return 'waiting'; }"
           " const m = document.querySelector('[data-testid=game-manage]'); if (m) m.click();"
           " return 'waiting'; })()";
  };
  static auto stop_game = [] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      auto environ = read_file(e.path() / "environ");
      if (!environ.ok() || environ->find("PQ_DEV_GAME_STAYS=1") == std::string::npos) continue;
      auto comm = read_file(e.path() / "comm");
      if (!comm.ok() || (comm->rfind("Game.exe", 0) != 0 && comm->rfind("pq-dev-game", 0) != 0)) continue;
      ::kill(std::atoi(e.path().filename().c_str()), SIGTERM);
    }
  };
  steps->steps = {
      c.shell_step("running-shell"),
      {"running-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"running-page",
       main_poll("(() => { const q = window.__pq; const want = " + entry +
                     ".game.title;"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " if (t && t.textContent.trim() === want) return 'page ' + want;"
                     " if (!q.runningPage) { q.runningPage = 1; history.pushState(history.state, '', '/?game=' + " +
                     entry +
                     ".id);"
                     " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("page ", 0) != 0) return false;
                   installed_title = r.substr(5);
                   ::setenv("PQ_DEV_GAME_STAYS", "1", 1);
                   return true;
                 })},
      {"running-played", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                   " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                   " b.click(); return 'clicked'; })()",
                                   [](const std::string& r) { return r == "clicked"; })},
      // It runs: it opened its lobby through the launcher's server.
      {"running-lobby", main_poll("'tick'",
                                  [](const std::string&) {
                                    auto mine = json::parse(act_as("ada", "GET", "/api/p2p/lobbies/me"));
                                    const json::Value* l = mine.ok() ? mine->find("lobby") : nullptr;
                                    return l && l->is_object();
                                  })},
      {"running-refused", main_poll(uninstall("1"),
                                    [&](const std::string& r) {
                                      if (r.rfind("error ", 0) != 0 && r != "uninstalled") return false;
                                      message = r;
                                      return true;
                                    })},
  };
  // Nor are its files checked under it (a check that fails would offer an
  // update that rewrites them).
  steps->steps.push_back({"running-verify-refused",
                          main_poll("(() => { const q = window.__pq; if (q.verifyText) return 'answer ' + q.verifyText;"
                                    " if (!q.verifyBusy) { q.verifyBusy = true;"
                                    " fetch('ipc://localhost/verify_game_integrity', {method: 'POST', headers:"
                                    " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                                        entry +
                                        ".game.id})}).then(r => r.text()).then(x => { q.verifyText = x; }); }"
                                        " return 'waiting'; })()",
                                    [](const std::string& r) {
                                      return r.find("Close the game before checking its files.") != std::string::npos;
                                    })});
  steps->steps.push_back(
      {"running-kept", main_poll("(() => { const q = window.__pq; if (q.pathText) return 'path ' + q.pathText;"
                                 " if (!q.pathBusy) { q.pathBusy = true;"
                                 " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                                 " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                                     entry +
                                     ".game.id})}).then(r => r.text()).then(x => { q.pathText = x; }); }"
                                     " return 'waiting'; })()",
                                 [&](const std::string& r) {
                                   if (r.rfind("path ", 0) != 0) return false;
                                   hint = r.substr(5);
                                   // The player closes the game.
                                   ::unsetenv("PQ_DEV_GAME_STAYS");
                                   stop_game();
                                   return true;
                                 })});
  steps->steps.push_back(
      {"ended-play", main_poll(primary_is, [](const std::string& r) { return r == "primary Play"; })});
  steps->steps.push_back({"ended-uninstalled", main_poll(uninstall("2"), [&](const std::string& r) {
                            if (r != "uninstalled" && r.rfind("error ", 0) != 0) return false;
                            profile_status = r;
                            return true;
                          })});
  steps->steps.push_back({"ended-downloads", main_poll(call_script("jobs", "list_downloads"),
                                                       [](const std::string& r) { return r == "done"; })});
  steps->steps.push_back(
      {"ended-jobs", main_poll("window.__pq.jobs + ' | ' + " + entry + ".game.id", [&](const std::string& r) {
         profile_answer = r;
         return true;
       })});
  steps->steps.push_back(c.installed_step("reinstalled"));
}

void verify(StageContext&) {
  check(message == "error Close the game before uninstalling it.",
        "Uninstall of the running " + installed_title + " was refused (" + message + ")");
  check(hint.find("\"exists\":true") != std::string::npos, "its files stayed while it ran (" + hint + ")");
  check(profile_status == "uninstalled", "once it ended it was uninstalled (" + profile_status + ")");
  const auto bar = profile_answer.rfind(" | ");
  const std::string jobs = bar == std::string::npos ? profile_answer : profile_answer.substr(0, bar);
  const std::string id = bar == std::string::npos ? "" : profile_answer.substr(bar + 3);
  check(!id.empty() && jobs.find(id) == std::string::npos,
        "no finished download of it was left after the uninstall (" + profile_answer + ")");
}

const Registered kRegistered{{.name = "uninstall-running", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
