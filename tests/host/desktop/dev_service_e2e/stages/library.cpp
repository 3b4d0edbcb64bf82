// The library stage:
//   library      a new start lands on the library; "Install" on the page of
//                a game that is not installed downloads it until the page
//                offers "Play" and names its install folder, and the library
//                shows it installed; the settings open, their "Downloads"
//                section names the folder games install to, and "On this PC"
//                shows the system disk and lists the game just installed;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string installed_title;
// The whole text the settings show for the install folder, words and path together, not a bare
// path. The settings-downloads step fills it and verify reads it. It stays empty when that step
// never gets its answer, and verify's test of its opening words is then false.
std::string install_folder;

// Finds the large game first, then builds the list of steps. A step pairs a page script with a
// test of the text it returns: the script answers 'waiting' and the test gives false until the
// page has reached the state asked for. Steps hand results on through the strings above, through
// flags on window.__pq and through marks on the clicked elements, so a flag or mark name used
// twice on one page would make a later click be skipped.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  // A reference into the context, so the assignment below replaces the stage's whole list. The
  // order in it matters: library-installed and settings-on-this-pc-game look for the title that
  // owned-game-page stored, download-cancelled waits for what download-started began, and
  // english-again restores the language value that french-settings saved on the page.
  auto& steps = c.steps;
  // The seeded large game, whose chunks come slowly: its download is
  // started and cancelled from the Downloads page.
  static std::string large_title, large_id;
  // Asks the service for ada's list directly, without the page. This has to come before the steps
  // are built: the title is pasted into the download-started script as text, and the id goes into
  // the folder list, which is static and so built only once. A list that does not parse, or is not
  // an array, leaves both strings empty.
  if (auto list = json::parse(act_as("ada", "GET", "/api/library/me/list")); list.ok() && list->is_array())
    for (const auto& e : list->as_array()) {
      // Every lookup goes through a pointer tested before use, so an entry without a game, or a
      // game lacking one of the three fields, is passed over and does not stop the loop.
      const json::Value* g = e.find("game");
      const json::Value* image = g ? g->find("main_image") : nullptr;
      const json::Value* title = g ? g->find("title") : nullptr;
      const json::Value* id = g ? g->find("id") : nullptr;
      // The game is known by the folder in its image's path, since its title and id are what is
      // being looked up. The slash after the number is part of the match: "/media/games/57/cover"
      // fits, "/media/games/570/cover" does not. The text may stand anywhere in the value, so
      // whatever comes before the path makes no difference.
      if (image && image->is_string() && image->as_string().find("/media/games/57/") != std::string::npos && title &&
          title->is_string() && id && id->is_string()) {
        // Copied into static strings because the parsed list ends with this if, while the tests in
        // the steps read the title after fill has returned. The loop does not stop at a match, so
        // with several matching games the last one would be kept.
        large_title = title->as_string();
        large_id = id->as_string();
      }
    }
  // Both strings are set together, so a title found means an id found as well. The id completes
  // the second folder below, and the title is what the script compares with the cards and the page
  // heading.
  check(!large_title.empty(), "ada owns the seeded large game");
  // What a download has put on disk: its staged chunks and the files it is
  // building in the game's folder.
  static const std::vector<std::filesystem::path> download_folders = {roaming_app_data_dir() / "downloads" / "staging",
                                                                      roaming_app_data_dir() / "library" / large_id};
  // Counts the regular files at any depth under both folders, afresh at each call: three staged
  // chunks and one file being built give 4. Directories do not count, so empty folders left behind
  // still give 0. It is static so that the tests below can call it without capturing it, and after
  // fill has returned.
  static auto staged_files = [] {
    std::size_t n = 0;
    for (const auto& folder : download_folders) {
      // A new error code for each folder, so that trouble with the first one does not keep the
      // second from being counted.
      std::error_code ec;
      // The folders are walked while the program may be writing or deleting in them, so errors go
      // to ec and none is thrown. A folder that does not exist sets ec at once and adds nothing.
      // The step forward is increment(ec) and not ++, which would throw when a directory
      // disappears during the walk.
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    }
    return n;
  };
  // Each step clicks at most once (the element is marked) and waits for
  // what the click leads to.
  steps->steps = {
      c.shell_step("library-shell"),
      {"library-page", main_poll("(() => { if (document.querySelector('[data-testid=library-items]')) return 'page';"
                                 " const b = document.querySelector('[data-testid=rail-library]');"
                                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                 " return 'waiting'; })()",
                                 [](const std::string& r) { return r == "page"; })},
      {"owned-game-page",
       main_poll("(() => { const t = document.querySelector('[data-testid=owned-game-title]');"
                 " if (t) return 'page ' + t.textContent.trim();"
                 " const o = document.querySelector('[data-testid=selection-open]');"
                 " if (o) { o.click(); return 'waiting'; }"
                 " const i = document.querySelector('[data-testid^=library-item-][data-installed=false] button');"
                 " if (i && !i.dataset.pqClicked) { i.dataset.pqClicked = '1'; i.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // rfind with position 0 looks at the very start only, so this is a "begins
                   // with" test. A 'waiting' answer fails it and the page is asked again.
                   if (r.rfind("page ", 0) != 0) return false;
                   // "page " is five characters, so "page Ember" leaves "Ember". The script picks
                   // a card marked data-installed=false, which makes this the title of a game that
                   // still has to be installed; later steps look for the same trimmed text.
                   installed_title = r.substr(5);
                   return true;
                 })},
      c.installed_step("installed"),
      {"installed-path",
       main_poll(
           "(() => { const p = document.querySelector('[data-testid=install-path]');"
           " const text = p ? p.textContent.trim() : ''; return text.startsWith('/') ? 'path' : 'waiting ' + text;"
           " })()",
           [](const std::string& r) { return r == "path"; })},
      {"library-installed", main_poll("(() => { const items = document.querySelector('[data-testid=library-items]');"
                                      " if (items) { const t = [...items.querySelectorAll('[data-installed=true] "
                                      ":is(.pq-library-card__title, .pq-library-row__title)')]"
                                      " .map(e => e.textContent.trim()); return 'list ' + JSON.stringify(t); }"
                                      " const b = document.querySelector('[data-testid=back-to-library]');"
                                      " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                      " return 'waiting'; })()",
                                      // The list takes the install from its event, which can
                                      // come after the page is back: wait for it (a timeout
                                      // names the last list seen).
                                      [&](const std::string& r) {
                                        if (r.rfind("list ", 0) != 0) return false;
                                        // The answer is a JSON array of titles, and the quotes
                                        // make the match cover a whole title: "Ember" is not found
                                        // in ["Ember II"], as it would be without them.
                                        if (r.find("\"" + installed_title + "\"") == std::string::npos) return false;
                                        // Reached only once the title is in the list, so the
                                        // outcome is already settled and this just puts it on
                                        // record. A title that never comes shows up as a step that
                                        // does not finish, not as a false check here.
                                        check(true, "the library shows " + installed_title + " installed");
                                        return true;
                                      })},
      // The large game's Install, then Cancel on its row of the Downloads
      // page once chunks are staged: the row goes, and so do the chunks.
      {"download-started",
       main_poll("(() => { const q = (window.__pq = window.__pq || {}); const want = " + json::to_text(large_title) +
                     ";"
                     " const row = document.querySelector('[data-testid^=download-cancel-]');"
                     " if (row) return 'row ' + (document.querySelector('[data-testid=download-percent]')"
                     "?.textContent ?? '');"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " if (t && t.textContent.trim() === want) {"
                     " const b = document.querySelector('[data-testid=game-primary]');"
                     " if (b && b.textContent.trim() === 'Install' && !q.largeInstall) { q.largeInstall = 1;"
                     " b.click(); return 'waiting'; }"
                     " const d = document.querySelector('[data-testid=rail-downloads]');"
                     " if (q.largeInstall && d && !q.largeRail) { q.largeRail = 1; d.click(); } return 'waiting'; }"
                     " const o = document.querySelector('[data-testid=selection-open]');"
                     " if (o && q.largeCard) { o.click(); return 'waiting'; }"
                     " const c = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                     " .find(e => e.textContent.trim() === want);"
                     " if (!c) { const b = document.querySelector('[data-testid=back-to-library]');"
                     " if (b) b.click(); return 'waiting'; }"
                     " c.scrollIntoView({block: 'center'});"
                     " const b = c.closest('[data-testid^=library-item-]')?.querySelector('button');"
                     " if (b && !q.largeCard) { q.largeCard = 1; b.click(); } return 'waiting'; })()",
                 [](const std::string& r) { return r.rfind("row ", 0) == 0 && staged_files() > 0; })},
      {"download-cancelled",
       main_poll("(() => { const q = (window.__pq = window.__pq || {});"
                 " const c = document.querySelector('[data-testid^=download-cancel-]');"
                 " if (c) { if (!q.largeCancel) { q.largeCancel = 1; c.click(); } return 'waiting'; }"
                 " return q.largeCancel ? 'gone ' + JSON.stringify([...document.querySelectorAll("
                 "'.pq-downloads__line strong')].map(e => e.textContent.trim())) :"
                 " 'waiting'; })()",
                 [](const std::string& r) {
                   // Both halves are needed. The script says 'gone' only after it has clicked
                   // Cancel itself and no cancel button is left, so a page that has not drawn the
                   // row yet is not taken for a cancelled one. The row can go before the files do,
                   // so the step also waits until the count on disk is 0.
                   if (r.rfind("gone ", 0) != 0 || staged_files() != 0) return false;
                   // The answer lists the titles still on the Downloads page. Other downloads may
                   // stay there; only the large game's title must be missing.
                   check(r.find(large_title) == std::string::npos,
                         "the cancelled download left the Downloads page (" + r + ")");
                   // The folders are counted a second time here, after the wait has seen them
                   // empty. A chunk written between the two counts, 0 and then 1, makes this check
                   // false.
                   check(staged_files() == 0, "what the cancelled download had put on disk is gone");
                   return true;
                 })},
      {"settings", main_poll("(() => { if (document.querySelector('[data-testid=settings-account]')) return 'open';"
                             " const menu = document.querySelector('[data-testid=account-menu]');"
                             " const item = menu && [...menu.querySelectorAll('button')]"
                             " .find(b => b.textContent.trim() === 'Settings');"
                             " if (item) { item.click(); return 'waiting'; }"
                             " const b = document.querySelector('[data-testid=account-button]');"
                             " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                             " return 'waiting'; })()",
                             [](const std::string& r) { return r == "open"; })},
      {"settings-downloads",
       main_poll("(() => { const f = document.querySelector('[data-testid=install-folder-effective]');"
                 " if (f) return 'folder ' + f.textContent.trim();"
                 " const t = document.querySelector('[data-testid=settings-tab-downloads]');"
                 " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("folder ", 0) != 0) return false;
                   // Drops the seven characters of "folder " and keeps the rest for verify. The
                   // step ends on whatever text the element holds, so a wrong text is reported
                   // there with its wording and does not end in a timeout.
                   install_folder = r.substr(7);
                   return true;
                 })},
      {"settings-on-this-pc", main_poll("(() => { const c = document.querySelector('[data-testid=local-count]');"
                                        " const d = document.querySelector('[data-testid^=local-disk-]');"
                                        " if (c && d) return 'view ' + d.querySelector('strong').textContent.trim();"
                                        " const t = document.querySelector('[data-testid=settings-tab-local-storage]');"
                                        " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                                        " return 'waiting'; })()",
                                        [&](const std::string& r) {
                                          if (r.rfind("view ", 0) != 0) return false;
                                          // Compares the whole answer, so the name of the first
                                          // disk drawn must be exactly "System". The step ends on
                                          // the first name seen, right or wrong, and the message
                                          // shows it.
                                          check(r == "view System",
                                                "On this PC shows the system disk (" + r.substr(5) + ")");
                                          return true;
                                        })},
      {"settings-on-this-pc-game",
       main_poll("(() => { const t = [...document.querySelectorAll('[data-testid^=local-game-]')]"
                 " .map(e => e.textContent); return 'games ' + JSON.stringify(t); })()",
                 [&](const std::string& r) {
                   // This script never answers 'waiting': with no games drawn it returns 'games
                   // []', so the waiting is done by this test alone. It searches the full text of
                   // each game's element, which may hold more than the title, and therefore uses
                   // no quotes, unlike library-installed.
                   return r.rfind("games ", 0) == 0 && r.find(installed_title) != std::string::npos;
                 })},
      // A dialog opened from Settings lies above it: the point at its
      // middle belongs to it.
      {"settings-recovery-on-top",
       main_poll("(() => { const d = document.querySelector('[data-testid=recovery-dialog]');"
                 " if (d) { const r = d.getBoundingClientRect();"
                 "   const at = document.elementFromPoint(r.left + r.width / 2, r.top + 12);"
                 "   return d.contains(at) ? 'top' : 'under'; }"
                 " const sec = document.querySelector('[data-testid=settings-security]');"
                 " const s = document.querySelector('[data-testid=save-recovery]');"
                 " if (s) { s.click(); return 'waiting'; }"
                 " if (sec && sec.dataset.pqSeen > 20) return 'absent';"
                 " if (sec) { sec.dataset.pqSeen = (Number(sec.dataset.pqSeen) || 0) + 1; return 'waiting'; }"
                 " const t = document.querySelector('[data-testid=settings-tab-security]');"
                 " if (t) t.click(); return 'waiting'; })()",
                 [&](const std::string& r) {
                   // Three answers end the step: 'top', 'under' and 'absent'. The last is given
                   // when the security section is there but its save-recovery button is not. Each
                   // such poll adds one to a counter on the section, and the answer comes once the
                   // counter is above 20, on the 22nd poll, which gives the button time to appear.
                   if (r == "waiting") return false;
                   // Only 'under' fails: the dialog was open, but the point 12 pixels below its
                   // top edge belonged to some other element. A missing recovery button is
                   // accepted.
                   check(r == "top" || r == "absent", "the recovery dialog lies above Settings (" + r + ")");
                   return true;
                 })},
      {"settings-closed",
       main_poll("(() => { const d = document.querySelector('[data-testid=recovery-dialog]');"
                 " if (d) { const n = [...d.querySelectorAll('button')].find(b => b.textContent.trim() === 'Not now');"
                 "   if (n) n.click(); return 'waiting'; }"
                 " const c = document.querySelector('[data-testid=settings-close]');"
                 " if (c) { c.click(); return 'waiting'; } return 'closed'; })()",
                 [](const std::string& r) { return r == "closed"; })},
      {"library-selection",
       main_poll("(() => { const p = document.querySelector('[data-testid=library-selection]');"
                 " if (p) return 'panel';"
                 " const b = document.querySelector('[data-testid^=library-open-]');"
                 " if (b && !b.dataset.pqPicked) { b.dataset.pqPicked = '1'; b.click(); }"
                 " else if (!b) { const r = document.querySelector('[data-testid=rail-library]'); if (r) r.click(); }"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "panel"; })},
      {"library-dark", main_poll("(() => { document.documentElement.classList.add('dark'); return 'dark'; })()",
                                 [](const std::string& r) { return r == "dark"; })},
      {"library-dark-shown", main_poll("'shown'", [](const std::string& r) { return r == "shown"; })},
      {"library-light", main_poll("(() => { document.documentElement.classList.remove('dark'); return 'light'; })()",
                                  [](const std::string& r) { return r == "light"; })},
      {"library-light-shown", main_poll("'shown'", [](const std::string& r) { return r == "shown"; })},
      // The page in French, then back to the language the run began with.
      {"french-settings", main_poll("(() => { const l = document.querySelector('[data-testid=display-language]');"
                                    " if (l) { (window.__pq = window.__pq || {}).language = l.value; l.value = 'fr';"
                                    "   l.dispatchEvent(new Event('change')); return 'set'; }"
                                    " const t = document.querySelector('[data-testid=settings-tab-display]');"
                                    " if (t) { t.click(); return 'waiting'; }"
                                    " const menu = document.querySelector('[data-testid=account-menu]');"
                                    " const item = menu && [...menu.querySelectorAll('button')]"
                                    " .find(b => b.textContent.trim() === 'Settings');"
                                    " if (item) { item.click(); return 'waiting'; }"
                                    " const b = document.querySelector('[data-testid=account-button]');"
                                    " if (b) b.click(); return 'waiting'; })()",
                                    [](const std::string& r) { return r == "set"; })},
      {"french-library", main_poll("(() => { const c = document.querySelector('[data-testid=settings-close]');"
                                   " if (c) { c.click(); return 'waiting'; }"
                                   " const n = document.querySelector('[data-testid=library-count]');"
                                   " return n ? 'count ' + n.textContent.trim() : 'waiting'; })()",
                                   [&](const std::string& r) {
                                     if (r.rfind("count ", 0) != 0) return false;
                                     // The wording is looked for in the text of the library's
                                     // count. find compares bytes, so the accented letter has to
                                     // keep the encoding it has in this source.
                                     check(r.find("trié par") != std::string::npos,
                                           "the library reads in French (" + r + ")");
                                     // The page stays in French from here until english-again. A
                                     // step put in between cannot find the menu entry by the text
                                     // 'Settings' alone, which is why that step's script accepts
                                     // either word.
                                     return true;
                                   })},
      {"english-again",
       main_poll("(() => { const l = document.querySelector('[data-testid=display-language]');"
                 " if (l) { l.value = (window.__pq || {}).language || 'system'; l.dispatchEvent(new Event('change'));"
                 "   const c = document.querySelector('[data-testid=settings-close]'); if (c) c.click();"
                 "   return 'reset'; }"
                 " const t = document.querySelector('[data-testid=settings-tab-display]');"
                 " if (t) { t.click(); return 'waiting'; }"
                 " const b = document.querySelector('[data-testid=account-button]');"
                 " if (b && !document.querySelector('[data-testid=account-menu]')) { b.click(); return 'waiting'; }"
                 " const menu = document.querySelector('[data-testid=account-menu]');"
                 " const item = menu && [...menu.querySelectorAll('button')].find(x => "
                 "/Paramètres|Settings/.test(x.textContent));"
                 " if (item) item.click(); return 'waiting'; })()",
                 [](const std::string& r) { return r == "reset"; })},
      // The language's write is done before the run ends: the next stage
      // starts in English again.
      {"english-shown",
       main_poll("(() => { const c = document.querySelector('[data-testid=settings-close]');"
                 " if (c) { c.click(); return 'waiting'; }"
                 " const q = window.__pq = window.__pq || {};"
                 " if (document.documentElement.lang !== 'en') return 'waiting ' + document.documentElement.lang;"
                 " q.settled = (q.settled || 0) + 1; return q.settled > 8 ? 'en' : 'waiting'; })()",
                 [](const std::string& r) { return r == "en"; })},
  };
}

// Takes nothing from the context: what it needs is in the two strings at the top of the namespace.
// The other results were checked inside the steps, at the moment the page showed them, since later
// steps change the page.
void verify(StageContext&) {
  // The title is stored when the game's page opens, before the install. An empty one means no page
  // of a game not yet installed was reached; the install itself is waited for by the steps after
  // it.
  check(!installed_title.empty(),
        "a game that was not installed was installed from its page (" + installed_title + ")");
  // The slash at the end asks for an absolute path: "Games install to /home/ada/games" passes,
  // while "Games install to games" and an empty text do not. The words are the English ones, which
  // works because the text was read before the page was put in French.
  check(install_folder.rfind("Games install to /", 0) == 0,
        "the Downloads section names the install folder (" + install_folder + ")");
}

// Nothing here reads this object; constructing it at program start is what makes the stage known
// under its name. It sets no limit of its own, where the large-library stage sets 300.
const Registered kRegistered{{.name = "library", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
