// The library page with 500, 5,000 and 50,000 owned games, in the window's
// own engine, beside a floor page with the same titles.
//
// Ours: the built web interface over its demo IPC, the demo's owned games
// replaced by N generated ones (every fourth installed; the demo's items road
// lists them with their cloud states, as the native side does), each with its
// own cover. The cached list is answered as the window's cache answers it: the
// images' local copies in place of the backend's addresses, so the fresh list
// differs from it in every game, as after any session whose covers were
// downloaded (both kinds of address are served here, the same small picture).
// A driver
// served beside the page signs in and times, in the page: the sign-in to a
// usable library (the click on "Sign In" until the list's first cards show
// the fresh list, its covers the backend's, with every game counted, and the
// next frame: the cached list is drawn first, and the page reads the fresh
// one right after, so a key typed between the two waits for it; the time to
// the cached list drawn is printed beside it; the part the demo IPC takes,
// making its answers and writing them as JSON, told apart: the native side's
// work, done in its own process in the window); each key of "ember"
// typed into "Search your library", the focus in it (the input event until the
// next frame: the filtering, the page's update, its laying out and painting);
// clearing the box; switching the grid to the list; switching the sort to
// "name".
// The floor: a page of its own with the same titles and a box, which filters
// them with the same test (the title in lower case holds the text) and draws
// only the cards in view, laid out in the same columns, timed the same way.
//
// A run takes the steps in rounds and keeps each step's median; both sides
// begin on a quiet engine (see `quiet`). A pair is one run of each side, each
// on a fresh page, the side that goes first alternating pair by pair. Printed
// for each size and step: ours and the floor (median ms), min-median-max of
// the pairs' ratios, the web process's processor time beside the wall time
// (its threads, read from /proc around each step), the web process's memory
// (PSS, after the steps) and the machine's load before and after.
//
//   node bench/web/library_page.mjs [--chromium] [pairs] [sizes...]
//
// WebKitGTK's own MiniBrowser by default (PQ_MINIBROWSER to name another) in a
// private X display and session, the prototype frozen at document start as
// the window does; --chromium for headless Chromium (no /proc figures).
// Needs the built web interface (web/dist: `cd web && npx vite build`).
import { createServer } from "node:http";
import { deflateSync } from "node:zlib";
import { loadavg } from "node:os";
import { join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import {
  builtFile,
  openPage,
  webProcessCount,
  webProcessCpuMs,
  webProcessPssMiB,
} from "./open_page.mjs";

const args = process.argv.slice(2);
const chromium = args.includes("--chromium");
const numbers = args.filter((a) => !a.startsWith("--")).map(Number);
const pairs = Math.max(1, numbers[0] || 3);
const sizes = numbers.slice(1).filter(Boolean);
if (sizes.length === 0) sizes.push(500, 5000, 50000);
const root = fileURLToPath(new URL("../..", import.meta.url));
const dist = join(root, "web/dist");
const RUN_LIMIT_MS = 300_000;
const STEPS = [
  "open",
  "e",
  "em",
  "emb",
  "embe",
  "ember",
  "clear",
  "view",
  "sort",
];

// The titles both sides show: two words and a number, "Ember" in one of 16.
const TITLES = `
const FIRST = ["Ember", "Tide", "Brass", "Hollow", "Crimson", "Quiet", "Iron", "Velvet", "Amber", "Silent", "Lunar", "Northern", "Glass", "Ashen", "Copper", "Wild"];
const SECOND = ["Cartographer", "Lantern", "Harbour", "Requiem", "Orchard", "Circuit", "Frontier", "Chronicle", "Garden", "Signal", "Citadel", "Voyage", "Engine", "Meadow", "Tower", "Rift", "Saga"];
const titleOf = (i) => FIRST[(i * 7) % FIRST.length] + " " + SECOND[(i * 5 + (i >> 4)) % SECOND.length] + " " + (i + 1);
// A game's cover and icon at the backend, and their local copies (a name of
// 64 hex digits, as the cache names a copy by its address's digest).
const coverOf = (i, kind = "cover") => location.origin + "/__bench/cdn/games/g-bench-" + i + "/" + kind + ".png";
const copyOf = (i, kind = "cover") =>
  location.origin + "/__bench/media/" + (kind + "-" + i).padStart(16, "0").repeat(4).slice(0, 64) + ".png";
`;

// The steps are taken ROUNDS times a run, each step's figures the median of
// its rounds: a step takes 10-40 ms, and where in the display's 16.7 ms tick
// its input falls moves its frame by up to a tick, so one sample a run would
// be mostly that. Both sides record a step the same way.
//
// Before each step a run waits 150 ms and then 0-16 ms more, the same for the
// k-th step of both sides of a pair and another sequence each pair: 150 ms is
// nine ticks, so without the spread a step's input fell at much the same place
// in the tick from run to run, set by how long the step before it took to
// draw, and a side's steps could wait the better part of a tick more or less
// than the other's throughout a run.
const ROUNDS = 5;
const STEPPING = `
const ROUNDS = ${ROUNDS};
let stepsTaken = 0;
const spread = (n) => {
  n = Math.imul(n ^ (n >>> 16), 0x45d9f3b);
  n = Math.imul(n ^ (n >>> 16), 0x45d9f3b);
  return ((n ^ (n >>> 16)) >>> 0) % 17;
};
const settle = (pair) => sleep(150 + spread(pair * 4096 + ++stepsTaken));
const samples = {};
const record = (name, sample) => (samples[name] ??= []).push(sample);
const medianOf = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const recorded = (out) => {
  for (const [name, list] of Object.entries(samples))
    out[name] = Object.fromEntries(Object.keys(list[0]).map((k) => [k, medianOf(list.map((x) => x[k]))]));
};
`;

// Ours, in the page beside the app: one run a page load.
const DRIVER = `
${TITLES}
${STEPPING}
const job = await (await fetch("/__bench/job")).json();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const until = async (test) => { while (!test()) await sleep(2); };
const byId = (id) => document.querySelector('[data-testid="' + id + '"]');
const cpu = async () => (await (await fetch("/__bench/cpu")).json()).ms;
if (job.side === "ours") {
  while (!window.__pqDemo) await sleep(5);
  const demo = window.__pqDemo;
  const template = demo.games[0];
  const games = [];
  for (let i = 0; i < job.n; i++) {
    const id = "bench-" + i;
    games.push({
      ...template,
      id: "og-" + id,
      game_id: "g-" + id,
      installed: i % 4 === 0,
      has_update_available: false,
      is_favorite: false,
      hours: (i % 13) * 1.5,
      last_played: i % 3 === 0 ? null : new Date(Date.UTC(2026, 0, 1) - i * 3600_000).toISOString(),
      created_at: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString(),
      friends: [],
      game: { ...template.game, id: "g-" + id, title: titleOf(i), main_image: coverOf(i), icon: coverOf(i, "icon") },
    });
  }
  demo.games.splice(0, demo.games.length, ...games);
  const cached = games.map((g, i) => ({
    ...g,
    game: { ...g.game, main_image: copyOf(i), icon: copyOf(i, "icon") },
  }));
  const out = {};
  // The demo IPC's own part of the sign-in, timed as it runs: its handlers
  // making the answers and writing them as JSON (what crosses the native
  // channel is a copy). That stands for the native side, which makes and
  // writes its answers in its own process; reading them back (JSON.parse) is
  // the page's own work in the window too, so it stays in the page's part and
  // is told apart.
  const fake = window.__pqFake;
  fake.handlers.set("get_cached_user_library_list", () => cached);
  const ipc = { making: 0, parse: 0 };
  let inIpc = 0;
  const timed = (fn, part) =>
    function (...a) {
      if (inIpc++ > 0) {
        try { return fn.apply(this, a); } finally { inIpc--; }
      }
      const t = performance.now();
      try { return fn.apply(this, a); } finally { inIpc--; ipc[part] += performance.now() - t; }
    };
  const realJson = { parse: JSON.parse, stringify: JSON.stringify };
  for (const [name, handler] of fake.handlers) fake.handlers.set(name, timed(handler, "making"));
  JSON.parse = timed(realJson.parse, "parse");
  JSON.stringify = timed(realJson.stringify, "making");
  await until(() => byId("sign-in"));
  let c0 = await cpu();
  let t0 = performance.now();
  byId("sign-in").click();
  const counted = " of " + job.n + " ";
  const drawn = () => {
    const count = byId("library-count");
    return count && (count.textContent || "").includes(counted) && document.querySelector('[data-testid="library-items"] > li img');
  };
  await until(drawn);
  const cachedDrawn = { ms: performance.now() - t0, making: ipc.making };
  await until(() => {
    const cover = drawn();
    return cover && cover.getAttribute("src").includes("/__bench/cdn/");
  });
  await frame();
  out.open = { ms: performance.now() - t0, cpu: (await cpu()) - c0, cached: cachedDrawn };
  out.ipc = { ms: ipc.making, parse: ipc.parse, cpu: 0 };
  Object.assign(JSON, realJson);
  // The floor draws the page's own markup with the page's own styles: one
  // card (and below, one row of the list) as the page draws it, its title
  // marked out, the list around it, and every style sheet of the page.
  const pattern = () => {
    const li = document.querySelector('[data-testid="library-items"] > li').cloneNode(true);
    li.removeAttribute("style");
    for (const el of [li, ...li.querySelectorAll("[data-testid]")]) el.removeAttribute("data-testid");
    const title = li.querySelector('[class*="__title"]');
    if (title) title.textContent = "\\u0001T\\u0001";
    const cover = li.querySelector("img");
    if (cover) cover.setAttribute("src", "\\u0002S\\u0002");
    const ul = document.querySelector('[data-testid="library-items"]').cloneNode(false);
    ul.removeAttribute("style");
    ul.removeAttribute("data-testid");
    return { item: li.outerHTML, list: ul.outerHTML };
  };
  const markup = {
    grid: pattern(),
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.href),
    styles: [...document.querySelectorAll("style")].map((s) => s.textContent),
  };
  // The refresh the page runs after its first load (1.5 s later) settles first.
  await sleep(2500);
  for (let i = 0; i < 50; i++) { const t = performance.now(); await frame(); if (performance.now() - t < 40) break; }
  out.quiet = await (await fetch("/__bench/quiet")).json();
  const box = byId("library-search");
  const step = async (name, act) => {
    await settle(job.pair);
    const c = await cpu();
    const t = performance.now();
    let script = 0;
    act();
    // Queued after the page's own update (a microtask the input queued first):
    // the script's part of the step.
    queueMicrotask(() => (script = performance.now() - t));
    await frame();
    record(name, { ms: performance.now() - t, cpu: (await cpu()) - c, script });
  };
  const type = (value) => () => { box.value = value; box.dispatchEvent(new Event("input", { bubbles: true })); };
  const views = () => document.querySelectorAll(".pq-view-switcher button");
  const sort = byId("library-sort");
  const select = sort.tagName === "SELECT" ? sort : sort.querySelector("select");
  const sortBy = (value) => { select.value = value; select.dispatchEvent(new Event("change", { bubbles: true })); };
  const firstSort = select.value;
  for (let round = 0; round < ROUNDS; round++) {
    if (round > 0) {
      // Back to the grid in the first sort, untimed.
      sortBy(firstSort);
      views()[0].click();
      await frame();
    }
    // The keys go to the box with the focus in it, as a user's do.
    box.focus();
    for (const text of ["e", "em", "emb", "embe", "ember"]) await step(text, type(text));
    await step("clear", type(""));
    await step("view", () => views()[1].click());
    if (round === 0) {
      markup.list = pattern();
      await fetch("/__bench/markup", { method: "POST", body: JSON.stringify(markup) });
    }
    await step("sort", () => sortBy("name"));
  }
  recorded(out);
  // The web process's processor time over an idle second after the steps.
  const idle0 = await cpu();
  await sleep(1000);
  out.idle = { ms: 1000, cpu: (await cpu()) - idle0 };
  const shown = document.querySelectorAll('[data-testid="library-items"] > li').length;
  await fetch("/__bench/result", { method: "POST", body: JSON.stringify({ ...job, out, shown }) });
  location.href = "/login";
}
`;

// The floor: the same titles and the same test, only the cards in view drawn,
// in the page's own markup (a card of the page as it drew it, its title
// replaced) and the page's own style sheets.
const FLOOR = `<!doctype html><html><head><meta charset="utf-8"><title>floor</title>
<style>
body { margin: 0; }
#scroll { position: absolute; inset: 48px 0 0 64px; overflow-y: auto; padding: 24px 32px; }
#box { position: absolute; top: 8px; left: 300px; width: 400px; }
</style></head><body class="dark">
<input id="box" type="search" placeholder="Search your library">
<div id="scroll"><div id="list"></div></div>
<script type="module">
${TITLES}
const job = await (await fetch("/__bench/job")).json();
const markup = await (await fetch("/__bench/floor-markup")).json();
for (const href of markup.sheets) {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = href;
  document.head.append(link);
  await new Promise((r) => (link.onload = link.onerror = r));
}
for (const text of markup.styles) {
  const style = document.createElement("style");
  style.textContent = text;
  document.head.append(style);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const cpu = async () => (await (await fetch("/__bench/cpu")).json()).ms;
${STEPPING}
const all = Array.from({ length: job.n }, (_, i) => ({ title: titleOf(i), lower: titleOf(i).toLowerCase(), cover: coverOf(i) }));
let order = all;
let shown = all;
let mode = "grid";
const scroll = document.getElementById("scroll");
const holder = document.getElementById("list");
let items = null;
let parts = null;
let pitch = 0;
function use(m) {
  mode = m;
  holder.innerHTML = markup[m].list;
  items = holder.firstElementChild;
  parts = markup[m].item.split("\\u0001T\\u0001").map((part) => part.split("\\u0002S\\u0002"));
  pitch = 0;
}
const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;");
function draw() {
  const cols = mode === "list" ? 1 : Math.max(1, Math.floor((items.clientWidth + 16) / 216));
  if (!pitch) pitch = mode === "list" ? 70 : 250;
  const first = Math.max(0, Math.floor(scroll.scrollTop / pitch));
  const rows = Math.ceil(shown.length / cols);
  const end = Math.min(rows, Math.ceil((scroll.scrollTop + scroll.clientHeight) / pitch));
  items.style.paddingTop = first * pitch + "px";
  items.style.paddingBottom = Math.max(0, rows - end) * pitch + "px";
  const html = [];
  for (let i = first * cols; i < Math.min(shown.length, end * cols); i++) {
    const g = shown[i];
    html.push(parts.map((part) => part.join(g.cover)).join(escape(g.title)));
  }
  items.innerHTML = html.join("");
  const a = items.children[0], b = items.children[cols];
  if (a && b) pitch = b.getBoundingClientRect().top - a.getBoundingClientRect().top;
}
const box = document.getElementById("box");
box.addEventListener("input", () => {
  const needle = box.value.trim().toLowerCase();
  shown = needle ? order.filter((g) => g.lower.includes(needle)) : order;
  draw();
});
scroll.addEventListener("scroll", draw, { passive: true });
use("grid");
draw();
await sleep(300);
const out = {};
out.quiet = await (await fetch("/__bench/quiet")).json();
const step = async (name, act) => {
  await settle(job.pair);
  const c = await cpu();
  const t = performance.now();
  let script = 0;
  act();
  queueMicrotask(() => (script = performance.now() - t));
  await frame();
  record(name, { ms: performance.now() - t, cpu: (await cpu()) - c, script });
};
const type = (value) => () => { box.value = value; box.dispatchEvent(new Event("input", { bubbles: true })); };
const sortBy = (next) => {
  order = next;
  const needle = box.value.trim().toLowerCase();
  shown = needle ? order.filter((g) => g.lower.includes(needle)) : order;
  draw();
};
for (let round = 0; round < ROUNDS; round++) {
  if (round > 0) {
    sortBy(all);
    use("grid");
    draw();
    await frame();
  }
  box.focus();
  for (const text of ["e", "em", "emb", "embe", "ember"]) await step(text, type(text));
  await step("clear", type(""));
  await step("view", () => { use("list"); draw(); });
  await step("sort", () => sortBy([...all].sort((a, b) => (a.lower < b.lower ? -1 : a.lower > b.lower ? 1 : 0))));
}
recorded(out);
const idle0 = await cpu();
await sleep(1000);
out.idle = { ms: 1000, cpu: (await cpu()) - idle0 };
await fetch("/__bench/result", { method: "POST", body: JSON.stringify({ ...job, out, shown: items.children.length }) });
location.href = "/login";
</script></body></html>`;

// The picture every cover and icon shows: 460 x 215, a gradient, as a PNG.
function coverPicture() {
  const [w, h] = [460, 215];
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const at = y * (w * 3 + 1) + 1 + x * 3;
      raw[at] = (40 + (x * 180) / w) | 0;
      raw[at + 1] = (30 + (y * 120) / h) | 0;
      raw[at + 2] = (60 + ((x + y) * 90) / (w + h)) | 0;
    }
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bits a sample
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
const COVER = coverPicture();

const jobs = sizes.flatMap((n) =>
  Array.from({ length: pairs }, (_, r) =>
    (r % 2 === 0 ? ["ours", "floor"] : ["floor", "ours"]).map((side) => ({
      side,
      n,
      pair: r,
    })),
  ).flat(),
);
const results = [];
// The page's own card and row markup and style sheets, from its first run.
let markup = null;
let finished;
const done = new Promise((resolve) => (finished = resolve));
let watchdog = null;
const armWatchdog = () => {
  clearTimeout(watchdog);
  watchdog = setTimeout(
    () => finished(`a run took more than ${RUN_LIMIT_MS / 1000} s`),
    RUN_LIMIT_MS,
  );
};

// The web processes of the browser's session: their processor time (all
// threads, ms) and their memory (PSS, MiB).
let session = null;
const cpuMs = () => webProcessCpuMs(session);
const pssMiB = () => webProcessPssMiB(session);

// Both sides start their steps on a quiet engine: once the web process has
// spent at most 20 ms of processor time over 300 ms (at most 15 s). After a
// scrolled area changes size the engine shows its overlay scroll bar and,
// about 1.7 s later, fades it out over some 3 s, drawing a frame at every
// display tick meanwhile (its software renderer's threads at two cores and
// more): a step timed in that fade waits for the next tick before its frame,
// one taken outside it does not, and which side's steps fell in it was down
// to how long each took to load.
async function quiet() {
  const start = Date.now();
  // The web process's CPU at the last four reads, 100 ms apart.
  const reads = [cpuMs()];
  while (Date.now() - start < 15_000) {
    await new Promise((r) => setTimeout(r, 100));
    reads.push(cpuMs());
    if (reads.length > 4) reads.shift();
    if (reads.length === 4 && reads[3] - reads[0] <= 20) break;
  }
  return { ms: Date.now() - start };
}

const server = createServer(async (req, res) => {
  const path = normalize(
    decodeURIComponent(new URL(req.url, "http://x").pathname),
  ).replace(/^(\.\.[/\\])+/, "");
  const send = (type, body) => {
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(body);
  };
  if (path === "/__bench/job") {
    send("application/json", JSON.stringify(jobs[0] ?? {}));
    if (jobs.length === 0) finished(null);
    return;
  }
  if (path.startsWith("/__bench/cdn/") || path.startsWith("/__bench/media/")) {
    res.writeHead(200, {
      "Content-Type": "image/png",
      "Cache-Control": "max-age=3600",
    });
    res.end(COVER);
    return;
  }
  if (path === "/__bench/quiet")
    return send("application/json", JSON.stringify(await quiet()));
  if (path === "/__bench/cpu")
    return send("application/json", JSON.stringify({ ms: cpuMs() }));
  if (path === "/__bench/markup") {
    let body = "";
    for await (const chunk of req) body += chunk;
    markup ??= body;
    res.writeHead(204);
    res.end();
    return;
  }
  if (path === "/__bench/floor-markup")
    return send("application/json", markup ?? "null");
  if (path === "/__bench/result") {
    let body = "";
    for await (const chunk of req) body += chunk;
    const r = JSON.parse(body);
    r.pss = pssMiB();
    results.push(r);
    jobs.shift();
    const o = r.out;
    console.error(
      `    ${r.n} ${r.side}: ${STEPS.filter((s) => o[s])
        .map((s) => `${s} ${o[s].ms.toFixed(0)}`)
        .join(", ")} ms; ${r.shown} drawn; PSS ${r.pss.toFixed(0)} MiB`,
    );
    armWatchdog();
    res.writeHead(204);
    res.end();
    return;
  }
  // What the window runs at document start, before any page script; and the
  // demo user has had the library's first run on this PC.
  if (path === "/__bench/start.js")
    return send(
      "text/javascript",
      `window.__pqDemoSeed = { stores: { "app-prefs.json": { prefs: ${JSON.stringify(JSON.stringify({ scannedAccounts: ["8f9c2a41-demo-user"] }))} } } };
Object.freeze(Object.prototype);`,
    );
  if (path === "/__bench/driver.js") return send("text/javascript", DRIVER);
  if (path === "/login" && jobs[0]?.side === "floor")
    return send("text/html", FLOOR);
  const { type, body } = await builtFile(dist, path);
  send(type, body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/login`;

const before = loadavg()[0];
let stop;
armWatchdog();
const opened = await openPage(url, { chromium });
session = opened.session;
stop = opened.stop;
if (opened.page) await opened.page.goto(url);

// This machine's software renderer (Mesa's) now and then crashes the web
// process on a drawing thread, whichever page it draws. When the session has
// had a web process and then has none for 5 s, the browser is opened again and
// the unfinished run taken again (its pair keeps the other side's run).
let crashes = 0;
let seen = false;
let missing = 0;
const crashCheck = chromium
  ? null
  : setInterval(async () => {
      if (webProcessCount(session) > 0) {
        seen = true;
        missing = 0;
        return;
      }
      if (!seen || ++missing < 5 || jobs.length === 0) return;
      crashes++;
      console.error(
        `    the web process ended during ${jobs[0].n} ${jobs[0].side}, pair ${jobs[0].pair}: opening the browser again (${crashes})`,
      );
      if (crashes > 5)
        return finished("the web process crashed more than 5 times");
      seen = false;
      missing = 0;
      await stop();
      const again = await openPage(url);
      session = again.session;
      stop = again.stop;
      armWatchdog();
    }, 1000);

const failure = await done;
clearInterval(crashCheck);
clearTimeout(watchdog);
await stop();
server.close();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const f = (x) =>
  x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2);
console.log(
  `library page, ${chromium ? "Chromium" : "WebKitGTK"}, ${pairs} pairs a size; ours / floor, median ms; ratio min-median-max of the pairs; CPU of the web process`,
);
// The page's own part of a run's sign-in: all but the demo IPC making its answers.
const ownPart = (r) => r.out.open.ms - (r.out.ipc?.ms ?? 0);
// And until the cached list was drawn.
const ownCached = (r) =>
  (r.out.open.cached?.ms ?? NaN) - (r.out.open.cached?.making ?? 0);
const medians = new Map();
for (const n of sizes) {
  const ours = results.filter((r) => r.n === n && r.side === "ours");
  const floor = results.filter((r) => r.n === n && r.side === "floor");
  if (ours.length === 0) continue;
  console.log(
    `  ${n} games (PSS after the steps ${f(median(ours.map((r) => r.pss)))} MiB, the floor's ${f(median(floor.map((r) => r.pss)))}; CPU over an idle second after them ${f(median(ours.map((r) => r.out.idle?.cpu ?? 0)))} / ${f(median(floor.map((r) => r.out.idle?.cpu ?? 0)))} ms; waited for a quiet engine before the steps ${f(median(ours.map((r) => r.out.quiet?.ms ?? 0)))} / ${f(median(floor.map((r) => r.out.quiet?.ms ?? 0)))} ms):`,
  );
  for (const s of STEPS) {
    const o = ours.map((r) => r.out[s]).filter(Boolean);
    const fl = floor.map((r) => r.out[s]).filter(Boolean);
    const om = median(o.map((x) => x.ms));
    medians.set(`${n}:${s}`, om);
    const prev = medians.get(`${sizes[sizes.indexOf(n) - 1]}:${s}`);
    const growth = prev
      ? `; growth from ${sizes[sizes.indexOf(n) - 1]} ${(om / prev).toFixed(2)}`
      : "";
    if (fl.length === 0) {
      const ipc =
        s === "open"
          ? `; the demo IPC making its answers ${f(median(ours.map((r) => r.out.ipc?.ms ?? 0)))} ms, the page's own ${f(median(ours.map(ownPart)))} ms, of which reading the answers ${f(median(ours.map((r) => r.out.ipc?.parse ?? 0)))} ms; the cached list drawn at ${f(median(ours.map((r) => r.out.open.cached?.ms ?? 0)))} ms, the page's own part until then ${f(median(ours.map(ownCached)))} ms`
          : "";
      console.log(
        `    ${s.padEnd(6)} ${f(om)} ms (CPU ${f(median(o.map((x) => x.cpu)))} ms${ipc})${growth}`,
      );
      continue;
    }
    const ratios = ours
      .map((r) => {
        const other = floor.find((x) => x.pair === r.pair);
        return other && r.out[s] && other.out[s]
          ? r.out[s].ms / other.out[s].ms
          : null;
      })
      .filter((x) => x !== null)
      .sort((a, b) => a - b);
    console.log(
      `    ${s.padEnd(6)} ${f(om)} / ${f(median(fl.map((x) => x.ms)))} ms (script ${f(median(o.map((x) => x.script ?? 0)))} / ${f(median(fl.map((x) => x.script ?? 0)))}), ratio ${ratios
        .map((x) => x.toFixed(2))
        .filter(
          (_, i, a) =>
            i === 0 || i === Math.floor(a.length / 2) || i === a.length - 1,
        )
        .join(
          "-",
        )}; CPU ${f(median(o.map((x) => x.cpu)))} / ${f(median(fl.map((x) => x.cpu)))} ms${growth}`,
    );
  }
}
// The sign-in's goal compares the page's own parts: at the largest size
// within 3x the smallest's, plus the native side's serve of that library
// (timed natively: bench_library's BM_ServeCachedLibraryMemory).
const ownOpen = (n) =>
  median(results.filter((r) => r.n === n && r.side === "ours").map(ownPart));
if (sizes.length > 1) {
  const [small, large] = [Math.min(...sizes), Math.max(...sizes)];
  console.log(
    `  sign-in, the page's own part: ${large} games ${f(ownOpen(large))} ms against 3 x ${f(ownOpen(small))} ms at ${small} = ${f(3 * ownOpen(small))} ms, plus the native serve`,
  );
  const cachedAt = (n) =>
    median(
      results.filter((r) => r.n === n && r.side === "ours").map(ownCached),
    );
  console.log(
    `  until the cached list was drawn, the page's own part: ${large} games ${f(cachedAt(large))} ms against 3 x ${f(cachedAt(small))} ms at ${small} = ${f(3 * cachedAt(small))} ms, plus the native serve`,
  );
}
console.log(`  load ${before.toFixed(1)} -> ${loadavg()[0].toFixed(1)}`);
if (crashes > 0)
  console.log(
    `  the web process crashed ${crashes} times; those runs were taken again`,
  );
if (failure) {
  console.log(`  stopped: ${failure}`);
  process.exitCode = 1;
}
