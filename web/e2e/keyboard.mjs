// Whole flows with the keyboard alone, against the demo's scripted native
// side: an edition bought by card (the card form reached by Tab), a cart paid
// by card and one from the balance, an install run to Play and the game
// started, a cloud save restored from another launcher's game's menu, and a
// setting changed. Only keys move the focus and press the controls: the Tab
// key must reach each control (a control it cannot reach fails the flow), and
// after each step the focus is somewhere in the page, never on its body.
// Then every dialog and pop-up again (dialog-walk.mjs) at 200 %: a 640 x 360
// window, as a 1280 x 720 one shows at double size.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";
import { walkDialogs } from "./dialog-walk.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
// The card frame at an origin of its own, framed only by the app's origin.
const appSide = { origin: null };
const frameAgain = await serveDist(dist, { cardFrameOf: () => appSide.origin });
const { server, url } = await serveDist(dist, { frameOrigins: [frameAgain.url] });
appSide.origin = url;
const { browser, close } = await launchChromium();
const step = (name) => console.log(`  keyboard: ${name}`);

/** Where the focus is: "[data-testid=…]" or a tag's opening, "card:#id"
 *  inside the card form's frame, or "body". */
async function focusedOn(page) {
  const top = await page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.matches("[data-testid=card-frame]")) return "frame";
    return a.dataset.testid ? `[data-testid=${a.dataset.testid}]` : a.outerHTML.slice(0, 90);
  });
  if (top !== "frame") return top;
  const frame = page.frames().find((f) => f !== page.mainFrame() && f.url().includes("card-frame"));
  const inner = await frame?.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  return `card:#${inner}`;
}

async function session(prepare = null) {
  const opened = await openCheckedPage(browser, { width: 1280, height: 720 });
  const { page, context } = opened;
  await context.addInitScript((o) => (window.__pqCardFrameOrigin = o), frameAgain.url);
  await page.goto(`${url}/login`);
  if (prepare) await page.evaluate(prepare);
  await page.getByTestId("sign-in").focus();
  await page.keyboard.press("Enter");
  await page.getByTestId("side-rail").waitFor();
  await page.getByTestId("page-library").waitFor();
  const k = keys(page);
  return { ...opened, ...k };
}

function keys(page) {
  const inFrame = async (selector) => {
    const frame = page.frames().find((f) => f !== page.mainFrame() && f.url().includes("card-frame"));
    return (await frame?.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) ?? false;
  };
  // Whether the focus is on (or inside) what `target` selects: a selector of
  // the page, or "card:<selector>" inside the card form.
  const isOn = async (target) => {
    if (target.startsWith("card:")) {
      const onFrame = await page.evaluate(() => document.activeElement?.matches("[data-testid=card-frame]") ?? false);
      return onFrame && inFrame(target.slice(5));
    }
    return page.evaluate((s) => document.activeElement?.closest(s) !== null, target);
  };
  /** Presses Tab (or Shift+Tab) until the focus is on `target`; fails
   *  when it is not reached within `max` presses. */
  const tabTo = async (target, { max = 80, back = false } = {}) => {
    for (let i = 0; i <= max; i++) {
      if (await isOn(target)) return;
      await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    }
    assert.fail(`Tab did not reach ${target} in ${max} presses (focus on ${await focusedOn(page)})`);
  };
  /** The focus is on something, not on the page's body, and not gone. */
  const notDropped = async (label) => {
    // The page gives the focus back within a moment (a dialog's next tick).
    await page.waitForTimeout(100);
    const at = await focusedOn(page);
    assert.notEqual(at, "body", `${label}: the focus was dropped to the page's body`);
    return at;
  };
  /** Opens a route by the title-bar search's slash command. */
  const openBySearch = async (command) => {
    await page.keyboard.press("Control+K");
    await page.keyboard.type(command);
    await page.keyboard.press("Enter");
  };
  const sign = async () => {
    await page.getByTestId("sign-dialog").waitFor();
    assert.ok(await isOn("[data-testid=sign-secret]"), `the PIN field has the focus (${await focusedOn(page)})`);
    await page.keyboard.type("123456");
    await page.keyboard.press("Enter");
    await page.getByTestId("sign-dialog").waitFor({ state: "detached" });
  };
  // The card form by key: each field reached by Tab, then Pay.
  const payByCard = async (number) => {
    await page.getByTestId("card-frame").waitFor();
    await page.frameLocator("[data-testid=card-frame]").locator("#number").waitFor();
    for (const [field, text] of [
      ["#number", number],
      ["#expiry", "12/34"],
      ["#cvc", "123"],
      ["#line1", "1 Main St"],
      ["#city", "Springfield"],
      ["#postal", "12345"],
    ]) {
      await tabTo(`card:${field}`, { max: 40 });
      await page.keyboard.type(text);
    }
    await tabTo("card:#pay", { max: 20 });
    await page.keyboard.press("Enter");
  };
  return { isOn, tabTo, notDropped, openBySearch, sign, payByCard };
}

