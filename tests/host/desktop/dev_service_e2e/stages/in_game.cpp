// The in-game stage.
// The in-game store after the checkout: the account is complete by then, as its
// screenshots need, and no earlier stage sees it completed.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// Holds the text of the purchase toast, not an installed game's title. It stays empty until the
// in-game-bought step succeeds.
std::string installed_title;
// Text of the Account section's device list, with every device name run together in one string.
std::string hint;

// Builds the steps, whose order matters: in-game-find leaves a game id in window.__pq.store_game,
// and requirements-verdict builds its path from it. That step navigates with pushState and a
// popstate event rather than a page load, because a load would discard window.__pq and the id with
// it. The store and purchase steps then carry on from that game's page.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // A game with an in-game store: its requirements verdict with the frame
  // rate on this computer, its in-game store with a purchase, and the
  // Account section listing this computer.
  static const std::string click_once =
      "const once = (sel) => { const b = document.querySelector(sel);"
      " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } };";
  // Each script may run many times before its step ends, so every action needs a guard. q.finding
  // keeps a second search from starting while one runs, and is cleared at the end, so a search
  // that found no enabled store among the 12 games is tried again. click_once marks the element
  // itself, so a button is pressed once however often the script is polled.
  steps->steps = {
      c.shell_step("in-game-shell"),
      c.account_step("in-game-account"),
      {"in-game-find",
       main_poll("(() => { const q = window.__pq = window.__pq || {}; if (q.store_game) return 'found';"
                 " if (q.finding) return 'waiting'; q.finding = true;"
                 " const call = (c, body) => fetch('ipc://localhost/' + c, {method: 'POST',"
                 " headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})"
                 ".then(r => r.ok ? r.json() : null);"
                 " call('browse_store', {page: 1, limit: 12, filters: null}).then(async (b) => {"
                 " for (const g of (b && b.games) || []) { const s = await call('get_in_game_store', {gameId: g.id});"
                 " if (s && s.enabled) { q.store_game = g.id; break; } } q.finding = false; });"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "found"; })},
      {"requirements-verdict",
       main_poll("(() => { const q = window.__pq; const path = '/store/game/' + q.store_game;"
                 " if (location.pathname !== path) { history.pushState(history.state, '', path);"
                 " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); return 'waiting'; }"
                 " const f = document.querySelector('[data-testid=compat-fps-here]');"
                 " const v = document.querySelector('[data-testid=compat-verdict]');"
                 " if (!f || !v) return 'waiting';"
                 // Scrolled into view a moment before the answer, so the
                 // step's screenshot shows the section.
                 " if (!q.shownAt) { q.shownAt = Date.now();"
                 " document.querySelector('[data-testid=requirements]').scrollIntoView({block: 'start'});"
                 " return 'waiting'; }"
                 " if (Date.now() - q.shownAt < 600) return 'waiting';"
                 " return 'fps ' + v.textContent.trim() + ' / ' + f.textContent.trim(); })()",
                 [&](const std::string& r) {
                   // rfind with position 0 tests only the start of the string, so "waiting" is
                   // turned down and the step goes on.
                   if (r.rfind("fps ", 0) != 0) return false;
                   // Drops the four characters of "fps ": "fps A / 60 FPS" is kept as "A / 60
                   // FPS", the verdict before the slash and the frame rate after it.
                   message = r.substr(4);
                   return true;
                 })},
      {"in-game-store", main_poll("(() => { " + click_once +
                                      " if (document.querySelector('[data-testid=block-membership]')) return 'store';"
                                      " once('[data-testid=in-game-store-link]'); return 'waiting'; })()",
                                  [](const std::string& r) { return r == "store"; })},
      {"in-game-bought",
       main_poll("(() => { " + click_once +
                     " const t = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent);"
                     " const done = t.find(x => x.includes('Purchased')); if (done) return 'bought ' + done.trim();"
                     " once('[data-testid^=buy-]:not([data-testid=buy-featured])'); return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The answer comes from the first toast containing "Purchased". Until one
                   // shows, the script presses the first buy button other than the featured one,
                   // and the reply is "waiting".
                   if (r.rfind("bought ", 0) != 0) return false;
                   installed_title = r.substr(7);
                   return true;
                 })},
      {"account-devices",
       main_poll("(() => { " + click_once +
                     " const d = document.querySelector('[data-testid=account-devices]');"
                     " if (d) return 'devices ' + d.textContent.trim();"
                     " once('[data-testid=account-button]');"
                     " const m = document.querySelector('[data-testid=account-menu]');"
                     " const b = m && [...m.querySelectorAll('button')].find(x => x.textContent.includes('Settings'));"
                     " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The prefix arrives only once the device section exists. Before that, the
                   // script opens the account menu and finds Settings by its text, since a CSS
                   // selector can't match text.
                   if (r.rfind("devices ", 0) != 0) return false;
                   hint = r.substr(8);
                   return true;
                 })},
  };
}

// A step that never finished leaves its string empty. Each find then gives npos, so the check
// fails instead of passing unnoticed.
void verify(StageContext&) {
  // The search is case-sensitive and covers both halves of the message, verdict and frame rate.
  check(message.find("FPS") != std::string::npos,
        "the requirements show a verdict and the frame rate (" + message + ")");
  check(installed_title.find("Balance") != std::string::npos, "an in-game item was bought (" + installed_title + ")");
  // Both names must appear: the seeded device alone would not show that this computer was added to
  // the list.
  check(hint.find("This computer") != std::string::npos && hint.find("Living-room PC") != std::string::npos,
        "the Account section lists this computer beside the seeded device (" + hint + ")");
}

// fill and verify are invisible outside this file, so this object is the only way the run can
// reach them.
const Registered kRegistered{{.name = "in-game", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
