// Browser checks of the library's other launchers against the demo's PC: the
// first run's scan by itself with its progress, the games found outside the
// launchers (one refused, one added from the banner's dialog), their cards in the grid beside the owned
// games with their badges (the demo's two ROM games among them), counted in
// the title total, the banners above the list, the top bar's scan, the offline
// banner, and an external game's card menu
// (rename, forget here, remove everywhere with its saves).
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { accessibilityFaults } from "./a11y.mjs";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  library-external: ${name}`);
const grid0 = (byTest) => byTest("library-items").locator(":scope > li").first();

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1280, height: 900 }, { firstRun: true });
  const byTest = (id) => page.getByTestId(id);

  await page.goto(`${url}/`);
  await page.evaluate(() => (window.__pqDemo.library.tickMs = 80));
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();

  step("the first run scans by itself, with its progress, then offers what it found outside the launchers");
  await byTest("first-run").filter({ hasText: "Looking for games on this machine" }).waitFor();
  await byTest("first-run-progress").waitFor();
  await byTest("first-run-tile-steam").waitFor();
  assert.equal(await byTest("library-items").count(), 0);
  const found = await page.evaluate(() => window.__pqDemo.library.discoverable.map((g) => g.key));
  await page.locator("[data-testid=first-run][data-phase=found]").waitFor();
  assert.match(await byTest("first-run").textContent(), /Games found on this PC/);
  assert.equal((await byTest("discovered-add").textContent()).trim(), "Add selected");
  // Each folder reads whole: a long one wraps inside its row, none is cut.
  const paths = await page.evaluate(() => window.__pqDemo.library.discoverable.map((g) => g.root_path));
  for (const [i, key] of found.entries()) {
    const shown = byTest(`discovered-path-${key}`);
    assert.equal(await shown.textContent(), paths[i]);
    const fits = await shown.evaluate((el) => {
      const row = el.closest("li").getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return el.scrollWidth <= el.clientWidth + 1 && box.right <= row.right;
    });
    assert.ok(fits, `the folder of ${key} is readable whole`);
  }
  await byTest(`discovered-reject-${found[0]}`).click();
  await byTest(`discovered-${found[0]}`).waitFor({ state: "detached" });
  assert.deepEqual((await calls("reject_discovered_game")).at(-1), { key: found[0] });
  await byTest("discovered-skip").click();
  await byTest("library-item-external:ext-steam-70").waitFor();
  assert.equal(await byTest("first-run").count(), 0);

  step("the banner's dialog adds the game left for later");
  await byTest("library-banner-discovered").filter({ hasText: "1 game found on this PC" }).waitFor();
  const bannerBox = await byTest("library-banner-discovered").boundingBox();
  const gridBox = await byTest("library-items").boundingBox();
  assert.ok(bannerBox.y + bannerBox.height <= gridBox.y, "the banner stands above the list");
  if (process.env.PQ_SCREENSHOT) await page.screenshot({ path: process.env.PQ_SCREENSHOT });
  // Three banners at once stay one line each: on a 1280 x 720 window the
  // first row of cards shows whole below them.
  await page.setViewportSize({ width: 1280, height: 720 });
  const banners = page.locator("[data-testid=library-banners] > .pq-banner");
  assert.ok((await banners.count()) >= 3, "the share, the found games and the folder to confirm wait together");
  for (const box of await banners.evaluateAll((all) => all.map((b) => b.getBoundingClientRect().height)))
    assert.ok(box <= 40, `a banner stays one line (${box} px)`);
  const firstCard = await grid0(byTest).boundingBox();
  assert.ok(firstCard.y + firstCard.height <= 720, `the first cards show whole (${firstCard.y} + ${firstCard.height})`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await byTest("library-banner-review").click();
  await byTest("discovered-dialog").filter({ hasText: "Found outside your launchers" }).waitFor();
  await byTest(`discovered-pick-${found[1]}`).check();
  assert.equal((await byTest("discovered-add").textContent()).trim(), "Add 1 game");
  await byTest("discovered-add").click();
  await byTest("discovered-dialog").waitFor({ state: "detached" });
  assert.deepEqual((await calls("accept_discovered_games")).at(-1), { keys: [found[1]] });
  await byTest("library-items").locator(":scope > li").filter({ hasText: "Lumen Drift" }).waitFor();
  assert.equal(await byTest("library-banner-discovered").count(), 0);
  // The emulators (their flag is on in the demo) add the ROM games of the
  // demo's emulator and ROM folders; the owned games share the grid.
  const grid = byTest("library-items");
  const badges = await grid.locator(".pq-source-badge").allTextContents();
  assert.deepEqual(badges.map((b) => b.trim()).sort(), [
    "Emulator",
    "Emulator",
    "Epic",
    "Manual",
    "Steam",
    "Steam",
    "itch",
  ]);
  await byTest("library-item-og-1").waitFor();
  const cards = await grid.locator(":scope > li").count();
  assert.match(await byTest("library-count").textContent(), new RegExp(`\\b${cards} of ${cards} titles`));
  assert.equal(await byTest("library-external").locator("li").count(), 0);

  step("another launcher's game keeps its actions in its card menu");
  const menuOf = async (key) => {
    await byTest(`library-item-${key}`).click({ button: "right" });
    await byTest("library-context-menu").waitFor();
  };
  const hl = byTest("library-item-external:ext-steam-70");
  assert.deepEqual((await hl.getByRole("button").allTextContents()).map((b) => b.trim()).at(-1), "Play");
  await menuOf("external:ext-steam-70");
  assert.deepEqual(
    (await byTest("library-context-menu").getByRole("menuitem").allTextContents()).map((b) => b.trim()),
    [
      "Play",
      "Back up now",
      "Saves",
      "Game info",
      "Rename",
      "Choose program",
      "Show folder",
      "Forget on this PC",
      "Delete from my library",
    ],
  );
  await page.keyboard.press("Escape");
  await byTest("library-context-menu").waitFor({ state: "detached" });

  step("the top bar's Scan for games scans again and says what it found");
  await page.evaluate(() => (window.__pqDemo.library.tickMs = 300));
  await byTest("library-scan-for-games").click();
  await byTest("library-scan-for-games").filter({ hasText: "Scanning…" }).waitFor();
  await byTest("toast")
    .filter({ hasText: "Library scan" })
    .filter({ hasText: /\d+ games? found/ })
    .waitFor();
  await byTest("library-scan-for-games").filter({ hasText: "Scan for games" }).waitFor();
  await page.evaluate(() => (window.__pqDemo.library.tickMs = 80));

  step("a rescan offline says so");
  await page.evaluate(() => (window.__pqDemo.library.offline = true));
  await byTest("library-rescan").click();
  await byTest("library-scan-banner").filter({ hasText: "You are offline" }).waitFor();

  await page.evaluate(() => (window.__pqDemo.library.offline = false));

  step("rename through its dialog");
  const key = "external:ext-steam-220";
  await menuOf(key);
  await byTest(`library-rename-${key}`).click();
  await byTest("library-rename-field").fill("Half-Life Two");
  await byTest("library-rename-save").click();
  await byTest(`library-item-${key}`).filter({ hasText: "Half-Life Two" }).waitFor();
  assert.deepEqual((await calls("rename_external_game")).at(-1), { itemKey: key, title: "Half-Life Two" });

  step("forget on this PC after asking, then remove everywhere with its saves");
  await menuOf(key);
  await byTest(`library-forget-${key}`).click();
  await byTest("confirm-accept").click();
  await byTest("library-external-notice").filter({ hasText: "forgotten on this PC" }).waitFor();
  // It leaves the list for the group of forgotten games below it, which reads it again.
  assert.equal(await byTest("library-items").getByTestId(`library-item-${key}`).count(), 0);
  const forgotten = byTest("library-forgotten-items").getByTestId(`library-item-${key}`);
  await forgotten.waitFor();
  assert.equal((await forgotten.getByTestId(`library-action-${key}`).textContent()).trim(), "Read again");
  const other = "external:ext-itch-41";
  await menuOf(other);
  await byTest(`library-remove-${other}`).click();
  await byTest("external-delete-dialog").filter({ hasText: "It goes away on" }).waitFor();
  await byTest("external-delete-dialog")
    .filter({ hasText: "Versions of it you shared stop working for the people you sent them to" })
    .waitFor();
  await byTest("external-delete-confirm").click();
  await byTest("library-external-notice").filter({ hasText: "removed from your library" }).waitFor();
  assert.deepEqual((await calls("forget_external_game")).at(-1), {
    externalGameId: "ext-itch-41",
    deleteSaves: true,
  });
  assert.equal(await byTest(`library-item-${other}`).count(), 0);

  step("the list view: a table of rows, the forgotten group below it, the selected game's panel beside");
  await page.locator(".pq-view-switcher__option", { hasText: "List" }).click();
  await byTest("library-forgotten-items").getByTestId(`library-item-${key}`).waitFor();
  assert.equal(await page.getByRole("table", { name: "Your games" }).count(), 1);
  assert.equal(await page.getByRole("table", { name: "Forgotten on this machine" }).count(), 1);
  await byTest("library-open-external:ext-steam-70").click();
  await byTest("library-selection").waitFor();
  assert.equal((await byTest("selection-title").textContent()).trim(), "Half-Life");
  assert.deepEqual(await accessibilityFaults(page, "the library's list with its panel"), []);
  await byTest("selection-close").click();
  await page.locator(".pq-view-switcher__option", { hasText: "Grid" }).click();

  assert.deepEqual(pageErrors, []);
  console.log("  library-external: passed");
} finally {
  await close();
  server.close();
}
