// Browser checks of paying against the demo's scripted native side: the
// store bar's balance (read, then "balance_updated"), a cart paid from the
// balance after signing, a card payment in the card frame (a card issued
// abroad refused, then a bank confirmation; one lost on its way held and
// given up), a diverging transaction
// deleted, deposits (0.99 refused, 1.005 sent as 101,
// 100 jpy and 500 inr taken as is), the promo refusals, a used copy from
// the marketplace, a bought game shown as owned, and the
// Plan section's cancel, premium checkout, payment method, renewal retry,
// period switch, withdrawal, plan code and supported creator.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
// The card frame at an origin of its own, framed only by the app's origin.
const appSide = { origin: null };
const frameAgain = await serveDist(dist, { cardFrameOf: () => appSide.origin });
const { server, url } = await serveDist(dist, { frameOrigins: [frameAgain.url] });
appSide.origin = url;
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  checkout: ${name}`);

async function session(prepare, arg, beforeLoad = null) {
  const opened = await openCheckedPage(browser, { width: 1280, height: 900 });
  const { page, context } = opened;
  await context.addInitScript((o) => (window.__pqCardFrameOrigin = o), frameAgain.url);
  if (beforeLoad) await context.addInitScript(beforeLoad);
  await page.goto(`${url}/login`);
  await page.evaluate(prepare ?? (() => undefined), arg);
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  const go = (p) =>
    page.evaluate((path) => {
      history.pushState(history.state, "", path);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, p);
  return { ...opened, go, byTest: (id) => page.getByTestId(id) };
}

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

try {
  {
    step("the store bar reads the seeded balance, then follows balance_updated");
    const { page, byTest, go, pageErrors } = await session();
    await go("/cart");
    await byTest("cart-page").waitFor();
    await byTest("store-balance").getByText("$24.50").waitFor();
    // As the native side forwards a pushed event: "ws-event" with its type.
    await page.evaluate(() =>
      window.__pqFake.emit("ws-event", { type: "balance_updated", data: { balance: 9000, currency: "usd" } }),
    );
    await byTest("store-balance").getByText("$90.00").waitFor();
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a cart paid from the balance is signed with the PIN and the game shows as owned");
    const { page, byTest, go, calls, pageErrors } = await session(() => (window.__pqDemo.store.cart = ["g-4"]));
    await go("/cart");
    await byTest("cart-row").waitFor();
    await byTest("cart-use-balance").locator("button").click();
    assert.match(await byTest("cart-remaining").textContent(), /paid entirely with balance/);
    await byTest("cart-checkout").click();
    await byTest("sign-secret").fill("123456");
    await byTest("sign-submit").click();
    await byTest("cart-empty").waitFor();
    assert.equal((await calls("buy_self"))[0].assets.use_wallet, true);
    assert.equal((await calls("buy_self"))[0].assets.promotion_code, null);
    assert.equal((await calls("sign_ownership_payload"))[0].pin, "123456");
    assert.equal((await calls("complete_wallet_payment")).length, 1);
    assert.ok(await page.evaluate(() => window.__pqDemo.games.some((g) => g.game.id === "g-4")));
    assert.equal(await page.evaluate(() => window.__pqDemo.checkout.balance), 2450 - 1999);
    // The store's owned flags were read again: the game's page says so at once.
    await go("/store/game/g-4");
    await byTest("edition-owned").first().waitFor();
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a card issued abroad is refused, a bank confirmation then pays");
    const { page, byTest, go, calls, pageErrors } = await session(() => (window.__pqDemo.store.cart = ["g-6"]));
    await go("/cart");
    await byTest("cart-row").waitFor();
    await byTest("cart-checkout").click();
    await byTest("sign-secret").fill("123456");
    await byTest("sign-submit").click();
    await byTest("cart-payment").waitFor();
    // A card the provider cannot make a confirmation token of, with no word
    // of its own: the form's own sentence, and nothing is confirmed.
    const frame = await payByCard(page, "4000 0000 0000 0119");
    await frame.locator("#error").getByText("Failed to prepare payment details.").waitFor();
    assert.equal((await calls("confirm_store_payment")).length, 0);
    await frame.locator("#number").fill("4000 0000 0000 0077");
    await frame.locator("#pay").click();
    await frame.locator("#error").getByText("doesn’t match your account region").waitFor();
    await frame.locator("#number").fill("4000 0027 6000 3184");
    await frame.locator("#pay").click();
    await frame.locator("#action-ok").click();
    await byTest("cart-empty").waitFor();
    const confirms = await calls("confirm_store_payment");
    assert.equal(confirms.length, 2);
    assert.match(confirms[0].confirmationToken, /_foreign_/);
    assert.equal((await calls("execute_purchase"))[0].paymentProviderId, "pi_demo3ds1");
    assert.ok(await page.evaluate(() => window.__pqDemo.games.some((g) => g.game.id === "g-6")));
    assert.deepEqual(pageErrors, []);
  }
  {
    step("an in-game store's pack in the cart is tagged as in-game currency");
    const { page, byTest, go, pageErrors } = await session();
    await page.evaluate(() => window.__pqFake.invoke("add_in_game_pack_to_cart", { packId: "p1200-g-ember" }));
    await go("/cart");
    await byTest("cart-row").waitFor();
    assert.match(await byTest("cart-row").textContent(), /shards — .*In-game currency · new/s);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a card confirmation lost on its way is named and held, with Check again and Give up this purchase");
    const { page, byTest, go, calls, pageErrors } = await session(() => (window.__pqDemo.store.cart = ["g-6"]));
    await go("/cart");
    await byTest("cart-row").waitFor();
    await byTest("cart-checkout").click();
    await byTest("sign-secret").fill("123456");
    await byTest("sign-submit").click();
    await byTest("cart-payment").waitFor();
    await payByCard(page, "4000 0000 0000 9995");
    await byTest("payment-unknown").waitFor();
    assert.match(await byTest("payment-unknown-purchase").textContent(), /The purchase: /);
    assert.equal((await byTest("payment-check-again").textContent()).trim(), "Check again");
    // Checking again asks; it stays held. Away and back, the cart still names it.
    await byTest("payment-check-again").click();
    await go("/store");
    await go("/cart");
    await byTest("payment-unknown").waitFor();
    assert.match(await byTest("payment-unknown").textContent(), /Other purchases go on meanwhile/);
    await byTest("payment-give-up").click();
    await byTest("payment-unknown").waitFor({ state: "detached" });
    await byTest("cart-row").waitFor();
    assert.equal((await calls("delete_payment_transaction")).length >= 1, true);
    // "Check again" is the same confirmation, which the native side answers from the store's reads.
    const confirms = await calls("confirm_store_payment");
    assert.equal(confirms.length, 2);
    assert.equal(confirms[0].confirmationToken, confirms[1].confirmationToken);
    assert.equal((await calls("execute_purchase")).length, 0);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a diverging transaction is deleted; each refused promo code shows its text");
    const { page, byTest, go, calls } = await session(() => {
      window.__pqDemo.store.cart = ["g-4"];
      window.__pqDemo.checkout.divergeNext = true;
    });
    await go("/cart");
    await byTest("cart-row").waitFor();
    await byTest("cart-checkout").click();
    await byTest("error-message").getByText("Checkout was interrupted. Please try again.").waitFor();
    assert.equal((await calls("delete_payment_transaction")).length, 1);
    await page.keyboard.press("Escape");
    await byTest("error-message").waitFor({ state: "detached" });
    // Each code is checked at Apply: a refusal shows its text and applies
    // nothing, so the next one can be typed.
    const refusals = [
      [" spent1 ", "SPENT1", "That code has already been used."],
      ["old2020", "OLD2020", "That code is no longer valid."],
      ["planonly", "PLANONLY", "That code can't be used here."],
      ["Welcome", "WELCOME", "That code is for a first purchase only."],
      ["nosuch", "NOSUCH", "That code doesn't exist."],
    ];
    for (const [typed, sent, text] of refusals) {
      await byTest("promo-input").fill(typed);
      await byTest("promo-apply").click();
      await byTest("promo-error").getByText(text).waitFor();
      assert.equal((await calls("buy_self")).at(-1).assets.promotion_code, sent);
      assert.equal(await byTest("promo-input").isDisabled(), false);
    }
    assert.equal((await calls("delete_payment_transaction")).length, 1);
    // An accepted code shows its discount and the total less it; the
    // transaction its check opened is deleted again.
    const before = await byTest("cart-total").textContent();
    await byTest("promo-input").fill("save10");
    await byTest("promo-apply").click();
    await byTest("promo-applied")
      .getByText(/^Code SAVE10 applied: .+ off\.$/)
      .waitFor();
    assert.notEqual(await byTest("cart-total").textContent(), before);
    assert.equal((await calls("delete_payment_transaction")).length, 2);
  }
  {
    step("deposits: 0.99 is refused, 1.005 sends 101 and the balance grows");
    const { page, byTest, calls, pageErrors } = await session();
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Add funds").click();
    await byTest("deposit-dialog").waitFor();
    await byTest("deposit-custom-choice").check();
    await byTest("deposit-custom").fill("0.99");
    await byTest("deposit-minimum").waitFor();
    assert.equal(await byTest("deposit-continue").isDisabled(), true);
    await byTest("deposit-custom").fill("1.005");
    await byTest("deposit-continue").click();
    assert.deepEqual(await calls("create_wallet_deposit"), [{ amount: 101 }]);
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("deposit-dialog").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__pqDemo.checkout.balance), 2551);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("in French: the deposit's card form speaks French and starts on the account's country; the cart's row too");
    const { page, byTest, go, pageErrors } = await session(null, null, () =>
      Object.defineProperty(navigator, "languages", { get: () => ["fr-FR"] }),
    );
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Ajouter des fonds").click();
    await byTest("deposit-continue").click();
    const frame = page.frameLocator('[data-testid="card-frame"]');
    await frame.getByText("Numéro de carte").waitFor();
    assert.equal(await frame.locator("#country").inputValue(), "US");
    assert.equal(await frame.locator("#country").getAttribute("readonly"), null);
    assert.match(await frame.locator("#pay").textContent(), /^Payer /);
    assert.match(await frame.locator("#test-cards").textContent(), /^Cartes de test/);
    if (process.env.PQ_SCREENSHOT) await page.screenshot({ path: process.env.PQ_SCREENSHOT });
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__pqFake.invoke("add_to_cart", { id: "g-ember" }));
    await go("/cart");
    await byTest("cart-row").first().waitFor();
    assert.match(await byTest("cart-row").first().textContent(), /édition standard · neuf/);
    assert.deepEqual(pageErrors, []);
  }
  for (const [currency, typed, shown] of [
    ["jpy", "100", "￥100"],
    ["inr", "500", "₹500"],
  ]) {
    step(`a deposit of ${typed} ${currency} is taken as is`);
    const { page, byTest, calls, pageErrors } = await session((c) => (window.__pqDemo.checkout.currency = c), currency);
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Add funds").click();
    await byTest("deposit-custom-choice").check();
    await byTest("deposit-custom").fill(typed);
    assert.equal(await byTest("deposit-minimum").count(), 0);
    assert.match(await byTest("deposit-continue").textContent(), new RegExp(shown));
    await byTest("deposit-continue").click();
    assert.deepEqual(await calls("create_wallet_deposit"), [{ amount: Number(typed) }]);
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("deposit-dialog").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__pqDemo.checkout.balance), 2450 + Number(typed));
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a used copy from the marketplace is paid");
    const { page, byTest, go, calls } = await session();
    await page.evaluate(() => window.__pqFake.invoke("add_to_cart_used", { id: "g-market-1" }));
    await go("/cart");
    await byTest("cart-row").waitFor();
    assert.match(await byTest("cart-row").textContent(), /used/);
    await byTest("cart-use-balance").locator("button").click();
    await byTest("cart-checkout").click();
    await byTest("sign-secret").fill("123456");
    await byTest("sign-submit").click();
    await byTest("cart-empty").waitFor();
    assert.deepEqual((await calls("buy_self"))[0].assets.assets, [{ id: "listing-g-market-1" }]);
  }
  {
    step("the Plan section cancels, and its premium checkout pays by card");
    const { page, byTest, calls } = await session();
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Settings").click();
    await byTest("settings-tab-plan").click();
    await byTest("plan-scheduled").waitFor();
    // Each offer: its tax, that it can be cancelled, and what a year saves.
    await byTest("plan-tier-plus").getByText("Cancel any time").waitFor();
    assert.match(await byTest("plan-tax-plus").textContent(), /^Tax included/);
    await byTest("plan-annual").check();
    assert.equal(await byTest("plan-saving-plus").textContent(), "2 months free");
    await page.locator('input[name="plan-interval"][value="month"]').check();
    await byTest("plan-history").getByText("Free → Plus").waitFor();
    await byTest("plan-cancel").click();
    await byTest("plan-cancel-reason-unused").check();
    await byTest("plan-cancel-confirm").click();
    await page.waitForFunction(() => window.__pqDemo.checkout.plan.billing.cancel_at_period_end === true);
    await byTest("plan-go-pro").click();
    // The checkout opens on the choice: each paid tier's room and history,
    // its two prices and what a year saves; the review follows "Continue".
    await byTest("premium-choose").waitFor();
    assert.match(
      await byTest("premium-tier-pro").locator('[data-testid="premium-tier-limits"]').textContent(),
      / · .* of history$/,
    );
    assert.match(await byTest("premium-pick-pro-month").textContent(), /per month$/);
    assert.match(await byTest("premium-pick-pro-year").textContent(), /per year$/);
    await byTest("premium-tier-plus")
      .locator('[data-testid="premium-tier-saving"]')
      .getByText("2 months free")
      .waitFor();
    await byTest("premium-choose-continue").click();
    await byTest("premium-due").waitFor();
    // A promotion code: the review names its discount.
    await byTest("premium-code").fill("SPRING20");
    await byTest("premium-code-apply").click();
    await byTest("premium-discount").getByText("SPRING20 · 20% off").waitFor();
    await byTest("premium-submit").click();
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("premium-done").getByText("Pro is active on your account.").waitFor();
    assert.equal((await calls("subscribe_plan"))[0].tier, "pro");
  }
  {
    step("the Plan section: a new card, a renewal the bank confirms, the period switch, a withdrawal");
    const { page, byTest, calls, pageErrors } = await session(() => {
      const b = window.__pqDemo.checkout.plan.billing;
      b.payment_state = "requires_action";
      b.scheduled_change = null;
      b.withdrawal = { deadline: "2030-01-14T00:00:00Z", immediate_start: true, trial: false };
    });
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Settings").click();
    await byTest("settings-tab-plan").click();
    await byTest("plan-payment-problem").getByText("Your bank asked to confirm the payment").waitFor();
    await byTest("plan-payment-problem").getByTestId("plan-update-method").click();
    const cardFrame = page.frameLocator('[data-testid="card-frame"]');
    await cardFrame.locator("#pay", { hasText: "Save payment method" }).waitFor();
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("toast").getByText("Payment method updated").waitFor();
    assert.deepEqual(await calls("confirm_payment_method_update"), [{ setupIntentId: "seti_demo" }]);
    await byTest("plan-payment-problem").getByTestId("plan-retry-payment").click();
    await cardFrame.locator("#pay", { hasText: "Pay $2.99" }).waitFor();
    await payByCard(page, "4242 4242 4242 4242");
    await byTest("toast").getByText("Payment confirmed").waitFor();
    await byTest("plan-payment-problem").waitFor({ state: "detached" });
    // The same tier billed yearly reads as a period switch.
    await byTest("plan-annual").check();
    assert.equal(await byTest("plan-go-plus").textContent(), "Switch to annual");
    assert.equal(await byTest("plan-go-pro").textContent(), "Switch to Pro");
    await byTest("plan-withdrawal").getByText("You can withdraw from this subscription until").waitFor();
    await byTest("plan-withdraw").click();
    await page.getByText("the days you used are paid for").waitFor();
    await byTest("confirm-accept").click();
    await byTest("toast").getByText("$2.99 will be refunded within 14 days.").waitFor();
    await byTest("plan-withdrawal").waitFor({ state: "detached" });
    assert.equal((await calls("withdraw_premium_plan")).length, 1);
    assert.deepEqual(pageErrors, []);
  }
  {
    step("the Plan section redeems a plan code and supports a creator");
    const { byTest, calls, pageErrors } = await session();
    await byTest("account-button").click();
    await byTest("account-menu").getByText("Settings").click();
    await byTest("settings-tab-plan").click();
    await byTest("plan-code-input").fill("spent1");
    await byTest("plan-code-check").click();
    await byTest("plan-code-error").getByText("That code doesn't exist.").waitFor();
    await byTest("plan-code-input").fill(" save10 ");
    await byTest("plan-code-check").click();
    await byTest("plan-code-grant").getByText("Plus for 30 days, until").waitFor();
    await byTest("plan-code-redeem").click();
    await byTest("toast").getByText("Plan code redeemed").waitFor();
    assert.deepEqual(await calls("redeem_promo_code"), [{ code: "SAVE10" }]);
    await byTest("plan-creator-input").fill("nobody");
    await byTest("plan-creator-support").click();
    await byTest("plan-creator-error").waitFor();
    await byTest("plan-creator-input").fill("mira");
    await byTest("plan-creator-support").click();
    await byTest("plan-creator-current").getByText("You support Mira Plays until").waitFor();
    await byTest("plan-creator-stop").click();
    await byTest("plan-creator-input").waitFor();
    assert.equal((await calls("clear_supported_creator")).length, 1);
    assert.deepEqual(pageErrors, []);
  }
  console.log("  checkout: all passed");
} finally {
  await close();
  server.close();
  frameAgain.server.close();
}
