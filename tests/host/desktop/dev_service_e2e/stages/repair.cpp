// The repair stage.
// That game again, one of its files damaged on disk: the check fails, Update
// mends it, and the page says Play with every file verified.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// Used only to name the game in the first check's message.
std::string installed_title;
// Either "N files, NAME damaged" or "no install path: " with the answer. verify tells the two
// apart by their wording and reads the number back out of the first, so the format can't change on
// one side alone.
std::string hint;
// Holds the latest answer of the repair-mended step, whether or not it was the one that ended it.
std::string profile_answer;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The game "play" installed, one of its files damaged on disk: the game
  // menu's check fails and offers Update, whose install mends the file;
  // then the page says Play and that every file checked out.
  static const std::string entry =
      "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
  // entry is evaluated in the page from window.__pq.owned, so repair-owned must finish before any
  // script that uses it. The page's address takes the entry's own id, while the install path is
  // asked for by the id of the game inside it. pushState fires no popstate event, so repair-page
  // dispatches one to make the app follow the new address.
  steps->steps = {
      c.shell_step("repair-shell"),
      {"repair-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"repair-page",
       main_poll("(() => { const q = window.__pq; const want = " + entry +
                     ".game.title;"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " const p = document.querySelector('[data-testid=game-primary]');"
                     " if (t && t.textContent.trim() === want && p && p.textContent.trim() === 'Play')"
                     "   return 'page ' + want;"
                     " if (!q.repairPage) { q.repairPage = 1; history.pushState(history.state, '', '/?game=' + " +
                     entry +
                     ".id);"
                     " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The script gives this answer only when the title matches and the button says
                   // Play, so the game is known to be installed before a file is touched.
                   if (r.rfind("page ", 0) != 0) return false;
                   installed_title = r.substr(5);
                   return true;
                 })},
      // Its folder, and one of its files overwritten.
      {"repair-damaged",
       main_poll("(() => { const q = window.__pq; if (q.pathText) return 'path ' + q.pathText;"
                 " if (!q.pathBusy) { q.pathBusy = true;"
                 " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                 " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                     entry +
                     ".game.id})}).then(r => r.text()).then(x => { q.pathText = x; }); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("path ", 0) != 0) return false;
                   auto answer = json::parse(r.substr(5));
                   // A null path covers both an answer that didn't parse and one without the
                   // field, so the single test below handles them together with a path of the
                   // wrong type.
                   const json::Value* path = answer.ok() ? answer->find("path") : nullptr;
                   if (!path || !path->is_string()) {
                     // Ends the step with the reason kept. The text lacks " damaged", so the first
                     // check in verify fails and prints it.
                     hint = "no install path: " + r;
                     return true;
                   }
                   std::vector<std::filesystem::path> files;
                   std::error_code ec;
                   // With the error code, a folder that can't be opened gives no entries instead
                   // of an exception. Names starting with ".pylora" are left out of the choice and
                   // of the count, and that count must later equal the one the page reports.
                   for (const auto& e : std::filesystem::recursive_directory_iterator(path->as_string(), ec))
                     if (e.is_regular_file() && e.path().filename().string().rfind(".pylora", 0) != 0)
                       files.push_back(e.path());
                   // Directory order is unspecified, so sorting makes the damaged file the same
                   // one on each run over the same files.
                   std::sort(files.begin(), files.end());
                   if (!files.empty()) (void)write_file_atomic(files.front(), "damaged on disk");
                   // Twelve files with a.bin first give "12 files, a.bin damaged", and an empty
                   // folder gives "0 files, none damaged".
                   hint = std::to_string(files.size()) + " files, " +
                          (files.empty() ? std::string("none") : files.front().filename().string()) + " damaged";
                   // Returning true on the first path keeps the damage to one time; the script
                   // would give the same path again on every further poll.
                   return true;
                 })},
      // Manage → Verify: the check fails and the button offers Update.
      {"repair-checked", main_poll("(() => { const q = window.__pq;"
                                   " const e = document.querySelector('[data-testid=game-error]');"
                                   " const p = document.querySelector('[data-testid=game-primary]');"
                                   " if (q.verifyAsked && e && p) return 'checked ' + e.textContent.trim() + '|' +"
                                   " p.textContent.trim();"
                                   " const v = document.querySelector('[data-testid=manage-verify]');"
                                   " if (v && !q.verifyAsked) { q.verifyAsked = 1; v.click(); return 'waiting'; }"
                                   " const m = document.querySelector('[data-testid=game-manage]');"
                                   " if (m && !q.verifyAsked) m.click();"
                                   " return 'waiting'; })()",
                                   [&](const std::string& r) {
                                     // The script answers this only after it has asked for the
                                     // check and an error is on the page, so an error shown
                                     // earlier can't end the step.
                                     if (r.rfind("checked ", 0) != 0) return false;
                                     message = r.substr(8);
                                     return true;
                                   })},
      // Update mends it: Play again, and the page's result line.
      {"repair-mended",
       main_poll("(() => { const q = window.__pq;"
                 " const p = document.querySelector('[data-testid=game-primary]');"
                 " if (!p) return 'waiting';"
                 " const text = p.textContent.trim();"
                 " if (text === 'Update' && !q.updateAsked) { q.updateAsked = 1; p.click(); return 'waiting'; }"
                 " const v = document.querySelector('[data-testid=verify-result]');"
                 " q.repairSeen = text + '|' + (v ? v.textContent.trim() : '');"
                 " if (q.updateAsked && text === 'Play' && v && v.textContent.includes('verified'))"
                 "   return 'mended ' + q.repairSeen;"
                 " return 'waiting ' + q.repairSeen; })()",
                 [&](const std::string& r) {
                   // Stored before the test so that, if the repair doesn't finish, the last button
                   // text and result line seen are still there for the message.
                   profile_answer = r;
                   return r.rfind("mended ", 0) == 0;
                 })},
  };
}

void verify(StageContext&) {
  // The first half rules out the missing path, the second the empty folder, whose text also ends
  // in " damaged". "10 files" passes, because the match must start at the first character.
  check(hint.find(" damaged") != std::string::npos && hint.rfind("0 files", 0) != 0,
        "one of " + installed_title + "'s files was damaged on disk (" + hint + ")");
  // The bar before Update makes it the button's whole label, not just the end of a longer one.
  check(message.find("Integrity check failed") != std::string::npos && message.ends_with("|Update"),
        "the game menu's check found it and the button offers Update (" + message + ")");
  // Takes the text up to the first space, so "12 files, a.bin damaged" gives "12" and the page
  // must say "All 12 files verified." The comparison is exact: a file the repair left out, or one
  // counted differently, fails it.
  const std::string files = hint.substr(0, hint.find(' '));
  check(profile_answer == "mended Play|All " + files + " files verified.",
        "Update mended it: Play, and every file verified (" + profile_answer + ")");
}

const Registered kRegistered{{.name = "repair", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
