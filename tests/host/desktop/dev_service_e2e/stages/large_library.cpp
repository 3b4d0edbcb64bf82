// The large-library stage:
//   large-library  against a service seeded with a large library (--library;
//                PQ_E2E_LARGE_LIBRARY games, 5,000 unless told): ada signs in
//                on folders of her own, the library counts every game, and a
//                search counts exactly the owned games whose title holds it,
//                the cards drawn being matches only;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string message;
std::string hint;
std::string profile_answer;
// The games the service was seeded with.
const long large_library = std::getenv("PQ_E2E_LARGE_LIBRARY") ? std::atol(std::getenv("PQ_E2E_LARGE_LIBRARY")) : 5000;

void fill(StageContext& c) {
  auto& backend = c.backend;
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  auto& seen_at = c.seen_at;
  // A service seeded with a large library (--library): ada signs in on
  // folders of her own, the first run is skipped, and the library counts
  // every game; then a search in it answers with exactly the games whose
  // title holds the text.
  steps->steps = {
      c.sign_in_click_step("sign-in-page"),
      c.form_user_step("service-form", "ada"),
      {"form-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                         "(() => { document.getElementById('submit').click(); window.__pqAt = Date.now();"
                         " return 'sent'; })()",
                         [&](const std::string& r) {
                           seen_at = g_get_monotonic_time();
                           return r == "sent";
                         }}},
      {"library-counted",
       main_poll("(() => { for (const id of ['library-first-run-skip', 'discovered-skip']) {"
                 " const b = document.querySelector('[data-testid=' + id + ']');"
                 " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }"
                 " const c = document.querySelector('[data-testid=library-count]');"
                 " const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
                 " return m && document.querySelector('[data-testid=library-items] > li')"
                 " ? 'count ' + m[1] + ' ' + m[2] : 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("count ", 0) != 0) return false;
                   // Every owned game counted and shown (a game an earlier stage
                   // forgot on this machine is counted, not shown).
                   std::istringstream in(r.substr(6));
                   long shown = 0, total = 0;
                   in >> shown >> total;
                   if (total < large_library || shown < large_library) return false;
                   library_answer = r;
                   hint = std::to_string((g_get_monotonic_time() - seen_at) / 1000);
                   return true;
                 })},
      {"owned-list",
       main_poll(call_script("owned", "get_user_library_list"), [](const std::string& r) { return r == "done"; })},
      // The search: the first word of the first card's title, typed into the
      // library's box; the answer is the count and the titles drawn.
      {"search-typed",
       main_poll("(() => { const t = document.querySelector('[data-testid=library-items] > li [class*=__title]');"
                 " const box = document.querySelector('[data-testid=library-search]');"
                 " if (!t || !box) return 'waiting';"
                 " const q = t.textContent.trim().split(/\\s+/)[0].toLowerCase();"
                 " window.__pq.query = q; window.__pq.typedAt = performance.now();"
                 " box.value = q; box.dispatchEvent(new Event('input', {bubbles: true}));"
                 " return 'typed ' + q; })()",
                 [&](const std::string& r) {
                   if (r.rfind("typed ", 0) != 0) return false;
                   message = r.substr(6);
                   return true;
                 })},
      {"search-answered",
       main_poll("(() => { const q = window.__pq.query;"
                 " const c = document.querySelector('[data-testid=library-count]');"
                 " const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
                 " if (!m || m[1] === m[2]) return 'waiting';"
                 " const drawn = [...document.querySelectorAll('[data-testid=library-items] > li [class*=__title]')]"
                 "   .map((e) => e.textContent.trim().toLowerCase());"
                 " const owned = JSON.parse(window.__pq.owned).filter((g) => g.game.title.toLowerCase().includes(q));"
                 " return 'answer ' + m[1] + ' ' + owned.length + ' ' + drawn.length + ' '"
                 "   + drawn.filter((t) => !t.includes(q)).length; })()",
                 [&](const std::string& r) {
                   if (r.rfind("answer ", 0) != 0) return false;
                   profile_answer = r.substr(7);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  std::printf("note: %s titles counted %s ms after the sign-in form was sent\n", library_answer.c_str(), hint.c_str());
  std::istringstream in(profile_answer);
  long shown = -1, expected = -2, drawn = 0, strays = -1;
  in >> shown >> expected >> drawn >> strays;
  check(shown == expected && shown > 0,
        "the search \"" + message + "\" counts the owned games whose title holds it (" + profile_answer + ")");
  check(drawn > 0 && drawn <= shown && strays == 0,
        "the cards drawn are matches, and only those in view are drawn (" + profile_answer + ")");
}

const Registered kRegistered{{.name = "large-library", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
