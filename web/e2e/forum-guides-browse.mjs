// Browser checks of finding and reading forums and guides against the demo's
// scripted commands: the forum search after typing stops, follows from the
// results, the game switcher, a failed reply that keeps its text, the
// community tab's activity, level and leaderboard; the guides hub's filters,
// the reader's progress, contents, sections, spoiler, callouts, checklist and
// helpful vote; the editor's drag and drop of blocks and sections and its
// preview.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  forum-guides-browse: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1400, height: 900 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (locator) => (await locator.textContent()).trim();
  const texts = async (locator) => (await locator.allTextContents()).map((t) => t.trim());
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);
  const waitText = (selector, expected) =>
    page.waitForFunction(([s, e]) => document.querySelector(s)?.textContent?.trim() === e, [selector, expected]);

  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();

  step("the search runs once, 300 ms after the last keystroke, with the trimmed text");
  await go("/forum");
  await byTest("forum-card").first().waitFor();
  await byTest("forum-search").pressSequentially(" tid ", { delay: 40 });
  assert.equal((await calls("search_forums")).length, 0, "no search while typing");
  await page.waitForFunction(() => window.__pqFake.callsOf("search_forums").length === 1);
  await page.waitForTimeout(400);
  const searched = await calls("search_forums");
  assert.equal(searched.length, 1);
  assert.equal(searched[0].query, "tid");
  await byTest("forum-card").filter({ hasText: "Tides" }).waitFor();

  step("following from the results puts the forum first in the followed list");
  await byTest("forum-card").first().getByTestId("forum-card-follow").click();
  await waitText("[data-testid=forum-card-follow]", "Unfollow");
  await byTest("forum-search").fill("");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=forum-card]").length === 2);
  assert.match(await text(byTest("forum-card").first()), /Tides of Éloria/);
  assert.match(await text(byTest("forum-card").nth(1)), /Ember Cartographer/);

  step("the game switcher lists the followed forums, the current one first when not followed");
  await go("/forum/game/g-brass");
  await byTest("forum-thread").first().waitFor();
  await page.locator("[data-testid=forum-switcher] button").first().click();
  const options = await texts(page.getByRole("option"));
  assert.deepEqual(options, ["Brass Lantern", "Ember Cartographer", "Tides of Éloria"]);
  await page.getByRole("option", { name: "Tides of Éloria" }).click();
  await page.waitForFunction(() => location.pathname === "/forum/game/g-tides");
  await page.waitForFunction(() => document.querySelector(".head h1")?.textContent.trim() === "Tides of Éloria");

  step("a reply that fails keeps its text; a like shows at once");
  await byTest("forum-thread").first().click();
  await byTest("forum-post").first().waitFor();
  await page.evaluate(() => (window.__pqDemo.forum.failing.create_forum_post = "SERVER_ERROR"));
  await byTest("forum-reply").fill("Keep this reply");
  await byTest("forum-reply-send").click();
  await page.locator(".failure[role=alert]").waitFor();
  assert.equal(await byTest("forum-reply").inputValue(), "Keep this reply");
  await page.evaluate(() => delete window.__pqDemo.forum.failing.create_forum_post);
  const likes = await text(byTest("forum-like").first());
  await byTest("forum-like").first().click();
  await page.waitForFunction(
    (before) => document.querySelector("[data-testid=forum-like]").textContent.trim() !== before,
    likes,
  );

  step("the community tab: live activity, the viewer's level and the leaderboard by week and all time");
  await byTest("forum-tab-community").click();
  await byTest("forum-feed").waitFor();
  assert.match(await text(byTest("forum-activity").first()), /Marlow replied to Stuck on the ferry/);
  assert.match(await text(byTest("forum-profile")), /Level 4/);
  assert.match(await text(byTest("forum-leader").first()), /Marlow/);
  await byTest("forum-leaderboard").getByRole("radio", { name: "All time" }).click();
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=forum-leader]")?.textContent.includes("Quenfel"),
  );

  step("the guides hub: drafts first without filters, then search, my guides, saved, difficulty and category");
  await go("/guides?gameId=g-ember");
  await byTest("guide-featured").waitFor();
  const cards = () => texts(byTest("guide-card").locator("strong"));
  assert.deepEqual(await cards(), ["My draft Draft", "Fast sailing tricks"]);
  await byTest("guide-search").fill("SAILING");
  await page.waitForFunction(() => !document.querySelector("[data-testid=guide-featured]"));
  assert.deepEqual(await cards(), ["Fast sailing tricks"]);
  await byTest("guide-search").fill("");
  await byTest("guide-mine-only").getByRole("switch").click();
  assert.deepEqual(await cards(), ["My draft Draft"]);
  await byTest("guide-mine-only").getByRole("switch").click();
  await byTest("guide-saved-only").getByRole("switch").click();
  assert.equal(await text(byTest("guides-empty")), "No saved guides yet.");
  await byTest("guide-saved-only").getByRole("switch").click();
  await byTest("guide-difficulty").filter({ hasText: "Expert" }).click();
  assert.equal(await text(byTest("guides-empty")), "No guides match your filters.");
  await byTest("guide-difficulty").filter({ hasText: "Expert" }).click();
  await byTest("guide-featured").waitFor();
  await byTest("guide-category").filter({ hasText: "Walkthrough" }).click();
  assert.deepEqual(await cards(), ["Every island, charted"]);
  await byTest("guide-category").filter({ hasText: "All" }).click();

  step("the reader: a view counts at once, contents follow the scroll, the progress bar fills");
  await byTest("guide-featured").click();
  await byTest("guide-pane").waitFor();
  await page.waitForFunction(() => document.querySelector("[data-testid=guide-views]")?.textContent.trim() === "301");
  const progress = () => byTest("guide-progress").getAttribute("aria-valuenow");
  assert.equal(await progress(), "0");
  const active = () => text(page.locator("[data-testid=guide-contents-item].on"));
  assert.equal(await active(), "Basics");
  await byTest("guide-pane").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  await page.waitForFunction(
    () => document.querySelector("[data-testid=guide-progress]").getAttribute("aria-valuenow") === "100",
  );
  assert.equal(await active(), "Media");
  await byTest("guide-contents-item").filter({ hasText: "Basics" }).click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=guide-contents-item].on")?.textContent.trim() === "Basics",
  );
  const offset = await page.evaluate(() => {
    const pane = document.querySelector("[data-testid=guide-pane]");
    const section = document.querySelector("[data-section-id=media]");
    return section.getBoundingClientRect().top - pane.getBoundingClientRect().top;
  });
  assert.ok(offset > 96, "the media section is below the top after going to the basics");
  await byTest("guide-contents-item").filter({ hasText: "Media" }).click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=guide-contents-item].on")?.textContent.trim() === "Media",
  );
  const top = await page.evaluate(() => {
    const pane = document.querySelector("[data-testid=guide-pane]");
    return Math.round(
      document.querySelector("[data-section-id=media]").getBoundingClientRect().top - pane.getBoundingClientRect().top,
    );
  });
  assert.ok(Math.abs(top - 18) <= 1 || (await progress()) === "100", `the section lands 18 px below the top (${top})`);
  await byTest("guide-top").click();
  await page.waitForFunction(() => document.querySelector("[data-testid=guide-pane]").scrollTop === 0);

  step("callouts take their default titles, the spoiler hides until clicked, a section collapses");
  assert.deepEqual((await texts(byTest("guide-callout").locator("xpath=./strong"))).slice(0, 4), [
    "Tip",
    "Warning",
    "Good to know",
    "Key points",
  ]);
  assert.equal(await text(byTest("guide-spoiler")), "Spoiler — click to reveal");
  await byTest("guide-spoiler-reveal").click();
  assert.match(await text(byTest("guide-spoiler")), /The island was the map\./);
  await byTest("guide-section-toggle").first().click();
  assert.equal(await byTest("guide-spoiler").count(), 0);
  await byTest("guide-section-toggle").first().click();

  step("a checklist keeps its ticks; the helpful vote clears when chosen again");
  await byTest("guide-checklist").getByText("Pearl").click();
  await waitText("[data-testid=guide-checklist-count]", "1 / 3");
  const stored = await page.evaluate(() => localStorage.getItem("pq.guide.checklist.g-ember-gd1.media.5"));
  assert.equal(stored, '["Pearl"]');
  await byTest("guide-helpful-yes").click();
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=guide-helpful]").textContent.includes("glad it helped"),
  );
  await byTest("guide-helpful-yes").click();
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=guide-helpful]").textContent.includes("Your feedback helps other players."),
  );
  assert.deepEqual(
    (await calls("vote_guide_helpful")).map((p) => p.helpful),
    [true, null],
  );

  step("inside the store the guides page is headed by the store's title of the game");
  await go("/store/game/g-ember/guides");
  await page.waitForFunction(
    () => document.querySelector("[data-testid=guides-heading]")?.textContent.trim() === "Ember Cartographer · Guides",
  );
  await byTest("guide-featured").waitFor();

  step("the editor: a block dragged past another, a section dragged above another, a block dropped on a section");
  await go("/guides?gameId=g-tides");
  await byTest("guide-create").click();
  await byTest("editor-title").waitFor();
  await byTest("add-section").click();
  await byTest("first-block").click();
  await byTest("block-text").first().fill("one");
  await byTest("block-text").first().press("End");
  await byTest("block-text").first().press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=editor-block]").length === 2);
  await byTest("block-text").nth(1).fill("two");
  const blockTexts = () => byTest("block-text").evaluateAll((els) => els.map((e) => e.value));
  assert.deepEqual(await blockTexts(), ["one", "two"]);
  await byTest("block-handle").first().dragTo(byTest("block-gap").nth(1));
  await page.waitForFunction(
    () => [...document.querySelectorAll("[data-testid=block-text]")].map((e) => e.value).join() === "two,one",
  );
  await byTest("add-section").click();
  const sectionIds = () => byTest("outline-section").evaluateAll((els) => els.map((e) => e.dataset.sectionId));
  assert.deepEqual(await sectionIds(), ["new-section", "new-section-2"]);
  await byTest("outline-row").nth(1).dragTo(byTest("outline-row").nth(0));
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll("[data-testid=outline-section]")].map((e) => e.dataset.sectionId).join() ===
      "new-section-2,new-section",
  );
  // The active section is the empty new one; show the first with its blocks, and drop one on the other section.
  await byTest("outline-section").nth(1).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=editor-block]").length === 2);
  await byTest("block-handle").first().dragTo(byTest("outline-row").nth(0));
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=editor-block]").length === 1);
  assert.deepEqual(await blockTexts(), ["two"]);

  step("the preview renders the draft as the reader does");
  await byTest("editor-preview").click();
  await byTest("editor-preview-pane").waitFor();
  assert.equal(await text(byTest("preview-title")), "Untitled guide");
  assert.equal(await text(byTest("preview-summary")), "No summary yet — readers see this first.");
  assert.deepEqual(await texts(byTest("editor-preview-pane").locator("h2")), ["New section", "New section"]);
  assert.deepEqual(await texts(byTest("preview-block")), ["two", "one"]);
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=editor-save-state]")?.textContent.trim().startsWith("Saved"),
  );
  const saved = (await calls("update_guide")).at(-1);
  assert.deepEqual(
    saved.input.sections.map((s) => [s.id, s.blocks.map((b) => b.text)]),
    [
      ["new-section-2", ["two"]],
      ["new-section", ["one"]],
    ],
  );

  assert.deepEqual(pageErrors, []);
  console.log("forum-guides-browse: ok");
} finally {
  await close();
  server.close();
}
