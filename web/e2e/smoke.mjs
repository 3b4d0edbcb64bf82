// Browser smoke test of the built interface against the scripted fake IPC:
// sign-in gate, sign-in into the shell, offline banner, zoom shortcut,
// session loss, sign-out, and the French catalogue from the browser language.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist, skipFirstRun } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const step = (name) => console.log(`  smoke: ${name}`);

// The program's page loads the entry and what it imports statically; the
// demo IPC (its seeded ids) stays in a chunk only the plain browser fetches.
step("the entry's static imports leave the demo IPC out of the program's page");
{
  const assets = join(dist, "assets");
  const read = (name) => readFileSync(join(assets, name), "utf8");
  const entry = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(
    readFileSync(join(dist, "index.html"), "utf8"),
  );
  assert.ok(entry, "no entry script in index.html");
  const loaded = new Set();
  const visit = (name) => {
    if (loaded.has(name)) return;
    loaded.add(name);
    for (const m of read(name).matchAll(/\bfrom\s*"\.\/([^"]+\.js)"|\bimport\s*"\.\/([^"]+\.js)"/g))
      visit(m[1] ?? m[2]);
  };
  visit(entry[1]);
  const seeded = (name) => read(name).includes('"g-tides"');
  assert.deepEqual([...loaded].filter(seeded), []);
  assert.ok(readdirSync(assets).some((name) => name.endsWith(".js") && !loaded.has(name) && seeded(name)));
}

