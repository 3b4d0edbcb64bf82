// The collections stage.
// A smart collection with one publisher rule, saved and shown in the library.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// Holds the last step's two id lists, "<shown ids> expected <expected ids>", each sorted and
// joined by commas; verify splits it again.
std::string installed_title;
// The saved card's answer with its "saved " or "problem " prefix left on, so verify can tell the
// two apart.
std::string hint;

// The script strings are put together here, before any step runs, while the callbacks run later as
// the page answers. What the callbacks write therefore lives at namespace level and outlasts this
// call.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // A smart collection made in the Collections tab with one publisher
  // rule: its card counts the owned games of that publisher, and "Filter
  // library" shows exactly those games.
  // Presses a button once: `id` is its test id.
  static auto press = [](const std::string& id) {
    // A poll runs its script again and again, so the button is marked in its dataset and a second
    // pass leaves it alone. A missing or disabled button isn't marked, so a later pass still
    // presses it once it is ready. The result is a bare block that can be spliced between other
    // statements of a script.
    return " { const b = document.querySelector('[data-testid=\"" + id +
           "\"]'); if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }";
  };
  // The steps hand values on through window.__pq in the page: "owned" from the library call is
  // parsed by the rule step, which leaves "publisher" and "expected"; the save step adds
  // "collection", which names the filter button of the last step. They only work in this order and
  // within one page load.
  steps->steps = {
      c.shell_step("collections-shell"),
      c.account_step("collections-account"),
      {"collections-library", main_poll(call_script("owned", "get_user_library", "t.startsWith('[{')"),
                                        [](const std::string& r) { return r == "done"; })},
      {"collections-tab",
       main_poll("(() => { if (document.querySelector('[data-testid=collections-new]') &&"
                 " !document.querySelector('[data-testid=collections-loading]')) return 'tab';" +
                     press("rail-library") + press("library-tab-collections") + " return 'waiting'; })()",
                 [](const std::string& r) { return r == "tab"; })},
      // The editor: a name, one publisher condition, the publisher picked
      // that owns some of the games but not all of them.
      {"collections-rule",
       main_poll(
           "(() => { const q = window.__pq;"
           " const e = document.querySelector('[data-testid=collection-editor]');"
           " if (!e) {" +
               press("collections-new") +
               " return 'waiting'; }"
               " const name = e.querySelector('input[data-testid=collection-editor-name]');"
               " if (name.value !== 'By one publisher') { name.value = 'By one publisher';"
               " name.dispatchEvent(new Event('input')); return 'waiting'; }"
               " const picks = [...e.querySelectorAll('input[data-testid^=rule-0-pick-]')];"
               " if (picks.length === 0) { const add = e.querySelector('select[data-testid=rule-add]');"
               " add.value = 'publisher'; add.dispatchEvent(new Event('change')); return 'waiting'; }"
               " if (!q.publisher) { const owned = JSON.parse(q.owned); const count = new Map();"
               " for (const g of owned) if (g.publisher) count.set(g.publisher.id, (count.get(g.publisher.id) ?? 0) "
               "+ 1);"
               " const pick = picks.find(p => { const n = count.get(p.dataset.testid.slice('rule-0-pick-'.length));"
               " return n > 0 && n < owned.length; });"
               " if (!pick) return 'no publisher owns some games: ' + picks.length + ' choices';"
               " q.publisher = pick.dataset.testid.slice('rule-0-pick-'.length);"
               " q.expected = owned.filter(g => g.publisher?.id === q.publisher).map(g => g.id).sort();"
               " pick.click(); return 'waiting'; }"
               " const picked = e.querySelector('input[data-testid=\"rule-0-pick-' + q.publisher + '\"]');"
               " if (!picked.checked) return 'waiting';"
               " return 'rule ' + q.expected.length + ' | ' +"
               " e.querySelector('[data-testid=collection-editor-count]').textContent.trim(); })()",
           [&](const std::string& r) {
             // No publisher owning some but not all of the games is an end as well: asking again
             // would give the same answer. The text is kept whole so that verify fails with it.
             if (r.rfind("no publisher", 0) == 0) {
               message = r;
               return true;
             }
             // Until the picked publisher's box reads as checked the script answers "waiting",
             // making at most one change to the editor in each pass: the name, then the condition,
             // then the pick.
             if (r.rfind("rule ", 0) != 0) return false;
             // Drops the five characters of "rule ": "rule 3 | 3 games" is kept as "3 | 3 games".
             message = r.substr(5);
             return true;
           })},
      // Saved: the editor closes and the new card counts its games.
      {"collections-saved",
       main_poll("(() => { const q = window.__pq;"
                 " const p = document.querySelector('[data-testid=collection-editor-problem]');"
                 " if (p) return 'problem ' + p.textContent.trim();"
                 " if (document.querySelector('[data-testid=collection-editor]')) {" +
                     press("collection-editor-save") +
                     " return 'waiting'; }"
                     " const card = [...document.querySelectorAll('.pq-collections__card')]"
                     " .find(c => c.querySelector('h3')?.textContent.trim() === 'By one publisher');"
                     " if (!card) return 'waiting';"
                     " q.collection = card.dataset.testid.slice('collection-'.length);"
                     " if (!q.cardShown) { q.cardShown = 1; card.scrollIntoView({block: 'center'}); return 'waiting'; }"
                     " return 'saved ' + card.querySelector('[data-testid^=collection-kind-]').textContent.trim() +"
                     " ' | ' + card.querySelector('[data-testid^=collection-titles-]').textContent.trim(); })()",
                 [&](const std::string& r) {
                   // An error shown by the editor ends the step too, so its text reaches the check
                   // instead of being waited out.
                   if (r.rfind("saved ", 0) != 0 && r.rfind("problem ", 0) != 0) return false;
                   hint = r;
                   return true;
                 })},
      // "Filter library": the games listed are the publisher's, no more.
      {"collections-filtered",
       main_poll("(() => { const q = window.__pq;"
                 " const list = document.querySelector('[data-testid=library-items]');"
                 " if (!list) { const b = document.querySelector('[data-testid=\"collection-filter-' + q.collection "
                 "+ '\"]');"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
                 " const shown = [...list.querySelectorAll(':scope > [data-testid^=library-item-]')]"
                 " .map(e => e.dataset.testid.slice('library-item-'.length)).sort();"
                 " return 'shown ' + shown.join(',') + ' expected ' + q.expected.join(','); })()",
                 [&](const std::string& r) {
                   // The script answers "waiting" while the library list isn't on the page, and
                   // presses the card's filter button meanwhile.
                   if (r.rfind("shown ", 0) != 0) return false;
                   // "shown a,b expected a,b" becomes "a,b expected a,b". Both lists were sorted
                   // in the page, so the order the library shows them in doesn't matter.
                   installed_title = r.substr(6);
                   return true;
                 })},
  };
}

