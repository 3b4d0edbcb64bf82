// Walks every page of the signed-in shell, read from the router's own route
// table (the side rail's and the store bar's links must all lead into it), with
// route parameters taken from the demo's data. Each page must open as
// itself: the route is not redirected, the main region holds the page, no
// placeholder or failure wording shows, no error dialog opens and nothing is
// thrown. No command called on the way may be answered as an unknown
// command; such an answer names the page that was open and the command.
// Each page is also read by the accessibility engine, in the light theme and
// the dark one: a serious or critical finding (a control without a name, text
// without enough contrast, ...) names the page, the rule and the elements.
// Then every dialog and pop-up is opened and read the same way, and worked by
// keyboard (dialog-walk.mjs).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { accessibilityFaults } from "./a11y.mjs";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";
import { walkDialogs } from "./dialog-walk.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const out = process.env.PQ_SHOTS ?? "";
if (out) mkdirSync(out, { recursive: true });
// The card frame at an origin of its own, as the checkout's card step shows it.
const appSide = { origin: null };
const frameAgain = await serveDist(dist, { cardFrameOf: () => appSide.origin });
const { server, url } = await serveDist(dist, { frameOrigins: [frameAgain.url] });
appSide.origin = url;
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  routes: ${name}`);

// The commands the generated bindings give a function: those with a native body.
function nativeCommands() {
  const text = readFileSync(fileURLToPath(new URL("../src/ipc/generated/commands.ts", import.meta.url)), "utf8");
  const table = text.slice(text.indexOf("export const commands = {"), text.indexOf("export const nativeEvents"));
  const names = new Set([...table.matchAll(/invoke(?:Result|Plain)(?:<[^()]*?>)?\("([^"]+)"/g)].map((m) => m[1]));
  assert.ok(names.size > 100, `commands read from the bindings: ${names.size}`);
  return names;
}

// Wording that only a stand-in or a failed page shows.
const STAND_IN = /\bto come\b|on its way|placeholder|not built yet|something went wrong|command \S+ not found/i;

try {
  const { context, page, pageErrors } = await openCheckedPage(browser, { width: 1400, height: 1000 });
  await context.addInitScript((o) => (window.__pqCardFrameOrigin = o), frameAgain.url);
  const consoleErrors = [];
  page.on("console", (m) => {
    // Images of the demo point at hosts the test machine does not reach.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) consoleErrors.push(m.text());
  });
  // Every answer of the fake IPC passes through here, from the first call of
  // the start on: unknown commands are noted with the page then being walked,
  // and the calls still running are counted so a page is judged once it is
  // quiet.
  await context.addInitScript(() => {
    const watch = { calls: [], unknown: [], pending: 0, walking: "start" };
    let fake;
    Object.defineProperty(window, "__pqWatch", { value: watch });
    Object.defineProperty(window, "__pqFake", {
      configurable: true,
      get: () => fake,
      set(ipc) {
        fake = ipc;
        const invoke = ipc.invoke.bind(ipc);
        ipc.invoke = async (command, payload) => {
          const walking = watch.walking;
          watch.calls.push({ walking, command });
          watch.pending++;
          try {
            return await invoke(command, payload);
          } catch (e) {
            if (typeof e === "string" && e === `Command ${command} not found`) watch.unknown.push({ walking, command });
            throw e;
          } finally {
            watch.pending--;
          }
        };
      },
    });
  });

  await page.goto(`${url}/`);
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  await page.getByTestId("page-library").waitFor();

  // The pages a signed-in user reaches: every named route of the table that
  // is not a sign-in page nor a redirect.
  const table = await page.evaluate(() => {
    const router = document.querySelector("#app").__vue_app__.config.globalProperties.$router;
    return router
      .getRoutes()
      .filter((r) => r.name && !r.redirect && r.meta.isAuthPage !== true && r.meta.requiresAuth !== false)
      .map((r) => ({ name: String(r.name), path: r.path }));
  });
  const names = new Set(table.map((r) => r.name));
  assert.ok(names.has("library") && names.has("store"), `route table read: ${[...names].join(", ")}`);

  // Route parameters from the demo's data: the first owned game, and the
  // first add-on the store lists for it.
  const seeds = await page.evaluate(async () => {
    const gameId = window.__pqDemo.games[0].game.id;
    const dlcs = await window.__pqFake.invoke("get_game_dlcs", { gameId });
    return { gameId, dlcId: dlcs[0]?.id };
  });
  const filled = (r) =>
    r.path.replace(/:(\w+)(\([^)]*\))?[?*+]?/g, (_, param) => {
      assert.ok(seeds[param], `route ${r.name} (${r.path}): no demo value for :${param}`);
      return encodeURIComponent(seeds[param]);
    });
  const resolve = (hrefs) =>
    page.evaluate((list) => {
      const router = document.querySelector("#app").__vue_app__.config.globalProperties.$router;
      return list.map((h) => [h, String(router.resolve(h).name)]);
    }, hrefs);
  const hrefsIn = (testId) =>
    page
      .getByTestId(testId)
      .locator("a[href]")
      .evaluateAll((links) => links.map((a) => new URL(a.href).pathname + new URL(a.href).search));

  const faults = [];
  const open = async (r, path) => {
    const label = `${r.name} (${path})`;
    const errorsBefore = pageErrors.length;
    const consoleBefore = consoleErrors.length;
    await page.evaluate(
      async ([p, l]) => {
        window.__pqWatch.walking = l;
        const router = document.querySelector("#app").__vue_app__.config.globalProperties.$router;
        await router.push(p);
      },
      [path, label],
    );
    // Quiet: the main region holds something and no call has been running
    // for a quarter of a second.
    await page
      .waitForFunction(
        () => {
          const w = window.__pqWatch;
          const main = document.querySelector("main");
          const now = performance.now();
          if (w.pending > 0 || !main || main.innerText.trim() === "") {
            w.quietSince = null;
            return false;
          }
          w.quietSince ??= now;
          return now - w.quietSince > 250;
        },
        null,
        { timeout: 10_000, polling: 50 },
      )
      .catch(() => faults.push(`${label}: the page never settled with content in its main region`));
    const seen = await page.evaluate(() => {
      const router = document.querySelector("#app").__vue_app__.config.globalProperties.$router;
      const main = document.querySelector("main");
      const error = document.querySelector("[data-testid=error-dialog]");
      return {
        route: String(router.currentRoute.value.name),
        text: main?.innerText.trim() ?? "",
        children: main?.children.length ?? 0,
        error: error ? (error.innerText ?? "").trim() : null,
        // Wider than the window: a page that runs off its right edge.
        overflow: Math.max(document.documentElement.scrollWidth, main?.scrollWidth ?? 0) - window.innerWidth,
      };
    });
    if (seen.overflow > 1)
      faults.push(`${label}: ${seen.overflow} px wider than a ${page.viewportSize().width} px window`);
    if (seen.route !== r.name) faults.push(`${label}: ended on route ${seen.route}`);
    if (seen.children === 0 || seen.text === "") faults.push(`${label}: the main region is empty`);
    const standIn = STAND_IN.exec(seen.text);
    if (standIn) faults.push(`${label}: the page reads "${standIn[0]}"`);
    if (seen.error !== null) {
      faults.push(`${label}: error dialog: ${seen.error.replace(/\s+/g, " ")}`);
      await page.keyboard.press("Escape");
    }
    for (const e of pageErrors.slice(errorsBefore)) faults.push(`${label}: thrown: ${e}`);
    for (const e of consoleErrors.slice(consoleBefore)) faults.push(`${label}: console error: ${e}`);
    faults.push(...(await accessibilityFaults(page, label)));
    if (out) await page.screenshot({ path: `${out}/route-${r.name}${path.includes("?") ? "-game" : ""}.png` });
  };

  step(`the route table's ${table.length} pages, each opened in turn`);
  for (const r of table) await open(r, filled(r));
  // Pages without a route parameter may take their game from the query (the
  // library's game page, the mods, guides and the guide editor of a game).
  const plain = table.filter((r) => !r.path.includes(":"));
  // The second pass at the window's smallest size.
  await page.setViewportSize({ width: 1024, height: 640 });
  step(`the ${plain.length} pages without a parameter again, for the demo's game, in a 1024 x 640 window`);
  const forGame = `game=${encodeURIComponent(seeds.gameId)}&gameId=${encodeURIComponent(seeds.gameId)}`;
  for (const r of plain) await open(r, `${filled(r)}?${forGame}`);
  await page.setViewportSize({ width: 1400, height: 1000 });

  step("every dialog and pop-up, by keyboard and read in both themes");
  const dialogErrors = pageErrors.length;
  faults.push(...(await walkDialogs(page, { gameId: seeds.gameId, step })));
  for (const e of pageErrors.slice(dialogErrors)) faults.push(`dialogs: thrown: ${e}`);

  step("the side rail and the store bar lead only to walked pages");
  const railLinks = await hrefsIn("side-rail");
  await page.evaluate(() =>
    document.querySelector("#app").__vue_app__.config.globalProperties.$router.push({ name: "store" }),
  );
  await page.getByTestId("store-top-bar").waitFor();
  const storeLinks = await hrefsIn("store-top-bar");
  assert.ok(railLinks.length >= 5, `rail links: ${railLinks.join(", ")}`);
  assert.ok(storeLinks.length >= 3, `store bar links: ${storeLinks.join(", ")}`);
  for (const [href, name] of await resolve([...railLinks, ...storeLinks]))
    if (!names.has(name)) faults.push(`link ${href} leads to ${name}, which the walk does not open`);

  const { unknown, calls } = await page.evaluate(() => window.__pqWatch);
  for (const u of unknown) faults.push(`${u.walking}: "Command ${u.command} not found"`);
  // What the demo answers, the program must answer too: every command called
  // on the way has a native body (the framework's plug-ins answer their own).
  const native = nativeCommands();
  const missing = new Map();
  for (const c of calls)
    if (!c.command.startsWith("plugin:") && !native.has(c.command)) missing.set(c.command, c.walking);
  for (const [command, walking] of missing) faults.push(`${walking}: calls ${command}, which has no native body`);

  assert.deepEqual(faults, [], `\n${faults.join("\n")}`);
  const called = new Set(calls.map((c) => c.command)).size;
  console.log(`route walk passed (${table.length + plain.length} pages, ${called} commands called)`);
} finally {
  await close();
  server.close();
  frameAgain.server.close();
}
