// Browser checks of a game's in-game store (its grid, demo and unavailable
// stores, buying, packs to the cart, the membership), the requirements
// section of the game page (OS labels, verdicts, one hardware upsert after
// the first check, the frame rate) and the Account section's devices,
// against the demo's scripted native side.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const out = process.env.PQ_SHOTS ?? "";
if (out) mkdirSync(out, { recursive: true });
// The card frame at an origin of its own, framed only by the app's origin.
const appSide = { origin: null };
const frameAgain = await serveDist(dist, { cardFrameOf: () => appSide.origin });
const { server, url } = await serveDist(dist, { frameOrigins: [frameAgain.url] });
appSide.origin = url;
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  in-game: ${name}`);

async function session(prepare, arg) {
  const opened = await openCheckedPage(browser, { width: 1440, height: 900 });
  const { page, context } = opened;
  await context.addInitScript((o) => (window.__pqCardFrameOrigin = o), frameAgain.url);
  await page.goto(`${url}/login`);
  await page.evaluate(prepare ?? (() => undefined), arg);
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  const go = (path) =>
    page.evaluate((p) => {
      history.pushState(history.state, "", p);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, path);
  const shot = async (name) => out && (await page.screenshot({ path: `${out}/${name}.png`, fullPage: true }));
  return { ...opened, go, shot, byTest: (id) => page.getByTestId(id) };
}
// A compatibility answer in its declared form.
const part = (status) => ({
  status,
  user_score: null,
  min_score: null,
  reco_score: null,
  matched_user_name: null,
  matched_min_name: null,
  matched_reco_name: null,
  confidence: null,
});
const compatAnswer = {
  cpu: part("above"),
  gpu: part("above"),
  ram: part("below"),
  os: { status: "above" },
  storage: {
    status: "meets",
    type_status: "above",
    space_status: "meets",
    user_type: "SSD",
    required_type: "SSD",
    user_free_gb: 50,
    min_space_gb: 20,
    reco_space_gb: 60,
  },
  verdict: "ready",
  similar_config_avg_fps: null,
  similar_config_sample_count: null,
};
// Fills the card form in its frame with a test card (…4242 succeeds) and pays.
async function payByCard(page, number) {
  const frame = page.frameLocator('[data-testid="card-frame"]');
  await frame.locator("#number").fill(number);
  await frame.locator("#expiry").fill("12/34");
  await frame.locator("#cvc").fill("123");
  await frame.locator("#line1").fill("1 Main St");
  await frame.locator("#city").fill("Springfield");
  await frame.locator("#postal").fill("12345");
  await frame.locator("#pay").click();
  return frame;
}
const toastText = (page) => page.getByTestId("toast").allTextContents();
const waitToast = async (page, pattern) => {
  for (let i = 0; i < 50; i++) {
    if ((await toastText(page)).some((t) => pattern.test(t))) return;
    await page.waitForTimeout(100);
  }
  assert.fail(`no toast ${pattern}: ${JSON.stringify(await toastText(page))}`);
};

try {
  {
    step("the grid moves two blocks on one cell apart and forces the membership to 1.5 rows");
    const { page, byTest, go, shot, calls, pageErrors } = await session();
    await go("/store/game/g-ember/in-game-store");
    await byTest("in-game-grid").waitFor();
    const attrs = async (id) =>
      byTest(`block-${id}`).evaluate((el) => ["x", "y", "w", "h"].map((k) => Number(el.dataset[k])));
    assert.deepEqual(await attrs("featured"), [1, 0, 2, 1]);
    assert.deepEqual(await attrs("pass"), [1, 1, 2, 1]);
    assert.equal((await attrs("membership"))[3], 1.5);
    const boxes = await page.locator("[data-testid^=block-]").evaluateAll((els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        return { l: r.left, t: r.top, r: r.right, b: r.bottom };
      }),
    );
    for (const [i, a] of boxes.entries())
      for (const b of boxes.slice(i + 1))
        assert.ok(a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t, "blocks overlap on screen");
    await shot("in-game-store");

    step("buying an item lowers the balance and records it");
    await byTest("buy-bow").click();
    await waitToast(page, /Purchased Whisper Bow\. Balance: 750/);
    assert.deepEqual((await calls("buy_in_game_soft")).at(-1), { gameId: "g-ember", kind: "item", id: "bow" });
    await page.waitForFunction(
      () => document.querySelector("[data-testid=in-game-balance]")?.textContent?.trim() === "750",
    );
    await byTest("history-toggle").click();
    assert.match(await byTest("history-entry").first().textContent(), /Whisper Bow/);
    await byTest("buy-featured").click();
    await waitToast(page, /Purchased Founder's Bundle/);
    assert.deepEqual((await calls("buy_in_game_soft")).at(-1), { gameId: "g-ember", kind: "featured", id: null });

    step("a membership: a free tier switches, cancelling keeps access, a paid change completes");
    await byTest("choose-scout").click();
    await waitToast(page, /Membership switched to Scout/);
    assert.match(await byTest("active-sub").textContent(), /Scout/);
    await byTest("cancel-membership").click();
    await waitToast(page, /Membership canceled/);
    assert.deepEqual((await calls("cancel_in_game_membership")).at(-1), { gameId: "g-ember" });
    await byTest("choose-ranger").click();
    await byTest("subscribe-confirm").click();
    await byTest("subscribe-dialog").waitFor({ state: "detached" });
    await waitToast(page, /Membership updated/);
    assert.deepEqual((await calls("subscribe_in_game_membership")).at(-1), { gameId: "g-ember", tierId: "ranger" });
    assert.match(await byTest("active-sub").textContent(), /Ranger/);

    step("a top-up pack goes to the cart and the cart opens");
    await byTest("pack-p1200-g-ember").click();
    await page.waitForURL(/\/cart$/);
    assert.deepEqual(await calls("add_in_game_pack_to_cart"), [{ packId: "p1200-g-ember" }]);
    const cart = await page.evaluate(() => window.__pqDemo.store.packs.map((e) => e.in_game_pack.id));
    assert.deepEqual(cart, ["p1200-g-ember"]);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a first paid tier is paid in the card form; without a payment form it says so");
    const { byTest, go, page, calls, pageErrors } = await session();
    await go("/store/game/g-5/in-game-store");
    await byTest("choose-legend").click();
    await byTest("subscribe-confirm").click();
    await byTest("subscribe-card-step").waitFor();
    assert.equal(await byTest("subscribe-card-step").getAttribute("data-secret-present"), "true");
    const loadsBefore = (await calls("get_in_game_store")).length;
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("subscribe-dialog").waitFor({ state: "detached" });
    await waitToast(page, /Membership updated/);
    assert.deepEqual((await calls("subscribe_in_game_membership")).at(-1), { gameId: "g-5", tierId: "legend" });
    assert.ok((await calls("get_in_game_store")).length > loadsBefore, "the store is read again after paying");
    await page.evaluate(() =>
      window.__pqFake.on("subscribe_in_game_membership", () => ({
        mode: "payment",
        client_secret: null,
        customer_session_client_secret: null,
        subscription_id: null,
        catalog: null,
      })),
    );
    await byTest("choose-legend").click();
    await byTest("subscribe-confirm").click();
    assert.equal(
      (await byTest("subscribe-error").textContent()).trim(),
      "Could not start payment. No payment form was returned — try again.",
    );
    assert.deepEqual(pageErrors, []);
  }
  {
    step("an empty store shows the demo catalogue; a switched-off one is unavailable");
    const { byTest, go, page, calls, pageErrors } = await session();
    await go("/store/game/g-brass/in-game-store");
    await byTest("in-game-demo").waitFor();
    assert.match(await byTest("in-game-demo").textContent(), /Demo catalog/);
    await byTest("buy-d2").click();
    await waitToast(page, /Demo: would spend 1,200 on Prism Blade/);
    assert.deepEqual(await calls("buy_in_game_soft"), []);
    assert.equal(await byTest("in-game-history").count(), 0);
    await go("/store/game/g-tides/in-game-store");
    await byTest("in-game-unavailable").waitFor();
    assert.match(await byTest("in-game-unavailable").textContent(), /In-game store unavailable/);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("requirements: the verdict, one hardware upsert after the first check, the frame rate");
    const { byTest, go, page, calls, shot, pageErrors } = await session();
    await go("/store/game/g-ember");
    await page.waitForFunction(
      () => document.querySelector("[data-testid=compat-verdict]")?.dataset.state === "playable",
      null,
      { timeout: 5000 },
    );
    assert.equal((await byTest("compat-verdict").textContent()).trim(), "meets minimum");
    assert.match(await byTest("compat-ram").textContent(), /fits the minimum configuration/);
    await byTest("compat-fps-here").waitFor();
    assert.equal((await byTest("compat-fps-here").textContent()).trim(), "Average on this PC: 72 FPS");
    assert.match(await byTest("compat-fps-similar").textContent(), /64 FPS/);
    const sent = (await calls("check_game_compatibility")).at(-1).body;
    assert.equal(sent.os_name, "Debian GNU/Linux 13 (trixie)");
    assert.equal(sent.user_storage_type, "NVME");
    assert.equal(sent.user_free_space_gb, 120);
    assert.equal(sent.is_laptop, false);
    const upserts = await calls("upsert_device_hardware");
    assert.equal(upserts.length, 1);
    assert.equal(upserts[0].body.device_id, "0xdemo00000000000000000000000000000000d3v1");
    assert.deepEqual((await calls("get_device_game_performance")).at(-1), {
      gameId: "g-ember",
      deviceId: "0xdemo00000000000000000000000000000000d3v1",
    });
    await byTest("requirements").scrollIntoViewIfNeeded();
    await shot("requirements");

    for (const [version, label, verdict, text] of [
      ["10.0.22631", "Windows 11", "ready", "ready to play"],
      ["10.0.19045", "Windows 10", "below", "below minimum"],
      ["10.0.19045", "Windows 10", "odd", "partial check"],
    ]) {
      await page.evaluate(
        ([v, answer]) => {
          window.__pqDemo.inGame.os = { label: "", name: "Windows", version: v, edition: null };
          window.__pqDemo.inGame.chassis = { is_laptop: true, source: "wmi_chassis" };
          window.__pqFake.on("plugin:hwinfo|get_os_info", { name: "Windows", version: v });
          window.__pqFake.on("check_game_compatibility", () => ({ ...answer }));
        },
        [version, { ...compatAnswer, verdict }],
      );
      await go("/store/game/g-tides");
      await go("/store/game/g-ember");
      await page.waitForFunction(
        (v) => document.querySelector("[data-testid=compat-verdict]")?.dataset.state === v,
        verdict,
        { timeout: 5000 },
      );
      assert.equal((await byTest("compat-verdict").textContent()).trim(), text);
      const body = (await calls("check_game_compatibility")).at(-1).body;
      assert.equal(body.os_name, label);
      assert.equal(body.is_laptop, true);
    }
    assert.deepEqual(pageErrors, []);
  }
  {
    step("the Account section lists the devices, or says none is recorded");
    for (const [devices, expected] of [
      [[], null],
      [
        [
          { id: "1", device_id: "0xaaa", device_name: "Desk", created_at: "2026-01-02" },
          { id: "2", device_id: "0xbbb", device_name: null, created_at: null },
          { id: "3", device_id: "0xccc", device_name: "Lap", created_at: "2026-03-02T18:20:00Z" },
        ],
        ["DeskJan2,2026", "0xbbb", "LapMar2,2026"],
      ],
    ]) {
      const { byTest, shot, pageErrors } = await session((list) => (window.__pqDemo.inGame.devices = list), devices);
      await byTest("account-button").click();
      await byTest("account-menu").getByRole("menuitem", { name: "Settings" }).click();
      await byTest("account-devices").waitFor();
      if (expected === null) {
        assert.equal((await byTest("account-devices-none").textContent()).trim(), "no device recorded yet");
      } else {
        const rows = (await byTest("account-device").allTextContents()).map((t) => t.replace(/\s+/g, ""));
        assert.deepEqual(rows, expected);
        await shot("account-devices");
      }
      assert.deepEqual(pageErrors, []);
    }
  }
  console.log("in-game: ok");
} finally {
  await close();
  server.close();
  frameAgain.server.close();
}
