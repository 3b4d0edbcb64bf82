// The large-library stage:
//   large-library  against a service seeded with a large library (--library;
//                PQ_E2E_LARGE_LIBRARY games, 5,000 unless told): ada signs in
//                on folders of her own, the library counts every game, and a
//                search counts exactly the owned games whose title holds it,
//                the cards drawn being matches only; says how long the
//                sign-in took until the library was drawn, and each large
//                answer's native part, reading and parse on the way;
//                then the path a user takes in it timed (each key of
//                "ember" typed, the box cleared, the grid to the list, the
//                sort by name: each from its event to the frame after) and
//                the web processes' memory after it;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string message;
std::string hint;
std::string profile_answer;
// When the sign-in form was sent (the sign-in page's clock, ms since the
// epoch), and the sign-in's road as the library page saw it.
long long sent_at = 0;
std::string road;
// The path's times, as the page gave them ("path" and name ms pairs).
std::string path_times;
// The games the service was seeded with.
const long large_library = std::getenv("PQ_E2E_LARGE_LIBRARY") ? std::atol(std::getenv("PQ_E2E_LARGE_LIBRARY")) : 5000;

// Times the sign-in in the main window, whose page stays loaded through it:
// each command's answer (asked, answered by the native side, its body read),
// each large JSON text's parse, and the frame after the one that first drew
// the library with every game counted. Armed once, on the page that signs
// in, before the sign-in.
std::string arm_script() {
  return "(() => { if (!document.querySelector('[data-testid=sign-in]')) return 'waiting';"
         " const q = window.__pq = window.__pq || {}; if (q.road) return 'armed';"
         " q.road = []; q.parses = [];"
         " const fetched = window.fetch;"
         " window.fetch = function (input) {"
         "   const url = String((input && input.url) || input); const p = fetched.apply(this, arguments);"
         "   if (url.startsWith('ipc://localhost/')) {"
         "     const e = { name: decodeURIComponent(url.slice(16)), asked: Date.now() }; q.road.push(e);"
         "     p.then((r) => { e.answered = Date.now(); const text = r.text.bind(r);"
         "       r.text = () => text().then((t) => { e.read = Date.now(); e.bytes = t.length; return t; });"
         // A coded body is read as a stream: its coded bytes are counted.
         "       e.coded = r.headers.get('X-Body-Coding') || ''; const body = r.body;"
         "       if (e.coded && body) { let n = 0; Object.defineProperty(r, 'body', { value: body.pipeThrough("
         "         new TransformStream({ transform(c, k) { n += c.byteLength; k.enqueue(c); },"
         "           flush() { e.read = Date.now(); e.bytes = n; } })) }); } },"
         "       () => {}); }"
         "   return p; };"
         " const parse = JSON.parse;"
         " JSON.parse = function (text) {"
         "   if (typeof text !== 'string' || text.length < 100000) return parse.apply(this, arguments);"
         "   const t = performance.now();"
         "   try { return parse.apply(this, arguments); }"
         "   finally { q.parses.push({ bytes: text.length, ms: performance.now() - t, at: Date.now() }); } };"
         " const watch = () => { const c = document.querySelector('[data-testid=library-count]');"
         "   const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
         "   if (m && +m[1] >= " +
         std::to_string(large_library) + " && +m[2] >= " + std::to_string(large_library) +
         "       && document.querySelector('[data-testid=library-items] > li'))"
         "     return requestAnimationFrame(() => (q.drawnAt = Date.now()));"
         "   requestAnimationFrame(watch); };"
         " requestAnimationFrame(watch); return 'armed'; })()";
}

// The road read back once the library is drawn: the answers of 100 kB and
// more asked before then (name, asked, answered, read, bytes, whether the
// body came coded), then the
// parses (bytes, ms, ended); "unarmed" when the page was loaded again.
constexpr const char* kRoadScript =
    "(() => { const q = window.__pq; if (!q || !q.road) return 'unarmed'; if (!q.drawnAt) return 'waiting';"
    " const big = q.road.filter((e) => e.asked <= q.drawnAt && e.bytes >= 100000);"
    " const parses = q.parses.filter((x) => x.at <= q.drawnAt);"
    " return ['road', q.drawnAt, big.length, ...big.flatMap((e) => [e.name, e.asked, e.answered, e.read, e.bytes,"
    "     e.coded ? 'coded' : 'plain']),"
    "   parses.length, ...parses.flatMap((x) => [x.bytes, Math.round(x.ms), x.at])].join(' '); })()";

