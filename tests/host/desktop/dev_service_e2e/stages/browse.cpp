// The browse stage:
//   browse       (a benchmark, only when named) ten pages visited in turn,
//                round after round, for PQ_BENCH_MINUTES (10 unless told),
//                the web process's memory read after each round;
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;

// The browse benchmark (bench/desktop/browse; only when named): ten pages
// visited in turn, each through its link where the page shows one (the side
// rail, a store card) and through the router otherwise, PQ_BENCH_DWELL_MS
// (1200 unless told) on each, round after round until `minutes` have passed.
// The poll answers "round N" as each round ends, then "browsed N".
std::string browse_script(double minutes, int dwell_ms) {
  return R"js((() => {
  const q = (window.__pq = window.__pq || {});
  if (q.browse) return q.browse.done ? 'browsed ' + q.browse.round : 'round ' + q.browse.round;
  q.browse = { done: false, round: 0 };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pages = ['/store', 'game', '/browse', '/wishlist', '/cart', '/', '/marketplace', '/forum', '/friends', '/downloads'];
  const go = (path) => {
    if (path === 'game') {
      const card = document.querySelector('a[href^="/store/game/"]');
      if (card) return card.click();
      path = '/store';
    }
    const link = document.querySelector('a[href="' + path + '"]');
    if (link) return link.click();
    history.pushState(history.state, '', path);
    dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  };
  const end = Date.now() + )js" +
         std::to_string(static_cast<long>(minutes * 60000)) + R"js(;
  (async () => {
    while (Date.now() < end) {
      for (const p of pages) { go(p); await sleep()js" +
         std::to_string(dwell_ms) + R"js(); }
      q.browse.round++;
    }
    q.browse.done = true;
  })();
  return 'round 0';
})())js";
}

// The web processes' memory in all (PSS, MiB).
double pss_mib() {
  double all = 0;
  for (double mib : web_process_pss_mib()) all += mib;
  return all;
}

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  const char* minutes = std::getenv("PQ_BENCH_MINUTES");
  const char* dwell = std::getenv("PQ_BENCH_DWELL_MS");
  const double browse_minutes = minutes && *minutes ? std::atof(minutes) : 10;
  const int dwell_ms = dwell && *dwell ? std::max(100, std::atoi(dwell)) : 1200;
  const auto started = std::make_shared<std::chrono::steady_clock::time_point>();
  const auto rounds = std::make_shared<long>(-1);
  auto sample = [started](const std::string& label) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
    char line[160];
    std::snprintf(line, sizeof line, "%s{\"at\":\"%s\",\"s\":%.1f,\"pss\":%.1f}", message.empty() ? "" : ",",
                  label.c_str(), s, pss_mib());
    message += line;
  };
  steps->steps = {
      c.shell_step("bench-shell"),
      c.account_step("bench-account"),
      {"bench-rounds", main_poll(browse_script(browse_minutes, dwell_ms),
                                 [=](const std::string& r) {
                                   const bool done = r.rfind("browsed ", 0) == 0;
                                   if (!done && r.rfind("round ", 0) != 0) return false;
                                   const long n = std::atol(r.c_str() + (done ? 8 : 6));
                                   if (*rounds < 0) {
                                     *started = std::chrono::steady_clock::now();
                                     sample("signed in");
                                   } else if (n != *rounds || done) {
                                     sample("round " + std::to_string(n));
                                   }
                                   *rounds = n;
                                   return done;
                                 })},
  };
}

void verify(StageContext&) { std::printf("bench browse [%s]\n", message.c_str()); }

const Registered kRegistered{{.name = "browse", .fill = fill, .verify = verify, .limit = 3600}};

}  // namespace
}  // namespace pq::e2e
