// Browser checks that what a new user sees fits where it is drawn: the
// product key's five boxes show their five characters whole, a result toast
// lies above an open dialog's dimmed backdrop, and a tall dialog (the
// recovery phrase a first sale asks for) stays inside a short window.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = process.env.PQ_WEB_DIST ?? fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  layout-fit: ${name}`);

async function session(viewport, prepare) {
  const opened = await openCheckedPage(browser, viewport);
  const { page } = opened;
  await page.goto(`${url}/`);
  await page.evaluate(prepare ?? (() => undefined));
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  return { ...opened, byTest: (id) => page.getByTestId(id) };
}

async function openRedeem(page, byTest) {
  await byTest("account-button").click();
  await byTest("account-menu").getByRole("menuitem", { name: "Redeem a code", exact: true }).click();
  await byTest("redeem-dialog").waitFor();
}

try {
  {
    step("each product key box shows its five characters whole");
    const { page, byTest, pageErrors } = await session({ width: 1280, height: 800 });
    await openRedeem(page, byTest);
    await byTest("redeem-group").first().fill("DEMKY-GAME0-00001-PQ2Y7-R4ZTW");
    const boxes = await byTest("redeem-group").evaluateAll((inputs) =>
      inputs.map((i) => ({ value: i.value, cut: i.scrollWidth > i.clientWidth })),
    );
    assert.deepEqual(
      boxes.map((b) => b.value),
      ["DEMKY", "GAME0", "00001", "PQ2Y7", "R4ZTW"],
    );
    assert.deepEqual(
      boxes.filter((b) => b.cut).map((b) => b.value),
      [],
      "no box cuts its text",
    );

    step("a toast shown while a dialog is open lies above its backdrop");
    await page.evaluate(() => {
      const pinia = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
      pinia._s.get("toasts").show({ title: "Saved", status: "Over the dialog" });
    });
    const toast = byTest("toast").first();
    await toast.waitFor();
    const onTop = await toast.evaluate((t) => {
      const r = t.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && t.contains(hit);
    });
    assert.equal(onTop, true, "the toast is drawn above the dialog's backdrop");
    assert.deepEqual(pageErrors, []);
  }
  {
    step("the recovery phrase a first sale asks for fits a short window (a 600 px tall one at 200 %)");
    const { page, byTest, pageErrors } = await session({ width: 1024, height: 300 });
    await byTest("rail-marketplace").click();
    await byTest("page-marketplace").waitFor();
    await byTest("list-game").click();
    await byTest("list-option-g-ember").click();
    await byTest("list-prediction").waitFor();
    const listing = await page.locator('[data-testid="list-dialog"]').boundingBox();
    assert.ok(listing.y >= 0 && listing.y + listing.height <= 300, `the sale dialog fits (${JSON.stringify(listing)})`);
    await byTest("list-submit").click();
    await byTest("confirm-accept").click();
    await byTest("recovery-dialog").waitFor();
    const box = await byTest("recovery-dialog").boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 300, `the recovery dialog fits (${JSON.stringify(box)})`);
    // Its last button is reached by scrolling inside it.
    await byTest("recovery-wrote").scrollIntoViewIfNeeded();
    assert.equal(await byTest("recovery-wrote").isVisible(), true);
    assert.deepEqual(pageErrors, []);
  }
  // The interface at 200 % in the real window lays out as a page half the
  // window's size: 720 x 450 for the default 1440 x 900 window, 640 x 360 for
  // the smallest one.
  for (const viewport of [
    { width: 720, height: 450 },
    { width: 640, height: 360 },
  ]) {
    const at = `${viewport.width} x ${viewport.height}`;
    step(`${at}: the side rail's account and downloads lie inside the window`);
    const { page, byTest, pageErrors } = await session(viewport);
    await byTest("rail-library").click();
    await byTest("library-banners").locator(".pq-banner").first().waitFor();
    for (const id of ["account-button", "rail-downloads"]) {
      const box = await byTest(id).boundingBox();
      assert.ok(
        box.y >= 0 && box.y + box.height <= viewport.height,
        `${id} is inside the window (${JSON.stringify(box)})`,
      );
    }

    step(`${at}: a control focused at the window's bottom edge leaves the title bar in place`);
    const titleBarTop = () =>
      page.evaluate(() => ({
        top: document.querySelector(".pq-titlebar").getBoundingClientRect().top,
        scrolled: document.scrollingElement.scrollTop,
      }));
    await byTest("account-button").focus();
    assert.deepEqual(await titleBarTop(), { top: 0, scrolled: 0 });
    await byTest("account-button").click();
    await byTest("account-menu").waitFor();
    const menu = await byTest("account-menu").boundingBox();
    assert.ok(
      menu.y >= 0 && menu.y + menu.height <= viewport.height,
      `the account menu fits (${JSON.stringify(menu)})`,
    );
    await page.keyboard.press("End");
    assert.deepEqual(await titleBarTop(), { top: 0, scrolled: 0 });
    await page.keyboard.press("Escape");
    // The bottom of the library's own page, reached by keyboard.
    for (let i = 0; i < 30; i++) await page.keyboard.press("Tab");
    assert.deepEqual(await titleBarTop(), { top: 0, scrolled: 0 });
    await byTest("search-input").waitFor();
    const search = await byTest("search-input").boundingBox();
    assert.ok(search.y >= 0, `the title bar's search box shows whole (${JSON.stringify(search)})`);

    step(`${at}: each library banner keeps some of its text and its buttons inside it`);
    // The longest title and buttons a banner has (the games not set up
    // here, as the seeded account sees it), laid out in the demo's banner.
    await byTest("library-banners")
      .locator(":scope > .pq-banner")
      .first()
      .evaluate((b) => {
        b.querySelector(":scope > strong").textContent = "2 games not set up on this machine";
        const [first, second] = b.querySelectorAll(":scope > button");
        first.textContent = "Show only these";
        second.textContent = "Scan this PC";
      });
    const banners = await byTest("library-banners")
      .locator(":scope > .pq-banner")
      .evaluateAll((all) =>
        all.map((b) => {
          const edge = b.getBoundingClientRect();
          const text = b.querySelector(":scope > span");
          return {
            id: b.dataset.testid,
            textWidth: text ? text.getBoundingClientRect().width : null,
            outside: [...b.children]
              .filter((c) => {
                const r = c.getBoundingClientRect();
                return r.right > edge.right + 0.5 || r.left < edge.left - 0.5;
              })
              .map((c) => c.textContent.trim()),
          };
        }),
      );
    assert.ok(banners.length >= 1, "the demo's library shows its banners");
    for (const b of banners) {
      assert.deepEqual(b.outside, [], `nothing of ${b.id} lies past its edge`);
      if (b.textWidth !== null) assert.ok(b.textWidth >= 60, `${b.id} shows some of its text (${b.textWidth} px)`);
    }
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  console.log("layout-fit: ok");
} finally {
  await close();
  server.close();
}