const owns = (page, id) => page.evaluate((g) => window.__pqDemo.games.some((x) => x.game.id === g), id);

try {
  {
    step("an edition bought by card: the quote, the PIN, the card form by Tab, Pay");
    const { page, pageErrors, tabTo, notDropped, sign, payByCard, isOn } = await session();
    await page.evaluate(() =>
      document.querySelector("#app").__vue_app__.config.globalProperties.$router.push("/store/game/g-9"),
    );
    await page.getByTestId("editions").waitFor();
    await page.locator("main").focus();
    await tabTo("[data-testid=edition-buy]");
    await page.keyboard.press("Enter");
    await page.getByTestId("edition-purchase").waitFor();
    await tabTo("[data-testid=edition-purchase]", { max: 20 });
    await page.locator("[data-testid=edition-purchase]:not([aria-disabled=true])").waitFor();
    await page.keyboard.press("Enter");
    await sign();
    // After the PIN the focus is in the card step, not on the page's body.
    const at = await notDropped("after the PIN");
    assert.ok(await isOn("[data-testid=edition-checkout]"), `after the PIN the focus is in the checkout (${at})`);
    // Shift+Tab from the card step stays in the modal: it reaches the frame
    // again from its other end.
    await tabTo("[data-testid=card-frame]", { max: 20, back: true });
    await payByCard("4242 4242 4242 4242");
    await page.getByTestId("edition-checkout").waitFor({ state: "detached", timeout: 10_000 });
    await notDropped("after paying");
    assert.ok(await owns(page, "g-9"), "the edition's game is owned");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("a cart paid by card, the cart opened from the search field");
    const { page, pageErrors, tabTo, notDropped, openBySearch, sign, payByCard } = await session(
      () => (window.__pqDemo.store.cart = ["g-6"]),
    );
    await openBySearch("/cart");
    await page.getByTestId("cart-row").waitFor();
    await tabTo("[data-testid=cart-checkout]");
    await page.keyboard.press("Enter");
    await sign();
    await page.getByTestId("cart-payment").waitFor();
    await notDropped("after the PIN");
    await payByCard("4242 4242 4242 4242");
    await page.getByTestId("cart-empty").waitFor({ timeout: 10_000 });
    await notDropped("after paying");
    assert.ok(await owns(page, "g-6"), "the cart's game is owned");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("a cart paid from the balance: the switch by Space, the PIN; Escape on the PIN gives Check out back");
    const { page, pageErrors, tabTo, notDropped, openBySearch, sign } = await session(
      () => (window.__pqDemo.store.cart = ["g-4"]),
    );
    await openBySearch("/cart");
    await page.getByTestId("cart-row").waitFor();
    await tabTo("[data-testid=cart-use-balance] [role=switch]");
    await page.keyboard.press("Space");
    await page.getByTestId("cart-remaining").getByText("paid entirely with balance").waitFor();
    await tabTo("[data-testid=cart-checkout]");
    // Declined first: the focus comes back to "Check out".
    await page.keyboard.press("Enter");
    await page.getByTestId("sign-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("sign-dialog").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.matches("[data-testid=cart-checkout]"), null, {
      timeout: 5000,
    });
    // It takes a new purchase once the declined one has ended ("Processing…" until then).
    await page.locator("[data-testid=cart-checkout]:not([aria-disabled=true])").waitFor();
    await page.keyboard.press("Enter");
    await sign();
    await page.getByTestId("cart-empty").waitFor({ timeout: 10_000 });
    await notDropped("after paying");
    assert.ok(await owns(page, "g-4"), "the cart's game is owned");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("install and play: the game page by key, Install keeps the focus on its button to Play");
    const { page, pageErrors, calls, tabTo, isOn, notDropped } = await session();
    await page.locator("main").focus();
    await tabTo("[data-testid=library-open-og-2]", { max: 120 });
    await page.keyboard.press("Enter");
    await tabTo("[data-testid=selection-open]", { max: 40 });
    await page.keyboard.press("Enter");
    await page.getByTestId("owned-game-page").waitFor();
    await notDropped("the game page opened");
    await tabTo("[data-testid=game-primary]", { max: 60 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      /Downloading \d+%/.test(document.querySelector('[data-testid="game-primary"]')?.textContent ?? ""),
    );
    await notDropped("Install became Downloading");
    assert.ok(await isOn("[data-testid=game-primary]"), "the focus stays on the button that replaced Install");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="game-primary"]')?.textContent?.trim() === "Play",
      null,
      { timeout: 15_000 },
    );
    await notDropped("the install finished");
    await tabTo("[data-testid=game-primary]", { max: 60 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__pqFake.callsOf("launch_owned_game").length > 0, null, {
      timeout: 5000,
    });
    assert.equal((await calls("launch_owned_game"))[0].gameId, "g-tides");
    await notDropped("the game started");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("restore: Scan again, a game's menu by Shift+F10, its save page, a version restored");
    const { page, pageErrors, calls, tabTo, isOn, notDropped } = await session();
    await page.evaluate(() => (window.__pqDemo.library.tickMs = 5));
    // An owned game's saves open before any other launcher's game is listed,
    // in view, with the focus on the save page's title.
    await page.locator("main").focus();
    await tabTo("[data-testid=library-open-og-1]", { max: 120 });
    await page.keyboard.press("Enter");
    await tabTo("[data-testid=selection-saves]", { max: 40 });
    await page.keyboard.press("Enter");
    await page.getByTestId("save-page").waitFor();
    const title = await page.evaluate(() => {
      const a = document.activeElement;
      const r = a.getBoundingClientRect();
      return a.matches("[data-testid^=library-external-saves-] h3") && r.top >= 0 && r.bottom <= innerHeight;
    });
    assert.ok(title, `the owned game's save page opens in view with the focus on its title (${await focusedOn(page)})`);
    await page.locator("main").focus();
    await tabTo("[data-testid=library-scan-start]", { max: 120 });
    await page.keyboard.press("Enter");
    const hl = "external:ext-steam-70";
    await page.getByTestId(`library-item-${hl}`).waitFor();
    await notDropped("the scan finished");
    await tabTo(`[data-testid="library-item-${hl}"] button`, { max: 200 });
    await page.keyboard.press("Shift+F10");
    await page.getByTestId("library-context-menu").waitFor();
    for (let i = 0; i < 20 && !(await isOn(`[data-testid="library-saves-${hl}"]`)); i++)
      await page.keyboard.press("ArrowDown");
    assert.ok(await isOn(`[data-testid="library-saves-${hl}"]`), "the arrows reach the menu's save entry");
    await page.keyboard.press("Enter");
    await page.getByTestId("save-page").waitFor();
    await notDropped("the save page opened");
    await tabTo("[data-testid=save-version-v-h2] button", { max: 80 });
    await page.keyboard.press("Enter");
    await page.getByTestId("save-version-files").waitFor();
    await tabTo("[data-testid=save-version-restore]", { max: 40 });
    await page.keyboard.press("Enter");
    // The restore-safe question: its confirm button has the focus.
    const question = page.getByRole("alertdialog").filter({ hasText: "This folder may hold more than saves" });
    await question.waitFor();
    assert.ok(await isOn("[data-testid=confirm-accept]"), "the question's confirm button has the focus");
    await page.keyboard.press("Enter");
    await page.getByTestId("toast").filter({ hasText: "Restored" }).waitFor();
    assert.deepEqual((await calls("restore_save_version")).at(-1), { subject: hl, versionId: "v-h2", confirmed: true });
    await notDropped("restored");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("a setting changed: the account menu by arrows, a section, a switch by Space, Escape back");
    const { page, pageErrors, tabTo, isOn, notDropped } = await session();
    await page.locator("main").focus();
    await tabTo("[data-testid=account-button]", { max: 40, back: true });
    await page.keyboard.press("Enter");
    await page.getByTestId("account-menu").waitFor();
    const onSettings = () =>
      page.evaluate(
        () =>
          document.activeElement?.textContent?.trim() === "Settings" &&
          document.activeElement.matches("[role=menuitem]"),
      );
    for (let i = 0; i < 20 && !(await onSettings()); i++) await page.keyboard.press("ArrowDown");
    assert.ok(await onSettings(), "the arrows reach Settings");
    await page.keyboard.press("Enter");
    await page.locator(".pq-dialog.pq-settings").waitFor();
    await tabTo("[data-testid=settings-tab-notifications]", { max: 20 });
    await page.keyboard.press("Enter");
    await page.getByTestId("settings-notifications").waitFor();
    const toggle = "[data-testid=settings-notifications] [role=switch]";
    await tabTo(toggle, { max: 40 });
    const before = await page.evaluate(() => document.activeElement.getAttribute("aria-checked"));
    await page.keyboard.press("Space");
    await page.waitForFunction((b) => document.activeElement?.getAttribute("aria-checked") !== b, before, {
      timeout: 3000,
    });
    await page.keyboard.press("Escape");
    await page.locator(".pq-dialog.pq-settings").waitFor({ state: "detached" });
    await notDropped("the settings closed");
    assert.ok(await isOn("[data-testid=account-button]"), "the focus is back on the account button");
    assert.deepEqual(pageErrors, []);
    await page.context().close();
  }
  {
    step("every dialog and pop-up at 200 % (a 640 x 360 window)");
    const { page, pageErrors } = await session();
    await page.setViewportSize({ width: 640, height: 360 });
    await page.evaluate(() => (window.__pqWatch = { walking: "" }));
    const gameId = await page.evaluate(() => window.__pqDemo.games[0].game.id);
    const faults = await walkDialogs(page, { gameId, step: (s) => step(`200 %: ${s}`), zoomed: true });
    for (const e of pageErrors) faults.push(`thrown: ${e}`);
    assert.deepEqual(faults, [], `\n${faults.join("\n")}`);
    await page.context().close();
  }
  console.log("keyboard flows passed");
} finally {
  await close();
  server.close();
  frameAgain.server.close();
}
