// The saves stage.
// Cloud saves against the service's prefix: its Steam games and the played
// save of the first owned game.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// The cloud state shown while the conflict was open, taken before the next step settles it. Like
// the other texts here it stays empty if its step never got its answer, and verify() then fails on
// it.
std::string profile_status;
// The cloud state shown in the same poll that saw the "Conflict resolved" toast.
std::string profile_answer;
// Three parts joined by " | ": the banner's title, the first day heading and the first version
// row. verify() relies on that layout.
std::string restored_page;
// Rows joined by " | ", each made of its first three cells joined by " / ".
std::string versions_table;
// The number of versions the service reports and the state the page shows, as in "versions 1 |
// Synced".
std::string first_backup;

// The callbacks run after this function has returned. Those that capture by reference use nothing
// but statics and namespace variables, so they hold no reference to a dead local. A value a
// callback needs must stay static here or be captured by value; c, main_poll and steps must not be
// used inside one.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // Cloud saves on (the library asks for its items with the switch on),
  // Half-Life's proposed folder confirmed, backed up, a save file changed
  // and uploaded by the watch, the older version restored; then the first
  // owned game's folder set to the played save, whose backup meets the
  // cloud's newer one, and the conflict settled.
  static const char* prefix = std::getenv("WINEPREFIX");
  // Without WINEPREFIX this is an empty path and the folders below become relative ones. The
  // search then normally finds no played saves and the check after it fails.
  static const std::filesystem::path wine = prefix ? prefix : "";
  // The steps write and read this one file: saves-first-version changes it, and saves-restored
  // expects its first content back.
  static const std::filesystem::path quick = wine / "drive_c" / "Program Files (x86)" / "Steam" / "steamapps" /
                                             "common" / "Half-Life" / "valve" / "SAVE" / "quick.sav";
  static std::string played;  // the played save's folder name, the owned game's title without punctuation
  // Given to the directory iterator so that a missing folder does not throw. The loop then has no
  // entries, both names stay empty and the check below reports it.
  static std::error_code ec;
  // The first owned game's played save holds slot1.sav; the second's, with
  // no cloud save yet, profile.sav.
  static std::string fresh;
  for (const auto& e : std::filesystem::directory_iterator(wine / "drive_c" / "users" / "demo" / "Saved Games", ec)) {
    // The folders are told apart by the file they hold, not by name or order. The names are later
    // placed between single quotes in the scripts and compared with titles stripped to letters,
    // digits and spaces, so a name with a quote or other punctuation would not work there.
    if (std::filesystem::exists(e.path() / "slot1.sav")) played = e.path().filename().string();
    if (std::filesystem::exists(e.path() / "profile.sav")) fresh = e.path().filename().string();
  }
  // Later steps look for cards by these two names. An empty one would match no title, and its step
  // would go on waiting, so the cause is reported here first.
  check(!played.empty() && !fresh.empty(),
        "the service's prefix holds the owned games' played saves (" + played + ", " + fresh + ")");
  // The detail of a subject, asked again on every poll: "versions <n>".
  static auto versions = [](const std::string& subject) {
    // Builds a JavaScript expression, not a statement, so it can stand alone as a poll or inside a
    // larger script. The subject is itself JavaScript: pass window.__pq.hl, or a literal with its
    // own quotes. The busy flag allows one request at a time, and a failed one clears it so that
    // the next poll asks again. The answer comes from the last reply received: the first poll says
    // "waiting", a later one "versions 1", and a new version appears once a newer reply has
    // arrived.
    return "(() => { const q = window.__pq; const k = 'v_' + " + subject +
           "; if (!q[k + '_busy']) { q[k + '_busy'] = 1;"
           " fetch('ipc://localhost/get_cloud_save_detail', {method: 'POST', headers: {'Content-Type':"
           " 'application/json'}, body: JSON.stringify({subject: " +
           subject +
           "})}).then(r => r.json()).then(x => { q[k] = x; q[k + '_busy'] = 0; })"
           " .catch(() => { q[k + '_busy'] = 0; }); }"
           " const d = q[k]; return d && Array.isArray(d.versions) ? 'versions ' + d.versions.length"
           " : 'waiting'; })()";
  };
  // Gives -1 for "waiting", so a test such as count(r) < 1 covers both no reply yet and a reply
  // without versions. The number starts behind the nine characters of "versions ".
  static auto count = [](const std::string& r) { return r.rfind("versions ", 0) == 0 ? std::stoi(r.substr(9)) : -1; };
  // Declares a helper inside a script, so it has to come before the first toast() call. It matches
  // any part of a toast's text, among the toasts on the page at that moment.
  static const std::string toast =
      "const toast = (t) => [...document.querySelectorAll('[data-testid=toast]')]"
      ".some(e => e.textContent.includes(t));";
  // The order of the steps matters, because each starts from the page the one before left open and
  // from values kept on window.__pq. saves-scanned stores q.hl, which the Half-Life steps use, and
  // saves-fresh-properties stores q.freshKey for the last backup. Scripts run on every poll, so
  // clicks that must not repeat are marked. A mark in an element's dataset goes when the element
  // is replaced, while a flag on q lasts as long as the page.
  steps->steps = {
      c.shell_step("saves-shell"),
      c.account_step("saves-account"),
      {"saves-library",
       main_poll("(() => { if (document.querySelector('[data-testid=library-external]')) return 'page';"
                 " const b = document.querySelector('[data-testid=rail-library]');"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "page"; })},
      // A scan with the switch on: Half-Life's folder is proposed.
      {"saves-scanned",
       main_poll(
           "(() => { const q = window.__pq;"
           " const s = document.querySelector('[data-testid=library-scan-start]');"
           " if (s && !q.scanned) { q.scanned = 1; s.click(); return 'waiting'; }"
           " const r = document.querySelector('[data-testid=library-rescan]');"
           " if (!r || r.disabled) return 'waiting';"
           " if (!q.scanned) { q.scanned = 1; r.click(); return 'waiting'; }"
           " const a = document.querySelector('[data-testid^=library-sync-][data-state=candidate]');"
           " if (!a) return 'waiting'; a.scrollIntoView({block: 'center'});"
           " q.hl = a.dataset.testid.slice('library-sync-'.length);"
           " return 'proposed ' + a.closest('li').querySelector('.pq-library-card__title, .pq-library-row__title')"
           ".textContent.trim(); })()",
           [&](const std::string& r) {
             // The script starts a scan once, by the start button or, if the library already shows
             // its rescan button, by that one; q.scanned covers both. It answers when a card
             // offers a candidate folder, and has by then stored that card's key in q.hl.
             if (r.rfind("proposed ", 0) != 0) return false;
             // The bare title, without the nine characters of "proposed ", since verify() compares
             // it as a whole.
             message = r.substr(9);
             return true;
           })},
      {"saves-confirmed",
       main_poll(std::string("(() => { const q = window.__pq;") + kMenuFor +
                     " const x = document.querySelector('[data-testid=save-exclusion-dialog]');"
                     " if (x) { const s = x.querySelector('[data-testid=save-exclusion-save]');"
                     " if (s && !s.disabled && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); }"
                     " return 'waiting'; }"
                     " const d = document.querySelector('[data-testid=save-confirm-dialog]');"
                     " if (d) { const y = d.querySelector('[data-testid=save-confirm-yes]');"
                     " if (!q.path) q.path = d.querySelector('[data-testid=save-confirm-path]').textContent.trim();"
                     " if (y && !y.dataset.pqClicked) { y.dataset.pqClicked = '1'; y.click(); } return 'waiting'; }"
                     " const a = syncAction(q.hl);"
                     " if (!a) return 'waiting'; a.scrollIntoView({block: 'center'}); const t = a.textContent.trim();"
                     " if (t === 'Check the folder') { if (!q.asked) { q.asked = 1; a.click(); } return 'waiting'; }"
                     " return q.path ? 'confirmed ' + q.path + ' then ' + t : 'waiting'; })()",
                 // The folder's first backup may already be under way ("Cancel").
                 [&](const std::string& r) {
                   // The script cannot answer before it has read the path from the confirmation
                   // dialog, nor while the card's action still reads "Check the folder". An answer
                   // thus means that the dialog was seen and the card has moved on.
                   if (r.rfind("confirmed ", 0) != 0) return false;
                   // The answer has the form "confirmed <path> then <action>". The path must lie
                   // in the game's valve folder, and either action is right, depending on whether
                   // the first backup has started.
                   check(r.find("valve") != std::string::npos && (r.find("then Back up now") != std::string::npos ||
                                                                  r.find("then Cancel") != std::string::npos),
                         "the proposed folder was confirmed (" + r + ")");
                   // The step ends even if the check above failed, as the path and the action are
                   // already known and asking again would add nothing.
                   return true;
                 })},
      // Backed up by the button, or by the folder's own first backup: a
      // click that meets that one under way fails and is made again.
      {"saves-backed-up",
       main_poll("(() => { const q = window.__pq; " + toast + kMenuFor +
                     " if (toast('Backed up')) return 'backed';"
                     " if (" +
                     versions("window.__pq.hl") +
                     " !== 'waiting' && q['v_' + q.hl].versions.length > 0)"
                     " return 'backed';"
                     " const a = syncAction(q.hl);"
                     " if (a && a.textContent.trim() === 'Back up now' && !(Date.now() - (q.backedUp || 0) < 5000))"
                     " { q.backedUp = Date.now(); a.click(); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) { return r == "backed"; })},
      {"saves-first-version", main_poll(versions("window.__pq.hl"),
                                        [&](const std::string& r) {
                                          // The file may be changed only after a version exists.
                                          // Written earlier, the new text could go into the first
                                          // backup, and there would be no older version holding
                                          // "save" to restore. Both -1 and 0 keep the step
                                          // waiting.
                                          if (count(r) < 1) return false;
                                          // The game writes its save while the launcher watches.
                                          (void)write_file_atomic(quick, "save, after the second level");
                                          return true;
                                        })},
      {"saves-change-uploaded", main_poll(versions("window.__pq.hl"),
                                          [&](const std::string& r) {
                                            // No button is pressed in this step, so the second
                                            // version has to come from the launcher noticing the
                                            // written file. "versions 1" gives 1 < 2 and waits;
                                            // "versions 2" ends the step.
                                            if (count(r) < 2) return false;
                                            // Reaching this line is the proof, so the condition is
                                            // simply true and the check records the count. The
                                            // reply with both versions also stays on window.__pq,
                                            // where the next step takes the last entry as the
                                            // older version without asking again.
                                            check(true, "the changed save file was uploaded (" + r + ")");
                                            return true;
                                          })},
      // The save page: the older version restored (the folder is a game's
      // install folder, so the restore asks first).
      {"saves-restored",
       main_poll("(() => { const q = window.__pq; " + toast + kMenuFor +
                     " if (toast('Restored')) return 'restored';"
                     " const c = document.querySelector('[data-testid=confirm-accept]');"
                     " if (c) { if (!c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); } return 'waiting'; }"
                     " const p = document.querySelector('[data-testid=save-page]');"
                     " if (!p) { menuFor(document.querySelector('[data-testid=\"library-item-' + q.hl + '\"]'));"
                     " const o = document.querySelector('[data-testid=\"library-saves-' + q.hl + '\"]');"
                     " if (o && !o.dataset.pqClicked) { o.dataset.pqClicked = '1'; o.click(); } return 'waiting'; }"
                     " const older = q['v_' + q.hl].versions.slice(-1)[0].id;"
                     " const v = p.querySelector('[data-testid=\"save-version-' + older + '\"]');"
                     " if (!v) return 'waiting'; v.scrollIntoView({block: 'center'});"
                     " const b = p.querySelector('[data-testid=save-version-restore]');"
                     " if (!b) { const o = v.querySelector('button'); if (o && !o.dataset.pqClicked) {"
                     " o.dataset.pqClicked = '1'; o.click(); } return 'waiting'; }"
                     " if (!b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The script looks for the toast first, then for a confirmation to accept, then
                   // for the save page, and opens that page from the card's menu if it is not
                   // there. Each poll moves one stage further until the toast appears.
                   if (r != "restored") return false;
                   // Read after the toast, when the launcher reports the restore as done; an
                   // earlier read could still find the changed text.
                   auto text = read_file(quick);
                   // The comparison has to be exact. The changed file reads "save, after the
                   // second level", which also begins with "save", so a test for the prefix or for
                   // a part would pass although nothing was restored.
                   check(text.ok() && *text == "save", "the older version is back in the folder (" +
                                                           (text.ok() ? *text : std::string("unreadable")) + ")");
                   return true;
                 })},
      // The restored version is the current save: the page shows it backed
      // up (not a conflict with the newer version, which stays in the
      // history), and today's versions name this machine.
      {"saves-restored-current",
       main_poll("(() => { const p = document.querySelector('[data-testid=save-page]');"
                 " if (!p) return 'waiting';"
                 " const rows = [...p.querySelectorAll('li[data-testid^=\"save-version-\"]')];"
                 " const day = p.querySelector('[data-testid=save-day] h4')?.textContent.trim() ?? '';"
                 " const head = rows[0]?.querySelector('.pq-save-page__version')?.textContent.trim() ?? '';"
                 " const title = p.querySelector('[data-testid=save-banner-title]')?.textContent.trim() ?? '';"
                 " if (p.dataset.state !== 'synced' || rows.length < 3) return 'waiting ' + p.dataset.state;"
                 " return 'current ' + title + ' | ' + day + ' | ' + head; })()",
                 [&](const std::string& r) {
                   // The script holds back until the page's state is synced and at least three
                   // versions are listed: the first backup, the uploaded change and the restored
                   // one. Until then it answers "waiting" with the state, which lacks this prefix.
                   if (r.rfind("current ", 0) != 0) return false;
                   // Keeps the text behind the eight characters of "current ", with its
                   // separators, for verify() to search.
                   restored_page = r.substr(8);
                   return true;
                 })},
      // The first owned game, kept in the cloud: its game page's properties.
      {"saves-owned-properties",
       main_poll("(() => { const q = window.__pq; const want = '" + played +
                     "';"
                     " if (document.querySelector('[data-testid=properties-cloud]')) return 'cloud';"
                     " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                     " if (tab) { tab.click(); return 'waiting'; }"
                     " const g = document.querySelector('[data-testid=game-properties]');"
                     " if (g) { g.click(); return 'waiting'; }"
                     " const o = document.querySelector('[data-testid=selection-open]');"
                     " if (o) { o.click(); return 'waiting'; }"
                     " const t = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                     " .find(e => e.textContent.replace(/[^A-Za-z0-9 ]/g, '') === want);"
                     " if (!t) return 'waiting'; t.scrollIntoView({block: 'center'});"
                     " const b = t.closest('[data-testid^=library-item-]')?.querySelector('button');"
                     " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) { return r == "cloud"; })},
      // Its folder set to the played save: the backup after the change meets
      // the cloud's newer version.
      {"saves-conflict",
       main_poll(
           "(() => { const want = '" + played +
               "';"
               " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim() ?? "
               "'';"
               " if (document.querySelector('[data-testid=properties-cloud-conflict]')) return 'conflict ' + state;"
               " const d = document.querySelector('[data-testid=save-folder-dialog]');"
               " if (d) { const c = [...d.querySelectorAll('[data-testid=save-folder-candidate]')]"
               " .find(e => e.textContent.includes(want));"
               " const u = c?.querySelector('[data-testid=save-folder-use]');"
               " if (u && !u.dataset.pqClicked) { u.dataset.pqClicked = '1'; u.click(); } return 'waiting'; }"
               " const f = document.querySelector('[data-testid=properties-cloud-folder]');"
               " if (f && !f.dataset.pqClicked) { f.dataset.pqClicked = '1'; f.click(); }"
               " return 'waiting ' + state + ' ' + "
               "(document.querySelector('[data-testid=save-folder-dialog]')?.textContent ?? ''); })()",
           [&](const std::string& r) {
             // The script opens the folder dialog once, picks the candidate whose text contains
             // the played save's name, and answers when the conflict control appears. Its waiting
             // answers carry the state and the dialog's text, so a stalled step shows how far it
             // got.
             if (r.rfind("conflict ", 0) != 0) return false;
             // This has to be kept now: the next step resolves the conflict and the state on the
             // page changes.
             profile_status = r.substr(9);
             return true;
           })},
      {"saves-settled",
       main_poll("(() => { " + toast +
                     " if (toast('Conflict resolved')) return 'settled ' +"
                     " (document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim() ?? '');"
                     " const d = document.querySelector('[data-testid=save-conflict-dialog]');"
                     " if (d) { const k = d.querySelector('[data-testid=save-conflict-keep-local]');"
                     " if (k && !k.dataset.pqClicked) { k.dataset.pqClicked = '1'; k.click(); } return 'waiting'; }"
                     " const c = document.querySelector('[data-testid=properties-cloud-conflict]');"
                     " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The script opens the conflict, chooses to keep the local save and waits for
                   // the toast. The toast is tested first, so a finished conflict is not opened
                   // again.
                   if (r.rfind("settled ", 0) != 0) return false;
                   // Drops the eight characters of "settled ". The rest is empty if the state was
                   // not on the page in that poll, and verify() then fails.
                   profile_answer = r.substr(8);
                   return true;
                 })},
      // Its game page lists the versions: the two seeded ones from the
      // seeded machines and the one kept from here, the current one.
      {"saves-versions-table",
       main_poll("(() => { const c = document.querySelector('[data-testid=properties-close]');"
                 " if (c) { c.click(); return 'waiting'; }"
                 " const t = document.querySelector('[data-testid=save-versions]');"
                 " const rows = t ? [...t.querySelectorAll('tbody tr')] : [];"
                 " if (rows.length < 3) return 'waiting'; t.scrollIntoView({block: 'center'});"
                 " return 'table ' + rows.map(r => [...r.querySelectorAll('td')].slice(0, 3)"
                 " .map(d => d.textContent.trim().replace(/\\s+/g, ' ')).join(' / ')).join(' | '); })()",
                 [&](const std::string& r) {
                   // The script first closes the properties, which the steps before left open, and
                   // then waits for three rows, so a table still being filled is not taken.
                   if (r.rfind("table ", 0) != 0) return false;
                   versions_table = r.substr(6);
                   return true;
                 })},
      // The second owned game, played here and not yet in the cloud: its
      // properties propose the folder the search found, and once it is
      // confirmed its first backup is made.
      {"saves-fresh-properties",
       main_poll("(() => { const q = window.__pq; const want = '" + fresh +
                     "';"
                     " const plain = (e) => (e?.textContent ?? '').replace(/[^A-Za-z0-9 ]/g, '').trim();"
                     " if (document.querySelector('[data-testid=properties-cloud]'))"
                     " return q.freshKey ? 'cloud' : 'waiting';"
                     " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                     " if (tab) { tab.click(); return 'waiting'; }"
                     " const page = plain(document.querySelector('[data-testid=owned-game-title]'));"
                     " if (page === want && q.freshKey) { const g = document.querySelector("
                     "'[data-testid=game-properties]'); if (g) g.click(); return 'waiting'; }"
                     " const o = document.querySelector('[data-testid=selection-open]');"
                     " if (o && q.freshKey) { o.click(); return 'waiting'; }"
                     " const t = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                     " .find(e => plain(e) === want);"
                     " if (!t) { const b = document.querySelector('[data-testid=rail-library]');"
                     " if (b && !q.freshRail) { q.freshRail = 1; b.click(); } return 'waiting'; }"
                     " t.scrollIntoView({block: 'center'}); const card = t.closest('[data-testid^=library-item-]');"
                     " const b = card?.querySelector('button');"
                     " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1';"
                     " q.freshKey = card.dataset.testid.slice('library-item-'.length); b.click(); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) { return r == "cloud"; })},
      {"saves-fresh-confirmed",
       main_poll("(() => { const q = window.__pq;"
                 " const x = document.querySelector('[data-testid=save-exclusion-dialog]');"
                 " if (x) { const s = x.querySelector('[data-testid=save-exclusion-save]');"
                 " if (s && !s.disabled && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); }"
                 " return 'waiting'; }"
                 " const d = document.querySelector('[data-testid=save-confirm-dialog]');"
                 " if (d) { const y = d.querySelector('[data-testid=save-confirm-yes]');"
                 " if (y && !y.dataset.pqClicked) { y.dataset.pqClicked = '1'; y.click(); } return 'waiting'; }"
                 " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim()"
                 " ?? '';"
                 " const a = document.querySelector('[data-testid=properties-cloud-settle]');"
                 " if (a) { if (!q.freshAsked) { q.freshAsked = 1; q.freshProposed = state + ' | ' +"
                 " document.querySelector('[data-testid=properties-cloud-path]')?.textContent.trim(); a.click(); }"
                 " return 'waiting ' + state; }"
                 " return q.freshProposed ? 'confirmed ' + q.freshProposed + ' then ' + state : 'waiting'; })()",
                 [](const std::string& r) {
                   // The state and path were stored before the settling button was clicked,
                   // because the proposal is gone afterwards. The answer therefore holds both
                   // moments: "confirmed <proposal> | <path> then <state now>".
                   if (r.rfind("confirmed ", 0) != 0) return false;
                   // The question shows that the folder was proposed rather than already in use,
                   // and the folder's name shows that it was the right one. Either alone could
                   // hold for a wrong proposal.
                   check(r.find("Is this the folder?") != std::string::npos && r.find(fresh) != std::string::npos,
                         "the owned game's properties proposed its played save's folder (" + r + ")");
                   return true;
                 })},
      {"saves-fresh-backed-up",
       main_poll("(() => { const q = window.__pq;"
                 " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim()"
                 " ?? '';"
                 " const n = " +
                     versions("'pylora:' + window.__pq.freshKey") +
                     ";"
                     " if (n.startsWith('versions ') && n !== 'versions 0' && state.startsWith('Synced'))"
                     " return 'backed ' + n + ' | ' + state;"
                     " const b = document.querySelector('[data-testid=properties-cloud-backup]');"
                     " if (b && !b.disabled && state.startsWith('No backup yet') &&"
                     " !(Date.now() - (q.freshBackup || 0) < 5000)) { q.freshBackup = Date.now(); b.click(); }"
                     " return 'waiting ' + state + ' ' + n; })()",
                 [&](const std::string& r) {
                   // The script answers when two sources agree: the service lists at least one
                   // version and the page's state begins with "Synced". While the page says "No
                   // backup yet" it presses the backup button, at most once in five seconds, so a
                   // click that had no effect is made again.
                   if (r.rfind("backed ", 0) != 0) return false;
                   // Without the seven characters of "backed " the text begins with the count, as
                   // verify() expects.
                   first_backup = r.substr(7);
                   return true;
                 })},
  };
}

// Judges the texts the steps left behind; the checks that need the files or a passing state were
// made in the steps themselves.
void verify(StageContext&) {
  // Compared whole, so the proposal of another game, or none at all, fails and is named in the
  // text.
  check(message == "Half-Life", "with cloud saves on the scan proposed Half-Life's folder (" + message + ")");
  // The separators around "Today" tie it to the day heading, so the same word in the title or the
  // row would not do. The missing "Unknown machine" proves nothing on an empty text, which is why
  // the other two conditions stand beside it.
  check(
      restored_page.find("Everything is backed up") != std::string::npos &&
          restored_page.find("| Today |") != std::string::npos &&
          restored_page.find("Unknown machine") == std::string::npos,
      "after the restore the older version is the current save, made today on a named machine (" + restored_page + ")");
  // Tested as a beginning, so whatever the page adds behind these words does not matter.
  check(profile_status.rfind("Two versions disagree", 0) == 0,
        "the owned game's played save met the cloud's newer one (" + profile_status + ")");
  check(profile_answer.rfind("Synced", 0) == 0, "keeping this one settled the conflict (" + profile_answer + ")");
  // "Living room PC" has to come from a version made on another machine, so its presence shows
  // that the cloud's history survived keeping the local save. "current" shows that one version is
  // marked as the one in use.
  check(versions_table.find("current") != std::string::npos &&
            versions_table.find("Living room PC") != std::string::npos &&
            versions_table.find("Unknown machine") == std::string::npos,
        "the owned game's page lists its versions with their machines (" + versions_table + ")");
  // The separator behind the 1 makes the count exact: "versions 2 | Synced" and "versions 10 |
  // Synced" both fail, so a second backup of the new game would be noticed.
  check(first_backup.rfind("versions 1 | Synced", 0) == 0,
        "the owned game with no cloud save had its first backup from its properties (" + first_backup + ")");
}

const Registered kRegistered{{.name = "saves", .fill = fill, .verify = verify, .limit = 200}};

}  // namespace
}  // namespace pq::e2e