const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1280, height: 800 });

  step("a signed-out start lands on the sign-in page");
  await page.goto(`${url}/store`);
  await page.getByTestId("login-page").waitFor();
  assert.equal(new URL(page.url()).pathname, "/login");
  assert.equal(await page.getByTestId("side-rail").count(), 0);

  step("failed sign-in callbacks stay signed out with their reason");
  const callbackError = async (event, payload) => {
    await page.evaluate(([e, p]) => window.__pqFake.emit(e, p), [event, payload]);
    await page.getByTestId("callback-error").waitFor();
    const text = await page.getByTestId("callback-error").textContent();
    await page.getByRole("button", { name: "Back to Login" }).click();
    await page.getByTestId("login-page").waitFor();
    return text;
  };
  assert.equal(
    await callbackError("oauth-callback", { code: "stale-code", state: "stale-state" }),
    "This sign-in did not start on this device. Sign in again.",
  );
  assert.equal(
    await callbackError("oauth-callback-error", { error: "access_denied", error_description: null }),
    "Sign-in failed (access_denied)",
  );
  assert.equal(await page.getByTestId("side-rail").count(), 0);

  step("signing in lands on the shell");
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  assert.equal(new URL(page.url()).pathname, "/");
  await page.getByTestId("page-library").waitFor();

  step("slash command navigates");
  await page.getByTestId("search-input").fill("/Downloads");
  await page.getByTestId("search-input").press("Enter");
  await page.getByTestId("page-downloads").waitFor();

  step("offline banner on auth-offline-changed, cloud-only page left");
  await page.getByTestId("rail-store").click();
  await page.getByTestId("page-store").waitFor();
  await page.evaluate(() => window.__pqFake.emit("auth-offline-changed", { offline: true }));
  await page.getByTestId("offline-banner").waitFor();
  await page.getByTestId("page-library").waitFor();
  assert.equal(await page.getByTestId("search-input").isDisabled(), true);
  await page.getByTestId("offline-banner").getByRole("button").click();
  await page.getByTestId("offline-banner").waitFor({ state: "detached" });

  step("zoom shortcuts");
  await page.keyboard.press("Control+Equal");
  await page.keyboard.press("Control+Equal");
  await page.keyboard.press("Control+Minus");
  await page.waitForFunction(() => window.__pqFake.callsOf("set_ui_zoom").length >= 4);
  const zooms = (await calls("set_ui_zoom")).map((p) => p.factor);
  assert.deepEqual(zooms.slice(-3), [1.1, 1.25, 1.1]);

  step("an account switch drops the previous user's late library answer");
  await page.evaluate(() => {
    const demo = window.__pqDemo;
    demo.remembered.push({
      id: "b0b-user",
      email: "bob@example.com",
      name: null,
      pseudo: "bob",
      avatar_url: null,
      created_at: 2,
    });
    const ada = demo.games;
    const bob = [
      {
        id: "og-b",
        installed: true,
        game: { id: "g-quiet", title: "Quiet Harbour", main_image: "" },
        is_favorite: null,
      },
    ];
    window.__pqFake.on("get_user_library_list", () => {
      const mine = demo.user?.id === "b0b-user" ? bob : ada;
      return new Promise((r) => setTimeout(() => r(mine), 600));
    });
  });
  await page.getByTestId("search-input").focus();
  await page.getByTestId("account-button").click();
  await page.getByTestId("switch-account").click();
  await page.getByTestId("login-page").waitFor();
  await page.getByTestId("account-b0b-user").click();
  await page.getByTestId("side-rail").waitFor();
  await page.waitForTimeout(1500);
  await page.getByTestId("search-input").fill("Ember");
  await page.getByTestId("search-dropdown").getByText("No results").waitFor();
  await page.getByTestId("search-input").fill("Quiet");
  await page.getByTestId("search-dropdown").getByText("Quiet Harbour").waitFor();
  await page.getByTestId("search-input").press("Escape");

  step("a lost session returns to the sign-in page with its message");
  await page.evaluate(() => {
    window.__pqDemo.user = null;
    window.__pqFake.emit("auth-session-lost", { reason: "unauthorized" });
  });
  await page.getByTestId("login-page").waitFor();
  assert.equal(await page.getByTestId("login-message").textContent(), "Your session expired. Please sign in again.");

  step("a remembered account signs in again; sign-out returns to the sign-in page");
  await page.getByTestId("account-b0b-user").click();
  await page.getByTestId("side-rail").waitFor();
  await page.getByTestId("account-button").click();
  await page.getByTestId("sign-out").click();
  await page.getByTestId("login-page").waitFor();
  assert.equal((await calls("logout")).at(-1).full, true);

  step("the browser language picks the French catalogue");
  const fr = await browser.newContext({ locale: "fr-FR" });
  await skipFirstRun(fr);
  const frPage = await fr.newPage();
  await frPage.goto(`${url}/`);
  await frPage.getByText("Bienvenue sur Pylora Quenfel").waitFor();
  assert.equal(await frPage.evaluate(() => document.documentElement.lang), "fr");
  assert.deepEqual(await frPage.evaluate(() => window.__pqFake.callsOf("set_ui_locale").map((c) => c.payload)), [
    { locale: "fr" },
  ]);
  // In a narrow window the French placeholders of the search fields are read
  // whole, not cut.
  await frPage.setViewportSize({ width: 860, height: 800 });
  await frPage.getByTestId("sign-in").click();
  await frPage.getByTestId("library-search").waitFor();
  const placeholderRoom = () =>
    frPage.evaluate(() =>
      [...document.querySelectorAll("input[placeholder]")]
        .filter((input) => input.offsetParent !== null)
        .map((input) => {
          const style = getComputedStyle(input);
          const ctx = document.createElement("canvas").getContext("2d");
          ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return { text: input.placeholder, fits: ctx.measureText(input.placeholder).width <= room + 1 };
        })
        .filter((p) => !p.fits)
        .map((p) => p.text),
    );
  assert.deepEqual(await placeholderRoom(), []);
  await frPage.evaluate(() => {
    history.pushState(history.state, "", "/store");
    dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  });
  await frPage.getByTestId("store-search").waitFor();
  assert.deepEqual(await placeholderRoom(), []);

  assert.deepEqual(pageErrors, []);
  console.log("  smoke: passed");
} finally {
  await close();
  server.close();
}
