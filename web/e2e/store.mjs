// Browser checks of the store pages against the demo store: home, the search
// dropdown, browse filters and pager, the game page (editions, review
// filters, reactions, tags), the wishlist toggle's rollback and cart adds.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  store: ${name}`);

// WCAG contrast of an element's text against the first opaque background
// behind it.
const textContrast = (locator) =>
  locator.evaluate((el) => {
    const rgba = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
    const lum = (c) => {
      const [r, g, b] = rgba(c)
        .slice(0, 3)
        .map((v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    let back = el;
    while (back && (rgba(getComputedStyle(back).backgroundColor)[3] ?? 1) === 0) back = back.parentElement;
    const a = lum(getComputedStyle(el).color);
    const b = lum(back ? getComputedStyle(back).backgroundColor : "rgb(0,0,0)");
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });

try {
  const { page, pageErrors, calls } = await openCheckedPage(browser, { width: 1400, height: 900 });
  const texts = (testId) => page.getByTestId(testId).allTextContents();
  // In-page navigation: a reload would start the demo signed out again.
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);

  await page.goto(`${url}/login`);
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();

  step("the store home shows its shelves; owned games read as owned");
  await page.getByTestId("rail-store").click();
  await page.getByTestId("featured").waitFor();
  assert.equal(await page.getByTestId("featured-note").textContent(), "1 / 6");
  assert.equal(await page.getByTestId("featured").getByTestId("price-tag").textContent(), "owned");
  await page.getByTestId("featured-next").click();
  assert.equal(await page.getByTestId("featured-note").textContent(), "2 / 6");
  assert.equal(await page.getByTestId("special-offers").getByTestId("game-card").count(), 4);
  assert.equal((await texts("chart-figure")).length, 15);
  assert.ok(
    (await texts("chart-figure")).includes("9,000 playing") || (await texts("chart-figure")).includes("9000 playing"),
  );
  await page.getByTestId("daily-deal").waitFor();
  await page.getByTestId("genres").waitFor();
  // Each wishlist-watch line keeps room between the title and what changed.
  await page.getByTestId("watch-line").first().waitFor();
  const watchGaps = await page.getByTestId("watch-line").evaluateAll((lines) =>
    lines.map((l) => {
      const [title, detail] = [l.querySelector("strong"), l.querySelector("small")].map((e) =>
        e.getBoundingClientRect(),
      );
      return detail.top >= title.bottom - 1 || detail.left - title.right >= 8;
    }),
  );
  assert.deepEqual(watchGaps, [true, true, true]);

  step("the search dropdown waits for two characters and opens a result");
  const search = page.getByTestId("store-search");
  await search.fill("e");
  await page.getByTestId("store-search-dropdown").getByText("type at least 2 characters").waitFor();
  assert.equal((await calls("search_store")).length, 0);
  await search.fill("lant");
  await page.getByTestId("search-result").first().waitFor();
  assert.deepEqual(await texts("search-result"), ["Brass Lantern", "Lantern Relay"]);
  // The results are readable on the dropdown (WCAG AA contrast for text).
  const contrast = await page
    .getByTestId("search-result")
    .first()
    .evaluate((el) => {
      const rgb = (c) =>
        c
          .match(/\d+(\.\d+)?/g)
          .slice(0, 3)
          .map(Number);
      const lum = (c) => {
        const [r, g, b] = rgb(c).map((v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const text = lum(getComputedStyle(el).color);
      const back = lum(getComputedStyle(el.closest('[data-testid="store-search-dropdown"]')).backgroundColor);
      return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
    });
  assert.ok(contrast >= 4.5, `search results contrast ${contrast.toFixed(2)}:1 with the dropdown`);
  assert.deepEqual((await calls("search_store")).at(-1), { query: "lant", limit: 8 });
  await search.press("ArrowDown");
  await search.press("Enter");
  await page.getByTestId("page-game-store").waitFor();
  assert.equal(await page.getByTestId("game-title").textContent(), "Brass Lantern");

  step("browse filters by tag and discount, sorts, and pages");
  await go("/browse");
  await page.getByTestId("browse-count").getByText("25 titles").waitFor();
  assert.equal(await page.getByTestId("game-card").count(), 20);
  // A card's heart reads on its dark disc over the cover, in either theme.
  const heartContrast = await page
    .getByTestId("card-wishlist")
    .first()
    .evaluate((el) => {
      const lum = (c) => {
        const [r, g, b] = (c.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
          const s = Number(v) / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const style = getComputedStyle(el);
      const [a, b] = [lum(style.color), lum(style.backgroundColor)];
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    });
  assert.ok(heartContrast >= 4.5, `the heart's contrast is ${heartContrast.toFixed(2)}`);
  await page.getByTestId("pager-page").getByText("2", { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="game-card"]').length === 5);
  assert.equal((await calls("browse_store")).at(-1).page, 2);
  await page.getByTestId("browse-filters").getByText("Puzzle").click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="game-card"]').length < 20);
  const browsed = (await calls("browse_store")).at(-1);
  assert.equal(browsed.page, 1, "a filter change starts again at page 1");
  assert.equal(browsed.filters.tags, "Puzzle");
  await page.getByTestId("browse-tab-discounted").click();
  await page.waitForFunction(
    () => window.__pqFake.callsOf("browse_store").at(-1).payload.filters.only_discounted === true,
  );
  await page.getByTestId("browse-sort").selectOption("price_desc");
  await page.waitForFunction(
    () => window.__pqFake.callsOf("browse_store").at(-1).payload.filters.sort_by === "price_desc",
  );

  step("browse with a tab, a price range and a minimum rating");
  await go("/store");
  await page.getByTestId("page-store").waitFor();
  await go("/browse");
  await page.getByTestId("browse-count").getByText("25 titles").waitFor();
  await page.getByTestId("browse-tab-top_rated").click();
  const slide = (id, value) =>
    page.getByTestId(id).evaluate((el, v) => {
      el.value = v;
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }, value);
  await slide("price-min", "5");
  await slide("price-max", "30");
  await page.getByTestId("price-label").getByText("5 – 30 $").waitFor();
  await page.getByTestId("filter-section-rating").getByText("4 stars and up").click();
  await page.waitForFunction(() => {
    const f = window.__pqFake.callsOf("browse_store").at(-1).payload.filters;
    return f.price_min === 5 && f.price_max === 30 && f.min_rating === 4 && f.sort_by === "rating";
  });
  const ranged = await page.getByTestId("game-card").getByTestId("price-tag").allTextContents();
  assert.ok(ranged.length > 0, "some games lie in the range");
  for (const text of ranged) {
    // The sale price is the last amount of the tag.
    const value = Number((text.match(/[0-9]+\.[0-9]{2}/g) ?? ["0"]).at(-1));
    assert.ok(text === "owned" || (value >= 5 && value <= 30), `${text} lies outside $5 to $30`);
  }
  await page.getByTestId("price-reset").click();
  await page.waitForFunction(() => window.__pqFake.callsOf("browse_store").at(-1).payload.filters.price_min === null);

  step("an owned game's page shows it in the library and offers no cart button for it");
  await go("/store/game/g-ember");
  await page.getByTestId("editions").waitFor();
  await page.getByTestId("edition-owned").first().waitFor();
  assert.equal(await page.getByTestId("edition").first().getByTestId("add-to-cart").count(), 0);

  step("the game page: editions to the cart, review filters, reactions and tags");
  await go("/store/game/g-4");
  await page.getByTestId("editions").waitFor();
  const editions = page.getByTestId("edition");
  assert.equal(await editions.count(), 2);
  await editions.nth(1).getByTestId("add-to-cart").click();
  await editions.nth(1).getByTestId("in-cart").waitFor();
  assert.deepEqual((await calls("add_to_cart")).map((p) => p.id).sort(), ["g-4", "g-4-soundtrack"]);
  assert.match(await page.getByTestId("cart-link").textContent(), /\(2\)/);
  assert.equal(await page.getByTestId("review").count(), 6);
  await page.getByTestId("review-verdict").selectOption("negative");
  const negatives = await page.getByTestId("review").count();
  assert.ok(negatives > 0 && negatives < 6);
  await page.getByTestId("review-verdict").selectOption("all");
  await page.getByTestId("review-hours").selectOption("10");
  assert.equal(await page.getByTestId("review").count(), 5);
  await page.getByTestId("review-hours").selectOption("0");
  const first = page.getByTestId("review").first();
  const yes = first.getByTestId("react-HELPFUL_YES");
  const before = Number((await yes.textContent()).match(/\d+/)[0]);
  await yes.click();
  await page.waitForFunction(() => window.__pqFake.callsOf("react_to_review").length === 1);
  assert.equal(Number((await yes.textContent()).match(/\d+/)[0]), before + 1);
  await first.getByTestId("react-HELPFUL_NO").click();
  await page.waitForFunction(() => window.__pqFake.callsOf("react_to_review").length === 2);
  assert.equal(Number((await yes.textContent()).match(/\d+/)[0]), before);
  await page.getByTestId("tag-dropdown").click();
  await page.getByTestId("tag-search").fill("  cozy   evenings ");
  await page.getByTestId("tag-search").press("Enter");
  // The user's own tags come after the game's: past the first five, behind the count.
  await page.waitForFunction(() => window.__pqFake.callsOf("add_tag_to_game").length > 0);
  if (await page.getByTestId("more-tags").count()) await page.getByTestId("more-tags").click();
  await page.getByTestId("remove-tag").waitFor();
  assert.deepEqual((await calls("add_tag_to_game")).at(-1), { gameId: "g-4", tagName: "Cozy evenings" });
  await page.getByTestId("remove-tag").click();
  await page.getByTestId("remove-tag").waitFor({ state: "detached" });

  step("a failed wishlist toggle rolls back and is reported");
  await page.evaluate(
    () => (window.__pqDemo.store.failing.add_to_wishlist = "API error 500 Internal Server Error: down"),
  );
  const toggle = page.getByTestId("wishlist-toggle");
  assert.equal(await toggle.textContent(), "Add to wishlist");
  await toggle.click();
  await page.getByTestId("error-message").waitFor();
  assert.equal((await toggle.textContent()).trim(), "Add to wishlist");
  await page.keyboard.press("Escape");
  await page.evaluate(() => delete window.__pqDemo.store.failing.add_to_wishlist);
  await toggle.click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="wishlist-toggle"]').textContent.trim() === "On your wishlist",
  );
  await page.getByTestId("wishlist-link").click();
  await page.getByTestId("wishlist-row").waitFor();
  assert.equal(await page.getByTestId("wishlist-row").count(), 1);

  step("the wishlist sorts and switches to the grid, and keeps the grid");
  await go("/store/game/g-5");
  await page.getByTestId("game-title").getByText("Paper Comets").waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="wishlist-toggle"]').textContent.trim() === "Add to wishlist",
  );
  await page.getByTestId("wishlist-toggle").click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="wishlist-toggle"]').textContent.trim() === "On your wishlist",
  );
  await go("/wishlist");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="wishlist-row"]').length === 2);
  assert.match(await page.getByTestId("wishlist-count").textContent(), /2 titles kept warm/);
  await page.getByTestId("wishlist-sort").selectOption("name");
  const titles = await page.locator('[data-testid="wishlist-row"] h3').allTextContents();
  assert.deepEqual(
    titles,
    [...titles].sort((a, b) => a.localeCompare(b)),
  );
  await page.getByTestId("wishlist-view").getByText("Grid").click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="wishlist-row"] .game-card').length === 2);
  await go("/store");
  await go("/wishlist");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="wishlist-row"] .game-card').length === 2);

  step("the other store pages open");
  for (const [path, id] of [
    ["/store/for-you", "for-you-hero"],
    ["/store/coming-soon", "calendar-month"],
    ["/browse?collection=cozy", "collection-header"],
    ["/store/game/g-4/dlcs", "dlc-row"],
  ]) {
    await go(path);
    await page.getByTestId(id).first().waitFor();
  }

  step("the game page's info box names the review score's period");
  await go("/store/game/g-4");
  await page.getByTestId("review-score").waitFor();
  assert.match(await page.getByTestId("review-score").locator("..").textContent(), /% positive\s*· All Time/);

  step("every section the store pages count as viewed is on its page");
  const sectionsOf = () =>
    page.evaluate(() => [
      ...new Set([...document.querySelectorAll("[data-store-section]")].map((e) => e.dataset.storeSection)),
    ]);
  const seen = new Set();
  for (const [path, root] of [
    ["/store", "featured"],
    ["/store/for-you", "for-you-hero"],
    ["/store/coming-soon", "calendar-month"],
    ["/browse", "game-card"],
    ["/store/game/g-4", "side-links"],
  ]) {
    await go(path);
    await page.getByTestId(root).first().waitFor();
    await page.waitForTimeout(300);
    for (const name of await sectionsOf()) seen.add(name);
  }
  await page.getByTestId("store-search").fill("em");
  await page.getByTestId("store-search-dropdown").waitFor();
  for (const name of await sectionsOf()) seen.add(name);
  await page.getByTestId("store-search").fill("");
  for (const name of [
    "featured",
    "wishlist_watch",
    "special_offers",
    "charts",
    "recommendations",
    "friends",
    "calendar_grid",
    "browse_grid",
    "search_dropdown",
    "editions",
    "dlc_list",
    "about",
    "compatibility",
    "similar_titles",
    "game_tabs",
  ])
    assert.ok(seen.has(name), `the section ${name} is on its page (seen: ${[...seen].join(", ")})`);

  step("each store page fits the window and scrolls inside it");
  for (const [path, root] of [
    ["/store", "page-store"],
    ["/store/game/g-4", "page-game-store"],
    ["/store/game/g-4/dlcs", "page-game-dlcs"],
    ["/browse", "page-browse"],
    ["/wishlist", "page-wishlist"],
    ["/store/for-you", "page-store-for-you"],
    ["/store/coming-soon", "page-store-release-calendar"],
  ]) {
    await go(path);
    await page.getByTestId(root).waitFor();
    const bottom = await page.getByTestId(root).evaluate((el) => el.getBoundingClientRect().bottom - innerHeight);
    assert.ok(bottom <= 1, `${path} reaches ${bottom}px below the window`);
  }
  // The home is taller than the window: the wheel moves the page itself.
  await go("/store");
  await page.getByTestId("featured").waitFor();
  await page.mouse.move(700, 600);
  await page.mouse.wheel(0, 800);
  await page.waitForFunction(() => document.querySelector('[data-testid="page-store"]').scrollTop > 0);

  step("a game that cannot be read says so and reads again on retry");
  await page.evaluate(() => (window.__pqDemo.store.failing.get_game_details = "API error 503 Service Unavailable"));
  await go("/store/game/g-tides");
  await page.getByTestId("game-error").getByText("Could not load this game.").waitFor();
  assert.ok((await textContrast(page.getByTestId("game-error").locator("p"))) >= 4.5, "game error text contrast");
  await page.evaluate(() => delete window.__pqDemo.store.failing.get_game_details);
  await page.getByTestId("game-retry").click();
  await page.getByTestId("game-title").waitFor();

  step("the game page's texts are readable on their cards");
  for (const selector of [
    '[data-testid="edition-subtitle"]',
    ".edition-items small",
    ".edition-price small",
    '[data-testid="info-box"] .pq-meta-row__label',
    '[data-testid="info-box"] .tagline',
    ".language-head span",
    ".compare-link",
    ".page-foot",
    '[data-testid="addon-summary"]',
  ]) {
    const found = page.locator(selector).first();
    await found.waitFor();
    const ratio = await textContrast(found);
    assert.ok(ratio >= 4.5, `${selector} contrast ${ratio.toFixed(2)}:1`);
  }

  for (const [path, selectors] of [
    ["/store/dlc/g-4-soundtrack", [".kicker", '[data-testid="dlc-content"] a', ".buy .pq-meta-row__label"]],
    ["/store/game/g-4/dlcs", [".back", '[data-testid="dlc-count"]', ".row-title"]],
  ]) {
    await go(path);
    for (const selector of selectors) {
      const found = page.locator(selector).first();
      await found.waitFor();
      const ratio = await textContrast(found);
      assert.ok(ratio >= 4.5, `${path} ${selector} contrast ${ratio.toFixed(2)}:1`);
    }
  }

  assert.deepEqual(pageErrors, []);

  step("where the store does not sell, the bar says so and every buy button is off");
  {
    const closed = await openCheckedPage(browser, { width: 1280, height: 800 });
    const p = closed.page;
    await p.goto(`${url}/login`);
    await p.evaluate(() =>
      window.__pqFake.on("get_store_market", {
        country: "AQ",
        region: "row",
        currency: "usd",
        tax_mode: "exclusive",
        available: false,
        reason: "country_not_supported",
      }),
    );
    await p.getByTestId("sign-in").click();
    await p.getByTestId("side-rail").waitFor();
    await p.evaluate(() => {
      history.pushState(history.state, "", "/store/game/g-tides");
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    });
    await p.getByTestId("game-title").waitFor();
    const banner = p.getByTestId("market-banner");
    assert.equal(
      (await banner.textContent()).trim(),
      "The Pylora store is not available in your country yet — you can browse, play and redeem codes as usual.",
    );
    assert.ok((await textContrast(banner)) >= 4.5, "market banner contrast");
    const buys = p.locator('[data-testid="add-to-cart"], [data-testid="addons-add"]');
    assert.ok((await buys.count()) >= 2);
    for (const b of await buys.all()) {
      assert.ok(await b.isDisabled());
      assert.equal(await b.getAttribute("title"), "The Pylora store is not available in your country yet");
    }
    assert.equal((await closed.calls("add_to_cart")).length, 0);
    assert.deepEqual(closed.pageErrors, []);
  }
  console.log("  store: passed");
} finally {
  await close();
  server.close();
}
