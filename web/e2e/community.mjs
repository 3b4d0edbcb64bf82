// Browser checks of the news, update and mods pages against the demo's
// scripted community commands: reactions and comments in the news dialog,
// the update dialog's sections and filters, the mods manager's load order
// and conflicts, installing from discovery and a review's estimate.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  community: ${name}`);

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1280, height: 860 });
  const byTest = (id) => page.getByTestId(id);
  const text = async (id) => (await byTest(id).textContent()).trim();
  // In-app navigation: a reload would start the demo signed out.
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);

  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();

  step("a game's news opens in the dialog; like twice restores, dislike moves one count");
  await go("/store/game/g-ember/news");
  await byTest("news-card").first().waitFor();
  assert.equal(await byTest("news-card").count(), 3);
  await byTest("news-card").first().click();
  await byTest("news-body").waitFor();
  // The body keeps its structure: a heading above the text, a bulleted list.
  const look = await byTest("news-body").evaluate((body) => {
    const size = (el) => parseFloat(getComputedStyle(el).fontSize);
    const list = body.querySelector("ul");
    return {
      bigger: size(body.querySelector("h2")) > size(body.querySelector("p")),
      bullets: getComputedStyle(list).listStyleType,
      inset: parseFloat(getComputedStyle(list).paddingLeft) > 0,
    };
  });
  assert.deepEqual(look, { bigger: true, bullets: "disc", inset: true });
  assert.equal(await text("like-count"), "10");
  await byTest("news-like").click();
  await page.waitForFunction(() => document.querySelector("[data-testid=like-count]")?.textContent === "11");
  await byTest("news-like").click();
  await page.waitForFunction(() => document.querySelector("[data-testid=like-count]")?.textContent === "10");
  await byTest("news-like").click();
  await page.waitForFunction(() => document.querySelector("[data-testid=like-count]")?.textContent === "11");
  await byTest("news-dislike").click();
  await page.waitForFunction(
    () =>
      document.querySelector("[data-testid=like-count]")?.textContent === "10" &&
      document.querySelector("[data-testid=dislike-count]")?.textContent === "1",
  );
  assert.deepEqual(
    (await calls("react_to_news")).map((p) => p.reactionType),
    ["LIKE", "LIKE", "LIKE", "DISLIKE"],
  );

  step("a comment is posted by Enter and deleted again");
  const newsFrame = async () => JSON.stringify(await byTest("news-dialog").locator(".pq-dialog").boundingBox());
  const beforeComment = await newsFrame();
  await byTest("comment-draft").fill("  Great patch  ");
  await byTest("comment-draft").press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=news-comment]").length === 2);
  assert.equal(await newsFrame(), beforeComment, "a new comment moved the news dialog");
  assert.deepEqual(await calls("add_news_comment"), [{ newsId: "g-ember-n0", content: "Great patch" }]);
  await byTest("delete-comment").click();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=news-comment]").length === 1);
  await byTest("news-share").click();
  await byTest("share-picker").getByRole("heading", { name: "Share news" }).waitFor();
  // The demo's friends are listed (the friends checks send through it).
  await byTest("share-friend-u-mira").waitFor();
  await byTest("share-picker").getByRole("button", { name: "Close" }).click();
  await byTest("share-picker").waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  await byTest("news-dialog").waitFor({ state: "detached" });

  step("a game's news read from the store: browse-only until the game is owned");
  assert.equal(await byTest("news-browse-only").count(), 0);
  await go("/store/game/g-4/news");
  await byTest("news-browse-only")
    .filter({ hasText: "Browse-only from the store — reactions and comments unlock once you own the game." })
    .waitFor();

  step("the updates page names its game, leads back to it and opens an update with its sections and filters");
  await go("/store/game/g-ember/updates");
  await byTest("update-row").first().waitFor();
  assert.equal(await byTest("update-row").count(), 3);
  await page.waitForFunction(
    () => document.querySelector("[data-testid=store-game-title]")?.textContent.trim() === "Ember Cartographer",
  );
  assert.equal(await byTest("store-game-back").getAttribute("href"), "/store/game/g-ember");
  await byTest("update-row").first().click();
  await byTest("changelog-section").first().waitFor();
  assert.equal(await byTest("changelog-section").count(), 3);
  assert.equal(await byTest("balance-change").count(), 2);
  // Each balance change: its value before, an arrow, its value after.
  assert.match(await byTest("balance-change").first().textContent(), /Before .+ → After /s);
  await byTest("changelog-filters").getByText("Bug fixes").click();
  assert.equal(await byTest("changelog-section").count(), 1);
  await byTest("update-share").click();
  await byTest("share-friend-u-mira").waitFor();
  await byTest("share-picker").click({ position: { x: 5, y: 5 } });
  await byTest("share-picker").waitFor({ state: "detached" });
  await page.mouse.click(5, 5);
  step("an older update reads its changelog file");
  await byTest("update-row").nth(1).click();
  await byTest("changelog-section").first().waitFor();
  assert.equal((await calls("fetch_changelog_markdown")).length, 1);
  assert.match((await calls("fetch_changelog_markdown"))[0].url, /^https:\/\/.*changelogs\/g-ember-1\.md$/);
  await page.mouse.click(5, 5);
  await page.evaluate(
    () => (window.__pqDemo.community.failing.get_game_updates = "API error 500 Internal Server Error: down"),
  );
  await go("/store/game/g-tides/updates");
  await byTest("updates-error").waitFor();
  assert.match(await text("updates-error"), /^Failed to load updates/);

  step("the mods manager counts conflicts once and reorders by dragging");
  await go("/mods?gameId=g-ember");
  await byTest("installed-mod").first().waitFor();
  await byTest("mods-title").waitFor();
  assert.equal(await text("mods-title"), "Mods · Ember Cartographer");
  assert.match(await text("conflict-banner"), /^2 · 1 overlap/);
  const order = () =>
    byTest("installed-mod").evaluateAll((els) => els.map((e) => e.dataset.mod.replace("g-ember-mod-", "")));
  assert.deepEqual(await order(), ["0", "1", "2"]);
  // An update's note reads as a sentence, not as its Markdown source.
  await byTest("installed-mod").nth(1).click();
  assert.equal(await text("mod-update-note"), "A new version is available. 1.3.0 Compatible with the latest update");
  await byTest("installed-mod").nth(2).dragTo(byTest("installed-mod").nth(0));
  await page.waitForFunction(
    () => document.querySelector("[data-testid=installed-mod]")?.dataset.mod === "g-ember-mod-2",
  );
  assert.deepEqual(await order(), ["2", "0", "1"]);
  assert.deepEqual(await calls("reorder_mods"), [
    { gameId: "g-ember", order: ["g-ember-mod-2", "g-ember-mod-0", "g-ember-mod-1"] },
  ]);

  step("the manager marks verified mods and switches the installed mods on and off as a profile");
  assert.equal((await byTest("mod-detail-mark").textContent()).trim(), "Verified");
  assert.equal(
    await byTest("mod-detail-mark").locator(".pq-badge").getAttribute("title"),
    "Verified by Pylora — reviewed, no known issues.",
  );
  const active = () =>
    byTest("installed-mod").evaluateAll((els) => els.filter((e) => !/disabled/.test(e.textContent)).length);
  await byTest("mods-disable-all").click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("[data-testid=installed-mod]")].every((e) => /disabled/.test(e.textContent)),
  );
  await byTest("mods-enable-all").click();
  await page.waitForFunction(
    () => ![...document.querySelectorAll("[data-testid=installed-mod]")].some((e) => /disabled/.test(e.textContent)),
  );
  assert.equal(await active(), 3);
  const profiles = await calls("set_mods_profile");
  assert.deepEqual(profiles.at(-2), { gameId: "g-ember", activeIds: [] });
  assert.deepEqual(profiles.at(-1).activeIds.sort(), ["g-ember-mod-0", "g-ember-mod-1", "g-ember-mod-2"]);

  step("the manager and discovery filter by category");
  await byTest("manager-category-Skins").click();
  assert.equal(await byTest("installed-mod").count(), 1);
  await byTest("manager-category-Audio").click();
  assert.equal(await text("mods-none-in-category"), "No Audio mods installed.");
  await byTest("manager-category-Audio").click();
  assert.equal(await byTest("installed-mod").count(), 3);
  await page.getByText("Discover mods").click();
  await byTest("discover-category-Maps").click();
  assert.deepEqual(await byTest("mod-card").allTextContents(), [await byTest("mod-card").first().textContent()]);
  assert.match(await byTest("mod-card").first().textContent(), /Frontier Maps/);
  await byTest("discover-category-Maps").click();
  assert.equal(await byTest("mod-card").count(), 5);

  step("installing from discovery puts the mod last; a review moves the estimate");
  await byTest("mod-card").filter({ hasText: "Clean HUD" }).click();
  assert.equal(
    (await byTest("mod-mark").textContent()).trim().replace(/\s+/g, " "),
    "Verified Verified by Pylora — reviewed, no known issues.",
  );
  await byTest("install").click();
  await page.getByText("Installed — open in manager").waitFor();
  await byTest("post-review").click();
  await page.getByText("Choose recommend or not to post").waitFor();
  await page.getByText("I recommend", { exact: true }).click();
  await byTest("post-review").click();
  await page.waitForFunction(() => document.querySelector("[data-testid=review-count]")?.textContent === "3");
  await page.getByText("Installed — open in manager").click();
  assert.deepEqual(await order(), ["2", "0", "1", "3"]);

  assert.deepEqual(pageErrors, []);
  console.log("community: ok");
} finally {
  await close();
  server.close();
}
