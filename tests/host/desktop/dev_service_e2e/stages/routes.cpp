// The routes stage.
// Every page of the router in turn (only when named).
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// Every page the web interface routes to, taken from its own router so the
// list cannot drift from the pages: the side rail's are reached by clicking
// their links, the others by the router with the values a seeded game gives
// their parameters. Answers "plan <json>" once the list is known.
constexpr const char* kRoutesPlan = R"js((() => {
  const q = window.__pq = window.__pq || {};
  if (q.plan) return 'plan ' + JSON.stringify(q.plan);
  if (q.planning) return 'waiting';
  q.planning = true;
  // What the pages report on the console or leave uncaught, for the walk.
  q.reports = [];
  const keep = (kind, args) => q.reports.push(kind + ' ' + args.map(a => a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a)).join(' ').slice(0, 300));
  for (const kind of ['warn', 'error']) {
    const original = console[kind].bind(console);
    console[kind] = (...args) => { keep(kind, args); original(...args); };
  }
  // The browser's note that a layout observer ran late is not the page's fault.
  addEventListener('error', e => { if (!/^ResizeObserver loop/.test(e.message)) keep('uncaught', [e.message]); });
  addEventListener('unhandledrejection', e => keep('unhandled', [e.reason]));
  const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
  const call = (c, body) => fetch('ipc://localhost/' + c, {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)}).then(r => r.ok ? r.json() : null);
  (async () => {
    // A store game with an in-game store and add-ons, so their pages have
    // something of their own to show.
    const b = await call('browse_store', {page: 1, limit: 24, filters: null});
    let gameId = null, dlcId = null;
    for (const g of (b && b.games) || []) {
      const s = await call('get_in_game_store', {gameId: g.id});
      const d = await call('get_game_dlcs', {gameId: g.id});
      const dlcs = Array.isArray(d) ? d : [];
      if (!dlcId && dlcs.length) dlcId = dlcs[0].id;
      if (s && s.enabled && !gameId) gameId = g.id;
      if (s && s.enabled && dlcs.length) { gameId = g.id; dlcId = dlcs[0].id; break; }
    }
    const values = {gameId, dlcId};
    const rail = [...document.querySelectorAll('[data-testid=side-rail] a[data-testid^=rail-]')]
      .map(a => a.dataset.testid.slice('rail-'.length));
    const routes = router.getRoutes()
      .filter(r => r.name && r.components && r.components.default && !r.meta.isAuthPage)
      .map(r => {
        const missing = [];
        const path = r.path.replace(/:(\w+)/g, (_, k) => values[k] ?? (missing.push(k), ':' + k));
        return {name: String(r.name), path, rail: rail.includes(String(r.name)), missing};
      });
    // The rail's pages first, in the rail's order.
    routes.sort((a, b) => (a.rail ? rail.indexOf(a.name) : rail.length) - (b.rail ? rail.indexOf(b.name) : rail.length));
    // The pages a library game opens with its id in the query (its context
    // menu, the forum's links), opened so once more with an owned game.
    const owned = await call('get_user_library', {});
    const ownedId = Array.isArray(owned) && owned.length ? owned[0].game.id : null;
    for (const name of ['mods', 'guides', 'guide-editor']) {
      const r = routes.find(r => r.name === name);
      if (!r) continue;
      routes.push({name, path: r.path + '?gameId=' + ownedId, rail: false, missing: ownedId ? [] : ['the owned game'],
                   step: name + '-of-a-game'});
    }
    q.plan = {rail, routes};
  })().catch(e => { q.plan = {error: String(e)}; });
  return 'waiting';
})())js";

