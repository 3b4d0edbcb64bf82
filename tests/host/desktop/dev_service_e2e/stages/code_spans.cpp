// The code-spans stage:
//   code-spans   (a benchmark, only when named) a store game page with a
//                description of inline code spans at each size of
//                PQ_BENCH_CODE_SPANS, timed in the window;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;

// The code-spans benchmark (bench/desktop/code-spans; only when named): a
// store game page whose description is "`a " repeated to each size in KB of
// PQ_BENCH_CODE_SPANS, PQ_BENCH_RUNS times a size, each on a game page of its
// own. The page's answer is rewritten where it arrives (the page's fetch of
// the command), so the description reaches the page exactly as the store's
// would. Timed in the page, from the in-app navigation until the
// description's text is in the page and the next frame is drawn.
std::string code_spans_script(const std::string& sizes, int runs) {
  return R"js((() => {
  const q = (window.__pq = window.__pq || {});
  if (q.bench) return q.bench.done ? 'bench ' + JSON.stringify(q.bench.times) : 'waiting';
  q.bench = { done: false, times: {} };
  const sizes = [)js" +
         sizes + R"js(];
  const runs = )js" +
         std::to_string(runs) + R"js(;
  const byId = (id) => document.querySelector('[data-testid="' + id + '"]');
  const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
  const go = (path) => {
    history.pushState(history.state, '', path);
    dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  };
  let description = '';
  const fetched = window.fetch;
  window.fetch = async (input, init) => {
    const answer = await fetched(input, init);
    if (!String(input).endsWith('/get_game_details') || !answer.ok) return answer;
    const game = JSON.parse(await answer.text());
    game.description = description;
    return new Response(JSON.stringify(game), { status: answer.status, headers: answer.headers });
  };
  (async () => {
    try {
      go('/store');
      await until(() => document.querySelectorAll('[data-testid=game-card]').length > 0);
      const home = await (await fetched('ipc://localhost/get_store_home', { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: '{}' })).json();
      const ids = [...new Set(Object.values(home).flat().map((e) => e && e.game && e.game.id).filter(Boolean))];
      let n = 0;
      for (const kb of sizes) {
        const size = kb * 1024;
        description = '`a '.repeat(Math.ceil(size / 3)).slice(0, size);
        q.bench.times[kb] = [];
        for (let r = 0; r < runs; r++) {
          const id = ids[n++ % ids.length];
          go('/library');
          await until(() => !byId('about-text'));
          await new Promise((resolve) => setTimeout(resolve, 300));
          const start = performance.now();
          go('/store/game/' + id);
          const shown = () => {
            const about = byId('about-text');
            return about !== null && about.childElementCount > 0 && (about.textContent || '').length > size / 3;
          };
          await new Promise((resolve) => {
            const check = () => (shown() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(check, 5));
            check();
          });
          q.bench.times[kb].push(Math.round(performance.now() - start));
        }
      }
    } catch (e) {
      q.bench.times.error = String(e);
    }
    q.bench.done = true;
  })();
  return 'waiting';
})())js";
}

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  static const char* sizes = std::getenv("PQ_BENCH_CODE_SPANS");
  static const char* runs = std::getenv("PQ_BENCH_RUNS");
  static std::string list = sizes && *sizes ? sizes : "60 120 240 480";
  std::replace(list.begin(), list.end(), ' ', ',');
  steps->steps = {
      c.shell_step("bench-shell"),
      c.account_step("bench-account"),
      {"bench-times", main_poll(code_spans_script(list, runs ? std::max(1, std::atoi(runs)) : 3),
                                [&](const std::string& r) {
                                  if (r.rfind("bench ", 0) != 0) return false;
                                  message = r.substr(6);
                                  return true;
                                })},
  };
}

void verify(StageContext&) { std::printf("bench code-spans %s\n", message.c_str()); }

const Registered kRegistered{{.name = "code-spans", .fill = fill, .verify = verify, .limit = 3600}};

}  // namespace
}  // namespace pq::e2e
