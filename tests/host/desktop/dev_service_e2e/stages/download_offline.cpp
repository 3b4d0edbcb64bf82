// The download-offline stage.
// The large game's download loses the network (the service's test hook) and
// goes on by itself once it is back.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// The row's status once the download runs again; shown only in the check's text.
std::string hint;
// Whole seconds from the network's return to the resumed download, as decimal text; empty until
// that was seen.
std::string profile_answer;

// The library is asked for at once, while the steps are being built, because the game's id and
// title are spliced into the text of the "offline-started" script.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The seeded large game's download (its chunks come slowly) loses the
  // network: its row says it waits for it; the network comes back and the
  // download goes on by itself; then it is cancelled.
  static std::string large_id, large_title;
  // An answer that doesn't parse or isn't a list skips the loop and leaves both strings empty.
  if (auto list = json::parse(act_as("ada", "GET", "/api/library/me/list")); list.ok() && list->is_array())
    for (const auto& e : list->as_array()) {
      // An entry may lack a game or an image, so both pointers are tested before use.
      const json::Value* g = e.find("game");
      const json::Value* image = g ? g->find("main_image") : nullptr;
      // The game is recognised by its image's path, not its title; were several to match, the last
      // would win.
      if (image && image->is_string() && image->as_string().find("/media/games/57/") != std::string::npos) {
        large_id = g->find("id")->as_string();
        large_title = g->find("title")->as_string();
      }
    }
  check(!large_id.empty(), "ada owns the seeded large game");
  // Written by "offline-waiting" and read by "offline-resumed"; being static, it is still there
  // when those callbacks run after fill has returned.
  static auto back_at = std::make_shared<gint64>(0);
  // The row's status on the Downloads page.
  static const std::string row_status =
      "(() => { const rows = [...document.querySelectorAll('[data-testid=download-status]')];"
      " if (location.pathname !== '/downloads') { history.pushState(history.state, '', '/downloads');"
      " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
      " return rows.length ? 'status ' + rows.map(r => r.textContent.trim()).join(',') : 'waiting'; })()";
  // The order carries the proof: downloading, then cut, then waiting, then restored, then
  // downloading again. The start's answer stays in window.__pq.large, and the last step parses it
  // for the id of the job to cancel.
  steps->steps = {
      c.shell_step("offline-shell"),
      {"offline-started",
       main_poll("(() => { const q = window.__pq = window.__pq || {}; if (q.large) return 'started ' + q.large;"
                 " if (!q.largeBusy) { q.largeBusy = true;"
                 " fetch('ipc://localhost/start_game_download', {method: 'POST', headers:"
                 " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                     json::to_compact(json::Value(large_id)) +
                     ", title: " + json::to_compact(json::Value(large_title)) +
                     ", cover: ''})}).then(r => r.text()).then(x => { q.large = x; }); }"
                     " return 'waiting'; })()",
                 [](const std::string& r) { return r.rfind("started ", 0) == 0; })},
      {"offline-downloading", main_poll(row_status,
                                        [](const std::string& r) {
                                          // The network is cut only after the row was seen
                                          // downloading, so the wait that follows comes from a
                                          // running download. The statuses of all rows are joined,
                                          // hence a search and not a comparison.
                                          if (r.find("Downloading") == std::string::npos) return false;
                                          // Sent once, since returning true ends the step; the cut
                                          // lasts until the next step lifts it.
                                          act_as("ada", "POST", "/dev/network", R"({"down":true})");
                                          return true;
                                        })},
      {"offline-waiting", main_poll(row_status,
                                    [&](const std::string& r) {
                                      // The network stays down until the row has said so;
                                      // restoring it earlier could let the download go on without
                                      // ever showing the wait.
                                      if (r.find("Waiting for the network") == std::string::npos) return false;
                                      // Drops the seven characters of "status ".
                                      message = r.substr(7);
                                      act_as("ada", "POST", "/dev/network", R"({"down":false})");
                                      *back_at = g_get_monotonic_time();
                                      return true;
                                    })},
      {"offline-resumed", main_poll(row_status,
                                    [&](const std::string& r) {
                                      // Nothing in the page was pressed since the wait was seen,
                                      // so this status means the download resumed unaided.
                                      if (r.find("Downloading") == std::string::npos) return false;
                                      hint = r.substr(7);
                                      // The clock counts microseconds and the division cuts off
                                      // the rest: 4,700,000 becomes "4". The time until a poll
                                      // notices the change is included.
                                      profile_answer = std::to_string((g_get_monotonic_time() - *back_at) / 1'000'000);
                                      return true;
                                    })},
      {"offline-cancelled", main_poll("(() => { const q = window.__pq; if (q.cancelled) return 'cancelled';"
                                      " const job = JSON.parse(q.large); q.cancelled = true;"
                                      " fetch('ipc://localhost/cancel_download', {method: 'POST', headers:"
                                      " {'Content-Type': 'application/json'}, body: JSON.stringify({id: job.id})});"
                                      " return 'waiting'; })()",
                                      [](const std::string& r) { return r == "cancelled"; })},
  };
}

void verify(StageContext&) {
  check(message.find("Waiting for the network") != std::string::npos,
        "the cut download says it waits for the network (" + message + ")");
  // The empty test guards std::stoi, which throws on an empty string. As the seconds are cut to
  // whole ones, 19.9 s counts as 19 and passes, while 20.0 s fails.
  check(!profile_answer.empty() && std::stoi(profile_answer) < 20,
        "it went on by itself " + profile_answer + " s after the network came back (" + hint + ")");
}

const Registered kRegistered{{.name = "download-offline", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
