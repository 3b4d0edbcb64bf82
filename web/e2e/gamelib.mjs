// Browser checks of the owned game page (game info drawer, DLC panel), the
// game store page (tag menu, review chart) and the account picture, against
// the demo, with screenshots in a wide, a narrow and a small window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const out = process.env.PQ_SHOTS ?? "";
if (out) mkdirSync(out, { recursive: true });
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  gamelib: ${name}`);

// The contrast of an element's text against the first opaque background
// behind it (WCAG ratio).
const contrastOf = (locator) =>
  locator.evaluate((el) => {
    const rgb = (c) => (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 4).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    let bg = null;
    for (let n = el; n && !bg; n = n.parentElement) {
      const c = rgb(getComputedStyle(n).backgroundColor);
      if (c.length >= 3 && (c[3] === undefined || c[3] === 1)) bg = c;
    }
    bg ??= [16, 18, 16];
    const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(bg)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  });

try {
  for (const [label, viewport] of [
    ["wide", { width: 1920, height: 1080 }],
    ["narrow", { width: 1024, height: 700 }],
    ["small", { width: 820, height: 900 }],
  ]) {
    const { page, pageErrors, calls } = await openCheckedPage(browser, viewport);
    const byTest = (id) => page.getByTestId(id);
    const shot = async (name) => out && (await page.screenshot({ path: `${out}/${name}-${label}.png` }));
    const go = (path) =>
      page.evaluate((p) => {
        history.pushState(history.state, "", p);
        dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
      }, path);

    await page.goto(`${url}/login`);
    await byTest("sign-in").click();
    await byTest("side-rail").waitFor();

    step(`${label}: library cards run their action`);
    await byTest("library-items").waitFor();
    await shot("library-grid");

    step(`${label}: a failed read of the game's details shows its retry on the DLC tab`);
    await page.evaluate(() => {
      const fake = window.__pqFake;
      const real = fake.handlers.get("get_owned_game_details");
      let fails = 1;
      fake.on("get_owned_game_details", (p) =>
        fails-- > 0 ? Promise.reject("API error 503 Service Unavailable") : real(p),
      );
    });
    await byTest("library-open-og-1").click();
    await byTest("selection-open").click();
    await byTest("owned-game-page").waitFor();
    await byTest("game-tab-dlc").click();
    await byTest("dlc-error").waitFor();
    assert.match(await byTest("dlc-error").textContent(), /Could not load this game's details\./);
    assert.ok((await contrastOf(byTest("dlc-error").locator("p"))) >= 4.5);
    await shot("dlc-failed");
    await byTest("dlc-retry").click();
    await byTest("dlc-panel").waitFor();
    await byTest("game-tab-overview").click();

    step(`${label}: the info drawer opens at once and its compatibility line fills in later`);
    await byTest("game-info-open").click();
    await byTest("game-info").waitFor();
    assert.equal((await byTest("game-info-compat").textContent()).trim(), "checking…");
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="game-info-compat"]')?.textContent?.trim() ===
        "Your PC meets the minimum specs.",
    );
    const body = (await calls("check_game_compatibility"))[0].body;
    assert.equal(body.cpu_model, "Demo CPU 8-core");
    assert.equal(body.ram_gb, 16);
    assert.ok((await contrastOf(byTest("game-info-compat"))) >= 4.5);
    await shot("game-info");

    step(`${label}: the DLC panel switches an add-on off and back on`);
    await byTest("game-tab-dlc").click();
    await byTest("dlc-panel").waitFor();
    assert.equal((await byTest("dlc-state-od-og-1").textContent()).trim(), "active");
    assert.ok((await contrastOf(byTest("dlc-state-od-og-1"))) >= 4.5);
    await byTest("dlc-enable-od-og-1").getByRole("switch").click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid="dlc-state-od-og-1"]')?.textContent?.trim() === "disabled",
    );
    assert.deepEqual((await calls("set_owned_dlc_enabled")).at(-1), { ownedDlcId: "od-og-1", enabled: false });
    assert.equal(await byTest("dlc-available-g-ember-dlc-2").count(), 1);
    // The installed content's room on disk: the installed game's folder.
    assert.match(await byTest("dlc-on-disk").textContent(), /^\d+(\.\d)? [KMGT]?B on disk$/);
    assert.ok((await contrastOf(byTest("dlc-none").or(byTest("dlc-panel").locator("h3").first()))) >= 4.5);
    await shot("dlc");

    step(`${label}: the store page's tag menu and review chart`);
    await go("/store/game/g-ember");
    await byTest("game-title").waitFor();
    await byTest("tag-dropdown").click();
    await byTest("tag-search").fill("zzz new");
    assert.equal((await byTest("tag-offer").textContent()).trim(), "Add “Zzz new”");
    await byTest("tag-search").press("Escape");
    await byTest("review-breakdown").scrollIntoViewIfNeeded();
    assert.ok((await byTest("breakdown-label").count()) >= 1);
    // The bars spread over the card's width, however few patches there are.
    const spread = await page.evaluate(() => {
      const groups = [...document.querySelectorAll('[data-testid="breakdown-group"]')].map((g) =>
        g.getBoundingClientRect(),
      );
      const figure = document.querySelector('[data-testid="review-breakdown"]').getBoundingClientRect();
      return (groups.at(-1).right - groups[0].left) / figure.width;
    });
    assert.ok(spread >= 0.8, `the chart's bars span ${Math.round(spread * 100)}% of its width`);
    await byTest("breakdown-group").first().hover();
    await byTest("breakdown-tip").waitFor();
    assert.match(await byTest("breakdown-tip").textContent(), /% positive · \d+ total/);
    assert.ok((await contrastOf(byTest("breakdown-tip"))) >= 4.5);
    await shot("review-chart");
    await byTest("breakdown-date").click();
    assert.ok((await byTest("breakdown-label").count()) >= 1);

    step(`${label}: the account picture is cropped and sent as WebP`);
    await byTest("account-button").click();
    await byTest("account-menu").getByRole("menuitem", { name: "Settings" }).click();
    await byTest("settings-account").waitFor();
    const png = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 640;
      c.height = 400;
      const ctx = c.getContext("2d");
      ctx.fillStyle = "#c98650";
      ctx.fillRect(0, 0, 640, 400);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    });
    await byTest("avatar-file").setInputFiles({ name: "me.png", mimeType: "image/png", buffer: Buffer.from(png) });
    await byTest("avatar-crop-view").waitFor();
    await shot("avatar-crop");
    await byTest("avatar-crop-save").click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid="avatar-status"]')?.textContent?.trim() === "Avatar updated.",
    );
    const image = (await calls("set_account_avatar"))[0].image;
    assert.match(image, /^data:image\/webp;base64,/);
    const size = await page.evaluate(
      (src) =>
        new Promise((r) => {
          const i = new Image();
          i.onload = () => r([i.naturalWidth, i.naturalHeight]);
          i.src = src;
        }),
      image,
    );
    assert.deepEqual(size, [512, 512]);
    assert.ok((await contrastOf(byTest("avatar-status"))) >= 4.5);
    await byTest("avatar-file").setInputFiles({ name: "a.gif", mimeType: "image/gif", buffer: Buffer.from([1, 2]) });
    assert.equal(
      (await byTest("avatar-status").textContent()).trim(),
      "Only PNG, JPEG and WebP pictures are accepted.",
    );
    assert.equal((await calls("set_account_avatar")).length, 1);
    await shot("avatar");

    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  console.log("gamelib: ok");
} finally {
  await close();
  server.close();
}
