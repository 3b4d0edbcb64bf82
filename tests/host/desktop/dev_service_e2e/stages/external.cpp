// The external stage:
//   external     the games other launchers left in the service's Wine
//                prefix, which the first run listed; Sample
//                Quest (itch, started by its program) plays for a minute and
//                its play time grows at the service and in its row; Half-Life
//                2 is forgotten on this PC and leaves the list, not the
//                account;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// The first scan, a played game and a forgotten one; what the steps saw is
// kept for the checks after the run.
struct ExternalStage {
  std::filesystem::path game;  // Sample Quest's program in the prefix
  std::string listed;          // the titles the first scan listed
  bool ran = false;            // the game's process was seen
  long long playtime = -1;     // Sample Quest's play time at the service
  std::string played_before, played_after;
  std::string running_label;  // Sample Quest's button while it runs
  std::string played_at_end;  // its card's last play once it ended, the list not read again
  std::string hours_shown;    // its play time in the selection panel
  std::string forgotten_notice;
  std::string forgotten_row;
  std::string sidebar_row;
  std::string machines_row;  // Orbital Garden's machines, as its page lists them
  bool kept_in_account = false;
  int polls = 0;

  // Sample Quest's play time in the account's list at the service, -1 when
  // the list names no such game.
  static long long service_playtime(const std::string& title, bool* listed = nullptr) {
    auto answer = json::parse(act_as("ada", "GET", "/api/library/external"));
    if (listed) *listed = false;
    if (!answer.ok() || !answer->find("games") || !answer->find("games")->is_array()) return -1;
    for (const auto& g : answer->find("games")->as_array()) {
      const json::Value* t = g.find("title");
      if (!t || !t->is_string() || t->as_string() != title) continue;
      if (listed) *listed = true;
      const json::Value* secs = g.find("playtime_seconds");
      return secs && secs->is_number() ? static_cast<long long>(secs->as_number().as_f64()) : 0;
    }
    return -1;
  }