// Opens the plan's route `index` and waits until its page has settled (its
// text unchanged for a moment, nothing loading, nothing wrong; at most 8 s),
// then answers "route <json>" with what the page showed and the problems
// seen.
std::string route_script(std::size_t index) {
  // The poll runs this script again and again, so its state lives in q.at on the page. The first
  // run for an index opens the route, notes how many console reports exist, and answers "waiting";
  // earlier reports are thus not charged to this page. Later runs restart the quiet period
  // whenever the text changes. Text that last changes 600 ms after opening is judged at the first
  // poll from 1400 ms on; text steady since 300 ms still waits for 1200 ms. Any problem holds the
  // answer back until 8000 ms.
  return "(() => { const i = " + std::to_string(index) + ";" + R"js(
  const q = window.__pq;
  const t = q.plan.routes[i];
  const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
  if (!q.at || q.at.index !== i) {
    q.at = {index: i, since: Date.now(), stableAt: Date.now(), text: null, reports: q.reports.length};
    const link = t.rail && document.querySelector('[data-testid=side-rail] a[data-testid=rail-' + t.name + ']');
    if (link) link.click(); else router.push(t.path).catch(() => {});
    return 'waiting';
  }
  const shown = (e) => e.getClientRects().length > 0;
  const main = document.querySelector('main');
  const current = router.currentRoute.value;
  const record = current.matched[current.matched.length - 1];
  const instance = record && record.instances.default;
  const root = instance && instance.$el && instance.$el.nodeType === 1 ? instance.$el : main;
  const text = root ? root.innerText.trim() : '';
  const loading = !!(main && [...main.querySelectorAll('[data-testid$=-loading], [aria-busy=true]')].some(shown))
    || /^Loading/m.test(text);
  if (text !== q.at.text || loading || !instance) { q.at.text = text; q.at.stableAt = Date.now(); }
  const waited = Date.now() - q.at.since;
  if ((Date.now() - q.at.stableAt < 800 || waited < 1200) && waited < 8000) return 'waiting';

  const problems = [];
  if (current.name !== t.name) problems.push('landed on ' + String(current.name) + ' (' + current.fullPath + ')');
  if (!instance) problems.push('no page mounted');
  if (loading) problems.push('still loading after ' + waited + ' ms');
  if (t.missing.length) problems.push('no value for its parameter ' + t.missing.join(', '));
  if (text.length < 40) problems.push('next to no text: "' + text + '"');
  if (main.querySelector('.pq-placeholder')) problems.push('a placeholder page');
  for (const w of [/on its way/i, /coming soon —|checkout coming soon/i, /not (built|implemented|available) yet/i, /placeholder/i])
    if (w.test(text)) problems.push('placeholder wording ' + w);
  const alerts = [...main.querySelectorAll(
    '[role=alert], [data-testid$=-error], [data-testid$=-failed], [data-testid$=-unavailable], [data-testid$=-load-failed]')]
    .filter(shown).map(e => (e.dataset.testid || e.getAttribute('role')) + ': ' + e.innerText.trim().slice(0, 160));
  for (const a of alerts) problems.push('error shown: ' + a);
  const dialog = document.querySelector('[data-testid=error-message]');
  if (dialog && shown(dialog)) problems.push('error dialog: ' + dialog.textContent.trim());
  const toasts = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.innerText.trim())
    .filter(x => /fail|error|could not|couldn't|not found/i.test(x));
  for (const x of toasts) problems.push('toast: ' + x);
  const everything = document.body.innerText;
  const missing = everything.match(/Command \S+ not found/);
  if (missing) problems.push('the page says ' + missing[0]);
  // A title without cloud saves is answered "save_not_found", which the
  // client takes as none.
  for (const r of q.reports.slice(q.at.reports)) if (!/save_not_found/.test(r)) problems.push('console: ' + r);
  // A page that looks wrong is given the whole time: a loaded machine can
  // be slow to bring its content.
  if (problems.length && waited < 8000) return 'waiting';
  const heading = root && root.querySelector('h1, h2');
  return 'route ' + JSON.stringify({name: t.name, path: current.fullPath,
    page: instance ? instance.$options.__name || instance.$options.name || '?' : null,
    heading: heading ? heading.innerText.trim().slice(0, 60) : '', chars: text.length, ms: waited, problems});
})())js";
}

// What the walk saw, and the lines the launcher's and the service's logs
// gained while each page was open.
struct RoutesStage {
  // One answered route step. The four texts stay empty when the answer could not be parsed, and
  // problems then says so.
  struct Visit {
    std::string name, path, page, heading;
    // The page's own findings come first, then the log faults gained while it was open. The route
    // passes when this is empty.
    std::vector<std::string> problems;
  };
  std::vector<Visit> visits;
  // Route names as the rail's links carry them, without the "rail-" prefix, so they compare
  // directly with Visit::name.
  std::vector<std::string> rail;
  // Empty as long as the plan was read. Otherwise it holds the reason in parentheses, ready to be
  // appended to the check's text.
  std::string plan_error;
  // The service log's path stays empty when the environment names none, and that log is then left
  // out of the search.
  std::filesystem::path launcher_log, service_log;
  // Byte offsets of the first unread character in each log. The launcher's starts at 0, so what it
  // logged before the first page counts towards that page's visit; fill() moves the service's past
  // the existing content.
  std::size_t launcher_seen = 0, service_seen = 0;

