// Starts a static server for dist/ (falling back to index.html like the
// program's asset lookup) and Debian's Chromium through playwright-core.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

// The content types of the built files, by extension.
export const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

// The program's page policy as far as the page itself is concerned: no
// inline script, no eval, inline styles allowed, fonts and images local.
const PAGE_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' https: data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' ipc:",
  // The guide reader's video players, as the program's own policy frames them.
  "frame-src https://videos.pylora-quenfel.com https://live.pylora-quenfel.com",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'self'",
].join("; ");

// The card frame's page as the program serves it at its own origin: its
// inline script admitted by its hash, framed only by the app's origin.
function cardFramePolicy(html, parent) {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`,
  );
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "connect-src 'none'",
    "object-src 'none'",
    `frame-ancestors ${parent}`,
  ].join("; ");
}

/** The built file of `root` at `path`, any other path answered with the
 *  page itself (index.html): the file read and its body. */
export async function readBuilt(root, path) {
  const file = join(root, path);
  try {
    return { file, body: await readFile(file) };
  } catch {
    const page = join(root, "index.html");
    return { file: page, body: await readFile(page) };
  }
}

/** Once the demo has answered every command it was asked (it answers in
 *  tasks of its own, as the native side does, so a step's last command may
 *  follow what the page showed): at most two seconds. */
export const settled = (page) =>
  page.waitForFunction(() => window.__pqFake.pending === 0, null, { timeout: 2000 }).catch(() => undefined);

export async function serveDist(root, options = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const { file, body } = await readBuilt(root, path);
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (options.cardFrameOf) {
      if (!file.endsWith("card-frame.html")) {
        res.writeHead(404);
        res.end();
        return;
      }
      headers["Content-Security-Policy"] = cardFramePolicy(String(body), options.cardFrameOf());
    } else if (file.endsWith(".html")) {
      headers["Content-Security-Policy"] = PAGE_POLICY.replace(
        "frame-src ",
        `frame-src ${(options.frameOrigins ?? []).join(" ")} `,
      );
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

// playwright-core gives every launch a fresh temporary profile of its own.
export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: process.env.PQ_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const close = async () => {
    await browser.close();
  };
  return { browser, close };
}

// The demo user of pages of this context has had the library's first run on
// this PC: the library opens on its list.
export async function skipFirstRun(context) {
  await context.addInitScript(() => {
    const prefs = JSON.stringify({ scannedAccounts: ["8f9c2a41-demo-user"] });
    window.__pqDemoSeed = { stores: { "app-prefs.json": { prefs } } };
  });
}

// A page as the program opens it (the common object prototype frozen before
// any page script), in a fresh context; uncaught errors and policy refusals
// are collected in `pageErrors`. `calls(command)` lists the fake IPC's
// payloads for a command. The demo user has had the library's first run on
// this PC unless `firstRun` is true.
export async function openCheckedPage(browser, viewport, { firstRun = false } = {}) {
  const pageErrors = [];
  const context = await browser.newContext({ viewport, locale: "en-US" });
  await context.addInitScript(() => Object.freeze(Object.prototype));
  if (!firstRun) await skipFirstRun(context);
  const page = await context.newPage();
  // The entry module imports the demo IPC itself, so the load event can come
  // before it is in place: a navigation ends once the page can be steered.
  const goto = page.goto.bind(page);
  page.goto = async (...args) => {
    const response = await goto(...args);
    await page.waitForFunction(() => "__pqDemo" in window);
    return response;
  };
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused to/.test(m.text())) pageErrors.push(m.text());
  });
  // The commands asked so far, once the demo has answered them.
  const calls = async (command) => {
    await settled(page);
    return page.evaluate((c) => window.__pqFake.callsOf(c).map((x) => x.payload), command);
  };
  return { context, page, pageErrors, calls };
}