  // Whether a process runs from the game's program.
  bool game_runs() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      const auto exe = std::filesystem::read_symlink(e.path() / "exe", link_ec);
      if (!link_ec && exe == game) return true;
    }
    return false;
  }

  // Puts this program in place of Sample Quest's: the stand-in "wine" runs
  // a native program as it is, and the launcher watches its process.
  void prepare() {
    const char* prefix = std::getenv("WINEPREFIX");
    game =
        std::filesystem::path(prefix ? prefix : "") / "drive_c" / "itch" / "apps" / "sample-quest" / "sample-quest.exe";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::remove(game, ec);
    std::filesystem::create_hard_link(self, game, ec);
    if (ec) {
      ec.clear();
      std::filesystem::copy_file(self, game, ec);
    }
    check(prefix && !ec, "Sample Quest's program in the service's prefix is this program (" + game.string() + ")");
    ::setenv(kGameSeconds, "65", 1);
  }

  std::vector<std::pair<std::string, Poll>> steps(desktop::DesktopHost* backend) {
    auto poll = [backend](std::string script, std::function<bool(const std::string&)> answer) {
      return Poll{backend, "main", std::move(script), std::move(answer)};
    };
    // The card of another launcher's game in the library's grid, its last
    // play, and its card menu opened.
    const std::string row =
        std::string(
            "const external = () => [...document.querySelectorAll("
            "'[data-testid=library-items] > li[data-testid^=\"library-item-external:\"]')];"
            " const titleOf = (li) => li.querySelector('.pq-library-card__title, .pq-library-row__title')"
            "?.textContent.trim();"
            " const row = (title) => external().find((li) => titleOf(li) === title);"
            " const played = (li) => { const m = li.querySelector('.pq-library-card__meta');"
            " return (m ? m.textContent.split('\u00b7').pop() : li.querySelectorAll('.pq-library-row__cell')[1]"
            ".textContent).trim(); };") +
        kMenuFor;
    return {
        {"external-shell", poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"external-account", poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        // The first run scanned the prefix: the library lists its games and
        // offers to scan again.
        {"external-scan-screen",
         poll("(() => { if (document.querySelector('[data-testid=first-run]')) return 'first run again';"
              " if (document.querySelector('[data-testid=library-rescan]')) return 'scanned before';"
              " if (document.querySelector('[data-testid=library-scan-start]')) return 'nothing listed';"
              " const b = document.querySelector('[data-testid=rail-library]');"
              " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
              " return 'waiting'; })()",
              [](const std::string& r) {
                if (r == "waiting") return false;
                check(r == "scanned before", "the first run's scan listed the prefix's games (" + r + ")");
                return true;
              })},
        {"external-first-scan",
         poll("(() => { const q = window.__pq = window.__pq || {}; " + row +
                  " const s = document.querySelector('[data-testid=library-scan-start]');"
                  " if (s && !q.firstScan) { q.firstScan = 1; s.click(); return 'scanning'; }"
                  " const titles = external().map(titleOf).sort();"
                  " const sq = row('Sample Quest');"
                  " if (!sq) return titles.length ? 'listed ' + JSON.stringify(titles) : 'waiting';"
                  " q.playedBefore = played(sq);"
                  " if (!q.listShown) { sq.scrollIntoView({block: 'center'}); q.listShown = 1; return 'waiting'; }"
                  " return 'games ' + JSON.stringify(titles); })()",
              [this](const std::string& r) {
                if (r.rfind("games ", 0) != 0) return false;
                for (const char* title : {"\"Half-Life\"", "\"Half-Life 2\"", "\"Sample Quest\"", "\"Sample Game\""})
                  if (r.find(title) == std::string::npos) return false;
                listed = r.substr(6);
                return true;
              })},
        {"external-launched",
         poll("(() => { const q = window.__pq; " + row +
                  " const n = document.querySelector('[data-testid=library-external-notice]');"
                  " if (n) return 'notice ' + n.textContent.trim();"
                  " if (q.launched) return 'launched';"
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " if (!b || b.disabled) return 'waiting'; q.playedBefore = played(li);"
                  " q.launched = 1; b.click(); return 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("notice ", 0) == 0) {
                  check(false, "Play on Sample Quest started it (" + r + ")");
                  return true;
                }
                if (r != "launched") return false;
                ran = ran || game_runs();
                return ran;
              })},
        // While it runs its card says so, as an owned game's does.
        {"external-running",
         poll("(() => { " + row +
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " return b ? b.textContent.trim() + '|' + b.disabled : 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("Running|", 0) != 0) return game_runs() ? false : (running_label = r, true);
                running_label = r;
                return true;
              })},
        // The launcher looks for the game's process every ten seconds and
        // reports a session of at least a minute once it has ended.
        // Once it ended, its card shows the session without the list being
        // read again by hand.
        {"external-play-time",
         poll("(() => { " + row +
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " return window.__pq.playedBefore + '|' + (li ? played(li) : '') + '|' +"
                  " (b ? b.textContent.trim() : ''); })()",
              [this](const std::string& r) {
                const auto bar = r.find('|');
                played_before = r.substr(0, bar);
                const auto second = r.find('|', bar + 1);
                played_at_end = r.substr(bar + 1, second - bar - 1);
                if (r.substr(second + 1) != "Play" || played_at_end == played_before) return false;
                if (++polls % 8 != 0) return false;
                playtime = service_playtime("Sample Quest");
                return playtime > 0;
              })},
        // "Forget on this PC" on Half-Life 2 reads the list again: it is
        // gone, and Sample Quest's row shows the session.
        {"external-forgotten",
         poll(
             "(() => { const q = window.__pq; " + row +
                 " const a = document.querySelector('[data-testid=confirm-accept]');"
                 " if (a && !a.dataset.pqClicked) { a.dataset.pqClicked = '1'; a.click(); return 'confirming'; }"
                 " const hl2 = row('Half-Life 2'); const sq = row('Sample Quest');"
                 " const n = document.querySelector('[data-testid=library-external-notice]');"
                 " if (!hl2 && q.forgetAsked && sq && n) {"
                 "   if (!q.forgetShown) { sq.scrollIntoView({block: 'center'}); q.forgetShown = 1; return 'waiting'; }"
                 "   return 'forgotten ' + played(sq) + '|' + n.textContent.trim(); }"
                 " if (hl2 && !q.forgetAsked) menuFor(hl2);"
                 " const f = document.querySelector('[data-testid^=library-forget-]');"
                 " if (f && !q.forgetAsked) { q.forgetAsked = 1; f.click(); }"
                 " return 'waiting'; })()",
             [this](const std::string& r) {
               if (r.rfind("forgotten ", 0) != 0) return false;
               const auto bar = r.find('|');
               played_after = r.substr(10, bar - 10);
               forgotten_notice = r.substr(bar + 1);
               (void)service_playtime("Half-Life 2", &kept_in_account);
               return true;
             })},
        // The list view: Half-Life 2 in the group of forgotten games below
        // the rows, offering to read it again; Sample Quest selected, its
        // panel beside the list naming where it comes from.
        {"external-list",
         poll(
             "(() => { const q = window.__pq;"
             " const list = [...document.querySelectorAll('.pq-view-switcher__option')]"
             ".find((b) => b.textContent.trim() === 'List');"
             " if (!document.querySelector('.pq-library-row')) { list?.click(); return 'waiting'; }"
             " const gone = document.querySelector('[data-testid=library-forgotten-items] .pq-library-row');"
             " const p = document.querySelector('[data-testid=library-selection]');"
             " if (gone && p && !q.goneShown) { gone.scrollIntoView({block: 'center'}); q.goneShown = 1; }"
             " const picked = p?.querySelector('[data-testid=selection-title]')?.textContent.trim();"
             " if (gone && picked === 'Sample Quest')"
             "   q.hours = p.querySelector('[data-testid=selection-hours]')?.textContent.trim();"
             " if (gone && p) return 'list ' + gone.querySelector('.pq-library-row__title')?.textContent.trim() + '|' +"
             " gone.querySelector('[data-testid^=library-action-]')?.textContent.trim() + '|' +"
             " (p.querySelector('[data-testid=selection-title]')?.textContent.trim() ?? '') + '|' +"
             " (p.querySelector('[data-testid=selection-source]')?.textContent.trim() ?? '') + '|' + (q.hours ?? '');"
             " const sq = [...document.querySelectorAll('[data-testid=library-items] .pq-library-row')]"
             ".find((r) => r.querySelector('.pq-library-row__title')?.textContent.trim() === 'Sample Quest');"
             " const o = sq?.querySelector('[data-testid^=library-open-]');"
             " if (o && !q.listPicked) { q.listPicked = 1; o.click(); }"
             " return 'waiting'; })()",
             [this](const std::string& r) {
               if (r.rfind("list ", 0) != 0) return false;
               forgotten_row = r.substr(5);
               hours_shown = forgotten_row.substr(forgotten_row.rfind('|') + 1);
               forgotten_row.resize(forgotten_row.rfind('|'));
               return true;
             })},
        // The sidebar view holds the other launchers' games too: grouped by
        // source, Sample Quest under itch opens in the same selection panel
        // and Half-Life 2 waits in the forgotten group; back to the grid.
        {"external-sidebar",
         poll("(() => { const q = window.__pq;"
              " const view = (name) => [...document.querySelectorAll('.pq-view-switcher__option')]"
              ".find((b) => b.textContent.trim() === name);"
              " const bar = document.querySelector('[data-testid=library-sidebar]');"
              " if (q.sidebarSeen) { if (bar) { view('Grid')?.click(); return 'waiting'; } return q.sidebarSeen; }"
              " if (!bar) { view('Sidebar')?.click(); return 'waiting'; }"
              " const group = bar.querySelector('[data-testid=sidebar-group]');"
              " if (group && group.value !== 'source') {"
              "   group.value = 'source'; group.dispatchEvent(new Event('change')); return 'waiting'; }"
              " const itch = [...bar.querySelectorAll('section')].find((g) => g.dataset.testid === "
              "'sidebar-group-source:itch');"
              " const row = [...(itch?.querySelectorAll('[data-testid^=sidebar-item-]') ?? [])]"
              ".find((r) => r.textContent.includes('Sample Quest'));"
              " const gone = bar.querySelector('[data-testid=sidebar-group-forgotten]');"
              " const p = document.querySelector('[data-testid=library-selection]');"
              " const title = p?.querySelector('[data-testid=selection-title]')?.textContent.trim();"
              " if (row && p && title === 'Sample Quest' && gone) {"
              "   q.sidebarSeen = 'sidebar ' + title + '|' +"
              "   (p.querySelector('[data-testid=selection-source]')?.textContent.trim() ?? '') + '|' +"
              "   row.getAttribute('aria-current') + '|' + gone.textContent.includes('Half-Life 2');"
              "   return 'waiting'; }"
              " if (row && !q.sidebarPicked) { q.sidebarPicked = 1; row.click(); }"
              " return 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("sidebar ", 0) != 0) return false;
                sidebar_row = r.substr(8);
                return true;
              })},
        // Orbital Garden's page opened on "Machines & copies": the machine
        // whose install carries this launcher's device address is this one.
        {"external-machines",
         poll("(() => { const q = window.__pq;"
              " if (!q.orbital) { if (!q.findingOrbital) { q.findingOrbital = 1;"
              " fetch('ipc://localhost/get_library_items', {method: 'POST',"
              " headers: {'Content-Type': 'application/json'},"
              " body: JSON.stringify({cloudSaves: true, emulators: false})})"
              ".then(r => r.ok ? r.json() : null).then((items) => { const g = (items || []).find((i) =>"
              " i.title === 'Orbital Garden' && !i.pylora && (i.external?.installs ?? []).length);"
              " q.orbital = g ? g.key : 'none'; q.findingOrbital = 0; }); } return 'waiting'; }"
              " if (q.orbital === 'none') return 'machines none';"
              // Opened once: the page may tidy its address afterwards.
              " if (!q.machinesOpened) { q.machinesOpened = 1;"
              " const to = '/library?item=' + encodeURIComponent(q.orbital) + '&tab=machines';"
              " history.pushState(history.state, '', to);"
              " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); return 'waiting'; }"
              " const s = document.querySelector('[data-testid=external-page-machines-section]');"
              " const rows = s ? [...s.querySelectorAll('[data-testid^=external-page-machine-]')] : [];"
              " if (!rows.length) return 'waiting';"
              " if (!q.machinesShown) { q.machinesShown = Date.now(); s.scrollIntoView({block: 'start'}); }"
              " if (Date.now() - q.machinesShown < 800) return 'waiting';"
              " return 'machines ' + rows.map((li) => li.textContent.trim()).join(' | '); })()",
              [this](const std::string& r) {
                if (r.rfind("machines ", 0) != 0) return false;
                machines_row = r.substr(9);
                return true;
              })},
    };
  }

  void finish() const {
    check(!listed.empty(), "the first scan listed the prefix's Steam, itch and Epic games (" + listed + ")");
    check(ran, "Play on Sample Quest started its program");
    check(running_label == "Running|true",
          "Sample Quest's card says Running while it runs, its button disabled (" + running_label + ")");
    check(playtime >= 60, "the minute played reached the service (" + std::to_string(playtime) + " s)");
    check(played_at_end == "today" && played_before == "never",
          "once it ended, Sample Quest's card shows its last play at once (" + played_before + " -> " + played_at_end +
              ")");
    check(hours_shown == std::to_string(playtime / 60) + " min",
          "its panel shows the session's minutes, not 0 h (" + hours_shown + ", " + std::to_string(playtime) + " s)");
    check(!played_after.empty() && played_after != played_before,
          "Sample Quest's row shows the session (" + played_before + " -> " + played_after + ")");
    check(forgotten_notice.find("Half-Life 2") != std::string::npos,
          "Half-Life 2 left the list here (" + forgotten_notice + ")");
    check(kept_in_account, "Half-Life 2 stays in the account's library");
    check(forgotten_row == "Half-Life 2|Read again|Sample Quest|itch",
          "the list view shows Half-Life 2 among the forgotten games and Sample Quest's panel (" + forgotten_row + ")");
    check(sidebar_row == "Sample Quest|itch|true|true",
          "the sidebar view lists Sample Quest under itch, opens its panel and keeps Half-Life 2 among the forgotten "
          "games (" +
              sidebar_row + ")");
    const auto here = machines_row.find("This device");
    check(here != std::string::npos && machines_row.find("This device", here + 1) == std::string::npos,
          "Orbital Garden's page names one of its machines This device (" + machines_row + ")");
  }
};

ExternalStage external_stage;

void fill(StageContext& c) {
  auto& backend = c.backend;
  auto& steps = c.steps;
  external_stage.prepare();
  steps->steps = external_stage.steps(&backend);
}

void verify(StageContext&) { external_stage.finish(); }

const Registered kRegistered{{.name = "external", .fill = fill, .verify = verify, .limit = 200}};

}  // namespace
}  // namespace pq::e2e