  // The lines `file` gained since the last look for which `keep` holds.
  static std::vector<std::string> gained(const std::filesystem::path& file, std::size_t& seen,
                                         const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> out;
    auto text = read_file(file);
    // An unreadable file, or one no longer than the offset, yields nothing and leaves the offset
    // where it was, so a log that does not exist yet can still be read later.
    if (!text.ok() || text->size() <= seen) return out;
    // Only whole lines: a line being written is taken on the next look.
    const std::size_t end = text->rfind('\n');
    // The last newline lying before the offset means that the new text is one unfinished line. The
    // offset is not moved, so the next look reads that line from its beginning.
    if (end == std::string::npos || end < seen) return out;
    std::size_t at = seen;
    // Since at never passes the last newline, the find below always succeeds and nl is never npos.
    while (at <= end) {
      const std::size_t nl = text->find('\n', at);
      std::string line = text->substr(at, nl - at);
      if (keep(line)) out.push_back(std::move(line));
      at = nl + 1;
    }
    // Continue behind the last newline. With "a\nb\nc" and an offset of 0, end is 3, the lines "a"
    // and "b" are looked at, and the offset becomes 4, where "c" waits for its newline.
    seen = end + 1;
    return out;
  }

  // The log lines that name a fault: a command the program lacks, a request
  // the service answered 404 or failed.
  std::vector<std::string> log_faults() {
    // Every call moves the offsets on, so a line is reported once, by whichever caller comes
    // first. That is what ties a fault to the page that was open.
    std::vector<std::string> faults;
    // The search for " not found" starts at "Command ", so the two must stand in this order on one
    // line.
    for (auto& l : gained(launcher_log, launcher_seen, [](const std::string& line) {
           const auto c = line.find("Command ");
           return c != std::string::npos && line.find(" not found", c) != std::string::npos;
         }))
      faults.push_back("launcher: " + l);
    if (!service_log.empty())
      for (auto& l : gained(service_log, service_seen, [](const std::string& line) {
             // A title without cloud saves is answered 404 "save_not_found",
             // which the client takes as none.
             const bool expected = line.ends_with(" save_not_found");
             // A 404 counts when it opens the line and is not the expected one. A line with "
             // failed: " counts wherever the words stand, even if it ends in save_not_found.
             return (line.rfind("pq-dev-service: 404 ", 0) == 0 && !expected) ||
                    line.find(" failed: ") != std::string::npos;
           }))
        faults.push_back("service: " + l);
    return faults;
  }

  // Takes the page's verdict of one route with the log lines gained since the
  // previous one.
  void visited(const std::string& answer) {
    // A visit is recorded whatever the answer holds, so an unreadable one fails its check instead
    // of vanishing from the walk.
    Visit v;
    // Drops the six characters of "route "; the caller has already tested for that prefix.
    auto parsed = json::parse(answer.substr(6));
    if (!parsed.ok() || !parsed->is_object()) {
      v.problems.push_back("an answer that does not read: " + answer);
    } else {
      // A missing member and one that is not a string both read as empty. The script sends page as
      // null when no page is mounted, which ends up here.
      auto text_of = [&](const char* key) {
        const json::Value* f = parsed->find(key);
        return f && f->is_string() ? f->as_string() : std::string();
      };
      v.name = text_of("name");
      v.path = text_of("path");
      v.page = text_of("page");
      v.heading = text_of("heading");
      if (const json::Value* p = parsed->find("problems"); p && p->is_array())
        for (const auto& e : p->as_array())
          if (e.is_string()) v.problems.push_back(e.as_string());
      // These two are numbers, printed as their JSON text and kept nowhere; a missing one prints
      // as "?".
      const json::Value* chars = parsed->find("chars");
      const json::Value* ms = parsed->find("ms");
      std::printf("     %-24s %-40s %s, %s characters, settled in %s ms\n", v.name.c_str(), v.path.c_str(),
                  v.page.c_str(), chars ? json::to_text(*chars).c_str() : "?", ms ? json::to_text(*ms).c_str() : "?");
    }
    // Must run for each visit, also after an unreadable answer, or this page's log lines would be
    // charged to the next one.
    for (auto& f : log_faults()) v.problems.push_back(std::move(f));
    visits.push_back(std::move(v));
  }

