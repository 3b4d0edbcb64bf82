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
  console.log("layout-fit: ok");
} finally {
  await close();
  server.close();
}
