// The web process's memory while ten pages are browsed round after round, in
// the window's own engine.
//
// The built web interface over its demo IPC in WebKitGTK's MiniBrowser (in a
// private X display and session, the prototype frozen at document start as
// the window does). A driver served beside the page signs in, then visits ten
// pages in turn, each through its link where the page shows one (the side
// rail, a store card) and through the router otherwise, staying DWELL ms on
// each: the store, a store game page, browse, the wishlist, the cart, the
// library, the marketplace, the forum, friends and downloads. After each round
// of ten the web process's memory (PSS, summed over its processes, from
// /proc) is read, with its processor time.
//
//   node bench/web/browse_memory.mjs [minutes] [--chromium] [--games=N]
//
// Printed: the PSS after sign-in, after the first round, at each minute and
// at the end, the rounds made, the growth from the first round to the last
// and over the last half (a bound cache or allocator stops growing; a leak
// grows with the rounds), and the machine's load before and after.
// --chromium runs headless Chromium instead and prints its own counters
// after a forced collection each round (JS heap, DOM nodes, documents,
// event listeners), which tell what a page left held.
// PQ_BENCH_DWELL_MS (default 1200) is the stay on each page; --games=N replaces
// the demo's owned games by N generated ones (every fourth installed);
// PQ_BENCH_SHOW_PAGES=1 prints the page each visit reached and its element count.
// Needs the built web interface (web/dist: `cd web && npx vite build`).
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { loadavg } from "node:os";
import { join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import {
  builtFile,
  openPage,
  webProcessCpuMs,
  webProcessPssMiB,
} from "./open_page.mjs";

const args = process.argv.slice(2);
const chromium = args.includes("--chromium");
const minutes = Number(args.find((a) => !a.startsWith("--")) ?? 10) || 10;
const dwell = Number(process.env.PQ_BENCH_DWELL_MS ?? 1200);
const gamesArg = args.find((a) => a.startsWith("--games="));
const games = gamesArg ? Number(gamesArg.slice(8)) || 0 : 0;
const root = fileURLToPath(new URL("../..", import.meta.url));
const dist = join(root, "web/dist");

// The flags of the pages browsed and of what they show.
const FLAGS = [
  "forum",
  "marketplace",
  "mods",
  "guides",
  "store-pc-specs",
  "store-release-calendar",
  "store-for-you",
  "support",
  "store",
  "store-checkout",
  "store-wishlist",
  "store-reviews",
  "in-game-store",
  "game-news",
  "game-updates",
  "friends",
  "achievements",
  "p2p-lobbies",
  "wallet",
  "keys-redeem",
  "downloads",
  "account-keys",
  "local-storage",
  "library-sync",
  "cloud-saves",
  "cloud-saves-premium",
  "emulators",
  "save-sharing",
  "library-tab-collections",
  "library-tab-emulators",
  "library-tab-updates",
];

const DRIVER = `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const byId = (id) => document.querySelector('[data-testid="' + id + '"]');
const until = async (test, ms = 20000) => { const end = performance.now() + ms; while (!test() && performance.now() < end) await sleep(20); };
const job = await (await fetch("/__bench/job")).json();
if (job.run) {
  if (job.games > 0) {
    // The demo's owned games replaced by generated ones, every fourth installed.
    while (!window.__pqDemo) await sleep(5);
    const demo = window.__pqDemo;
    const template = demo.games[0];
    const words = ["Ember", "Tide", "Brass", "Hollow", "Crimson", "Quiet", "Iron", "Velvet"];
    const made = [];
    for (let i = 0; i < job.games; i++) {
      const id = "bench-" + i;
      made.push({ ...template, id: "og-" + id, game_id: "g-" + id, installed: i % 4 === 0,
        has_update_available: false, is_favorite: false, hours: (i % 13) * 1.5,
        last_played: i % 3 === 0 ? null : new Date(Date.UTC(2026, 0, 1) - i * 3600_000).toISOString(),
        created_at: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString(),
        game: { ...template.game, id: "g-" + id, title: words[i % 8] + " " + words[(i >> 3) % 8] + " " + (i + 1), main_image: null, icon: null } });
    }
    demo.games.splice(0, demo.games.length, ...made);
  }
  await until(() => byId("sign-in"));
  byId("sign-in").click();
  await until(() => document.querySelector('[data-testid="library-items"] > li'));
  await sleep(3000);
  await fetch("/__bench/mark?at=signed-in", { method: "POST", body: JSON.stringify([location.pathname, (document.body.innerText || "").slice(0, 300)]) });
  const PAGES = ["/store", "game", "/browse", "/wishlist", "/cart", "/", "/marketplace", "/forum", "/friends", "/downloads"];
  const go = async (path) => {
    if (path === "game") {
      const a = document.querySelector('a[href^="/store/game/"]');
      if (a) { a.click(); return; }
      path = "/store/game/" + (window.__pqDemo?.games?.[0]?.game?.id ?? "1");
    }
    const a = document.querySelector('nav a[href="' + path + '"], a[href="' + path + '"]');
    if (a) { a.click(); return; }
    history.pushState(history.state, "", path);
    dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  };
  for (let round = 1; ; round++) {
    const seen = [];
    for (const p of PAGES) {
      await go(p);
      await sleep(${dwell});
      seen.push(location.pathname + " " + document.getElementsByTagName("*").length);
    }
    const answer = await (await fetch("/__bench/mark?at=round&round=" + round, { method: "POST", body: JSON.stringify(seen) })).json();
    if (answer.stop) break;
  }
  location.href = "/login";
}
`;

// The web processes of the browser's session: their processor time (all
// threads, s) and their memory (PSS, MiB).
let session = null;
const cpuS = () => webProcessCpuMs(session) / 1000;
const pssMiB = () => webProcessPssMiB(session);

let cdp = null;
async function chromiumCounters() {
  if (!cdp) return null;
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return {
    heap: m.JSHeapUsedSize / 2 ** 20,
    nodes: m.Nodes,
    documents: m.Documents,
    listeners: m.JSEventListeners,
    frames: m.Frames,
  };
}
const describe = (c) =>
  c
    ? `; heap ${c.heap.toFixed(1)} MiB, ${c.nodes} nodes, ${c.documents} documents, ${c.listeners} listeners, ${c.frames} frames`
    : "";

const samples = [];
let finished;
const done = new Promise((r) => (finished = r));
let started = 0;
let stopAt = 0;
let served = false;
let nextMinute = 1;
const sample = async (label, round) => {
  const s = {
    label,
    round,
    s: (Date.now() - started) / 1000,
    pss: pssMiB(),
    cpu: cpuS(),
    c: await chromiumCounters(),
  };
  samples.push(s);
  return s;
};

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  const path = normalize(decodeURIComponent(url.pathname)).replace(
    /^(\.\.[/\\])+/,
    "",
  );
  const send = (type, body) => {
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(body);
  };
  if (path === "/__bench/job") {
    const first = !served;
    served = true;
    return send("application/json", JSON.stringify({ run: first, games }));
  }
  if (path === "/__bench/mark") {
    const at = url.searchParams.get("at");
    let posted = "";
    for await (const chunk of req) posted += chunk;
    if (process.env.PQ_BENCH_SHOW_PAGES && posted)
      console.error("  pages: " + JSON.parse(posted).join(", "));
    const round = Number(url.searchParams.get("round") ?? 0);
    if (at === "signed-in") {
      started = Date.now();
      stopAt = started + minutes * 60_000;
      const s = await sample("signed in", 0);
      console.error(`  signed in: PSS ${s.pss.toFixed(0)} MiB${describe(s.c)}`);
      return send("application/json", "{}");
    }
    const elapsed = (Date.now() - started) / 60_000;
    const last = Date.now() >= stopAt;
    if (round === 1 || elapsed >= nextMinute || last || chromium) {
      const s = await sample(
        round === 1 ? "round 1" : `${elapsed.toFixed(1)} min`,
        round,
      );
      while (nextMinute <= elapsed) nextMinute++;
      console.error(
        `  round ${round} (${s.s.toFixed(0)} s): PSS ${s.pss.toFixed(0)} MiB, CPU ${s.cpu.toFixed(1)} s${describe(s.c)}`,
      );
    }
    send("application/json", JSON.stringify({ stop: last }));
    if (last) finished(null);
    return;
  }
  if (path === "/__bench/start.js")
    return send(
      "text/javascript",
      `window.__pqDemoSeed = { stores: { "app-prefs.json": { prefs: ${JSON.stringify(JSON.stringify({ scannedAccounts: ["8f9c2a41-demo-user"] }))} } } };
// Every page on: the flags a build with an analytics service keeps from its last answer.
try { localStorage.setItem("pylora.feature-flags.cache", ${JSON.stringify(JSON.stringify(Object.fromEntries(FLAGS.map((f) => [f, true]))))}); } catch {}
Object.freeze(Object.prototype);`,
    );
  if (path === "/__bench/driver.js") return send("text/javascript", DRIVER);
  const { type, body } = await builtFile(dist, path);
  send(type, body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const address = `http://127.0.0.1:${server.address().port}/login`;

const before = loadavg()[0];
let stop;
const watchdog = setTimeout(
  () => finished("no end within the time and five minutes"),
  (minutes + 5) * 60_000,
);
const opened = await openPage(address, { chromium });
session = opened.session;
stop = opened.stop;
if (opened.page) {
  cdp = await opened.context.newCDPSession(opened.page);
  await cdp.send("Performance.enable");
  await opened.page.goto(address);
}
const failure = await done;
clearTimeout(watchdog);
await stop();
server.close();
const after = loadavg()[0];
if (failure) {
  console.error(`browse_memory: ${failure}`);
  process.exit(1);
}
const first = samples.find((s) => s.round === 1);
const last = samples[samples.length - 1];
const half = samples.find((s) => s.s >= last.s / 2) ?? first;
const fmt = (s) => `${s.pss.toFixed(0)} MiB${describe(s.c)}`;
console.log(
  `browse ${minutes} min, ${last.round} rounds of ten pages, ${dwell} ms a page, ${games || "the demo's"} owned games (${chromium ? "Chromium" : "WebKitGTK"})`,
);
console.log(`  signed in ${fmt(samples[0])}`);
console.log(`  after round 1 ${fmt(first)}`);
for (const s of samples.filter((x) => x.label.endsWith("min")))
  console.log(`  ${s.label} (round ${s.round}) ${fmt(s)}`);
console.log(
  `  growth round 1 -> last ${(last.pss - first.pss).toFixed(0)} MiB; over the last half (from round ${half.round}) ${(last.pss - half.pss).toFixed(0)} MiB; web process CPU ${(last.cpu - first.cpu).toFixed(1)} s over ${((last.s - first.s) / 60).toFixed(1)} min`,
);
console.log(
  `  load ${before.toFixed(1)} -> ${after.toFixed(1)} on ${execFileSync("nproc", { encoding: "utf8" }).trim()} CPUs`,
);
