// The install-folder stage.
// The stand-in game stays in its folder when the install folder changes in
// Settings and back.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// The raw JSON answer of get_game_install_path, not a bare path; verify parses it.
std::string install_folder;
// Where the game was while the other install folder was set, as "path|exists" or "path|missing".
std::string hint;
// The same form as hint, read after the default folder was set again.
std::string profile_answer;

// The order carries the test: install, switch to the other folder, read the path and the game's
// page while it is set, then go back to the default and read the path again. Moving folder-page
// after folder-default would no longer show that the page keeps the old folder.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  const auto& work = c.work;
  // The stand-in game installed (here, if no stage did before), then the
  // install folder changed in Settings and set back: the game stays where
  // its files are, its page says where, and Move install folder says why
  // it is disabled.
  static const std::string entry =
      "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
  // The answer of `command` with the JSON body `body` (a script
  // expression), asked once under `key`.
  static auto ipc = [](const std::string& key, const std::string& command, const std::string& body) {
    // Builds a script that sends the request on its first poll, answers "waiting" until the text
    // arrives, and from then on returns the stored text. Since an answer is kept per key, "kept"
    // and "back" need different keys although they ask the same question; with a shared key the
    // second would get the first one's old answer.
    return "(() => { const q = window.__pq; if (q['" + key + "'] !== undefined) return 'answer ' + q['" + key +
           "'];"
           " if (!q['" +
           key + "_busy']) { q['" + key +
           "_busy'] = true;"
           " fetch('ipc://localhost/" +
           command +
           "', {method: 'POST', headers: {'Content-Type': 'application/json'},"
           " body: JSON.stringify(" +
           body + ")}).then(r => r.text()).then(x => { q['" + key +
           "'] = x; }); }"
           " return 'waiting'; })()";
  };
  // These locals are static because the step predicates call path_of after fill has returned; a
  // lambda uses a static directly and captures no reference to a dead local.
  static const std::string other = (work / "other-library").string();
  static auto path_of = [](const std::string& r) {
    // Skips the seven characters of "answer ". For example, answer {"path":"/a/b","exists":true}
    // becomes "/a/b|exists", while text that is not JSON becomes "?|missing".
    auto answer = json::parse(r.substr(7));
    const json::Value* path = answer.ok() ? answer->find("path") : nullptr;
    const json::Value* exists = answer.ok() ? answer->find("exists") : nullptr;
    // Only a JSON true counts as existing; an absent field or another type gives "missing".
    return (path && path->is_string() ? path->as_string() : std::string("?")) + "|" +
           (exists && exists->is_bool() && exists->as_bool() ? "exists" : "missing");
  };
  // folder-owned comes first because entry parses window.__pq.owned. folder-installed asks for the
  // path again and again, clearing folderBusy after each answer, but folderStarted lets it start
  // the download only once. It ends when an answer says the files exist, so a game installed by an
  // earlier stage passes without a download.
  steps->steps = {
      c.shell_step("folder-shell"),
      {"folder-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"folder-installed",
       main_poll("(() => { const q = window.__pq; const e = " + entry +
                     ";"
                     " if (q.folderPath && JSON.parse(q.folderPath).exists) return 'installed ' + q.folderPath;"
                     " if (!q.folderBusy) { q.folderBusy = true;"
                     " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                     " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: e.game.id})})"
                     " .then(r => r.text()).then(x => { q.folderPath = x; q.folderBusy = false;"
                     " if (!JSON.parse(x).exists && !q.folderStarted) { q.folderStarted = true;"
                     " fetch('ipc://localhost/start_game_download', {method: 'POST', headers:"
                     " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: e.game.id, title:"
                     " e.game.title, cover: ''})}); } }); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("installed ", 0) != 0) return false;
                   // "installed " is ten characters; the rest is kept as JSON so that verify can
                   // read both fields.
                   install_folder = r.substr(10);
                   return true;
                 })},
      {"folder-other", main_poll(ipc("otherSet", "set_download_install_directory", "{path: '" + other + "'}"),
                                 [](const std::string& r) { return r.rfind("answer ", 0) == 0; })},
      {"folder-kept", main_poll(ipc("kept", "get_game_install_path", "{gameId: " + entry + ".game.id}"),
                                [&](const std::string& r) {
                                  if (r.rfind("answer ", 0) != 0) return false;
                                  hint = path_of(r);
                                  return true;
                                })},
      {"folder-page",
       main_poll("(() => { const q = window.__pq;"
                 " const p = document.querySelector('[data-testid=install-path]');"
                 " const m = document.querySelector('[data-testid=game-move-folder]');"
                 " if (q.folderPage && p && m) return 'page ' + p.textContent.trim() + '|' + m.disabled + '|' +"
                 " (m.getAttribute('title') || '');"
                 " if (!q.folderPage) { q.folderPage = 1; history.pushState(history.state, '', '/?game=' + " +
                     entry +
                     ".id);"
                     " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                     " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("page ", 0) != 0) return false;
                   // Leaves "path|disabled|title", such as "/a/b|true|reason". The script reads
                   // the page only after its own navigation, so a page left open earlier is not
                   // taken for this one.
                   message = r.substr(5);
                   return true;
                 })},
      {"folder-default", main_poll(ipc("defaultSet", "set_download_install_directory", "{path: null}"),
                                   [](const std::string& r) { return r.rfind("answer ", 0) == 0; })},
      {"folder-back", main_poll(ipc("back", "get_game_install_path", "{gameId: " + entry + ".game.id}"),
                                [&](const std::string& r) {
                                  if (r.rfind("answer ", 0) != 0) return false;
                                  profile_answer = path_of(r);
                                  return true;
                                })},
  };
}

void verify(StageContext&) {
  const std::string first = install_folder;
  // Compares text, so it relies on the answer having no blank after the colon.
  check(first.find("\"exists\":true") != std::string::npos, "the stand-in game is installed (" + first + ")");
  auto parsed = json::parse(first);
  // Falls back to "?" when the answer has no path, the same mark path_of uses.
  const std::string where = parsed.ok() && parsed->find("path") ? parsed->find("path")->as_string() : std::string("?");
  // Requires both the same path and existing files; a game that was moved or lost changes one half
  // of the string.
  check(hint == where + "|exists",
        "after the install folder changed, the game is still where its files are (" + hint + ")");
  // The page's text must begin with the first path, followed by "true" from the button's disabled
  // property; the reason is looked for anywhere in the text.
  check(message.rfind(where + "|true|", 0) == 0 && message.find("uninstall the game") != std::string::npos,
        "its page names that folder, and Move install folder is disabled with its reason (" + message + ")");
  check(profile_answer == where + "|exists", "back on the default folder, the same (" + profile_answer + ")");
}

// The unnamed namespace lets each stage call its functions fill and verify without a clash at link
// time; the name given here tells the stages apart.
const Registered kRegistered{{.name = "install-folder", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
