// Every dialog and pop-up of the signed-in shell, opened the way a user opens
// it (from its control, by key) where one is at hand and else from its store
// with a control focused, then read by the accessibility engine in both
// themes and worked by keyboard: the focus goes into it, the Tab key stays
// inside, and Escape closes it and gives the focus back to the control that
// opened it. Answers the faults found, one line each.
import { accessibilityFaults, focusLeaves } from "./a11y.mjs";

export async function walkDialogs(page, { gameId, step }) {
  const faults = [];
  const byTest = (id) => page.getByTestId(id);
  const go = (path) =>
    page.evaluate((p) => document.querySelector("#app").__vue_app__.config.globalProperties.$router.push(p), path);
  // The page's own state stores, changed as a page would.
  await page.evaluate(() => {
    window.__pqStore = (id) => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get(id);
  });
  const focused = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return "nothing";
      return a.dataset.testid ? `[data-testid=${a.dataset.testid}]` : a.outerHTML.slice(0, 100);
    });
  const isFocused = (selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);
  const focusInside = (selector) =>
    page
      .waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement) ?? false, selector, {
        timeout: 3000,
      })
      .then(
        () => true,
        () => false,
      );
  const gone = (selector) =>
    page
      .locator(selector)
      .waitFor({ state: "detached", timeout: 3000 })
      .then(
        () => true,
        () => false,
      );

  // The account menu's entries are reached from its button by key.
  const openMenu = async () => {
    await byTest("account-button").focus();
    await page.keyboard.press("Enter");
    await byTest("account-menu").waitFor();
  };
  const menuEntry = async (name) => {
    await openMenu();
    await byTest("account-menu").getByRole("menuitem", { name, exact: true }).focus();
    await page.keyboard.press("Enter");
  };

  // Opens one dialog, checks it and closes it with Escape (or `close` where
  // Escape must leave it open); answers whether it opened.
  const check = async (label, { panel, opener, open, escape = true, close = null, trap = true, then = null }) => {
    step(`dialog: ${label}`);
    if (opener) await page.locator(opener).first().focus();
    await open();
    try {
      await page.locator(panel).first().waitFor({ timeout: 5000 });
    } catch {
      faults.push(`${label}: did not open`);
      return false;
    }
    if (!(await focusInside(panel))) faults.push(`${label}: the focus did not go into it (on ${await focused()})`);
    faults.push(...(await accessibilityFaults(page, label, panel)));
    if (trap) {
      const left = await focusLeaves(page, page.locator(panel).first(), label);
      if (left) faults.push(left);
    }
    if (then) await then();
    await page.keyboard.press("Escape");
    if (!escape) {
      if (await gone(panel)) faults.push(`${label}: Escape closed a dialog that must stay`);
      await close();
    }
    if (!(await gone(panel))) {
      faults.push(`${label}: ${escape ? "Escape" : "closing"} left it open`);
      await close?.();
      return true;
    }
    if (opener && !(await isFocused(opener)))
      faults.push(`${label}: on closing the focus went to ${await focused()}, not back to ${opener}`);
    return true;
  };

  await page.evaluate(() => (window.__pqWatch.walking = "dialogs"));
  await go("/");
  await byTest("page-library").waitFor();

  // The skip link comes before the title bar, shows when it has the focus,
  // and takes the focus past the bars to the page.
  step("the skip link");
  await page.getByRole("button", { name: "Back" }).focus();
  await page.keyboard.press("Shift+Tab");
  if (!(await isFocused("[data-testid=skip-link]")))
    faults.push(`skip link: not before the title bar (${await focused()})`);
  const shown = await byTest("skip-link").evaluate((a) => {
    const r = a.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight && r.width > 0;
  });
  if (!shown) faults.push("skip link: not shown while it has the focus");
  await page.keyboard.press("Enter");
  if (!(await isFocused("main"))) faults.push(`skip link: Enter left the focus on ${await focused()}`);
  await page.keyboard.press("Tab");
  if (!(await page.evaluate(() => document.querySelector("main").contains(document.activeElement))))
    faults.push(`skip link: the next stop is not in the page (${await focused()})`);

  step("dialog: the account menu");
  await openMenu();
  const entries = '[data-testid=account-menu] [role^="menuitem"]';
  if (!(await isFocused(`${entries}:first-of-type, ${entries}`)))
    faults.push(`account menu: Enter on its button left the focus on ${await focused()}`);
  const button = byTest("account-button");
  if (
    (await button.getAttribute("aria-expanded")) !== "true" ||
    (await button.getAttribute("aria-haspopup")) !== "menu"
  )
    faults.push("account menu: its button does not say it opened a menu");
  const before = await focused();
  await page.keyboard.press("ArrowDown");
  if ((await focused()) === before) faults.push("account menu: ArrowDown did not move");
  await page.keyboard.press("End");
  if (!(await isFocused("[data-testid=sign-out]"))) faults.push("account menu: End is not on Sign out");
  await page.keyboard.press("ArrowDown");
  if (!(await isFocused(entries)) || (await isFocused("[data-testid=sign-out]")))
    faults.push("account menu: ArrowDown past the last entry did not wrap");
  faults.push(...(await accessibilityFaults(page, "account menu", "[data-testid=account-menu]")));
  await page.keyboard.press("Escape");
  if (!(await gone("[data-testid=account-menu]"))) faults.push("account menu: Escape left it open");
  if (!(await isFocused("[data-testid=account-button]")))
    faults.push(`account menu: Escape left the focus on ${await focused()}`);
  await page.keyboard.press("ArrowUp");
  if (!(await isFocused("[data-testid=sign-out]")))
    faults.push("account menu: ArrowUp on its button is not on the last entry");
  await page.keyboard.press("Tab");
  if (!(await gone("[data-testid=account-menu]"))) faults.push("account menu: Tab left it open");
  if (await isFocused("[data-testid=account-button], body"))
    faults.push(`account menu: Tab did not move on (focus on ${await focused()})`);

  const account = "[data-testid=account-button]";
  await check("redeem a code", {
    panel: "[data-testid=redeem-dialog]",
    opener: account,
    open: () => menuEntry("Redeem a code"),
  });
  await check("add funds", {
    panel: "[data-testid=deposit-dialog]",
    opener: account,
    open: () => menuEntry("Add funds"),
  });
  await check("report a bug", {
    panel: "[data-testid=bug-report-dialog]",
    opener: account,
    open: () => menuEntry("Report a bug"),
  });

  // The settings: every section read, the first stop showing its ring, then
  // the dialogs opened from inside it.
  const settings = ".pq-dialog.pq-settings";
  await check("settings", {
    panel: settings,
    opener: account,
    open: () => menuEntry("Settings"),
    then: async () => {
      await byTest("settings-tab-account").focus();
      const sections = await page
        .locator(`${settings} [data-testid^=settings-tab-]`)
        .evaluateAll((tabs) => tabs.map((t) => t.dataset.testid.slice("settings-tab-".length)));
      const body = page.locator(`${settings} .pq-settings__body`);
      for (const [i, id] of sections.entries()) {
        // The section before was read to its end: the next opens at its top.
        if (i > 0) await body.evaluate((b) => (b.scrollTop = b.scrollHeight));
        await byTest(`settings-tab-${id}`).focus();
        await page.keyboard.press("Enter");
        await byTest(`settings-${id}`).waitFor();
        await page.waitForTimeout(150);
        const top = await body.evaluate((b) => b.scrollTop);
        if (top !== 0) faults.push(`settings, ${id}: opens scrolled ${top} px down`);
        faults.push(...(await accessibilityFaults(page, `settings, ${id}`, settings)));
      }
      await byTest("settings-tab-account").focus();
      await page.keyboard.press("Enter");
      await byTest("avatar-upload").waitFor();
      await check("settings, account picture", {
        panel: ".pq-avatar-crop",
        opener: "[data-testid=avatar-upload]",
        open: async () => {
          const png = await page.evaluate(async () => {
            const c = document.createElement("canvas");
            c.width = 320;
            c.height = 200;
            c.getContext("2d").fillRect(0, 0, 320, 200);
            const blob = await new Promise((r) => c.toBlob(r, "image/png"));
            return Array.from(new Uint8Array(await blob.arrayBuffer()));
          });
          await byTest("avatar-file").setInputFiles({
            name: "me.png",
            mimeType: "image/png",
            buffer: Buffer.from(png),
          });
        },
      });
      await byTest("settings-tab-plan").focus();
      await page.keyboard.press("Enter");
      await byTest("settings-plan").waitFor();
      const goPro = (await byTest("plan-go-pro").count()) > 0;
      await check("premium checkout", {
        panel: "[data-testid=premium-checkout]",
        opener: goPro ? "[data-testid=plan-go-pro]" : "[data-testid=settings-tab-plan]",
        open: async () => {
          if (goPro) await page.keyboard.press("Enter");
          else await page.evaluate(() => window.__pqStore("dialogs").openPremium("pro", "month"));
        },
      });
      await byTest("settings-tab-account").focus();
    },
  });

  // The settings opened by key: the first stop shows its ring.
  await menuEntry("Settings");
  await page.locator(settings).waitFor();
  await focusInside(settings);
  const ring = await page.evaluate(() => {
    const a = document.activeElement;
    const s = getComputedStyle(a);
    return { visible: a.matches(":focus-visible"), style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
  });
  if (!ring.visible || ring.style === "none" || !(ring.width >= 2))
    faults.push(`settings: its first stop ${await focused()} shows no ring (${JSON.stringify(ring)})`);
  await page.keyboard.press("Escape");
  await gone(settings);

  // What the game page opens: its news and patch notes, the share pop-over
  // and the game information drawer.
  await go(`/?game=${encodeURIComponent(gameId)}`);
  await byTest("owned-game-title").waitFor();
  const news = "[data-testid=news-dialog] [role=dialog]";
  await check("news", {
    panel: news,
    opener: "[data-testid=game-news-post]",
    open: () => page.keyboard.press("Enter"),
    then: async () => {
      await check("news, share with a friend", {
        panel: "[data-testid=share-picker] [role=dialog]",
        opener: "[data-testid=news-share]",
        open: () => page.keyboard.press("Enter"),
      });
    },
  });
  await check("update", {
    panel: "[data-testid=update-dialog] [role=dialog]",
    opener: "[data-testid=game-patch-note]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("share the game", {
    panel: "[data-testid=share-panel]",
    opener: "[data-testid=game-share]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("game information", {
    panel: "[data-testid=game-info]",
    opener: "[data-testid=game-info-open]",
    open: () => page.keyboard.press("Enter"),
  });

  // A store game not owned yet: its edition checkout.
  await go("/store/game/g-9");
  await byTest("editions").waitFor();
  const buy = (await byTest("edition-buy").count()) > 0;
  await check("edition checkout", {
    panel: "[data-testid=edition-checkout]",
    opener: buy ? "[data-testid=edition-buy]" : "[data-testid=account-button]",
    open: async () => {
      if (buy) await page.keyboard.press("Enter");
      else await page.evaluate(() => window.__pqStore("dialogs").openEdition("g-9", "Glass Harbor", "base", "g-9"));
    },
  });

  // The notifications pop-up of the bell, read in both themes.
  await go("/");
  await byTest("page-library").waitFor();
  step("dialog: notifications");
  await byTest("bell").focus();
  await page.keyboard.press("Enter");
  await byTest("notification-panel").waitFor();
  faults.push(...(await accessibilityFaults(page, "notifications", "[data-testid=notification-panel]")));
  await page.keyboard.press("Enter");
  await gone("[data-testid=notification-panel]");

  // Dialogs that the program opens by itself: the control focused then gets
  // the focus back.
  const bell = "[data-testid=bell]";
  await check("confirm", {
    panel: "[role=alertdialog]:has([data-testid=confirm-accept])",
    opener: bell,
    open: () =>
      page.evaluate(() => {
        void window.__pqStore("dialogs").confirm({ title: "Remove Ember?", message: "Its saves stay in the cloud." });
      }),
  });
  await check("error", {
    panel: "[data-testid=error-dialog] [role=alertdialog]",
    opener: bell,
    open: () => page.evaluate(() => window.__pqStore("dialogs").reportError(new Error("The download stopped."))),
  });
  await check("key set-up", {
    panel: "[data-testid=key-setup-dialog]",
    opener: bell,
    open: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = "first_login")),
    escape: false,
    close: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = null)),
  });
  await check("recovery phrase", {
    panel: "[data-testid=recovery-dialog]",
    opener: bell,
    open: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = "recovery")),
  });
  return faults;
}
