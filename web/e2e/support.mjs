// Browser checks of support against the demo: the title bar's badge and
// both bug-report buttons (the form, its log window, a game, the sent view,
// a failed send), the support page (rail, scopes, the query's
// form, validation, a refund with its purchase, a crash request without
// system details, the conversation with a reply and closing, an added
// game's launcher), the save-problem dialog from a save page, and the data
// export in Privacy (request, polling to ready, download with its progress,
// a failed download).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const out = process.env.PQ_SHOTS ?? "";
if (out) mkdirSync(out, { recursive: true });
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  support: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1400, height: 1000 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (id) => (await byTest(id).textContent()).trim();
  const shot = async (name) => out && (await page.screenshot({ path: `${out}/${name}.png` }));
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);
  const query = () => page.evaluate(() => Object.fromEntries(new URLSearchParams(location.search)));
  const supportButton = () => page.getByRole("button", { name: /^Support( \S+)?$/ }).first();

  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();

  step("the title bar's bug-report button: the form, the log window, a game, sent with its reference");
  await page.getByRole("button", { name: "Report a bug" }).first().click();
  const bug = byTest("bug-report-dialog");
  await bug.waitFor();
  await bug
    .getByText("Tell us what went wrong. Your app logs help us find the cause without asking you twice.")
    .waitFor();
  for (const label of ["What happened?", "Where", "Game · optional", "Does it happen again?", "Include system info"])
    await bug.getByText(label, { exact: true }).waitFor();
  await page.waitForFunction(() =>
    /lines · .* · last 1 hour/.test(document.querySelector("[data-testid=bug-report-status]")?.textContent ?? ""),
  );
  assert.match(await text("bug-report-status"), /^40 lines · 1\.6 KB · last 1 hour/);
  await byTest("bug-report-window-360").click();
  await page.waitForFunction(() =>
    /^240 lines/.test(document.querySelector("[data-testid=bug-report-status]")?.textContent?.trim() ?? ""),
  );
  await byTest("bug-report-sample-toggle").click();
  assert.match(await text("bug-report-sample"), /\[INFO\] account: token refreshed for <email>\s*… 232 more lines$/);
  const gameOptions = await byTest("bug-report-game").locator("option").allTextContents();
  assert.equal(gameOptions[0], "No game");
  assert.ok(gameOptions.length > 2, `games offered: ${gameOptions.join(", ")}`);
  const picked = gameOptions[1];
  await byTest("bug-report-game").selectOption({ label: picked });
  await byTest("bug-report-repro-sometimes").check();
  await byTest("bug-report-description").fill("ab");
  assert.equal(await byTest("bug-report-send").isDisabled(), true);
  await byTest("bug-report-description").fill("The library froze after a scan");
  assert.equal(await byTest("bug-report-send").isEnabled(), true);
  await shot("bug-report-form");
  await byTest("bug-report-send").click();
  await byTest("bug-report-sent").waitFor();
  assert.equal(await text("bug-report-reference"), "BR-1001");
  await bug.getByText("Thanks, we have it").waitFor();
  assert.match(
    await text("bug-report-sent"),
    /What happens next.*Your logs are read in the next few minutes.*A developer picks up the fix.*You get a notification when it ships/s,
  );
  await shot("bug-report-sent");
  const [{ game_id: gameId, external_game_id: externalId, ...sent }] = await page.evaluate(
    () => window.__pqDemo.support.bugReports,
  );
  assert.deepEqual(sent, {
    description: "The library froze after a scan",
    area: "library",
    repro: "sometimes",
    game_title: picked,
    include_logs: true,
    window_minutes: 360,
    include_system: true,
    posthog_session_id: null,
    replay_url: null,
  });
  assert.ok((gameId === null) !== (externalId === null), "one game id is sent");
  await byTest("bug-report-another").click();
  assert.equal(await byTest("bug-report-description").inputValue(), "");
  await page.keyboard.press("Escape");
  await bug.waitFor({ state: "detached" });

  step("the account menu's bug-report button: a fresh form; a failed send keeps the text");
  await page.evaluate(() => (window.__pqDemo.support.bugError = "Request failed with status 503"));
  await byTest("account-button").click();
  await byTest("account-menu").getByRole("menuitem", { name: "Report a bug" }).click();
  await bug.waitFor();
  assert.equal(await byTest("bug-report-game").inputValue(), "");
  await byTest("bug-report-logs").uncheck();
  assert.equal(await byTest("bug-report-window-15").isDisabled(), true);
  await byTest("bug-report-description").fill("Chat stops updating");
  await byTest("bug-report-send").click();
  await byTest("bug-report-error").waitFor();
  assert.equal(await byTest("bug-report-description").inputValue(), "Chat stops updating");
  assert.equal(await page.evaluate(() => window.__pqDemo.support.bugReports.length), 1);
  await page.evaluate(() => (window.__pqDemo.support.bugError = null));
  await page.keyboard.press("Escape");
  await bug.waitFor({ state: "detached" });

  step("the title bar's Support opens the page on the account's requests, the unread one marked");
  await page.waitForFunction(() => window.__pqFake.callsOf("get_support_unread_count").length > 0);
  await supportButton().click();
  await byTest("page-support").waitFor();
  await byTest("support-ticket-t-101").waitFor();
  assert.deepEqual(
    (await calls("list_support_tickets")).slice(0, 2).sort((a, b) => (a.origin ?? "").localeCompare(b.origin ?? "")),
    [
      { gameId: null, externalGameId: null, origin: null, status: null },
      { gameId: null, externalGameId: null, origin: "general", status: null },
    ],
  );
  assert.match(await text("support-scope-general"), /Account & plan\s*Unread reply/);
  await byTest("support-plan")
    .filter({ hasText: /^Plus · (monthly|yearly)$/ })
    .waitFor();
  assert.match(
    await text("support-ticket-t-101"),
    /#101.*A machine I no longer own.*Machines and devices.*Waiting for you/s,
  );
  assert.equal(await byTest("support-unread-mark").count(), 1);
  assert.match(await text("support-rail"), /Bought on Pylora.*Brass Lantern.*Ember Cartographer.*Tides of Éloria/s);
  assert.match(await text("support-rail"), /Added to your library.*Half-Life/s);
  await shot("support-list");

  step("opening it reads it afresh: system, team and own messages, waiting for you; the badge drops");
  await byTest("support-ticket-t-101").click();
  await byTest("support-thread").waitFor();
  assert.deepEqual(await query(), { ticket: "t-101" });
  await byTest("support-messages").getByText("Which machine should we forget?").waitFor();
  assert.match(await text("support-thread"), /Waiting for your reply/);
  assert.match(
    await text("support-messages"),
    /ada\s*My old laptop.*Request received.*Pylora Support\s*Which machine/s,
  );
  await page.waitForFunction(() => !document.querySelector('[data-testid="support-scope-general"] .unread'));

  step("a reply moves it to Open and clears the field");
  assert.equal(await byTest("support-reply").isDisabled(), true);
  await byTest("support-reply-text").fill("  The one named Old Laptop.  ");
  await byTest("support-reply").click();
  await byTest("support-messages").getByText("The one named Old Laptop.").waitFor();
  assert.deepEqual((await calls("reply_support_ticket")).at(-1), {
    ticketId: "t-101",
    body: "The one named Old Laptop.",
  });
  assert.equal(await text("support-thread-status"), "Open");
  assert.equal(await byTest("support-reply-text").inputValue(), "");

  step("closing asks first; Keep open keeps it, Close request closes it");
  await byTest("support-close").click();
  const confirm = page.getByRole("alertdialog");
  await confirm.getByText("Close this request?").waitFor();
  await confirm.getByRole("button", { name: "Keep open" }).click();
  assert.equal((await calls("close_support_ticket")).length, 0);
  // The team's answer to the reply came in unread while the thread was open.
  await page.evaluate(() => (window.__pqDemo.support.tickets.find((t) => t.id === "t-101").unread = true));
  await byTest("support-close").click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Close request" }).click();
  await byTest("support-closed").waitFor();
  assert.equal(await text("support-closed"), "This request is closed. Open a new one if you still need help.");
  assert.equal(await byTest("support-reply-text").count(), 0);
  await shot("support-thread");

  step("back to the list: Resolved shows the closed request, the badge gone");
  const countsBefore = (await calls("get_support_unread_count")).length;
  await byTest("support-back").click();
  await byTest("support-list").waitFor();
  await byTest("support-filter-resolved").click();
  await byTest("support-ticket-t-101").waitFor();
  // A closed request waits for nobody: the count read again shows no badge.
  await page.waitForFunction((n) => window.__pqFake.callsOf("get_support_unread_count").length > n, countsBefore);
  await page.waitForFunction(
    () => !document.querySelector(".pq-icon-button[aria-label^='Support '] .pq-icon-button__badge"),
  );
  assert.equal(await supportButton().getAttribute("aria-label"), "Support");

  step("new=1 opens the empty form; subject and description are checked before sending");
  await go("/support?new=1");
  await byTest("support-form").waitFor();
  assert.match(await text("support-form"), /What do you need help with\?.*Pick the closest match/s);
  await byTest("support-category-account").click();
  await byTest("support-subject").fill("  ab ");
  await byTest("support-body").fill("x");
  await byTest("support-send").click();
  assert.equal(await text("support-form-error"), "Give your request a subject of at least 3 characters.");
  await byTest("support-subject").fill("Locked out");
  await byTest("support-body").fill("   ");
  await byTest("support-send").click();
  assert.equal(await text("support-form-error"), "Describe the problem so our team can help.");
  assert.equal((await calls("create_support_ticket")).length, 0);

  step("a store game's refund: new=refund opens on Refund, needs its purchase, sends it");
  await go("/support?game=g-ember&new=refund");
  await byTest("support-form-category").filter({ hasText: "Refund" }).waitFor();
  assert.match(await text("support-header"), /Ember Cartographer.*Bought on Pylora.*Installed/s);
  await byTest("support-subject").fill("Not what I expected");
  await byTest("support-body").fill("I'd like a refund, please.");
  await byTest("support-send").click();
  assert.equal(await text("support-form-error"), "Select the purchase you want refunded.");
  const option = byTest("support-purchase").locator("option").nth(1);
  assert.match(await option.textContent(), /^Ember Cartographer · .*19[.,]99.* · .* · 25 min played$/);
  await byTest("support-purchase").selectOption({ index: 1 });
  await byTest("support-send").click();
  await byTest("support-thread").waitFor();
  const refund = (await calls("create_support_ticket")).at(-1).body;
  assert.deepEqual(refund, {
    game_id: "g-ember",
    external_game_id: null,
    category: "refund",
    save_topic: null,
    save_version_id: null,
    share_file_list: null,
    subject: "Not what I expected",
    body: "I'd like a refund, please.",
    owned_game_id: "og-1",
    owned_dlc_id: null,
    payment_transaction_id: "pt-8c1f2e77d0",
    marketplace_listing_id: null,
    context: null,
  });
  await byTest("toast").filter({ hasText: "Request sent" }).filter({ hasText: "#104 Not what I expected" }).waitFor();
  assert.deepEqual(await query(), { game: "g-ember", ticket: "t-104" });

  step("a crash request attaches system details while performance data is shared");
  await byTest("support-back").click();
  await byTest("support-new").click();
  await byTest("support-category-crash").click();
  await byTest("support-diagnostics").waitFor();
  assert.match(
    await text("support-diagnostics"),
    /App version\s*0\.1\.0.*Install path\s*\/home\/player\/Games\/g-ember/s,
  );
  assert.deepEqual((await calls("collect_support_diagnostics")).at(-1), { gameId: "g-ember" });
  await byTest("support-subject").fill("It crashes");
  await byTest("support-body").fill("Right after the logo.");
  await byTest("support-send").click();
  await byTest("support-thread").waitFor();
  assert.equal(
    (await calls("create_support_ticket")).at(-1).body.context.collected_at,
    "1970-01-01T00:00:00.000+00:00",
  );

  step("an added game: its launcher handles the rest, and its support page opens");
  await byTest("support-back").click();
  await byTest("support-scope-external-ext-steam-70").click();
  await byTest("support-empty").waitFor();
  assert.match(await text("support-empty"), /No requests yet/);
  await byTest("support-filter-all").click();
  await byTest("support-ticket-t-103").waitFor();
  assert.match(await text("support-ticket-t-103"), /Wrong save folder.*Resolved/s);
  assert.deepEqual(await query(), { external: "ext-steam-70" });
  assert.match(
    await text("support-header"),
    /Half-Life.*Added from Steam.*Pylora support can help with.*Handled by Steam/s,
  );
  await byTest("support-launcher").click();
  await page.waitForFunction(() => window.__pqFake.callsOf("open_external_url").length > 0);
  assert.deepEqual((await calls("open_external_url")).at(-1), { url: "https://help.steampowered.com/" });
  await byTest("support-new").click();
  assert.match(await text("support-external-note"), /handled by Steam\./);
  const topics = await byTest("support-form")
    .locator('[data-testid^="support-category-"]')
    .evaluateAll((els) => els.map((e) => e.dataset.testid.slice(17)));
  assert.deepEqual(topics, ["backup_restore", "sync", "conflict", "detection", "launch", "other"]);
  await shot("support-form-external");
  await byTest("support-category-backup_restore").click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="support-version"] option').length > 1);
  assert.equal(await byTest("support-version").locator("option").first().textContent(), "Not about one version");
  assert.match(await byTest("support-version").locator("option").nth(1).textContent(), /^#\d+ · .+/);
  assert.equal(await byTest("support-share-files").isDisabled(), true);
  await byTest("support-version").selectOption({ index: 1 });
  assert.equal(await byTest("support-share-files").isDisabled(), false);
  await byTest("support-share-files").check();
  await byTest("support-version").selectOption({ index: 0 });
  assert.equal(await byTest("support-share-files").isChecked(), false);
  assert.equal(await byTest("support-attach-report").isChecked(), true);

  step("with performance data off a crash request says how to attach system details and sends none");
  await byTest("account-button").click();
  await byTest("account-menu").getByRole("menuitem", { name: "Settings" }).click();
  await byTest("settings-tab-privacy").click();
  await byTest("consent-performance").click();
  await byTest("settings-close").click();
  await go("/support?game=g-brass&new=crash");
  await byTest("support-system-off").waitFor();
  assert.match(await text("support-system-off"), /turn on “Share performance data” in Settings → Privacy/);
  const diagnosed = (await calls("collect_support_diagnostics")).length;
  await byTest("support-subject").fill("Black screen");
  await byTest("support-body").fill("Nothing shows.");
  await byTest("support-send").click();
  await byTest("support-thread").waitFor();
  assert.equal((await calls("create_support_ticket")).at(-1).body.context, null);
  assert.equal((await calls("collect_support_diagnostics")).length, diagnosed);

  step("the save page's report opens the save-problem dialog: Backup or restore first, the report attached");
  await go("/");
  await page.evaluate(() => (window.__pqDemo.library.tickMs = 5));
  await byTest("library-scan-start").click();
  await byTest("library-item-external:ext-steam-70").click({ button: "right" });
  await byTest("library-saves-external:ext-steam-70").click();
  await byTest("save-page").waitFor();
  await byTest("save-report").click();
  await byTest("save-problem-dialog").waitFor();
  await byTest("save-problem-collecting").waitFor({ state: "detached" });
  assert.equal(await text("save-problem-eyebrow"), "Support · Half-Life");
  assert.equal(await byTest("save-problem-category").inputValue(), "backup_restore");
  assert.match(await text("save-problem-dialog"), /A save that will not back up, or a restore that did not bring/);
  assert.match(await text("support-save-report"), /Game\s*external:ext-steam-70.*Build\s*—.*Save folder\s*—/s);
  assert.deepEqual((await calls("build_save_report")).at(-1), { subject: "external:ext-steam-70" });
  assert.equal(await byTest("save-problem-send").isDisabled(), true);
  await byTest("save-problem-text").fill("  The restore brought back an old save.  ");
  assert.equal(await byTest("save-problem-send").isDisabled(), false);
  await shot("save-problem");
  await byTest("save-problem-send").click();
  await byTest("save-problem-done").waitFor();
  const saveReq = (await calls("create_support_ticket")).at(-1).body;
  assert.deepEqual(
    { ...saveReq, context: Object.keys(saveReq.context) },
    {
      game_id: null,
      external_game_id: "ext-steam-70",
      category: "cloud_saves",
      save_topic: "backup_restore",
      subject: "Save problem — Half-Life",
      body: "The restore brought back an old save.",
      context: ["save_report"],
    },
  );
  assert.match(await text("save-problem-done"), /^Request #107 is open\./);
  await byTest("save-problem-open").click();
  await byTest("support-thread").waitFor();
  assert.deepEqual(await query(), { external: "ext-steam-70", ticket: "t-107" });

  step("Privacy: request an export, read every 5 s until ready, then download it with the saves");
  await byTest("account-button").click();
  await byTest("account-menu").getByRole("menuitem", { name: "Settings" }).click();
  await byTest("settings-tab-privacy").click();
  await byTest("data-export-state").filter({ hasText: "No export requested yet." }).waitFor();
  await byTest("data-export-request").click();
  await byTest("data-export-state").filter({ hasText: "Requested — waiting to start." }).waitFor();
  assert.equal(await byTest("data-export-request").count(), 0);
  await byTest("data-export-state").filter({ hasText: "Preparing your archive…" }).waitFor({ timeout: 8000 });
  await byTest("data-export-state")
    .filter({ hasText: /^Ready to download until .+\.$/ })
    .waitFor({ timeout: 8000 });
  await byTest("data-export-saves").check();
  await byTest("data-export-download").click();
  await byTest("data-export-saved").waitFor();
  assert.match(await text("data-export-saved"), /^Saved to \/home\/player\/Exports\/pylora-export-\d{8}\.zip$/);
  assert.deepEqual((await calls("download_data_export")).at(-1), {
    folder: "/home/player/Exports",
    includeSaves: true,
  });
  await shot("privacy-export");

  step("a second request while one is recent shows its text; a failed download shows its error");
  await page.evaluate(() => {
    window.__pqDemo.support.requestError = "Request failed with status 429: export_recent";
    window.__pqDemo.support.downloadError = "The downloaded archive does not match its checksum.";
  });
  await byTest("data-export-request").click();
  assert.equal(
    await byTest("data-export-error").textContent(),
    "You already have a recent export. You can ask for a new one 24 hours after the last one.",
  );
  await byTest("data-export-download").click();
  await byTest("data-export-error")
    .filter({ hasText: "The downloaded archive does not match its checksum." })
    .waitFor();

  assert.deepEqual(pageErrors, []);
  console.log("support checks passed");
} finally {
  await close();
  server.close();
}
