// Browser checks of the library's Collections and Emulators tabs and of the
// page of another launcher's game, against the demo's PC: the rule tables
// through the editor's live count, its validation texts, a filter saved as
// a collection, the external page's sections with its rename and forget
// dialogs, and the emulators with their ROM games.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  library-more: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1280, height: 900 });
  const byTest = (id) => page.getByTestId(id);
  const count = async () => (await byTest("collection-editor-count").textContent()).trim();

  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();
  await byTest("library-scan-start").click();
  await byTest("library-items").locator(".pq-source-badge", { hasText: "Emulator" }).first().waitFor();

  step("the external game page: its sections, rename and forget");
  const key = "external:ext-steam-70";
  // A click selects it beside the grid; the panel opens its page.
  await byTest(`library-open-${key}`).click();
  assert.equal((await byTest("selection-title").textContent()).trim(), "Half-Life");
  await byTest("selection-open").click();
  await byTest(`external-page-${key}`).waitFor();
  assert.equal(await byTest("external-page-presence").textContent(), "installed here");
  // The overview's install tile names its size on disk, as the disk
  // measuring found it.
  await page.evaluate((k) => {
    window.__pqDemo.installs.others.push({
      ...window.__pqDemo.installs.others[0],
      key: k,
      title: "Half-Life",
      install_path: "C:\\Steam\\steamapps\\common\\Half-Life",
      size_bytes: 1_200_000_000,
      size_source: null,
      measured_at: "2026-12-16T21:00:00Z",
    });
    window.__pqFake.emit("local-storage-changed", null);
  }, key);
  await byTest("external-page-on-disk").filter({ hasText: "1.2 GB on disk" }).waitFor();
  assert.match(await byTest("external-page-on-disk").textContent(), /^\d+(\.\d)? [KMGT]?B on disk$/);
  await byTest("external-page-app-state").filter({ hasText: "App found" }).waitFor();
  assert.equal(await byTest("external-page-collections").textContent(), "Not in a collection");
  await byTest("external-page-star-4").click();
  assert.deepEqual((await calls("set_library_rating")).at(-1), { key, rating: 4 });
  await byTest("external-page-tab-saves").click();
  await byTest("external-page-saves").waitFor();
  await byTest("external-page-tab-pc").click();
  assert.equal(await byTest("external-page-folder").textContent(), "C:\\Steam\\steamapps\\common\\Half-Life");
  await byTest("external-page-launch").filter({ hasText: "Found by Pylora" }).waitFor();
  // Its size on disk and its removal from this PC.
  await byTest("external-page-disk").filter({ hasText: "Size on disk" }).waitFor();
  await byTest("external-page-rename").click();
  await byTest("external-rename-dialog").filter({ hasText: "Detected name: unknown." }).waitFor();
  await byTest("external-rename-field").fill("Half-Life Classic");
  await byTest("external-rename-save").click();
  await byTest("external-page-title").filter({ hasText: "Half-Life Classic" }).waitFor();
  await byTest("external-page-rename").click();
  await byTest("external-rename-dialog").filter({ hasText: "Detected name: Half-Life." }).waitFor();
  await byTest("external-rename-detected").click();
  await byTest("external-page-title")
    .filter({ hasText: /^Half-Life$/ })
    .waitFor();
  assert.deepEqual((await calls("rename_external_game")).at(-1), { itemKey: key, title: null });
  await byTest("external-page-tab-machines").click();
  await byTest("external-page-forget").click();
  await byTest("external-forget-dialog").filter({ hasText: "It moves to Forgotten on this machine" }).waitFor();
  await byTest("external-forget-machines").filter({ hasText: "The game in your library on" }).waitFor();
  await byTest("external-forget-confirm").click();
  await byTest("external-page-read-again").waitFor();
  assert.deepEqual((await calls("forget_game_here")).at(-1), { key, title: "Half-Life" });
  await byTest("external-page-read-again").click();
  await byTest("external-page-forget").waitFor();
  await byTest("external-page-remove").click();
  await byTest("external-delete-dialog").filter({ hasText: "every machine you sync it on" }).waitFor();
  await byTest("external-delete-dialog").filter({ hasText: "It goes away on" }).waitFor();
  await page.keyboard.press("Escape");
  await byTest("external-page-back").click();
  await byTest("library-items").waitFor();

  step("an owned game's journal says how it came, in the layout the top bar chooses");
  await byTest("library-open-og-2").click();
  await byTest("selection-open").click();
  await byTest("game-journal").filter({ hasText: "Received as a gift." }).waitFor();
  assert.equal(await byTest("owned-game-page").getAttribute("data-layout"), "hero");
  await byTest("back-to-library").click();
  await byTest("library-layout-switch").getByRole("radio", { name: "B · journal" }).click();
  await byTest("library-open-og-3").click();
  await byTest("selection-open").click();
  await byTest("game-journal").filter({ hasText: "Activated with a code." }).waitFor();
  assert.equal(await byTest("owned-game-page").getAttribute("data-layout"), "journal");
  await byTest("back-to-library").click();
  await byTest("library-layout-switch").getByRole("radio", { name: "A · key art" }).click();
  await byTest("library-items").waitFor();

  step("two copies of one game: one card, its copies on its page, shown apart and as one again");
  const epic = "external:ext-epic-4fe75bbc5a674f4f9b356b5c90567da5";
  const folder = "external:ext-manual-sample-game";
  await byTest(`library-item-${epic}`).waitFor();
  assert.equal(await byTest(`library-item-${folder}`).count(), 0);
  await byTest(`library-open-${epic}`).click();
  await byTest("selection-open").click();
  await byTest(`external-page-${epic}`).waitFor();
  await byTest("external-page-other-copies").filter({ hasText: "+ 1 other copy" }).waitFor();
  await byTest("external-page-tab-machines").click();
  await byTest(`external-page-copy-${epic}`).filter({ hasText: "Copy started by Play" }).waitFor();
  await byTest(`external-page-copy-prefer-${folder}`).click();
  await byTest(`external-page-copy-${folder}`).filter({ hasText: "Copy started by Play" }).waitFor();
  await byTest("external-page-copies-one").getByRole("switch").click();
  await byTest("external-page-back").click();
  await byTest(`library-item-${folder}`).waitFor();
  await byTest(`library-item-${epic}`).waitFor();
  await byTest(`library-open-${folder}`).click();
  await byTest("selection-open").click();
  await byTest("external-page-tab-machines").click();
  await byTest("external-page-copies-one").getByRole("switch").click();
  await byTest("external-page-back").click();
  // As one again, the folder's copy stands for both: the user chose it for Play.
  await byTest(`library-item-${folder}`).waitFor();
  assert.equal(await byTest(`library-item-${epic}`).count(), 0);

  step("the Emulators tab lists the emulator with its ROM games, forgets and reads it again");
  await byTest("library-tab-emulators").click();
  await byTest("emulator-retroarch").waitFor();
  assert.equal(await byTest("emulators-totals").textContent(), "1 emulator found · 2 titles");
  const titles = await byTest("emulator-titles-retroarch").locator("tbody tr").allTextContents();
  assert.equal(titles.length, 2);
  assert.match(titles[0], /Lantern Knight/);
  assert.match(titles[1], /Star Courier/);
  // The card says where the emulator is, not the ROM folder listed below it.
  assert.equal(
    (await byTest("emulator-path-retroarch").textContent()).trim(),
    "C:\\Users\\demo\\AppData\\Roaming\\RetroArch",
  );
  await byTest("emulator-forget-retroarch").click();
  await byTest("confirm-accept").click();
  await byTest("emulators-forgotten").filter({ hasText: "Forgotten here (1)" }).waitFor();
  await byTest("emulator-restore-retroarch").click();
  await byTest("emulators-forgotten").waitFor({ state: "detached" });
  assert.deepEqual((await calls("restore_emulator")).at(-1), { emulatorSlug: "retroarch" });

  step("an emulated title's save folders and save slots");
  await byTest("emulator-titles-retroarch").locator('[data-testid^="emulator-details-toggle-"]').last().click();
  const details = byTest("emulator-titles-retroarch").locator(".pq-emulator-title");
  await details.filter({ hasText: "Battery saves" }).waitFor();
  const text = (await details.textContent()).replace(/\s+/g, " ");
  assert.match(text, /Save states\s*choose the battery save folder first/);
  assert.match(text, /Save slots\s*no slot backed up yet/);

  step("the Collections tab: the editor's checks in order, and the rule tables by the live count");
  await byTest("library-tab-collections").click();
  await byTest("collection-col-1").waitFor();
  // A manual collection has no rule part: its line has no empty one between its dots.
  const line = (await byTest("collection-titles-col-1").locator("..").textContent()).replace(/\s+/g, " ").trim();
  assert.match(line, /^1 title · pinned by you/);
  await byTest("collections-new").click();
  await byTest("collection-editor-save").click();
  await byTest("collection-editor-problem").filter({ hasText: "Collection name is required." }).waitFor();
  await byTest("collection-editor-name").fill("Kolvat games");
  await byTest("collection-editor-save").click();
  await byTest("collection-editor-problem")
    .filter({ hasText: "Add at least one rule for a smart collection." })
    .waitFor();
  await byTest("collection-editor-kind-manual").check();
  await byTest("collection-editor-save").click();
  await byTest("collection-editor-problem")
    .filter({ hasText: "Select at least one game for a manual collection." })
    .waitFor();
  await byTest("collection-editor-kind-hybrid").check();
  await byTest("collection-editor-save").click();
  await byTest("collection-editor-problem")
    .filter({ hasText: "Hybrid collections need rules or at least one pinned game." })
    .waitFor();
  await byTest("collection-editor-kind-smart").check();

  // An empty "or" group matches nothing.
  await byTest("rule-add-group").click();
  assert.equal(await count(), "0 titles match right now");
  await byTest("rule-0-none").waitFor();
  await byTest("rule-0-add").selectOption("title");
  // Every title of the demo, each copy of a game counted.
  assert.equal(await count(), "10 titles match right now");
  await byTest("rule-0-0-remove").click();
  // Publisher "all" with two different ids never matches; "any" matches both games of one.
  await byTest("rule-logic").selectOption("or");
  await byTest("rule-add").selectOption("publisher");
  await byTest("rule-1-pick-pub-kolvat").check();
  assert.equal(await count(), "2 titles match right now");
  await byTest("rule-1-pick-pub-ashfall").check();
  assert.equal(await count(), "3 titles match right now");
  await byTest("rule-1-match").selectOption("all");
  assert.equal(await count(), "0 titles match right now");
  await byTest("rule-1-pick-pub-ashfall").uncheck();
  assert.equal(await count(), "2 titles match right now");
  // Never played never matches a last-played rule, within days or after a date.
  await byTest("rule-1-remove").click();
  await byTest("rule-add").selectOption("last_played");
  assert.equal(await count(), "0 titles match right now");
  // Its days are a number entry: one step up and back with its buttons.
  const days = byTest("rule-1-days");
  assert.equal(await days.locator("input").inputValue(), "30");
  await days.getByRole("button", { name: "Increase" }).click();
  assert.equal(await days.locator("input").inputValue(), "31");
  await days.getByRole("button", { name: "Decrease" }).click();
  assert.equal(await days.locator("input").inputValue(), "30");
  await byTest("rule-1-op").selectOption("after");
  await byTest("rule-1-date").fill("2000-01-01");
  assert.equal(await count(), "0 titles match right now");
  await byTest("rule-1-remove").click();
  await byTest("rule-add").selectOption("publisher");
  await byTest("rule-1-pick-pub-kolvat").check();
  await byTest("collection-editor-save").click();
  await byTest("collection-editor").waitFor({ state: "detached" });
  const made = (await calls("create_library_collection")).at(-1);
  assert.equal(made.kind, "smart");
  assert.deepEqual(made.rules.conditions[1], { type: "publisher", match: "any", publisher_ids: ["pub-kolvat"] });
  await byTest("collection-titles-col-2").filter({ hasText: "2 titles" }).waitFor();

  step("rename through the editor, then delete with its dialog");
  await byTest("collection-edit-col-2").click();
  await byTest("collection-editor-name").fill("Kolvat");
  await byTest("collection-editor-save").click();
  await byTest("collection-col-2").filter({ hasText: "Kolvat" }).waitFor();
  assert.equal((await calls("update_library_collection")).at(-1).name, "Kolvat");
  assert.deepEqual((await calls("set_collection_items")).at(-1), { collectionId: "col-2", manualItems: [] });
  await byTest("collection-delete-col-2").click();
  await byTest("collection-delete-dialog").filter({ hasText: "“Kolvat” will be removed." }).waitFor();
  await byTest("collection-delete-confirm").click();
  await byTest("collection-col-2").waitFor({ state: "detached" });

  step("Save as collection with stale and five stars keeps the rating and names what was left out");
  await byTest("library-tab-all").click();
  await byTest("library-filters").click();
  await byTest("rail-played").selectOption("stale");
  await byTest("rail-rating").selectOption({ index: 1 });
  await byTest("rail-save").click();
  await byTest("toast").filter({ hasText: "Left out: last played" }).waitFor();
  const saved = (await calls("create_library_collection")).at(-1);
  assert.deepEqual(saved.rules, { logic: "and", conditions: [{ type: "rating", op: "gte", value: 5 }] });

  step("a collection's Filter library shows its members");
  await byTest("library-tab-collections").click();
  await byTest("collection-filter-col-1").click();
  await byTest("library-item-og-3").waitFor();
  assert.equal(await byTest("library-item-og-1").count(), 0);

  assert.deepEqual(pageErrors, []);
  console.log("  library-more: passed");
} finally {
  await close();
  server.close();
}
