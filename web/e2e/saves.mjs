// Browser checks of the cloud saves against the demo: the sync column's
// actions, the conflict and confirm-folder dialogs with the exclusion
// review, the save page (banner, portability, history by day with its unit
// filter, a version's files, restore with the restore-safe question,
// delete), shares and a claimed link, and the "Cloud storage" section.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { accessibilityFaults, focusLeaves } from "./a11y.mjs";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  saves: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1400, height: 1000 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (id) => (await byTest(id).textContent()).trim();
  const cancelConfirm = () => page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
  // A game's cloud-save actions sit in its card menu.
  const menuOf = async (key) => {
    await byTest(`library-item-${key}`).click({ button: "right" });
    await byTest("library-context-menu").waitFor();
  };
  const closeMenu = async () => {
    await page.keyboard.press("Escape");
    await byTest("library-context-menu").waitFor({ state: "detached" });
  };

  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();
  await page.evaluate(() => {
    window.__pqDemo.library.tickMs = 5;
    // Half-Life's saves are not counted in the quota.
    window.__pqDemo.saves.clouds["external:ext-steam-70"].off_quota = true;
  });
  await byTest("library-scan-start").click();
  await byTest("library-item-external:ext-steam-70").waitFor();

  const hl = "external:ext-steam-70";
  const hl2 = "external:ext-steam-220";
  const quest = "external:ext-itch-41";

  step("the page header counts the games backed up and those only in the cloud, and the cloud storage used");
  await page.waitForFunction(() =>
    / backed up · \d+ in the cloud only · sorted by .+ · .+ of .+ cloud storage$/.test(
      document.querySelector('[data-testid="library-count"]')?.textContent?.trim() ?? "",
    ),
  );
  assert.match(await text("library-count"), /^\d+ of \d+ titles · [1-9]\d* backed up · /);

  step("the sync column names each state's action");
  await menuOf(hl);
  assert.equal(await text(`library-sync-action-${hl}`), "Back up now");
  await closeMenu();
  await menuOf(hl2);
  assert.equal(await text(`library-sync-action-${hl2}`), "Choose one");
  await closeMenu();
  await menuOf(quest);
  assert.equal(await text(`library-sync-action-${quest}`), "Check the folder");
  assert.equal(await text(`library-sync-reject-${quest}`), "Don't ask again");
  await closeMenu();

  step("each state's short label on the card, and its line in the list view");
  assert.equal((await byTest(`library-sync-${hl2}`).textContent()).trim(), "Conflict");
  assert.equal((await byTest(`library-sync-${quest}`).textContent()).trim(), "Confirm folder");
  await page.locator(".pq-view-switcher__option", { hasText: "List" }).click();
  await byTest(`library-item-${hl2}`).getByText("one here, one from another machine — nothing is deleted").waitFor();
  // A save off the quota says so under its source.
  assert.equal(
    (await byTest(`library-item-${hl}`).locator(".pq-source-badge__note").textContent()).trim(),
    "off quota",
  );
  assert.equal(await byTest(`library-item-${hl2}`).locator(".pq-source-badge__note").count(), 0);
  await page.locator(".pq-view-switcher__option", { hasText: "Grid" }).click();

  step("Play on a conflict asks first: keep both, with the kept copy named, then the game starts");
  await byTest(`library-action-${hl2}`).click();
  await byTest("save-conflict-dialog").waitFor();
  assert.match(await text("save-conflict-cloud"), /Laptop/);
  assert.match(await text("save-conflict-note"), /goes to this game's history/);
  await byTest("save-conflict-keep-both").click();
  const resolved = byTest("toast").filter({ hasText: "Conflict resolved" });
  await resolved.waitFor();
  assert.match(await resolved.textContent(), /Both versions kept.*The other copy is in .*\(cloud copy\)\./s);
  assert.deepEqual((await calls("resolve_save_conflict")).at(-1), { subject: hl2, keep: "both", confirmed: false });
  await byTest("save-conflict-dialog").waitFor({ state: "detached" });
  await menuOf(hl2);
  await byTest(`library-sync-action-${hl2}`).filter({ hasText: "Back up now" }).waitFor();
  await closeMenu();
  await page.waitForFunction(() => window.__pqFake.callsOf("launch_external_game").length === 1);
  assert.deepEqual((await calls("launch_external_game")).at(-1), { externalGameId: "ext-steam-220", extraArgs: null });

  step("a proposed folder: the exclusion review offers the suggested entries, refuses patterns outside it");
  await menuOf(quest);
  await byTest(`library-sync-action-${quest}`).click();
  await byTest("save-confirm-dialog").waitFor();
  assert.equal(await text("save-confirm-path"), "C:\\Users\\player\\AppData\\LocalLow\\Sample\\Quest");
  await byTest("save-confirm-yes").click();
  await byTest("save-exclusion-dialog").waitFor();
  assert.match(await text("save-exclusion-suggestion"), /doesn't look like saves/);
  assert.deepEqual(
    await byTest("save-exclusion-patterns")
      .locator("li")
      .allTextContents()
      .then((l) => l.map((x) => x.replace("✕", "").trim())),
    ["shadercache/", "logs/"],
  );
  for (const bad of ["../elsewhere", "C:\\Windows", "a//b"]) {
    await byTest("save-exclusion-pattern").fill(bad);
    await byTest("save-exclusion-add").click();
    await byTest("save-exclusion-pattern-bad").waitFor();
  }
  await byTest("save-exclusion-pattern").fill("  cache\\*.tmp ");
  await byTest("save-exclusion-add").click();
  await byTest("save-exclusion-pattern-bad").waitFor({ state: "detached" });
  // A folder read on demand; unticking every entry blocks saving.
  await byTest("save-exclusion-entry-worlds").getByRole("button", { name: "Open" }).click();
  await byTest("save-exclusion-entry-worlds/north").waitFor();
  for (const e of ["worlds", "settings.ini"]) await byTest(`save-exclusion-entry-${e}`).locator("input").uncheck();
  await byTest("save-exclusion-nothing").waitFor();
  assert.equal(await byTest("save-exclusion-save").isDisabled(), true);
  for (const e of ["worlds", "settings.ini"]) await byTest(`save-exclusion-entry-${e}`).locator("input").check();
  await byTest("save-exclusion-save").click();
  await byTest("save-exclusion-dialog").waitFor({ state: "detached" });
  assert.deepEqual((await calls("set_save_player_exclude")).at(-1), {
    subject: quest,
    patterns: ["/shadercache/**", "/logs/**", "cache/*.tmp"],
  });
  assert.deepEqual((await calls("confirm_save_path")).at(-1), { subject: quest, answer: "yes" });
  await menuOf(quest);
  await byTest(`library-sync-action-${quest}`).filter({ hasText: "Back up now" }).waitFor();
  await closeMenu();

  step("the save page: banner, portability, sync anyway");
  await menuOf(hl);
  await byTest(`library-saves-${hl}`).click();
  await byTest("save-page").waitFor();
  assert.equal(await text("save-banner-title"), "Everything is backed up");
  // What the plan keeps of every save, in the side column's cloud storage.
  await byTest("save-side-limits").getByText("Versions per save").waitFor();
  await byTest("save-side-limits").getByText("History").waitFor();
  assert.deepEqual((await calls("check_save_state")).at(-1), { subject: hl });
  assert.match(await text("save-portability"), /Can't be synced/);
  assert.match(await byTest("save-portability").getAttribute("title"), /do not survive a move/);
  assert.equal(await byTest("save-backup-now").isDisabled(), true);
  await byTest("save-sync-anyway").click();
  await byTest("save-sync-anyway").filter({ hasText: "Stop syncing anyway" }).waitFor();
  assert.deepEqual((await calls("set_save_sync_anyway")).at(-1), { subject: hl, enabled: true });
  await byTest("save-backup-now").click();
  await byTest("toast").filter({ hasText: "Backed up" }).waitFor();

  step("the history by day, a version's files");
  const days = await byTest("save-day").locator("h4").allTextContents();
  assert.equal(days[0], "Today");
  assert.equal(days[1], "Yesterday");
  await byTest("save-version-v-h2").getByRole("button").first().click();
  // The version's files come in a moment after it opens ("Loading the files…").
  await byTest("save-diff-row").first().waitFor();
  assert.deepEqual(
    (await byTest("save-diff-row").allTextContents()).map((r) => r.trim().split(" · ")[0]),
    ["+ worlds/north/region-3.dat", "~ worlds/north/level.dat", "~ settings.ini"],
  );
  // The save page with a version open reads as accessible in both themes.
  assert.deepEqual(await accessibilityFaults(page, "the save page", "[data-testid=save-page]"), []);

  step("a restore into a folder that is not restore-safe asks first; declining sends nothing");
  const restores = (await calls("restore_save_version")).length;
  await byTest("save-version-restore").click();
  await page.getByRole("alertdialog").filter({ hasText: "This folder may hold more than saves" }).waitFor();
  await cancelConfirm();
  assert.equal((await calls("restore_save_version")).length, restores);
  await byTest("save-version-restore").click();
  await byTest("confirm-accept").click();
  await byTest("toast").filter({ hasText: "Restored" }).waitFor();
  assert.deepEqual((await calls("restore_save_version")).at(-1), { subject: hl, versionId: "v-h2", confirmed: true });

  step("delete a version after asking");
  await byTest("save-version-delete").click();
  await page.getByRole("alertdialog").filter({ hasText: "Delete this version?" }).waitFor();
  await byTest("confirm-accept").click();
  await byTest("save-version-v-h2").waitFor({ state: "detached" });
  assert.deepEqual((await calls("delete_save_version")).at(-1), { subject: hl, versionId: "v-h2" });

  step("shares: a received save accepted, an invite link created");
  await byTest("save-share-received").waitFor();
  assert.match(await text("save-share-received"), /rook shared Half-Life/);
  await byTest("save-share-accept").click();
  await byTest("save-share-received").waitFor({ state: "detached" });
  assert.deepEqual((await calls("accept_save_share")).at(-1), { shareId: "share-in-1" });
  await byTest("save-share-version").click();
  await byTest("save-share-create-link").click();
  assert.equal(await text("save-share-link"), "https://pylora-quenfel.com/save-share/tok-link");
  await page.keyboard.press("Escape");
  await byTest("save-share-sent").filter({ hasText: "Invite link" }).waitFor();

  step("a claim from a link asks first, then adds the save");
  await page.evaluate(() => window.__pqFake.emit("save-share-claim", { token: "claim-7f3a" }));
  await page.getByRole("alertdialog").filter({ hasText: "Add a shared save?" }).waitFor();
  await byTest("confirm-accept").click();
  await byTest("toast").filter({ hasText: "The shared save was added" }).waitFor();
  assert.deepEqual((await calls("claim_save_share")).at(-1), { token: "claim-7f3a" });

  step("the unit filter of a save kept per world");
  await menuOf(hl2);
  await byTest(`library-saves-${hl2}`).click();
  await byTest("save-unit-filter").waitFor();
  assert.deepEqual(
    (await byTest("save-unit-filter").getByRole("button").allTextContents()).map((x) => x.trim()),
    ["All", "North", "South", "Whole folder"],
  );
  await byTest("save-unit-south").click();
  assert.deepEqual(
    await page
      .locator("[data-testid^=save-version-v-]")
      .evaluateAll((els) => els.map((e) => e.dataset.testid.replace("save-version-", ""))),
    ["v-c2"],
  );

  step("Cloud storage: usage, a machine forgotten by its id, trim");
  await byTest("save-side-manage").click();
  await byTest("settings-storage").waitFor();
  await byTest("storage-usage").waitFor();
  assert.equal(await text("storage-level"), "Healthy");
  await byTest("storage-detached").filter({ hasText: "Forgotten Realms Demo" }).waitFor();
  await byTest("storage-forget-dev-laptop/old?").click();
  await page.getByRole("alertdialog").filter({ hasText: "Forget Laptop?" }).waitFor();
  await byTest("confirm-accept").click();
  await byTest("toast").filter({ hasText: "Forgotten" }).waitFor();
  assert.deepEqual((await calls("forget_cloud_save_device")).at(-1), { deviceId: "dev-laptop/old?" });
  await byTest("storage-machine-dev-laptop/old?").waitFor({ state: "detached" });
  await byTest("storage-trim").click();
  await page.getByRole("alertdialog").filter({ hasText: "Delete older versions?" }).waitFor();
  await byTest("confirm-accept").click();
  await byTest("toast").filter({ hasText: "Trimmed" }).waitFor();
  assert.deepEqual((await calls("trim_cloud_saves")).at(-1), { subject: null });

  step("back up all from the library's list");
  await byTest("settings-close").click();
  await byTest("library-backup-all").click();
  await page.waitForFunction(() => window.__pqFake.callsOf("backup_all_saves").length === 1);

  // After the trim above kept its three newest versions, and the backup of all added one.
  step("an owned game's properties show its save state and back it up");
  await byTest("library-open-og-1").click();
  await byTest("selection-open").or(byTest("game-properties")).first().waitFor();
  if (await byTest("selection-open").count()) await byTest("selection-open").click();
  await byTest("game-properties").click();
  await byTest("properties-tab-cloud").click();
  await byTest("properties-cloud-state").waitFor();
  assert.deepEqual(await accessibilityFaults(page, "the properties' cloud tab", "[role=dialog]"), []);
  assert.equal(await focusLeaves(page, page.getByRole("dialog"), "the properties dialog"), null);
  assert.match(
    await text("properties-cloud-state"),
    /^Synced · Last backup (now|\d+ seconds? ago) · 11 MB in the cloud$/,
  );
  await byTest("properties-cloud-backup").click();
  await byTest("toast").filter({ hasText: "Backed up" }).last().waitFor();
  assert.deepEqual((await calls("backup_save")).at(-1), { subject: "pylora:og-1" });

  assert.deepEqual(pageErrors, []);
  console.log("  saves: passed");
} finally {
  await close();
  server.close();
}
