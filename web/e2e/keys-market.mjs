// Browser checks of the account keys, the account profile and the
// marketplace against the demo's scripted native side: first-login key
// setup, completing the account before the key setup on a first sign-in,
// a new device verified with an e-mail code, the PIN lock countdown,
// the recovery phrase round trip asked for before selling, listing and
// cancelling, the market's filters, and completing the profile with a
// parent's consent.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  keys-market: ${name}`);

// A fresh page signed in after `prepare` changed the demo's market state.
async function session(prepare) {
  const opened = await openCheckedPage(browser, { width: 1280, height: 800 });
  const { page } = opened;
  await page.goto(`${url}/`);
  await page.evaluate(prepare ?? (() => undefined));
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  return { ...opened, byTest: (id) => page.getByTestId(id) };
}

async function enterPin(byTest, pin) {
  await byTest("pin-input").fill(pin);
  await byTest("pin-next").click();
}

try {
  {
    step("first-login setup enrols this computer's key under a new PIN");
    const { byTest, calls, pageErrors } = await session(() => {
      window.__pqDemo.market.keys = [];
      window.__pqDemo.market.localKeyId = null;
    });
    await byTest("key-setup-dialog").waitFor();
    await byTest("key-setup-software").click();
    await enterPin(byTest, "123456");
    await enterPin(byTest, "654321");
    assert.match(await byTest("key-setup-error").textContent(), /PINs do not match/);
    await enterPin(byTest, "123456");
    await enterPin(byTest, "123456");
    await byTest("key-setup-dialog").waitFor({ state: "detached" });
    assert.deepEqual(await calls("create_software_account_key"), [{ pin: "123456" }]);
    const enrolled = (await calls("enroll_account_key")).at(-1).body;
    assert.equal(enrolled.added_via, "signup");
    assert.equal((await calls("sign_ownership_payload")).at(-1).keyId, "software");
    assert.deepEqual(pageErrors, []);
  }
  {
    step("after a first sign-in the account is completed first, then the key setup opens");
    const { byTest, calls, pageErrors } = await session(() => {
      window.__pqDemo.market.keys = [];
      window.__pqDemo.market.localKeyId = null;
      Object.assign(window.__pqDemo.market.profile, { birthdate: null, complete: false });
    });
    await byTest("complete-account").waitFor();
    assert.equal(await byTest("key-setup-dialog").count(), 0);
    // Without a date of birth, Continue says what is missing and sends nothing.
    const profileSaves = (await calls("update_account_profile")).length;
    await byTest("profile-continue").click();
    await byTest("profile-error").waitFor();
    assert.equal((await byTest("profile-error").textContent()).trim(), "Choose the day, month and year of your birth.");
    assert.equal((await calls("update_account_profile")).length, profileSaves);
    await byTest("profile-day").selectOption("2");
    await byTest("profile-month").selectOption("3");
    await byTest("profile-year").selectOption("1990");
    await byTest("profile-continue").click();
    await byTest("key-setup-dialog").waitFor();
    assert.equal(await byTest("complete-account").count(), 0);
    assert.deepEqual((await calls("update_account_profile")).at(-1), { country: null, birthdate: "1990-03-02" });
    assert.deepEqual(pageErrors, []);
  }
  {
    step("a new device is added after the e-mail code");
    const { byTest, calls, pageErrors } = await session(() => {
      window.__pqDemo.market.localKeyId = null;
    });
    await byTest("key-setup-dialog").waitFor();
    await byTest("key-setup-software").click();
    await byTest("otp-code").fill("123456");
    await byTest("otp-submit").click();
    await enterPin(byTest, "111111");
    await enterPin(byTest, "111111");
    await byTest("key-setup-dialog").waitFor({ state: "detached" });
    const body = (await calls("enroll_account_key")).at(-1).body;
    assert.deepEqual([body.added_via, body.otp_code, body.otp_verification_id], ["otp", "123456", "verify-1"]);
    assert.deepEqual(pageErrors, []);
  }
  {
    const { page, byTest, calls, pageErrors } = await session();
    await byTest("rail-marketplace").click();
    await byTest("page-marketplace").waitFor();
    await byTest("market-summary").waitFor();
    assert.match(await byTest("page-marketplace").getByTestId("cart-link").textContent(), /Cart \(\d+\)/);

    step("without a recovery phrase, listing asks for one and never for the PIN");
    await byTest("list-game").click();
    await byTest("list-option-g-ember").click();
    await byTest("list-prediction").waitFor();
    assert.match(await byTest("list-receive").textContent(), /\$16\.20 – \$21\.60/);
    await byTest("price-chart").waitFor();
    await byTest("list-submit").click();
    await page.getByText("Save your recovery phrase before selling").waitFor();
    assert.equal(await byTest("pin-input").count(), 0);

    step("the recovery phrase round trip");
    await byTest("confirm-accept").click();
    await byTest("recovery-dialog").waitFor();
    await byTest("recovery-words").getByText("word24").waitFor();
    // Every word shows the number the confirmation asks it by.
    const shown = await byTest("recovery-words").locator("li").allTextContents();
    assert.equal(shown.length, 24);
    shown.forEach((text, i) => assert.match(text.trim(), new RegExp(`^${i + 1}\\s+word${i + 1}$`)));
    await byTest("recovery-wrote").click();
    for (const i of [3, 11, 20]) await byTest(`recovery-word-${i}`).fill(` WORD${i} `);
    await byTest("recovery-verify").click();
    // A code that is not six digits is refused before anything is signed; a
    // wrong one says so.
    const signsBefore = (await calls("sign_ownership_payload")).length;
    await byTest("otp-code").fill("1234");
    await byTest("otp-submit").click();
    await page.getByText("The code is the 6 digits in the e-mail we sent.").waitFor();
    assert.equal((await calls("sign_ownership_payload")).length, signsBefore);
    await byTest("otp-code").fill("654321");
    await byTest("otp-submit").click();
    await page.getByText("That code is not the one we sent. Check the e-mail and try again.").waitFor();
    await byTest("otp-code").fill("123456");
    await byTest("otp-submit").click();
    await byTest("recovery-dialog").waitFor({ state: "detached" });
    assert.deepEqual((await calls("confirm_recovery_phrase")).at(-1).answers, [
      { index: 3, word: "word3" },
      { index: 11, word: "word11" },
      { index: 20, word: "word20" },
    ]);
    assert.equal((await calls("sign_ownership_payload")).at(-1).keyId, "pending");

    step("once the phrase is saved the sale goes on at the PIN");
    await byTest("list-dialog").getByTestId("pin-input").waitFor();

    step("a locked PIN counts down and keeps the entry closed");
    await page.evaluate(() => {
      window.__pqDemo.market.nextSignError =
        "PIN_LOCKED retry_after=30: too many wrong PIN attempts, try again in 30 seconds";
    });
    await byTest("pin-input").fill("123456");
    await byTest("pin-unlock").click();
    await byTest("pin-locked").waitFor();
    assert.match(await byTest("pin-locked").textContent(), /Try again in (30|29|28) s/);
    assert.equal(await byTest("pin-input").isDisabled(), true);
    const cancel = byTest("list-dialog").getByRole("button", { name: "Cancel" });
    await cancel.click();
    await cancel.click();
    await byTest("list-dialog").waitFor({ state: "detached" });

    step("listing with the PIN, then cancelling");
    await byTest("list-game").click();
    await byTest("list-option-g-tides").click();
    await byTest("list-prediction").waitFor();
    await byTest("list-submit").click();
    await byTest("pin-input").fill("123456");
    await byTest("pin-unlock").click();
    await byTest("toast").filter({ hasText: "Tides of Éloria" }).waitFor();
    assert.deepEqual((await calls("list_game")).at(-1), { assetId: "g-tides", pin: "123456" });
    await byTest("my-listing-listing-1").waitFor();
    await byTest("cancel-listing-listing-1").click();
    await byTest("my-listings-empty").waitFor();
    assert.deepEqual((await calls("cancel_listing")).at(-1), { listingId: "listing-1" });

    step("the own-listings tabs, the tag and price filters and Mod+F");
    await byTest("my-listings-tab-buy").click();
    await byTest("my-buy-orders-empty").getByText("No buy orders").waitFor();
    await byTest("my-listings-tab-history").click();
    await byTest("my-history-empty").getByText("No market history").waitFor();
    await byTest("my-listings-tab-sell").click();
    await byTest("market-filters").getByRole("checkbox", { name: /Indie/ }).check();
    await byTest("market-row-g-market-1").waitFor({ state: "detached" });
    await byTest("market-filters").getByTestId("price-max").fill("20");
    await byTest("market-summary").getByText("1 title ·").waitFor();
    await byTest("market-row-g-market-2").waitFor();
    assert.deepEqual((await calls("get_marketplace")).at(-1), {
      page: 1,
      limit: 10,
      tags: "Indie",
      priceMin: null,
      priceMax: 20,
      search: null,
      sortBy: "best-deal",
      kind: null,
    });
    await byTest("filter-chip").click();
    await byTest("price-reset").click();
    await byTest("market-row-g-market-1").waitFor();
    await byTest("my-listings-find").focus();
    await page.keyboard.press("Control+f");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "market-search");
    await page.keyboard.type("lantern");
    await byTest("market-row-g-market-1").waitFor({ state: "detached" });
    assert.equal((await calls("get_marketplace")).at(-1).search, "lantern");
    assert.deepEqual(pageErrors, []);
  }
  {
    step("completing the profile asks a parent for a young user");
    const { byTest, calls, pageErrors } = await session(() => {
      Object.assign(window.__pqDemo.market.profile, { birthdate: null, complete: false });
    });
    await byTest("complete-account").waitFor();
    const year = String(new Date().getUTCFullYear() - 12);
    await byTest("profile-day").selectOption("31");
    await byTest("profile-month").selectOption("4");
    assert.equal(await byTest("profile-day").inputValue(), "");
    await byTest("profile-day").selectOption("30");
    await byTest("profile-year").selectOption(year);
    await byTest("profile-continue").click();
    await byTest("parent-email").waitFor();
    assert.deepEqual((await calls("update_account_profile")).at(-1), { country: null, birthdate: `${year}-04-30` });
    await byTest("parent-email").fill("parent@example.com");
    await byTest("parent-agree").check();
    await byTest("parent-send").click();
    await byTest("parent-waiting").waitFor();
    assert.match(await byTest("parent-waiting").textContent(), /parent@example\.com/);
    assert.deepEqual((await calls("request_parental_consent")).at(-1), {
      purpose: "account",
      parentEmail: "parent@example.com",
      minorConsented: true,
    });
    assert.deepEqual(pageErrors, []);
  }
  console.log("  keys-market: passed");
} finally {
  await close();
  server.close();
}