// The sign-in's road, as notes: when the library was drawn, and each large
// answer's native part (asked until answered), its reading and its parse.
void print_road() {
  std::istringstream in(road);
  long long drawn = 0;
  std::size_t answers = 0, parses = 0;
  if (!(in >> drawn >> answers) || sent_at == 0) {
    std::printf("note: the sign-in's road was not timed (the page was loaded again)\n");
    return;
  }
  const auto mb = [](long long bytes) { return static_cast<double>(bytes) / 1e6; };
  std::printf("note: sign-in at %ld games: the library drawn %lld ms after the sign-in form was sent\n", large_library,
              drawn - sent_at);
  for (std::size_t i = 0; i < answers; ++i) {
    std::string name, kind;
    long long asked = 0, answered = 0, read = 0, bytes = 0;
    in >> name >> asked >> answered >> read >> bytes >> kind;
    // A coded body is decoded as it comes: read is when its last coded byte came.
    std::printf("note:   answer %s: asked at +%lld ms, answered at +%lld (native %lld ms), %.1f MB%s read by +%lld\n",
                name.c_str(), asked - sent_at, answered - sent_at, answered - asked, mb(bytes),
                kind == "coded" ? " coded" : "", read - sent_at);
  }
  in >> parses;
  for (std::size_t i = 0; i < parses; ++i) {
    long long bytes = 0, ms = 0, at = 0;
    in >> bytes >> ms >> at;
    std::printf("note:   parse of %.1f MB: %lld ms, ended at +%lld\n", mb(bytes), ms, at - sent_at);
  }
}

