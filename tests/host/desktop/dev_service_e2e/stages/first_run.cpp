// The first-run stage:
//   first-run    the library's first run for the account: the scan of the
//                service's Wine prefix starts by itself, then the games found
//                outside the launchers are offered; "Not a game" takes one
//                off, "Add 1 game" adds another, which joins the other games,
//                and its page opens;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;
std::string hint;
std::string refused;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The first start of the library for the account: the scan of the
  // service's prefix starts by itself, then the games found outside the
  // launchers are offered; one is refused as not a game, one is added,
  // joins the other games, and its page opens.
  static const std::string rows =
      " const rows = () => [...document.querySelectorAll('li[data-testid^=discovered-]')].map(li =>"
      " ({li, title: li.querySelector('.pq-discovered__title')?.textContent.trim()}));"
      " const row = (title) => rows().find(r => r.title === title);";
  steps->steps = {
      c.shell_step("first-run-shell"),
      // No button starts it: the screen scans, then discovery runs.
      {"first-run-found",
       main_poll("(() => { const q = window.__pq = window.__pq || {};" + rows +
                     " const f = document.querySelector('[data-testid=first-run]');"
                     " if (!f) { if (document.querySelector('[data-testid=library-items]')) return 'no first run';"
                     " const b = document.querySelector('[data-testid=rail-library]');"
                     " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
                     " const phase = f.dataset.phase; q.phases = q.phases || [];"
                     " if (q.phases.at(-1) !== phase) q.phases.push(phase);"
                     " if (phase === 'done' || phase === 'failed') return 'ended ' + phase + ' ' + f.textContent;"
                     " if (phase !== 'found') return 'waiting';"
                     " return 'found ' + q.phases.join('>') + ' | ' + rows().map(r => r.title).join('|'); })()",
                 [&](const std::string& r) {
                   if (r == "waiting") return false;
                   message = r;
                   return true;
                 })},
      // "Not a game" takes Star Pilot off the list, and it stays off.
      {"first-run-refused",
       main_poll("(() => { const q = window.__pq;" + rows +
                     " const e = document.querySelector('[data-testid=discovered-error]');"
                     " if (e) return 'error ' + e.textContent.trim();"
                     " const r = row('Star Pilot');"
                     " if (!q.refusedAt) { if (!r) return 'not listed';"
                     " r.li.querySelector('[data-testid^=discovered-reject-]').click(); q.refusedAt = Date.now();"
                     " return 'waiting'; }"
                     " if (r) return 'waiting';"
                     " return Date.now() - q.refusedAt > 1500 ? 'refused' : 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r == "waiting") return false;
                   refused = r;
                   return true;
                 })},
      // Lumen Drift picked and added: the screen ends on the library, which
      // lists it among the other games.
      {"first-run-added",
       main_poll("(() => { const q = window.__pq;" + rows +
                     " const e = document.querySelector('[data-testid=discovered-error]');"
                     " if (e) return 'error ' + e.textContent.trim();"
                     " const add = document.querySelector('[data-testid=discovered-add]');"
                     " if (!q.picked) { const r = row('Lumen Drift'); if (!r) return 'waiting';"
                     " r.li.querySelector('input[type=checkbox]').click(); q.picked = 1; return 'waiting'; }"
                     " if (add && !q.added) { q.addText = add.textContent.trim(); q.added = 1; add.click();"
                     " return 'waiting'; }"
                     " if (document.querySelector('[data-testid=first-run]')) return 'waiting';"
                     " const card = [...document.querySelectorAll('[data-testid^=\"library-item-external:\"]')]"
                     " .find(e => e.querySelector('.pq-library-card__title, .pq-library-row__title')"
                     "?.textContent.trim() === 'Lumen Drift');"
                     " if (!card) return 'waiting';"
                     " if (!q.rowShown) { q.rowShown = 1; card.scrollIntoView({block: 'center'}); return 'waiting'; }"
                     " q.addedKey = card.dataset.testid.slice('library-item-'.length);"
                     " return 'added Lumen Drift | ' + q.addText; })()",
                 [&](const std::string& r) {
                   if (r == "waiting") return false;
                   installed_title = r;
                   return true;
                 })},
      {"first-run-page",
       main_poll("(() => { const q = window.__pq;"
                 " const t = document.querySelector('[data-testid=external-page-title]');"
                 " if (t) return 'page ' + t.textContent.trim() + ' | ' +"
                 " (document.querySelector('[data-testid=external-page-presence]')?.textContent.trim() ?? '');"
                 // A click selects the game; its panel opens the page.
                 " const s = document.querySelector('[data-testid=selection-open]');"
                 " if (s && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); return 'waiting'; }"
                 " const o = document.querySelector('[data-testid=\"library-open-' + q.addedKey + '\"]');"
                 " if (o && !o.dataset.pqClicked) { o.dataset.pqClicked = '1'; o.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("page ", 0) != 0) return false;
                   hint = r.substr(5);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(message.rfind("found scanning>", 0) == 0 && message.find(">found | ") != std::string::npos,
        "the first run scanned by itself, then discovered (" + message + ")");
  for (const char* title : {"Hollow Tide", "Lumen Drift", "Star Pilot"})
    check(message.find(title) != std::string::npos,
          std::string("discovery found the prefix's ") + title + " (" + message + ")");
  check(refused == "refused", "\"Not a game\" took Star Pilot off for good (" + refused + ")");
  check(installed_title == "added Lumen Drift | Add 1 game",
        "\"Add 1 game\" added Lumen Drift to the library's list (" + installed_title + ")");
  check(hint.rfind("Lumen Drift |", 0) == 0, "the added game's page opened (" + hint + ")");
}

const Registered kRegistered{{.name = "first-run", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
