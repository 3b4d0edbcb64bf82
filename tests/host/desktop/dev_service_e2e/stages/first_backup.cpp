// The first-backup stage.
// An owned game's first backup, its folder picked by hand: empty, then with a save.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// The raw body that set_save_path answered, error text included; verify expects "null".
std::string hint;
// The second round's toasts joined by " || ", then " ## " and the cloud state read in the same
// poll.
std::string profile_status;
std::string profile_answer;

// The answer callbacks are stored in steps->steps, so whatever they use has to outlive this
// function. That is why the folder path is static and the results sit at namespace scope.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  const auto& work = c.work;
  // An owned game's save folder picked by hand (set_save_path, as the
  // folder dialog's choice does): empty, "Back up now" says nothing was
  // backed up; with a file in it, "Backed up" and the tab lists its size.
  static const std::filesystem::path picked = work / "picked-save";
  static std::error_code ec;
  // Files left by an earlier run would make the first backup find something to save, so the folder
  // is emptied before it is created again.
  std::filesystem::remove_all(picked, ec);
  std::filesystem::create_directories(picked, ec);
  // A script expression, not a value: the eighth entry of the list held in window.__pq.owned. It
  // is parsed again wherever it is spliced in, so pick-owned has to come before the steps that use
  // it.
  static const std::string entry = "JSON.parse(window.__pq.owned)[7]";
  // Both rounds share this script. The flag is named after the round, backup1 and then backup2, so
  // each round presses the button once, and toasts count only after that press. q.seen holds the
  // text last reported: in round two a first-round toast still on screen gives the same text and
  // keeps the poll waiting until the toasts change.
  static const std::string backup_toast =
      "(() => { const q = window.__pq; const k = 'backup' + q.round;"
      " const t = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent.replace(/\\s+/g, ' ')"
      ".trim()).filter(x => /backed up/i.test(x));"
      " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent"
      ".replace(/\\s+/g, ' ').trim() ?? '';"
      " if (q[k] && t.length && t.join() !== q.seen) { q.seen = t.join(); return 'toast ' + t.join(' || ') +"
      " ' ## ' + state; }"
      " if (q[k]) return 'waiting';"
      " const b = document.querySelector('[data-testid=properties-cloud-backup]');"
      " if (b && !b.disabled) { q[k] = true; b.click(); }"
      " return 'waiting ' + state; })()";
  // The order matters: pick-folder sets q.round to 1 before the first backup, and
  // pick-second-round sets it to 2 before the next. Without that change the button would not be
  // pressed again.
  steps->steps = {
      c.shell_step("pick-shell"),
      {"pick-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"pick-folder",
       main_poll("(() => { const q = window.__pq; if (q.pathSet !== undefined) return 'set ' + q.pathSet;"
                 " if (!q.pathBusy) { q.pathBusy = true; q.round = 1;"
                 " fetch('ipc://localhost/set_save_path', {method: 'POST', headers: {'Content-Type':"
                 " 'application/json'}, body: JSON.stringify({subject: 'pylora:' + " +
                     entry + ".id, path: '" + picked.string() +
                     "'})}).then(r => r.text()).then(x => { q.pathSet = x; }); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // Any answer ends the step, even a refusal; verify judges the text.
                   if (r.rfind("set ", 0) != 0) return false;
                   hint = r.substr(4);
                   return true;
                 })},
      {"pick-properties",
       main_poll("(() => { const q = window.__pq; const want = " + entry +
                     ".game.title;"
                     " if (document.querySelector('[data-testid=properties-cloud]')) return 'cloud';"
                     " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                     " if (tab) { tab.click(); return 'waiting'; }"
                     " const t = document.querySelector('[data-testid=owned-game-title]');"
                     " if (t && t.textContent.trim() === want) {"
                     " const g = document.querySelector('[data-testid=game-properties]'); if (g) g.click();"
                     " return 'waiting'; }"
                     " if (!q.pickPage) { q.pickPage = 1; history.pushState(history.state, '', '/?game=' + " +
                     entry +
                     ".id);"
                     " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) { return r == "cloud"; })},
      {"pick-empty-backup", main_poll(backup_toast,
                                      [&](const std::string& r) {
                                        if (r.rfind("toast ", 0) != 0) return false;
                                        // The first toast has been read by now, so the save
                                        // written next cannot reach the empty-folder backup.
                                        message = r.substr(6);
                                        // A save appears in the folder.
                                        (void)write_file_atomic(picked / "slot1.sav", std::string(2048, 's'));
                                        return true;
                                      })},
      {"pick-second-round", main_poll("(() => { window.__pq.round = 2; return 'next'; })()",
                                      [](const std::string& r) { return r == "next"; })},
      {"pick-backup", main_poll(backup_toast,
                                [&](const std::string& r) {
                                  if (r.rfind("toast ", 0) != 0) return false;
                                  profile_status = r.substr(6);
                                  return true;
                                })},
      {"pick-listed",
       main_poll("(() => { const s = document.querySelector('[data-testid=properties-cloud-state]')?.textContent"
                 ".replace(/\\s+/g, ' ').trim() ?? '';"
                 " return /Synced/.test(s) && !/ 0 B in the cloud/.test(s) ? 'state ' + s : 'waiting ' + s; })()",
                 [&](const std::string& r) {
                   // The script's leading space in " 0 B in the cloud" matters: "10 B in the
                   // cloud" is not mistaken for an empty backup.
                   if (r.rfind("state ", 0) != 0) return false;
                   profile_answer = r.substr(6);
                   return true;
                 })},
  };
}

// A step that never finished leaves its string empty, which fails the matching check below.
void verify(StageContext&) {
  check(hint == "null", "the picked folder was set (" + hint + ")");
  check(message.find("Nothing was backed up") != std::string::npos &&
            message.find("This folder is empty for now") != std::string::npos,
        "Back up now on the empty folder said nothing was backed up (" + message + ")");
  // The newest toast, after any still shown from the first round.
  const std::string toasts = profile_status.substr(0, profile_status.find(" ## "));
  // For "Nothing was backed up || Backed up ## Synced", the part before " ## " has its last bar at
  // 21, and skipping the separator's four characters leaves "Backed up".
  const auto last_bar = toasts.rfind(" || ");
  const std::string newest = last_bar == std::string::npos ? toasts : toasts.substr(last_bar + 4);
  // The search is case-sensitive, so the lower-case "backed up" of the empty-folder message does
  // not satisfy the first half.
  check(newest.find("Backed up") != std::string::npos && newest.find("Nothing was backed up") == std::string::npos,
        "with a save in it, Back up now said Backed up (" + profile_status + ")");
  check(profile_answer.find("in the cloud") != std::string::npos,
        "the first backup is listed with its size (" + profile_answer + ")");
}

const Registered kRegistered{{.name = "first-backup", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