// The path a user takes in the library once it has answered a search, as the
// library page's benchmark takes it: each step from its event until the
// frame after the page's update (a frame, then a task), one after another;
// the times kept on the page for the next step to read.
constexpr const char* kPathScript = R"js((() => {
  const q = window.__pq;
  if (q.path) return 'started';
  const box = document.querySelector('[data-testid=library-search]');
  const sort = document.querySelector('[data-testid=library-sort]');
  const select = sort && (sort.tagName === 'SELECT' ? sort : sort.querySelector('select'));
  const views = document.querySelectorAll('.pq-view-switcher button');
  if (!box || !select || views.length < 2) return 'waiting';
  q.path = [];
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const step = async (name, act) => { const t = performance.now(); act(); await frame();
    q.path.push(name, Math.round(performance.now() - t)); };
  const type = (value) => () => { box.value = value; box.dispatchEvent(new Event('input', { bubbles: true })); };
  (async () => {
    type('')(); await frame(); box.focus();
    for (const text of ['e', 'em', 'emb', 'embe', 'ember']) await step(text, type(text));
    await step('clear', type(''));
    await step('view', () => views[1].click());
    await step('sort', () => { select.value = 'name'; select.dispatchEvent(new Event('change', { bubbles: true })); });
    q.pathDone = true;
  })();
  return 'started'; })())js";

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
      {"road-timed", main_poll(arm_script(), [](const std::string& r) { return r == "armed"; })},
      c.sign_in_click_step("sign-in-page"),
      c.form_user_step("service-form", "ada"),
      {"form-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                         "(() => { document.getElementById('submit').click(); window.__pqAt = Date.now();"
                         " return 'sent ' + window.__pqAt; })()",
                         [&](const std::string& r) {
                           seen_at = g_get_monotonic_time();
                           if (r.rfind("sent ", 0) != 0) return false;
                           sent_at = std::atoll(r.c_str() + 5);
                           return true;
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
      {"road-read", main_poll(kRoadScript,
                              [](const std::string& r) {
                                if (r == "unarmed") return true;
                                if (r.rfind("road ", 0) != 0) return false;
                                road = r.substr(5);
                                return true;
                              })},
      {"owned-list",
       main_poll(call_script("owned", "get_user_library_list"), [](const std::string& r) { return r == "done"; })},
      // The search: the first word of the first card's title, typed into the
      // library's box; the answer is the count and the titles drawn.
      {"search-typed",
       main_poll(
           "(() => { const t = document.querySelector('[data-testid=library-items] > li [class*=__title]');"
           " const box = document.querySelector('[data-testid=library-search]');"
           " if (!t || !box) return 'waiting';"
           " const q = t.textContent.trim().split(/\\s+/)[0].toLowerCase();"
           " window.__pq.query = q; window.__pq.typedAt = performance.now();"
           " box.value = q; box.dispatchEvent(new Event('input', {bubbles: true}));"
           " const at = Date.now(); const w = () => { const c = document.querySelector('[data-testid=library-count]');"
           "   const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
           "   if (m && m[1] !== m[2]) return requestAnimationFrame(() => (window.__pq.searchedIn = Date.now() - at));"
           "   requestAnimationFrame(w); }; requestAnimationFrame(w);"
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
                 " if (!m || m[1] === m[2] || window.__pq.searchedIn === undefined) return 'waiting';"
                 " const drawn = [...document.querySelectorAll('[data-testid=library-items] > li [class*=__title]')]"
                 "   .map((e) => e.textContent.trim().toLowerCase());"
                 " const owned = JSON.parse(window.__pq.owned).filter((g) => g.game.title.toLowerCase().includes(q));"
                 " return 'answer ' + m[1] + ' ' + owned.length + ' ' + drawn.length + ' '"
                 "   + drawn.filter((t) => !t.includes(q)).length + ' ' + window.__pq.searchedIn; })()",
                 [&](const std::string& r) {
                   if (r.rfind("answer ", 0) != 0) return false;
                   profile_answer = r.substr(7);
                   return true;
                 })},
      {"path-started", main_poll(kPathScript, [](const std::string& r) { return r == "started"; })},
      {"path-taken", main_poll("(() => window.__pq.pathDone ? ['path', ...window.__pq.path].join(' ') : 'waiting')()",
                               [](const std::string& r) {
                                 if (r.rfind("path ", 0) != 0) return false;
                                 path_times = r.substr(5);
                                 return true;
                               })},
  };
}

void verify(StageContext&) {
  std::printf("note: %s titles counted %s ms after the sign-in form was sent\n", library_answer.c_str(), hint.c_str());
  print_road();
  std::istringstream in(profile_answer);
  long shown = -1, expected = -2, drawn = 0, strays = -1, searched = -1;
  in >> shown >> expected >> drawn >> strays >> searched;
  if (searched >= 0) std::printf("note: the search answered %ld ms after it was typed\n", searched);
  check(shown == expected && shown > 0,
        "the search \"" + message + "\" counts the owned games whose title holds it (" + profile_answer + ")");
  check(drawn > 0 && drawn <= shown && strays == 0,
        "the cards drawn are matches, and only those in view are drawn (" + profile_answer + ")");
  std::printf("note: the path at %ld games:", large_library);
  std::istringstream steps(path_times);
  std::string name;
  long ms = 0;
  int taken = 0;
  while (steps >> name >> ms) {
    std::printf(" %s %ld ms%s", name.c_str(), ms, ++taken < 8 ? "," : "");
  }
  std::printf("\n");
  check(taken == 8,
        "each step of the path (the keys of \"ember\", clearing, the list, the sort) was taken (" + path_times + ")");
  const std::vector<double> pss = web_process_pss_mib();
  double largest = 0, all = 0;
  for (double mib : pss) {
    largest = std::max(largest, mib);
    all += mib;
  }
  std::printf("note: the web processes after the path: %zu, %.0f MiB PSS in all, the largest %.0f MiB\n", pss.size(),
              all, largest);
}

// A library of 50,000 games signs in, and its list is read again for the
// checks, in well under a minute; on a loaded machine in more.
const Registered kRegistered{{.name = "large-library", .fill = fill, .verify = verify, .limit = 300}};

}  // namespace
}  // namespace pq::e2e
