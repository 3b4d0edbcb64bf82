// Browser checks of the forums, the guides and the guide editor against the
// demo's scripted forum and guide commands: the forum hub, a thread with a
// link token, a new topic, the poll (a re-vote changes nothing), event and
// group toggles, creation reactions; the guides hub and reader (a bad video
// id shows the fallback); the editor's autosave and section ids; the store
// home's popular guides with the flag on and off.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  forum-guides: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1400, height: 900 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (locator) => (await locator.textContent()).trim();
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

  step("the forum hub lists the followed forum and finds others by search");
  await go("/forum");
  await byTest("forum-card").first().waitFor();
  assert.equal(await byTest("forum-card").count(), 1);
  assert.match(await text(byTest("forum-card").first()), /Ember Cartographer/);
  await byTest("forum-search").fill("tides");
  await byTest("forum-search").press("Enter");
  await page.waitForFunction(() => document.querySelector("[data-testid=forum-card]")?.textContent.includes("Tides"));

  step("a thread opens with its posts; a link token opens the linked thread");
  await go("/forum/game/g-ember");
  await byTest("forum-thread").first().waitFor();
  assert.equal(await byTest("forum-thread").count(), 2);
  await byTest("forum-thread").first().click();
  await byTest("forum-post").first().waitFor();
  assert.equal(await text(byTest("forum-thread-title")), "Welcome to the forum");
  const link = byTest("forum-link").first();
  assert.equal(await text(link), "Stuck on the ferry");
  await link.click();
  await waitText("[data-testid=forum-thread-title]", "Stuck on the ferry");

  step("a reply gets a link token through the picker");
  await byTest("forum-reply").fill("Try this: ");
  await byTest("forum-insert-link").click();
  await byTest("forum-link-picker").waitFor();
  await byTest("link-target").first().waitFor();
  await byTest("link-tab-guide").click();
  await byTest("link-target").filter({ hasText: "Fast sailing tricks" }).click();
  await byTest("forum-link-picker").waitFor({ state: "detached" });
  assert.equal(await byTest("forum-reply").inputValue(), "Try this: [[guide:g-ember-gd2|Fast sailing tricks|g-ember]]");
  await byTest("forum-reply-send").click();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=forum-post]").length === 3);
  assert.equal(await text(byTest("forum-post").nth(2).getByTestId("forum-link")), "Fast sailing tricks");

  step("a new topic is published in the general category and opens");
  await byTest("forum-tab-threads").click();
  await byTest("forum-new-topic").click();
  await byTest("forum-topic-dialog").waitFor();
  assert.equal(await byTest("forum-topic-post").isDisabled(), true);
  await byTest("forum-topic-title").fill("Best harbour?");
  await byTest("forum-topic-body").fill("Which harbour do you start from?");
  await byTest("forum-topic-tags").fill(" start, , harbours ");
  await byTest("forum-topic-post").click();
  await waitText("[data-testid=forum-thread-title]", "Best harbour?");
  const [created] = await calls("create_forum_thread");
  assert.deepEqual(created, {
    gameId: "g-ember",
    title: "Best harbour?",
    categoryId: "g-ember-cat-general",
    body: "Which harbour do you start from?",
    tags: ["start", "harbours"],
  });

  step("the poll: a first vote adds one; voting the same option again changes nothing");
  await byTest("forum-tab-official").click();
  await byTest("forum-poll").waitFor();
  const pcts = () => byTest("forum-poll-pct").allTextContents();
  assert.deepEqual(await pcts(), ["75%", "25%"]);
  await byTest("forum-poll-option").nth(1).click();
  await waitText("[data-testid=forum-poll-total]", "5 votes");
  assert.deepEqual(await pcts(), ["60%", "40%"]);
  await byTest("forum-poll-option").nth(1).click();
  await page.waitForTimeout(200);
  assert.equal(await text(byTest("forum-poll-total")), "5 votes");
  assert.deepEqual(await pcts(), ["60%", "40%"]);
  await byTest("forum-patch").first().waitFor();
  // Dates read in the interface's language, never as the record's raw text.
  assert.equal(await text(byTest("forum-official-date")), "Jan 28, 2026");
  for (const row of await byTest("forum-patch-toggle").allTextContents())
    assert.doesNotMatch(row, /\d{4}-\d{2}-\d{2}/, `a patch's date is worded: ${row}`);
  await byTest("forum-patch-toggle").first().click();
  await byTest("forum-patch-section").first().waitFor();

  step("event and group toggles move their counts and labels");
  await byTest("forum-tab-community").click();
  await byTest("forum-event").waitFor();
  assert.equal(await text(byTest("forum-event-count")), "0 going");
  await byTest("forum-event-toggle").click();
  await waitText("[data-testid=forum-event-count]", "1 going");
  assert.equal(await text(byTest("forum-event-toggle")), "Signed up");
  await byTest("forum-event-toggle").click();
  await waitText("[data-testid=forum-event-count]", "0 going");
  await byTest("forum-group-toggle").click();
  await waitText("[data-testid=forum-group-slots]", "3/4");
  assert.equal(await text(byTest("forum-group-toggle")), "Joined");

  step("a creation's reactions: the same one again clears it, another moves it");
  await byTest("forum-tab-creations").click();
  await byTest("creation-card").first().click();
  await byTest("creation-title").waitFor();
  const count = (k) => text(byTest(`creation-count-${k}`));
  assert.deepEqual([await count("like"), await count("fire")], ["4", "1"]);
  await byTest("creation-react-like").click();
  await waitText("[data-testid=creation-count-like]", "5");
  await byTest("creation-react-fire").click();
  await waitText("[data-testid=creation-count-fire]", "2");
  assert.equal(await count("like"), "4");
  await byTest("creation-react-fire").click();
  await waitText("[data-testid=creation-count-fire]", "1");
  assert.deepEqual(
    (await calls("react_forum_creation")).map((p) => p.reactionType),
    ["like", "fire", "fire"],
  );

  step("the guides hub features a guide; the reader refuses a bad video id");
  await go("/guides?gameId=g-ember");
  await byTest("guide-featured").waitFor();
  assert.match(await text(byTest("guide-featured")), /Every island, charted/);
  await byTest("guide-featured").click();
  await byTest("guide-title").waitFor();
  await byTest("guide-video").first().waitFor();
  assert.equal(await byTest("guide-video").count(), 2);
  const src = await byTest("guide-video").first().locator("iframe").getAttribute("src");
  assert.equal(new URL(src).pathname, "/embed/pq-demo-trailer");
  assert.equal(await byTest("guide-video").nth(1).locator("iframe").count(), 0);
  await byTest("guide-video").nth(1).getByTestId("guide-video-fallback").waitFor();
  await page.waitForFunction(() => window.__pqFake.callsOf("register_guide_view").length === 1);

  step("the editor: a new draft, two sections, one save after typing stops and one more for an edit during it");
  await go("/guides?gameId=g-tides");
  await byTest("guide-create").click();
  await byTest("guide-editor").waitFor();
  await byTest("editor-title").waitFor();
  const saves = () => page.evaluate(() => window.__pqDemo.forum.saves.length);
  await byTest("add-section").click();
  await byTest("add-section").click();
  const ids = await byTest("outline-section").evaluateAll((els) => els.map((e) => e.dataset.sectionId));
  assert.deepEqual(ids, ["new-section", "new-section-2"]);
  await page.waitForFunction(() => window.__pqDemo.forum.saves.length === 1, null, { timeout: 4000 });
  const before = await saves();
  await byTest("editor-title").fill("");
  for (const ch of "Harbour route") {
    await byTest("editor-title").press(ch === " " ? "Space" : ch);
    await page.waitForTimeout(120);
  }
  assert.equal(await saves(), before, "no save while typing goes on");
  await page.waitForTimeout(1200);
  assert.equal(await saves(), before);
  await page.waitForFunction((n) => window.__pqDemo.forum.saves.length === n + 1, before, { timeout: 2000 });
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=editor-save-state]")?.textContent.trim().startsWith("Saved"),
  );
  await page.evaluate(() => (window.__pqDemo.forum.saveDelayMs = 800));
  await byTest("editor-summary").fill("A route around the harbour that keeps every boat afloat.");
  await page.waitForFunction(
    () => document.querySelector("[data-testid=editor-save-state]")?.textContent.trim() === "Saving…",
    null,
    { timeout: 3000 },
  );
  const during = await saves();
  await byTest("editor-summary").fill("A route around the harbour that keeps every boat afloat!");
  await page.waitForFunction((n) => window.__pqDemo.forum.saves.length === n + 2, during, { timeout: 4000 });
  await page.waitForTimeout(2500);
  assert.equal(await saves(), during + 2, "exactly one more save after the edit during a save");
  const sent = (await calls("update_guide")).at(-1);
  assert.equal(sent.input.summary, "A route around the harbour that keeps every boat afloat!");
  await page.evaluate(() => (window.__pqDemo.forum.saveDelayMs = 0));

  step("the editor's readiness and the block menu");
  const open = async () =>
    (await byTest("readiness-item").allTextContents()).filter((t) => t.includes("○")).map((t) => t.slice(2).trim());
  assert.deepEqual(await open(), ["At least one block with real content"]);
  // What is typed after "Start writing" lands in the new paragraph, and a
  // block made from the menu takes the keyboard too.
  await byTest("first-block").click();
  await page.keyboard.type("Tide tables first");
  assert.equal(await byTest("block-text").inputValue(), "Tide tables first");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/ul");
  await byTest("slash-menu").waitFor();
  assert.equal(await byTest("slash-item").first().getAttribute("data-kind"), "list");
  await page.keyboard.press("Enter");
  await page.locator("[data-testid=editor-block][data-kind=list]").waitFor();
  await page.keyboard.type("Leave at dawn");
  assert.equal(await byTest("block-item").first().inputValue(), "Leave at dawn");
  assert.deepEqual(await byTest("editor-block").evaluateAll((els) => els.map((e) => e.dataset.kind)), ["p", "list"]);
  await page.waitForFunction(
    () => !document.querySelector("[data-testid=readiness-item]")?.parentElement?.textContent.includes("○"),
  );
  assert.equal(await text(byTest("readiness-head")), "Ready to publish");
  assert.equal(await text(byTest("readiness-state")), "all set");
  await byTest("editor-publish").click();
  await byTest("guide-publish-dialog").waitFor();
  await byTest("guide-publish-confirm").click();
  await byTest("guides-page").waitFor();
  await byTest("guide-title").waitFor();
  assert.equal(await text(byTest("guide-title")), "Harbour route");

  step("the store home's community pulse shows three popular guides, none with the flag off");
  await go("/store");
  await byTest("pulse-guide").first().waitFor();
  assert.equal(await byTest("pulse-guide").count(), 3);
  assert.deepEqual((await calls("get_popular_guides")).at(-1), { limit: 3 });
  await page.evaluate(() => {
    const pinia = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
    pinia._s.get("flags").set({ guides: false });
  });
  const popularCalls = (await calls("get_popular_guides")).length;
  await go("/library");
  await byTest("side-rail").waitFor();
  await go("/store");
  await byTest("pulse-update").first().waitFor();
  assert.equal(await byTest("pulse-guide").count(), 0);
  assert.equal((await calls("get_popular_guides")).length, popularCalls);

  assert.deepEqual(pageErrors, []);
  console.log("forum-guides: ok");
} finally {
  await close();
  server.close();
}
