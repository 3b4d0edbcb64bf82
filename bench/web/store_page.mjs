// The store's game page in a browser window, with a long description of
// inline code spans ("`a " repeated), timed in the page from the in-app
// navigation to the game page until the description's text is in the page
// and the next frame is drawn: its rendering, laying out and painting, all on
// the page's one thread. The page is the built web interface over its demo
// IPC; a small driver script served beside it signs in, sets the
// description, navigates, and posts its figure back. Each run loads a fresh
// page. The figures are min / median / max ms over the runs; "growth" is the
// median over the median at half the size (about 2 where the time is
// linear); the load is the machine's over one minute before and after.
//
//   node bench/web/store_page.mjs [--webkit [--reader]] [runs] [sizes in KB...]
//
// Chromium headless by default (PQ_CHROMIUM, else /usr/bin/chromium); with
// --webkit, WebKitGTK's own MiniBrowser (the window's engine, PQ_MINIBROWSER
// to name another) in a private X display and session, the prototype frozen
// at document start as the window does; --reader adds a stand-in screen
// reader to that session (bench/desktop/with-screen-reader), with which the
// engine builds its accessibility tree. Needs the built web interface
// (web/dist: `cd web && npx vite build`) and its packages (web/node_modules).
// bench/desktop/code-spans times the same page in the launcher's own window.
import { createServer } from "node:http";
import { loadavg } from "node:os";
import { join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { builtFile, openPage } from "./open_page.mjs";

const args = process.argv.slice(2);
const webkit = args.includes("--webkit");
const reader = args.includes("--reader");
const numbers = args.filter((a) => !a.startsWith("--")).map(Number);
const runs = Math.max(1, numbers[0] || 3);
const sizes = numbers.slice(1).filter(Boolean);
if (sizes.length === 0) sizes.push(60, 120, 240, 480);
const root = fileURLToPath(new URL("../..", import.meta.url));
const dist = join(root, "web/dist");
// Long enough for a frozen page to show as one; a run past it is reported.
const RUN_LIMIT_MS = 180_000;

// The driver, run in the page beside the app: one measurement a page load.
const DRIVER = `
const job = await (await fetch("/__bench/job")).json();
if (job.size) {
  while (!window.__pqDemo) await new Promise((r) => setTimeout(r, 10));
  const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 10)); };
  const byId = (id) => document.querySelector('[data-testid="' + id + '"]');
  await until(() => byId("sign-in"));
  byId("sign-in").click();
  await until(() => byId("side-rail"));
  const description = "\`a ".repeat(Math.ceil(job.size / 3)).slice(0, job.size);
  const fake = window.__pqFake;
  const original = fake.handlers.get("get_game_details");
  fake.on("get_game_details", async (p) => ({ ...(await original(p)), description }));
  await new Promise((r) => setTimeout(r, 200));
  const start = performance.now();
  history.pushState(history.state, "", "/store/game/g-ember");
  dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  const shown = () => {
    const about = byId("about-text");
    return about !== null && about.childElementCount > 0 && (about.textContent || "").length > job.size / 3;
  };
  await new Promise((resolve) => {
    const check = () => (shown() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(check, 5));
    check();
  });
  const ms = performance.now() - start;
  await fetch("/__bench/result", { method: "POST", body: JSON.stringify({ size: job.size, ms }) });
  location.reload();
}
`;

const jobs = sizes.flatMap((kb) =>
  Array.from({ length: runs }, () => kb * 1024),
);
const results = new Map(sizes.map((kb) => [kb * 1024, []]));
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

const server = createServer(async (req, res) => {
  const path = normalize(
    decodeURIComponent(new URL(req.url, "http://x").pathname),
  ).replace(/^(\.\.[/\\])+/, "");
  if (path === "/__bench/job") {
    res.writeHead(200, {
      "Content-Type": "application/json",
      "Cache-Control": "no-store",
    });
    res.end(JSON.stringify({ size: jobs[0] ?? 0 }));
    if (jobs.length === 0) finished(null);
    return;
  }
  if (path === "/__bench/result") {
    let body = "";
    for await (const chunk of req) body += chunk;
    const { size, ms } = JSON.parse(body);
    results.get(size)?.push(ms);
    jobs.shift();
    console.error(`    ${size / 1024} KB: ${ms.toFixed(0)} ms`);
    armWatchdog();
    res.writeHead(204);
    res.end();
    return;
  }
  if (path === "/__bench/start.js") {
    // What the window runs at document start, before any page script.
    res.writeHead(200, {
      "Content-Type": "text/javascript",
      "Cache-Control": "no-store",
    });
    res.end("Object.freeze(Object.prototype);");
    return;
  }
  if (path === "/__bench/driver.js") {
    res.writeHead(200, {
      "Content-Type": "text/javascript",
      "Cache-Control": "no-store",
    });
    res.end(DRIVER);
    return;
  }
  const { type, body } = await builtFile(dist, path);
  res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/login`;

const before = loadavg()[0];
let stop;
armWatchdog();
const opened = await openPage(url, {
  chromium: !webkit,
  wrap: reader ? [join(root, "bench/desktop/with-screen-reader")] : [],
});
stop = opened.stop;
if (opened.page) await opened.page.goto(url);

const failure = await done;
clearTimeout(watchdog);
await stop();
server.close();

const engine = webkit
  ? `WebKitGTK${reader ? " with a screen reader" : ""}`
  : "Chromium";
console.log(
  `store game page, description of inline code spans, ${engine}, ${runs} runs a size`,
);
const medians = new Map();
for (const kb of sizes) {
  const times = results.get(kb * 1024).sort((a, b) => a - b);
  if (times.length === 0) continue;
  const median = times[Math.floor(times.length / 2)];
  medians.set(kb, median);
  const half = medians.get(kb / 2);
  const growth = half ? ` growth ${(median / half).toFixed(2)}` : "";
  console.log(
    `  ${String(kb).padStart(4)} KB: ${times[0].toFixed(0)}-${median.toFixed(0)}-${times.at(-1).toFixed(0)} ms${growth}`,
  );
}
console.log(`  load ${before.toFixed(1)} -> ${loadavg()[0].toFixed(1)}`);
if (failure) {
  console.log(`  stopped: ${failure}`);
  process.exitCode = 1;
}
