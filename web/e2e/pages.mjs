// Browser checks of the library, downloads and settings pages against the
// demo's scripted download manager and storage view: an install that runs
// to completion, the queue's actions, the "On this PC" uninstall dialog
// with its refused backup and retry, and the install folder round trip.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist, settled } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  pages: ${name}`);

// WCAG contrast of an element's text with its own background.
const contrastOf = (locator) =>
  locator.evaluate((el) => {
    // Computed colours come as rgb() in 0..255 or, mixed, as color(srgb) in 0..1.
    const lum = (c) => {
      const scale = c.startsWith("color(") ? 1 : 255;
      const [r, g, b] = c
        .match(/\d+(\.\d+)?/g)
        .slice(0, 3)
        .map((v) => {
          const s = Number(v) / scale;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const style = getComputedStyle(el);
    const text = lum(style.color);
    const back = lum(style.backgroundColor);
    return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
  });

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1280, height: 800 });
  const byTest = (id) => page.getByTestId(id);

  await page.goto(`${url}/`);
  // Brass Lantern carries a five-star rating of its own.
  await page.evaluate(() => {
    window.__pqDemo.stores["game-local.json"] = { games: JSON.stringify({ "og-3": { rating: 5 } }) };
  });
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();

  step("the library lists owned games with their install state");
  await byTest("library-items").waitFor();
  assert.equal(await byTest("library-item-og-1").getAttribute("data-installed"), "true");
  assert.equal(await byTest("library-item-og-2").getAttribute("data-installed"), "false");
  // A title that wraps onto a second line leaves its card's button in line
  // with the buttons of the other cards of its row.
  const buttonRows = await page.evaluate(() => {
    const cards = [...document.querySelectorAll(".pq-library-card")];
    cards[0].querySelector(".pq-library-card__title").textContent =
      "A title long enough to wrap onto a second line of its card";
    const top = cards[0].getBoundingClientRect().top;
    const row = cards.filter((c) => Math.abs(c.getBoundingClientRect().top - top) < 1);
    const buttons = row.map((c) => c.querySelector(":scope > button:last-of-type").getBoundingClientRect());
    return { cards: row.length, tops: new Set(buttons.map((b) => Math.round(b.top))).size };
  });
  assert.ok(buttonRows.cards >= 2, "the row holds several cards");
  assert.equal(buttonRows.tops, 1);
  await byTest("library-search").fill("tides");
  assert.match(await byTest("library-count").textContent(), /1 of 3 titles/);

  step("scopes set the whole filter; nothing matching offers to clear it");
  const listed = () =>
    byTest("library-items")
      .locator("[data-testid^=library-item-]")
      .evaluateAll((els) => els.map((e) => e.dataset.testid.replace("library-item-", "")));
  await byTest("library-search").fill("");
  assert.equal((await byTest("library-scope-everything").textContent()).trim(), "Everything");
  assert.equal(await byTest("library-scope-everything").getAttribute("aria-checked"), "true");
  await byTest("library-scope-cloud").click();
  assert.equal((await byTest("library-scope-cloud").textContent()).trim(), "Not on this machine");
  assert.deepEqual(await listed(), ["og-2"]);
  // The card that showed the installed game's Play now shows this one's
  // Install at once, without fading from the other's look.
  assert.equal(await byTest("library-items").evaluate((el) => el.getAnimations({ subtree: true }).length), 0);
  // Once drawn, its button answers the pointer with its own transition again.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  await byTest("library-items").getByRole("button", { name: "Install" }).hover();
  assert.ok((await byTest("library-items").evaluate((el) => el.getAnimations({ subtree: true }).length)) > 0);
  await page.mouse.move(0, 0);
  await byTest("library-scope-attention").click();
  assert.equal((await byTest("library-scope-attention").textContent()).trim(), "Needs attention");
  assert.match(await byTest("library-no-match").textContent(), /Nothing matches this combination of filters\./);
  await byTest("library-scope-forgotten").click();
  assert.equal((await byTest("library-scope-forgotten").textContent()).trim(), "Forgotten here");
  await byTest("library-no-match").getByText("Clear filters").click();
  assert.equal(await byTest("library-scope-everything").getAttribute("aria-checked"), "true");
  assert.equal((await listed()).length, 3);

  step("the filter rail: a preset sets the filter, its tokens show, removing one widens the list");
  const tokens = () => byTest("library-token").allTextContents();
  await byTest("library-filters").click();
  await byTest("library-filter-rail").waitFor();
  await byTest("rail-preset-rated4").click();
  assert.equal((await byTest("rail-preset-rated4").textContent()).trim(), "Rated 4 and up");
  assert.deepEqual(await listed(), ["og-3"]);
  assert.deepEqual(await tokens(), ["4 stars and up"]);
  await byTest("rail-presence").selectOption("here");
  await byTest("library-search").fill("a");
  assert.deepEqual(await tokens(), ["“a”", "4 stars and up", "This machine"]);
  await byTest("library-token-remove-rating").click();
  assert.deepEqual((await listed()).sort(), ["og-1", "og-3"]);
  assert.deepEqual(await tokens(), ["“a”", "This machine"]);
  assert.equal(await byTest("rail-rating").inputValue(), "0");
  await byTest("rail-preset-heavy").click();
  assert.deepEqual(await tokens(), ["“a”", "Over 200 MB"]);
  await byTest("library-no-match").waitFor();
  await byTest("library-token-remove-size").click();
  await byTest("library-token-remove-q").click();
  assert.equal(await byTest("library-search").inputValue(), "");
  assert.equal(await byTest("library-tokens").count(), 0);
  assert.equal((await listed()).length, 3);
  await byTest("library-filters").click();
  await byTest("library-filter-rail").waitFor({ state: "detached" });
  await byTest("library-search").fill("tides");

  step("the list view: the column header stands above the rows, as wide as they are");
  await page.getByRole("radio", { name: "List" }).first().click();
  await byTest("library-items").locator('[role="row"]').first().waitFor();
  const head = await page.locator(".pq-library-row-header").boundingBox();
  const firstRow = await byTest("library-items").locator("li").first().boundingBox();
  assert.ok(head && firstRow, "the list view shows its header and rows");
  assert.ok(head.y + head.height <= firstRow.y, "the header is above the first row");
  assert.ok(Math.abs(head.x - firstRow.x) < 2 && Math.abs(head.width - firstRow.width) < 2, "header and rows align");
  const spilled = await byTest("library-items")
    .locator("li")
    .first()
    .locator(".pq-library-row__cell")
    .evaluateAll((cells) => cells.filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => c.textContent));
  assert.deepEqual(spilled, [], "every cell's content fits its column");
  // In a narrow window the titles keep their room: the source column goes
  // before a title is cut, and the header still names the columns shown.
  await page.setViewportSize({ width: 860, height: 800 });
  const narrow = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('[data-testid="library-items"] .pq-library-row')];
    // A title as long as the development catalogue's longer ones.
    rows[0].querySelector(".pq-library-row__title").textContent = "Electric Lantern: Reforged";
    const shown = (el) => getComputedStyle(el).display !== "none";
    const head = document.querySelector(".pq-library-row-header");
    return {
      cut: rows
        .map((r) => r.querySelector(".pq-library-row__title"))
        .filter((t) => t.scrollWidth > t.clientWidth + 1)
        .map((t) => t.textContent),
      cells: new Set(rows.map((r) => [...r.children].filter(shown).length)).size,
      columns: [...head.children].filter(shown).length === [...rows[0].children].filter(shown).length,
    };
  });
  assert.deepEqual(narrow, { cut: [], cells: 1, columns: true });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("radio", { name: "Grid" }).first().click();
  await byTest("library-action-og-2").waitFor();

  step("the top bar names the view the library opens in; the scope bar shows the disk use");
  assert.equal(
    (await byTest("library-default-view").textContent()).trim(),
    "Your library opens in grid. Change the default in Settings → Display.",
  );
  // In a narrow window the hint takes a line of its own rather than a narrow
  // column beside the view switcher, and no control runs past the page.
  await page.setViewportSize({ width: 860, height: 800 });
  const hint = await page.evaluate(() => {
    const el = document.querySelector('[data-testid="library-default-view"]');
    const range = document.createRange();
    range.selectNodeContents(el);
    const bar = el.parentElement;
    return {
      lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
      outside: [...bar.children].filter(
        (c) => c.getBoundingClientRect().right > bar.getBoundingClientRect().right + 0.5,
      ).length,
    };
  });
  assert.deepEqual(hint, { lines: 1, outside: 0 });
  await page.setViewportSize({ width: 1280, height: 800 });
  await byTest("library-manage-storage").waitFor();
  assert.match(
    (await byTest("library-manage-storage").textContent()).trim(),
    /^\d+(\.\d)? [KMGT]?B on this PC( · \S+ \d+(\.\d)? [KMGT]?B free)+$/,
  );
  await byTest("library-manage-storage").click();
  await byTest("settings-local-storage").waitFor();
  await byTest("settings-close").click();
  await byTest("settings-dialog").waitFor({ state: "detached" });

  step("a flat button stays readable under the pointer");
  await byTest("library-action-og-2").hover();
  await page.waitForTimeout(300);
  const hovered = await contrastOf(byTest("library-action-og-2"));
  assert.ok(hovered >= 4.5, `hovered Install contrast ${hovered.toFixed(2)}:1`);

  step("Install on the owned game page runs to Play through download-progress");
  await byTest("library-open-og-2").click();
  await byTest("selection-open").click();
  await byTest("owned-game-page").waitFor();
  assert.equal(await byTest("install-path").textContent(), "Not installed");
  await byTest("game-primary").click();
  await page.waitForFunction(() =>
    /Downloading \d+%/.test(document.querySelector('[data-testid="game-primary"]')?.textContent ?? ""),
  );
  await page.waitForFunction(
    () => document.querySelector('[data-testid="game-primary"]')?.textContent?.trim() === "Play",
    null,
    { timeout: 15000 },
  );
  assert.deepEqual((await calls("start_game_download"))[0], { gameId: "g-tides", title: "Tides of Éloria", cover: "" });
  await page.waitForFunction(
    () => document.querySelector('[data-testid="install-path"]')?.textContent?.trim() === "/home/player/Games/g-tides",
  );

  step("Verify integrity shows its progress, then the result");
  await byTest("game-verify").click();
  await byTest("verify-progress").waitFor();
  assert.match(await byTest("verify-progress").textContent(), /Checking \d+\/24…/);
  await byTest("verify-result").waitFor();
  assert.equal(await byTest("verify-result").textContent(), "All 24 files verified.");

  step("Uninstall on the game page leaves it installable, its finished job still listed");
  await byTest("game-uninstall").click();
  await byTest("confirm-accept").click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="game-primary"]')?.textContent?.trim() === "Install",
  );
  assert.equal(await byTest("install-path").textContent(), "Not installed");
  assert.equal(await byTest("verify-result").count(), 0);
  await byTest("back-to-library").click();
  await byTest("library-items").waitFor();
  assert.equal(await byTest("library-item-og-2").getAttribute("data-installed"), "false");

  step("a row's context menu creates a shortcut and verifies files, answering with toasts");
  await byTest("library-search").fill("");
  await byTest("library-item-og-1").click({ button: "right" });
  await byTest("library-context-menu").waitFor();
  assert.equal((await byTest("menu-primary").textContent()).trim(), "Play");
  await byTest("menu-shortcut").click();
  await byTest("library-context-menu").waitFor({ state: "detached" });
  await byTest("toast").filter({ hasText: "Shortcut created on your Desktop." }).waitFor();
  await byTest("library-item-og-1").click({ button: "right" });
  await byTest("menu-verify").click();
  await byTest("toast").filter({ hasText: "All 24 files verified." }).waitFor();
  await byTest("library-item-og-2").click({ button: "right" });
  assert.equal((await byTest("menu-primary").textContent()).trim(), "Install");
  assert.equal(await byTest("menu-uninstall").count(), 0);
  await page.keyboard.press("Escape");
  await byTest("library-context-menu").waitFor({ state: "detached" });

  step("the properties dialog shows the update state and checks the local files");
  await byTest("library-open-og-1").click();
  await byTest("selection-open").click();
  await byTest("game-properties").click();
  const props = byTest("game-properties-dialog");
  // The frame keeps its size and place whatever the tab shows.
  const frame = async () => JSON.stringify(await props.locator(".pq-dialog").boundingBox());
  const general = await frame();
  await props.getByTestId("properties-tab-updates").click();
  assert.equal(await frame(), general, "the Updates tab moved the Properties frame");
  assert.equal((await props.getByTestId("properties-update-state").textContent()).trim(), "You're up to date");
  await props.getByTestId("properties-policy-high_priority").check();
  await props.getByTestId("properties-tab-files").click();
  assert.equal(await frame(), general, "the Local Files tab moved the Properties frame");
  await props.getByTestId("game-verify").click();
  await props.getByTestId("verify-progress").waitFor();
  assert.match(await props.getByTestId("verify-progress").textContent(), /Checking \d+\/24…/);
  await props.getByTestId("verify-result").waitFor();
  assert.equal(await props.getByTestId("verify-result").textContent(), "All 24 files verified.");
  await page.keyboard.press("Escape");
  await props.waitFor({ state: "detached" });
  await byTest("back-to-library").click();

  step("the Updates tab says when every installed game is up to date");
  await byTest("library-tab-updates").click();
  assert.equal((await byTest("updates-none").textContent()).trim(), "Every installed game is up to date.");
  await byTest("library-tab-all").click();
  await byTest("library-items").waitFor();

  step("the downloads page pauses, resumes and clears from the queue");
  await page.evaluate(() => (window.__pqDemo.installs.tickMs = 400));
  await page.evaluate(() => {
    window.__pqDemo.games.find((g) => g.id === "og-3").has_update_available = true;
  });
  await byTest("side-rail").getByRole("link", { name: "Downloads" }).click();
  await byTest("page-downloads").waitFor();
  await byTest("download-dl-1").waitFor();
  assert.equal(await byTest("download-dl-1").getAttribute("data-status"), "completed");
  await page.evaluate(() =>
    window.__pqFake.invoke("start_game_download", { gameId: "g-brass", title: "Brass Lantern", cover: "" }),
  );
  await byTest("download-dl-2").waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="download-dl-2"]')?.getAttribute("data-status") === "updating",
  );
  assert.equal(await byTest("downloads-count").textContent(), "1 in queue");
  // On a narrow window the speed, peak and remaining time wrap as whole values.
  await page.setViewportSize({ width: 720, height: 800 });
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid="download-dl-2"] [data-testid="download-stat"]').length === 3,
  );
  const statLines = await byTest("download-dl-2")
    .getByTestId("download-stat")
    .evaluateAll((els) =>
      els.map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      }),
    );
  assert.deepEqual(statLines, [1, 1, 1]);
  // The top bar's buttons wrap inside the page instead of running past its
  // right edge, and the queue count stays on one line.
  const bar = await page.evaluate(() => {
    const page = document.querySelector(".pq-downloads");
    const right = page.getBoundingClientRect().right;
    const buttons = [...document.querySelectorAll(".pq-downloads__bar button")];
    const count = document.querySelector('[data-testid="downloads-count"]');
    const range = document.createRange();
    range.selectNodeContents(count);
    return {
      overflow: page.scrollWidth - page.clientWidth,
      outside: buttons.filter((b) => b.getBoundingClientRect().right > right + 0.5).length,
      countLines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
    };
  });
  assert.deepEqual(bar, { overflow: 0, outside: 0, countLines: 1 });
  await page.setViewportSize({ width: 1280, height: 800 });
  await byTest("download-action-dl-2").click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="download-dl-2"]')?.getAttribute("data-status") === "paused",
  );
  assert.equal(
    await byTest("download-action-dl-2")
      .textContent()
      .then((s) => s.trim()),
    "Resume",
  );
  await byTest("download-select-dl-2").check();
  await byTest("downloads-resume-selected").click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="download-dl-2"]')?.getAttribute("data-status") === "updating",
  );
  step("drop-down lists and check boxes follow the theme shown, dark and light");
  const controls = () =>
    page.evaluate(() => {
      const light = (el, prop) => {
        const [r, g, b] = getComputedStyle(el)[prop].match(/\d+/g).map(Number);
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      };
      // Every drop-down list takes the page's rule; the downloads' rows hold check boxes.
      const select = document.body.appendChild(document.createElement("select"));
      const box = document.querySelector(".pq-checkbox__box:not(:checked)");
      return {
        scheme: getComputedStyle(document.documentElement).colorScheme,
        selectDark: light(select, "backgroundColor") < 0.5,
        selectTextDark: light(select, "color") < 0.5,
        boxDark: light(box, "backgroundColor") < 0.5,
        _: select.remove(),
      };
    });
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  assert.deepEqual(await controls(), {
    scheme: "dark",
    selectDark: true,
    selectTextDark: false,
    boxDark: true,
    _: undefined,
  });
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
  assert.deepEqual(await controls(), {
    scheme: "light",
    selectDark: false,
    selectTextDark: true,
    boxDark: false,
    _: undefined,
  });

  await byTest("downloads-clear").click();
  await byTest("download-dl-1").waitFor({ state: "detached" });
  assert.equal(await byTest("download-dl-2").count(), 1);

  step("the Downloads settings round-trip the install folder");
  await byTest("downloads-settings").click();
  await byTest("settings-downloads").waitFor();
  await byTest("install-folder-effective").waitFor();
  assert.equal(
    await byTest("install-folder-effective")
      .textContent()
      .then((s) => s.trim()),
    "Games install to /home/player/Games",
  );
  await page.evaluate(() => {
    const fake = window.__pqFake;
    const installs = window.__pqDemo.installs;
    fake.on("set_download_install_directory", (p) => {
      installs.root = p.path ?? "/home/player/Games";
      return null;
    });
  });
  await byTest("install-folder").fill("/mnt/fast/Games");
  await byTest("downloads-save").click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid="install-folder-effective"]')?.textContent?.trim() ===
      "Games install to /mnt/fast/Games",
  );
  assert.equal(
    await byTest("downloads-save-result")
      .textContent()
      .then((s) => s.trim()),
    "Settings saved.",
  );
  await byTest("install-folder-default").click();
  await byTest("downloads-save").click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid="install-folder-effective"]')?.textContent?.trim() ===
      "Games install to /home/player/Games",
  );
  assert.deepEqual((await calls("set_download_install_directory")).slice(-2), [
    { path: "/mnt/fast/Games" },
    { path: null },
  ]);

  step("the bandwidth limit is a number entry that steps with Increase and Decrease");
  const bandwidth = byTest("bandwidth-limit");
  await bandwidth.locator("input").fill("10");
  await bandwidth.locator("input").dispatchEvent("change");
  await bandwidth.getByRole("button", { name: "Increase" }).click();
  await bandwidth.getByRole("button", { name: "Increase" }).click();
  await bandwidth.getByRole("button", { name: "Decrease" }).click();
  assert.equal(await bandwidth.locator("input").inputValue(), "11");
  await byTest("downloads-save").click();
  await page.waitForFunction(
    () => JSON.parse(window.__pqDemo.stores["app-prefs.json"].prefs).bandwidthLimitMbps === 11,
  );
  await bandwidth.locator("input").fill("0");
  await bandwidth.locator("input").dispatchEvent("change");
  assert.equal(await bandwidth.getByRole("button", { name: "Decrease" }).isDisabled(), true);
  await byTest("downloads-save").click();

  step("a long install folder leaves the folder buttons on one line");
  const longFolder = "/mnt/second-drive/shared-between-accounts/launchers/pylora/installed-games/library";
  await byTest("install-folder").fill(longFolder);
  await byTest("downloads-save").click();
  await page.waitForFunction(
    (want) => document.querySelector('[data-testid="install-folder-effective"]')?.textContent?.includes(want),
    longFolder,
  );
  const lines = await byTest("install-folder-default").evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });
  assert.equal(lines, 1, "Use default wraps onto several lines");
  await byTest("install-folder-default").click();
  await byTest("downloads-save").click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid="install-folder-effective"]')?.textContent?.trim() ===
      "Games install to /home/player/Games",
  );

  step("the account menu opens the settings on their account section");
  await byTest("settings-close").click();
  await byTest("settings-dialog").waitFor({ state: "detached" });
  await page.evaluate(() => window.__pqFake.emit("local-storage-changed", null));
  await byTest("account-button").click();
  await byTest("account-menu").getByRole("menuitem", { name: "Settings" }).click();
  await byTest("settings-account").waitFor();
  // With cloud saves on, the account names the cloud storage used, the plan
  // and the way to the storage section.
  assert.match(await byTest("account-cloud-used").textContent(), /^\S+ [KMGT]?B of \S+ [KMGT]?B used$/);
  assert.equal((await byTest("account-cloud-plan").textContent()).trim(), "Free plan");
  await byTest("account-manage-storage").click();
  await byTest("storage-section").waitFor();
  await byTest("settings-tab-local-storage").click();

  step("On this PC: a refused backup uninstalls nothing until Uninstall anyway");
  await byTest("settings-local-storage").waitFor();
  const orchard = "external:steam:413150";
  await byTest(`local-game-${orchard}`).waitFor();
  assert.match(await byTest("local-count").textContent(), /Installed games · 4 · /);
  await byTest(`local-uninstall-${orchard}`).click();
  await byTest("uninstall-dialog").waitFor();
  assert.match(await byTest("uninstall-explain").textContent(), /Pylora hands this over to Steam/);
  await byTest("uninstall-confirm").click();
  await byTest("uninstall-refused").waitFor();
  assert.equal(
    (await byTest("uninstall-refused").textContent()).trim(),
    "Your saves could not be backed up first, so nothing was uninstalled: the cloud-save engine is not running",
  );
  assert.equal(await byTest(`local-game-${orchard}`).count(), 1);
  await page.keyboard.press("Escape");
  await byTest("uninstall-dialog").waitFor({ state: "detached" });
  await byTest("settings-local-storage").waitFor();
  await byTest(`local-uninstall-${orchard}`).click();
  await byTest("uninstall-confirm").click();
  await byTest("uninstall-anyway").click();
  await byTest("uninstall-dialog").waitFor({ state: "detached" });
  await page.getByText("Uninstaller started").waitFor();
  await byTest(`local-game-${orchard}`).waitFor({ state: "detached" });
  assert.deepEqual(
    (await calls("uninstall_local_game")).map((p) => p.skipBackup),
    [false, false, true],
  );

  step("an own install leaves the library when uninstalled from this PC");
  await byTest("local-uninstall-pylora:og-1").click();
  await byTest("uninstall-confirm").click();
  await page.getByText("The game files were removed from this PC.").waitFor();
  await byTest("settings-close").click();
  await byTest("rail-library").click();
  await byTest("library-items").waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="library-item-og-1"]')?.getAttribute("data-installed") === "false",
  );

  step("the sidebar view: opened by default, grouped, filtered, searched, pinned, kept in library-local.json");
  await byTest("library-manage-storage").click();
  await byTest("settings-tab-display").click();
  await byTest("display-library-view").selectOption("sidebar");
  await byTest("settings-close").click();
  await byTest("settings-dialog").waitFor({ state: "detached" });
  await byTest("library-sidebar").waitFor();
  assert.equal(
    (await byTest("library-default-view").textContent()).trim(),
    "Your library opens with the sidebar. Change the default in Settings → Display.",
  );
  assert.equal(await byTest("sidebar-search").getAttribute("placeholder"), "Search 3 games");
  // On a short window the list scrolls: its "New collection" button keeps its height.
  await page.setViewportSize({ width: 1280, height: 300 });
  const squeezed = await byTest("sidebar-new-collection").evaluate((b) => b.scrollHeight - b.clientHeight);
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(squeezed, 0, "the sidebar's New collection button is squashed");
  const groupOf = (key) =>
    byTest(`sidebar-group-${key}`)
      .locator("[data-testid^=sidebar-item-]")
      .evaluateAll((els) => els.map((e) => e.dataset.testid.replace("sidebar-item-", "")));
  assert.deepEqual(await groupOf("c:col-1"), ["og-3"]);
  assert.match(await byTest("sidebar-group-rest").textContent(), /Not in a pinned collection/);
  assert.deepEqual((await groupOf("rest")).sort(), ["og-1", "og-2"]);
  assert.equal((await byTest("sidebar-on-this-pc").textContent()).trim(), "On this PC");
  assert.equal((await byTest("sidebar-attention").textContent()).trim(), "Attention · 0");
  await byTest("sidebar-on-this-pc").click();
  assert.deepEqual(await groupOf("c:col-1"), ["og-3"]);
  assert.equal(await byTest("sidebar-group-rest").count(), 0);
  await byTest("sidebar-search").fill("no such title");
  assert.equal((await byTest("sidebar-empty").locator("strong").textContent()).trim(), "No game matches");
  assert.match(await byTest("sidebar-empty").textContent(), /Try another name or clear the filters\./);
  await byTest("sidebar-clear").click();
  assert.equal(await byTest("sidebar-search").inputValue(), "");
  assert.equal((await groupOf("rest")).length, 2);
  await byTest("sidebar-group").selectOption("none");
  assert.deepEqual(await groupOf("letter:B"), ["og-3"]);
  assert.deepEqual(await groupOf("letter:E"), ["og-1"]);
  // What the demo stored, once it has answered what it was asked.
  const stored = async () => {
    await settled(page);
    return page.evaluate(() => JSON.parse(window.__pqDemo.stores["library-local.json"]?.sidebar ?? "null"));
  };
  assert.equal((await stored()).group, "none");
  await byTest("sidebar-group").selectOption("collections");
  await byTest("sidebar-pin-col-1").click();
  assert.equal(await byTest("sidebar-group-c:col-1").getAttribute("data-pinned"), "false");
  assert.deepEqual(await groupOf("c:col-1"), []);
  assert.deepEqual((await stored()).pinned, []);
  assert.match(await byTest("sidebar-group-rest").textContent(), /All games/);
  await byTest("sidebar-new-collection").click();
  await byTest("sidebar-collection-name").fill("Weekend");
  await byTest("sidebar-collection-create").click();
  await byTest("sidebar-pin-col-2").waitFor();
  assert.equal((await calls("create_library_collection"))[0].name, "Weekend");

  step("a sidebar row opens its game in the selection panel beside the list, and the panel its page");
  await byTest("sidebar-item-og-2").click();
  await byTest("library-selection").waitFor();
  assert.equal(await byTest("sidebar-item-og-2").getAttribute("aria-current"), "true");
  await byTest("selection-open").click();
  await byTest("back-to-library").waitFor();
  await byTest("library-sidebar").waitFor();
  assert.equal(await byTest("sidebar-item-og-2").getAttribute("aria-current"), "true");
  await byTest("sidebar-collapse").click();
  assert.equal(await byTest("library-sidebar").getAttribute("data-collapsed"), "true");
  assert.equal((await stored()).collapsed, true);
  assert.equal(await byTest("sidebar-search").count(), 0);

  step("Save as collection turns the rail's filter into a smart collection");
  await page.getByRole("radio", { name: "Grid" }).click();
  await byTest("back-to-library").click();
  await byTest("library-filters").click();
  await byTest("rail-preset-rated4").click();
  await byTest("rail-played").selectOption("never");
  await byTest("rail-save").click();
  await byTest("toast").filter({ hasText: "Smart collection created" }).waitFor();
  assert.match(
    await byTest("toast").filter({ hasText: "Smart collection created" }).textContent(),
    /It follows your filters and updates on its own\.\s*Left out: last played/,
  );
  const saved = (await calls("create_library_collection")).at(-1);
  assert.equal(saved.name, "Never played · 4 stars and up");
  assert.deepEqual(saved.rules, { logic: "and", conditions: [{ type: "rating", op: "gte", value: 4 }] });

  assert.deepEqual(pageErrors, []);
  console.log("  pages: passed");
} finally {
  await close();
  server.close();
}