// Runs on the strings the steps left behind; one whose step never finished is still empty, and
// each check below fails on that.
void verify(StageContext&) {
  // "<n> | <the editor's count>": n is the publisher's owned games.
  const std::string n = message.substr(0, message.find(" | "));
  // The count must stand between " | " and a space: with n "3", "3 | 3 games" passes while "3 | 30
  // games" doesn't. An n of "0" is refused because an empty match would prove nothing about the
  // rule.
  check(message.rfind("no publisher", 0) != 0 && n != "0" && message.find(" | " + n + " ") != std::string::npos,
        "the editor counts the publisher's games as the rule matches (" + message + ")");
  // Compared with the same n as the editor's count, so the number has to survive the save; "saved
  // <kind> | 3 games" passes for n "3".
  check(hint.rfind("saved ", 0) == 0 && hint.find(" | " + n + " ") != std::string::npos,
        "the saved smart collection's card counts its games (" + hint + ")");
  // With no games shown the text starts with " expected ", so this is 0 and the shown list comes
  // out empty, which the check refuses.
  const auto at = installed_title.find(" expected ");
  const std::string shown = installed_title.substr(0, at);
  // The test against npos has to come first: only then is at + 10, the length of " expected ", a
  // valid place to cut the second list from.
  check(at != std::string::npos && !shown.empty() && shown == installed_title.substr(at + 10),
        "\"Filter library\" lists exactly the games the rule picks (" + installed_title + ")");
}

// Constructed at program start, which is how the stage's functions become known under this name;
// fields not named here keep their defaults.
const Registered kRegistered{{.name = "collections", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