  // Judges the whole walk from what the steps stored, so it belongs after the last of them.
  void checks() const {
    check(plan_error.empty(), "the route table was read from the page " + plan_error);
    auto railed = [&](const char* name) { return std::find(rail.begin(), rail.end(), name) != rail.end(); };
    check(railed("store") && railed("library"), "the side rail links the store and the library");
    auto visited_route = [&](const std::string& name) {
      return std::any_of(visits.begin(), visits.end(), [&](const Visit& v) { return v.name == name; });
    };
    // Starting from a non-empty rail matters: with no names the loop below would have nothing to
    // refute and the check would pass.
    bool rail_walked = !rail.empty();
    // A second opening with an owned game carries the same name as the first, so either of them
    // satisfies the rail.
    for (const auto& r : rail) rail_walked = rail_walked && visited_route(r);
    check(rail_walked, "every page of the side rail was opened (" + std::to_string(rail.size()) + ")");
    // The count includes the second openings with an owned game. It catches a walk that stopped
    // early or a plan that came back short, which the checks per visit cannot notice.
    check(visits.size() >= 15, "the walk opened the router's pages (" + std::to_string(visits.size()) + ")");
    // One check per visit, with each problem on a line of its own below the page, so one bad page
    // does not hide the others.
    for (const auto& v : visits) {
      std::string what = v.name + " (" + v.path + ") shows its own page " + v.page;
      if (!v.heading.empty()) what += " \"" + v.heading + "\"";
      for (const auto& p : v.problems) what += "\n       " + p;
      check(v.problems.empty(), what);
    }
  }
};

// Shared by the step callbacks and verify(). It stands at namespace scope because the callbacks
// run after fill() has returned.
RoutesStage routes_stage;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  const auto& work = c.work;
  routes_stage.launcher_log = work / "logs" / "routes.log";
  if (const char* service_log = std::getenv("PQ_E2E_SERVICE_LOG")) {
    routes_stage.service_log = service_log;
    std::error_code ec;
    // What the service logged before this point does not belong to the walk. If the size cannot be
    // read the offset is 0 and the whole file is searched.
    const auto size = std::filesystem::file_size(routes_stage.service_log, ec);
    routes_stage.service_seen = ec ? 0 : static_cast<std::size_t>(size);
  }
  steps->steps = {
      c.shell_step("routes-shell"),
      c.account_step("routes-account"),
      // The plan adds one step per route.
      {"routes-plan",
       main_poll(kRoutesPlan,
                 [walk = steps.get(), main_poll](const std::string& r) {
                   // False means that the step is not done, so "waiting" keeps the poll going.
                   if (r.rfind("plan ", 0) != 0) return false;
                   auto plan = json::parse(r.substr(5));
                   const json::Value* error = plan.ok() && plan->is_object() ? plan->find("error") : nullptr;
                   const json::Value* list = plan.ok() && plan->is_object() ? plan->find("routes") : nullptr;
                   const json::Value* rail = plan.ok() && plan->is_object() ? plan->find("rail") : nullptr;
                   // All three pointers are null when the answer is not an object, so that case
                   // ends here too, with the raw answer as its reason.
                   if (error || !list || !list->is_array() || !rail || !rail->is_array()) {
                     routes_stage.plan_error =
                         error && error->is_string() ? "(" + error->as_string() + ")" : "(" + r + ")";
                     // Finished despite the error: the page keeps its plan and would repeat the
                     // same answer. No route steps are added, and checks() reports the reason.
                     return true;
                   }
                   for (const auto& name : rail->as_array())
                     if (name.is_string()) routes_stage.rail.push_back(name.as_string());
                   // Has to match the position in the page's q.plan.routes, which the script reads
                   // by this number. It therefore advances for every entry, named or not.
                   std::size_t index = 0;
                   for (const auto& route : list->as_array()) {
                     // The repeated pages share their name with the first opening, so their own
                     // step name is preferred: "route-mods" and later "route-mods-of-a-game".
                     const json::Value* name = route.find("step");
                     if (!name) name = route.find("name");
                     walk->steps.emplace_back(
                         "route-" + (name && name->is_string() ? name->as_string() : std::to_string(index)),
                         main_poll(route_script(index), [](const std::string& a) {
                           // Anything but a verdict keeps the route open. The first verdict is
                           // stored and ends the step, so a route is recorded once.
                           if (a.rfind("route ", 0) != 0) return false;
                           routes_stage.visited(a);
                           return true;
                         }));
                     ++index;
                   }
                   return true;
                 })},
  };
}

// The last visit took the log lines up to its own answer. This second look picks up what was
// written afterwards and would otherwise belong to no page.
void verify(StageContext&) {
  routes_stage.checks();
  std::string late;
  for (const auto& f : routes_stage.log_faults()) late += "\n       " + f;
  check(late.empty(), "the logs gained no fault after the last page" + late);
}

const Registered kRegistered{{.name = "routes", .fill = fill, .verify = verify, .limit = 200}};

}  // namespace
}  // namespace pq::e2e
