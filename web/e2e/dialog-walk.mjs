// Every dialog and pop-up of the signed-in shell, opened the way a user opens
// it (from its control, by key) where one is at hand and else from its store
// with a control focused, then read by the accessibility engine in both
// themes and worked by keyboard: the focus goes into it, the Tab key stays
// inside, and Escape closes it and gives the focus back to the control that
// opened it. Answers the faults found, one line each.
import { accessibilityFaults, focusLeaves } from "./a11y.mjs";
import { POPUPS } from "./popups.mjs";

export async function walkDialogs(page, { gameId, step }) {
  const faults = [];
  // The labels of the pop-ups opened, checked against POPUPS at the end.
  const visited = new Set();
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
  // The focus on what `selector` selects within a moment (given back after a
  // dialog's next tick, or once a control waited for is enabled again).
  const focusOn = (selector) =>
    page
      .waitForFunction((s) => document.activeElement?.matches(s) ?? false, selector, { timeout: 2000 })
      .then(
        () => true,
        () => false,
      );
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
    visited.add(label);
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
    if (opener && !(await focusOn(opener)))
      faults.push(`${label}: on closing the focus went to ${await focused()}, not back to ${opener}`);
    return true;
  };

  // A menu opened from `opener` by `open`: the focus goes to an entry, the
  // arrows move it, the engine reads it in both themes, and Escape closes it
  // with the focus back on the opener.
  const menuCheck = async (label, { opener, menu, open }) => {
    step(`menu: ${label}`);
    visited.add(label);
    await page.locator(opener).first().focus();
    await open();
    try {
      await page.locator(menu).first().waitFor({ timeout: 5000 });
    } catch {
      faults.push(`${label}: did not open`);
      return false;
    }
    if (!(await focusOn(`${menu} [role^="menuitem"]`)))
      faults.push(`${label}: the focus did not go to an entry (on ${await focused()})`);
    const first = await focused();
    await page.keyboard.press("ArrowDown");
    const second = await focused();
    if (second === first) faults.push(`${label}: ArrowDown did not move`);
    await page.keyboard.press("ArrowUp");
    if ((await focused()) !== first) faults.push(`${label}: ArrowUp did not go back to ${first}`);
    faults.push(...(await accessibilityFaults(page, label, menu)));
    // A menu fixed over the window stays inside it at any size, scrolling
    // when taller (one in the page's flow scrolls with the page).
    const box = await page
      .locator(menu)
      .first()
      .evaluate((m) => {
        const r = m.getBoundingClientRect();
        const s = getComputedStyle(m);
        const scrolls = m.scrollHeight <= m.clientHeight + 1 || s.overflowY === "auto" || s.overflowY === "scroll";
        return { fixed: s.position === "fixed", top: r.top, bottom: r.bottom, inner: innerHeight, scrolls };
      });
    if (box.fixed && (box.top < -1 || box.bottom > box.inner + 1 || !box.scrolls))
      faults.push(`${label}: runs out of the window (${JSON.stringify(box)})`);
    await page.keyboard.press("Escape");
    if (!(await gone(menu))) {
      faults.push(`${label}: Escape left it open`);
      return true;
    }
    if (!(await focusOn(opener)))
      faults.push(`${label}: Escape left the focus on ${await focused()}, not on ${opener}`);
    return true;
  };
  // An entry of a menu chosen by key (the menu opened by `open` from the
  // focused opener).
  const choose = async (open, entry) => {
    await open();
    await page.locator(entry).first().waitFor();
    await page.locator(entry).first().focus();
    await page.keyboard.press("Enter");
  };

  // A list box opened from `opener` by `open`: the focus goes to its chosen
  // option (or, with `keepsFocus`, stays in the field that drives it and
  // names the highlighted option), the arrows move, the engine reads it in
  // both themes, and Escape closes the list alone with the focus on the opener.
  const listCheck = async (label, { opener, list, open, keepsFocus = false }) => {
    step(`list: ${label}`);
    visited.add(label);
    await page.locator(opener).first().focus();
    await open();
    try {
      await page.locator(list).first().waitFor({ timeout: 5000 });
    } catch {
      faults.push(`${label}: did not open`);
      return;
    }
    const current = () =>
      page.evaluate(
        ([l, keeps]) => {
          const a = document.activeElement;
          if (!keeps) return a?.closest(l) && a.matches("[role=option]") ? a.textContent.trim() : null;
          const id = a?.getAttribute("aria-activedescendant");
          const on = id ? document.getElementById(id) : null;
          return on && on.closest(l) && on.matches("[role=option]") ? on.textContent.trim() : null;
        },
        [list, keepsFocus],
      );
    const first = await current();
    if (first === null)
      faults.push(
        `${label}: ${keepsFocus ? "its field names no highlighted option" : "the focus did not go to an option"} (on ${await focused()})`,
      );
    await page.keyboard.press("ArrowDown");
    if (first !== null && (await current()) === first) faults.push(`${label}: ArrowDown did not move`);
    await page.keyboard.press("ArrowUp");
    if (first !== null && (await current()) !== first) faults.push(`${label}: ArrowUp did not go back to ${first}`);
    faults.push(...(await accessibilityFaults(page, label, list)));
    const dialogs = await page.locator("[aria-modal=true]").count();
    await page.keyboard.press("Escape");
    if (!(await gone(list))) {
      faults.push(`${label}: Escape left it open`);
      return;
    }
    if ((await page.locator("[aria-modal=true]").count()) < dialogs)
      faults.push(`${label}: Escape closed the dialog under the list too`);
    if (!(await focusOn(opener)))
      faults.push(`${label}: Escape left the focus on ${await focused()}, not on ${opener}`);
  };

  // Escape pressed inside the card form's frame never reaches the page: from
  // inside the form the Tab key (`key`) must lead out of the frame within a
  // few presses to a place in the dialog, where Escape is heard.
  const leaveFrame = async (label, dialog, key = "Tab") => {
    const onFrame = () => isFocused("[data-testid=card-frame]");
    if (!(await onFrame())) return;
    for (let i = 0; i < 20 && (await onFrame()); i++) await page.keyboard.press(key);
    if (await onFrame()) faults.push(`${label}: ${key} never leads out of the card form`);
    else if (!(await page.evaluate((d) => document.querySelector(d)?.contains(document.activeElement), dialog)))
      faults.push(`${label}: ${key} out of the card form left the dialog (on ${await focused()})`);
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
  visited.add("account menu");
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
        // Its next step: the subscription sent by key, then the card form,
        // the focus in the checkout and the frame a stop of the Tab key.
        then: async () => {
          const premium = "[data-testid=premium-checkout]";
          visited.add("premium checkout, the card step");
          step("dialog: premium checkout, the card step");
          // It opens on the choice of a tier; Continue by key leads to the review.
          await byTest("premium-choose-continue").waitFor();
          await byTest("premium-choose-continue").focus();
          await page.keyboard.press("Enter");
          await byTest("premium-submit").waitFor();
          const consent = page.locator(
            `${premium} [data-testid=premium-immediate] input, ${premium} input[data-testid=premium-immediate]`,
          );
          if ((await consent.count()) > 0) {
            await consent.first().focus();
            await page.keyboard.press("Space");
          }
          // The button takes the keyboard once the quote it submits has come.
          await page.locator(`${premium} [data-testid=premium-submit]:not([disabled])`).waitFor();
          await byTest("premium-submit").focus();
          await page.keyboard.press("Enter");
          await page.locator(`${premium} [data-testid=card-frame], [data-testid=premium-done]`).first().waitFor();
          if (!(await focusInside(premium)))
            faults.push(`premium checkout, the card step: the focus is on ${await focused()}`);
          if ((await byTest("card-frame").count()) > 0) {
            let reached = false;
            for (let i = 0; i < 12 && !reached; i++) {
              await page.keyboard.press("Tab");
              reached = await isFocused("[data-testid=card-frame]");
            }
            if (!reached) faults.push(`premium checkout, the card step: Tab never reaches the card form`);
            await leaveFrame("premium checkout, the card step", premium);
          }
          faults.push(...(await accessibilityFaults(page, "premium checkout, the card step", premium)));
        },
      });
      // "On this PC": a game's uninstall question.
      await byTest("settings-tab-local-storage").focus();
      await page.keyboard.press("Enter");
      await byTest("settings-local-storage").waitFor();
      const local = "[data-testid^=local-uninstall-]";
      if (
        await page
          .locator(local)
          .first()
          .waitFor({ timeout: 3000 })
          .then(
            () => true,
            () => false,
          )
      )
        await check("uninstall from this PC", {
          panel: "[data-testid=uninstall-dialog]",
          opener: local,
          open: () => page.keyboard.press("Enter"),
        });
      // The Plan section's own dialogs: a feature's preview (or the upgrade
      // it asks for) and the cancellation.
      await byTest("settings-tab-plan").focus();
      await page.keyboard.press("Enter");
      await byTest("plan-preview").waitFor();
      await check("a plan feature's preview", {
        panel: "[data-testid=plan-preview-dialog], [data-testid=upgrade-prompt]",
        opener: ".plan-preview li button",
        open: () => page.keyboard.press("Enter"),
      });
      // A renewal the bank wants confirmed: the card form opened over the
      // settings from "Update payment method".
      await page.evaluate(async () => {
        const billing = window.__pqDemo.checkout.plan.billing;
        window.__pqPaymentState = billing.payment_state;
        billing.payment_state = "requires_action";
        await window.__pqStore("plan").load();
      });
      const updateMethod = "[data-testid=plan-payment-problem] [data-testid=plan-update-method]";
      if (
        await page
          .locator(updateMethod)
          .waitFor({ timeout: 3000 })
          .then(
            () => true,
            () => false,
          )
      )
        await check("a renewal's card form", {
          panel: "[data-testid=plan-card-dialog]",
          opener: updateMethod,
          open: () => page.keyboard.press("Enter"),
          then: async () => {
            await byTest("card-frame").waitFor();
            // Into the form, then out of it by Tab.
            for (let i = 0; i < 6 && !(await isFocused("[data-testid=card-frame]")); i++)
              await page.keyboard.press("Tab");
            await leaveFrame("a renewal's card form", "[data-testid=plan-card-dialog]");
          },
        });
      else faults.push("a renewal's card form: the Plan section shows no payment problem");
      await page.evaluate(async () => {
        window.__pqDemo.checkout.plan.billing.payment_state = window.__pqPaymentState;
        await window.__pqStore("plan").load();
      });
      if ((await byTest("plan-cancel").count()) > 0)
        await check("cancel the plan", {
          panel: "[data-testid=plan-cancel-dialog]",
          opener: "[data-testid=plan-cancel]",
          open: () => page.keyboard.press("Enter"),
        });
      else faults.push("cancel the plan: the Plan section offers no cancellation");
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
    // Its steps: the PIN prompt over it (Escape gives the focus back to
    // "Purchase"), then the card step after the PIN, where the focus is in
    // the checkout and the card form's frame is a stop of the Tab key both ways.
    then: async () => {
      const checkout = "[data-testid=edition-checkout]";
      await byTest("edition-purchase").waitFor();
      await check("edition checkout, the PIN", {
        panel: "[data-testid=sign-dialog]",
        opener: "[data-testid=edition-purchase]",
        open: () => page.keyboard.press("Enter"),
      });
      visited.add("edition checkout, the card step");
      step("dialog: edition checkout, the card step");
      // Declined, the purchase ends before the button takes a new one.
      await page.locator(`${checkout} [data-testid=edition-purchase]:not([aria-disabled=true])`).waitFor();
      await byTest("edition-purchase").focus();
      await page.keyboard.press("Enter");
      await byTest("sign-secret").waitFor();
      await page.keyboard.type("123456");
      await page.keyboard.press("Enter");
      await byTest("card-frame").waitFor();
      if (!(await focusInside(checkout)))
        faults.push(`edition checkout, the card step: after the PIN the focus is on ${await focused()}`);
      for (const key of ["Tab", "Shift+Tab"]) {
        let reached = false;
        for (let i = 0; i < 12 && !reached; i++) {
          await page.keyboard.press(key);
          reached = await isFocused("[data-testid=card-frame]");
        }
        if (!reached)
          faults.push(`edition checkout, the card step: ${key} never reaches the card form (on ${await focused()})`);
        await leaveFrame("edition checkout, the card step", checkout, key);
      }
      faults.push(...(await accessibilityFaults(page, "edition checkout, the card step", checkout)));
    },
  });

  // The same page's tag drop-down (its search field takes the focus; Escape
  // gives it back to its button) and, when the game has many, its languages.
  if ((await byTest("tag-dropdown").count()) > 0)
    await check("add a tag", {
      panel: "[data-testid=tag-menu]",
      opener: "[data-testid=tag-dropdown]",
      open: () => page.keyboard.press("Enter"),
      trap: false,
    });
  else faults.push("add a tag: the game page shows no tag drop-down");
  if ((await byTest("languages-more").count()) > 0)
    await check("languages", {
      panel: "[data-testid=languages-dialog]",
      opener: "[data-testid=languages-more]",
      open: () => page.keyboard.press("Enter"),
    });
  else faults.push("languages: the game page offers no list of every language");

  // An in-game store's dialogs: every item, and a membership's subscription.
  await go("/store/game/g-ember/in-game-store");
  await byTest("in-game-grid").waitFor();
  await check("every in-game item", {
    panel: "[data-testid=browse-dialog]",
    opener: "[data-testid=browse-all]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("an in-game membership", {
    panel: "[data-testid=subscribe-dialog]",
    opener: "[data-testid=choose-ranger]",
    open: () => page.keyboard.press("Enter"),
  });

  // The notifications pop-up of the bell: a named pop-over the focus goes
  // into, closed by Escape with the focus back on the bell.
  await go("/");
  await byTest("page-library").waitFor();
  await check("notifications", {
    panel: "[data-testid=notification-panel]",
    opener: "[data-testid=bell]",
    open: () => page.keyboard.press("Enter"),
  });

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
  // The key set-up, each step: "This is my computer" puts the focus in the
  // PIN field, named by its step's title, and so does the confirmation; a new
  // device's e-mail code likewise. Escape leaves the set-up open.
  const keySetup = "[data-testid=key-setup-dialog]";
  const keyStep = async (label, title) => {
    visited.add(label);
    step(`dialog: ${label}`);
    if (!(await focusOn(`${keySetup} [data-testid=${label.endsWith("code") ? "otp-code" : "pin-input"}]`)))
      faults.push(`${label}: the focus is not in its field (on ${await focused()})`);
    const name = await page.evaluate(() => {
      const a = document.activeElement;
      const by = a?.getAttribute("aria-labelledby");
      return by ? document.getElementById(by)?.textContent?.trim() : (a?.labels?.[0]?.textContent?.trim() ?? "");
    });
    if (name !== title) faults.push(`${label}: its field is named "${name}", not "${title}"`);
    faults.push(...(await accessibilityFaults(page, label, keySetup)));
  };
  await check("key set-up", {
    panel: keySetup,
    opener: bell,
    open: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = "first_login")),
    escape: false,
    close: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = null)),
    then: async () => {
      await page.locator(`${keySetup} [data-testid=key-setup-software]`).focus();
      await page.keyboard.press("Enter");
      await keyStep("key set-up, create the PIN", "Create your PIN");
      await page.keyboard.type("123456");
      await page.keyboard.press("Enter");
      await keyStep("key set-up, confirm the PIN", "Confirm your PIN");
    },
  });
  await check("device verification", {
    panel: keySetup,
    opener: bell,
    open: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = "device_verification")),
    escape: false,
    close: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = null)),
    then: async () => {
      await page.locator(`${keySetup} [data-testid=key-setup-software]`).focus();
      await page.keyboard.press("Enter");
      await keyStep("device verification, the e-mail code", "Security verification");
    },
  });
  await check("recovery phrase", {
    panel: "[data-testid=recovery-dialog]",
    opener: bell,
    open: () => page.evaluate(() => (window.__pqStore("account-keys").dialog = "recovery")),
  });
  await check("save problem report", {
    panel: "[data-testid=save-problem-dialog]",
    opener: bell,
    open: () => page.evaluate(() => window.__pqStore("dialogs").openSaveReport(null)),
  });
  await check("upgrade prompt", {
    panel: "[data-testid=upgrade-prompt]",
    opener: bell,
    open: () => page.evaluate(() => window.__pqStore("dialogs").openUpgrade()),
  });
  // "Complete your account" stays until it is done.
  await check("complete your account", {
    panel: "[data-testid=complete-account]",
    opener: bell,
    open: () =>
      page.evaluate(() => {
        const p = window.__pqStore("profile");
        window.__pqProfile = p.profile;
        p.profile = { ...p.profile, complete: false };
      }),
    escape: false,
    close: () => page.evaluate(() => (window.__pqStore("profile").profile = window.__pqProfile)),
  });

  // The menus of the pages, by key: a library card's (Shift+F10), the game
  // page's Manage and the dialogs its entries open, a friend's, the chat's
  // attachments and the picker they open.
  await go("/");
  await byTest("page-library").waitFor();
  const card = "[data-testid^=library-open-]";
  await menuCheck("library context menu", {
    opener: card,
    menu: "[data-testid=library-context-menu]",
    open: () => page.keyboard.press("Shift+F10"),
  });
  step("menu: library context menu, an entry chosen");
  await page.locator(card).first().focus();
  await choose(() => page.keyboard.press("Shift+F10"), "[data-testid=menu-favourite]");
  if (!(await focusOn(card))) faults.push(`library context menu: after an entry the focus is on ${await focused()}`);

  await go(`/?game=${encodeURIComponent(gameId)}`);
  await byTest("owned-game-title").waitFor();
  const manage = "[data-testid=game-manage]";
  await menuCheck("manage menu", {
    opener: manage,
    menu: "[data-testid=game-manage-menu]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("manage menu, properties", {
    panel: "[data-testid=game-properties-dialog] [role=dialog]",
    opener: manage,
    open: () => choose(() => page.keyboard.press("Enter"), "[data-testid=manage-properties]"),
  });
  await page.locator(manage).focus();
  await page.keyboard.press("Enter");
  const installed = (await byTest("manage-uninstall").count()) > 0;
  await page.keyboard.press("Escape");
  if (installed)
    await check("manage menu, uninstall", {
      panel: "[role=alertdialog]:has([data-testid=confirm-accept])",
      opener: manage,
      open: () => choose(() => page.keyboard.press("Enter"), "[data-testid=manage-uninstall]"),
    });

  await go("/friends");
  const row = "button.pq-friends__row";
  await page.locator(row).first().waitFor();
  await menuCheck("friend menu", {
    opener: row,
    menu: "[data-testid=friend-menu]",
    open: () => page.keyboard.press("Shift+F10"),
  });
  await page.locator(row).first().focus();
  await page.keyboard.press("Enter");
  await byTest("chat-attach").waitFor();
  const attach = "[data-testid=chat-attach]";
  await menuCheck("chat attachments", {
    opener: attach,
    menu: "[data-testid=chat-attach-menu]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("chat attachments, share a game", {
    panel: "[data-testid=chat-share-picker]",
    opener: attach,
    open: () => choose(() => page.keyboard.press("Enter"), "[data-testid=attach-game]"),
  });
  await check("new group", {
    panel: "[data-testid=group-dialog]",
    opener: "[data-testid=group-new]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("add a friend", {
    panel: "[data-testid=add-friend-dialog]",
    opener: "[data-testid=friends-add]",
    open: () => page.keyboard.press("Enter"),
  });

  // A purchase's PIN prompt declined by Escape gives the focus back to
  // "Check out" once the purchase has let it go.
  await page.evaluate(async () => {
    window.__pqDemo.store.cart = ["g-4"];
    await window.__pqStore("cart").refresh();
  });
  await go("/cart");
  if (
    await byTest("cart-row")
      .first()
      .waitFor({ timeout: 5000 })
      .then(
        () => true,
        () => false,
      )
  )
    await check("sign the purchase", {
      panel: "[data-testid=sign-dialog]",
      opener: "[data-testid=cart-checkout]",
      open: () => page.keyboard.press("Enter"),
    });
  else faults.push("sign the purchase: the cart shows no row to check out");

  // The library's collections: a new one's editor, and a collection's
  // deletion (asked first) where the demo holds one.
  await go("/");
  await byTest("library-tab-collections").focus();
  await page.keyboard.press("Enter");
  await byTest("collections-new").waitFor();
  await check("edit a collection", {
    panel: "[data-testid=collection-editor]",
    opener: "[data-testid=collections-new]",
    open: () => page.keyboard.press("Enter"),
  });
  const deleteOne = "button[data-testid^=collection-delete-]";
  if ((await page.locator(deleteOne).count()) > 0)
    await check("delete a collection", {
      panel: "[data-testid=collection-delete-dialog]",
      opener: deleteOne,
      open: () => page.keyboard.press("Enter"),
    });

  // A game's forum: a reply's link picker and a new topic.
  await go("/forum/game/g-ember");
  await byTest("forum-thread").first().waitFor();
  await byTest("forum-thread").first().focus();
  await page.keyboard.press("Enter");
  await byTest("forum-insert-link").waitFor();
  await check("a forum link", {
    panel: "[data-testid=forum-link-picker]",
    opener: "[data-testid=forum-insert-link]",
    open: () => page.keyboard.press("Enter"),
  });
  await byTest("forum-tab-threads").focus();
  await page.keyboard.press("Enter");
  // The new topic's category is a drop-down list over the dialog: Escape
  // closes the list alone, then the dialog.
  await check("a new forum topic", {
    panel: "[data-testid=forum-topic-dialog]",
    opener: "[data-testid=forum-new-topic]",
    open: () => page.keyboard.press("Enter"),
    then: () =>
      listCheck("a drop-down list", {
        opener: "[data-testid=forum-topic-dialog] .pq-select__trigger",
        list: ".pq-select__panel [role=listbox]",
        open: () => page.keyboard.press("Enter"),
      }),
  });
  await byTest("forum-tab-creations").focus();
  await page.keyboard.press("Enter");
  await check("share a creation", {
    panel: "[data-testid=creation-dialog]",
    opener: "[data-testid=creation-share]",
    open: () => page.keyboard.press("Enter"),
  });

  // A guide: its share dialog and its pictures' viewer; then a new guide's
  // editor with its block menu and the publication's question.
  await go("/guides?gameId=g-ember");
  await byTest("guide-featured").waitFor();
  await byTest("guide-featured").focus();
  await page.keyboard.press("Enter");
  await byTest("guide-share").waitFor();
  await check("share a guide", {
    panel: "[data-testid=guide-share-dialog]",
    opener: "[data-testid=guide-share]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("a guide's picture", {
    panel: ".pq-guide-viewer",
    opener: "[data-testid=guide-gallery] .shot",
    open: () => page.keyboard.press("Enter"),
  });
  await go("/guides?gameId=g-tides");
  await byTest("guide-create").waitFor();
  await byTest("guide-create").focus();
  await page.keyboard.press("Enter");
  await byTest("add-section").waitFor();
  await byTest("add-section").focus();
  await page.keyboard.press("Enter");
  await byTest("first-block").waitFor();
  await byTest("first-block").focus();
  await page.keyboard.press("Enter");
  await byTest("block-text").waitFor();
  await listCheck("the guide editor's block menu", {
    opener: "[data-testid=block-text]",
    list: "[data-testid=slash-menu]",
    open: () => page.keyboard.type("/"),
    keepsFocus: true,
  });
  await check("publish a guide", {
    panel: "[data-testid=guide-publish-dialog]",
    opener: "[data-testid=editor-publish]",
    open: () => page.keyboard.press("Enter"),
  });

  // The marketplace's listing of a game.
  await go("/marketplace");
  await byTest("list-game").waitFor();
  await check("list a game for sale", {
    panel: "[data-testid=list-dialog]",
    opener: "[data-testid=list-game]",
    open: () => page.keyboard.press("Enter"),
  });

  // After a scan, another launcher's games: a card's menu by Shift+F10 and
  // the dialogs its entries open, and a save conflict's question on Play.
  await go("/");
  await byTest("page-library").waitFor();
  await page.evaluate(() => (window.__pqDemo.library.tickMs = 5));
  await byTest("library-scan-start").focus();
  await page.keyboard.press("Enter");
  const hl = "external:ext-steam-70";
  const hl2 = "external:ext-steam-220";
  const quest = "external:ext-itch-41";
  const openOf = (key) => `[data-testid="library-item-${key}"] button`;
  await byTest(`library-item-${hl}`).waitFor();
  await menuCheck("another launcher's game menu", {
    opener: openOf(hl),
    menu: "[data-testid=library-context-menu]",
    open: () => page.keyboard.press("Shift+F10"),
  });
  await check("rename another launcher's game", {
    panel: "[data-testid=library-rename-dialog]",
    opener: openOf(hl),
    open: () => choose(() => page.keyboard.press("Shift+F10"), `[data-testid="library-rename-${hl}"]`),
  });
  await check("delete another launcher's game", {
    panel: "[data-testid=external-delete-dialog]",
    opener: openOf(hl),
    open: () => choose(() => page.keyboard.press("Shift+F10"), `[data-testid="library-remove-${hl}"]`),
  });
  await check("confirm a save folder", {
    panel: "[data-testid=save-confirm-dialog]",
    opener: openOf(quest),
    open: () => choose(() => page.keyboard.press("Shift+F10"), `[data-testid="library-sync-action-${quest}"]`),
    // "Yes" opens the review of what it excludes over the question.
    then: () =>
      check("a save folder's exclusions", {
        panel: "[data-testid=save-exclusion-dialog]",
        opener: "[data-testid=save-confirm-yes]",
        open: () => page.keyboard.press("Enter"),
      }),
  });
  await check("a save conflict", {
    panel: "[data-testid=save-conflict-dialog]",
    opener: `[data-testid="library-action-${hl2}"]`,
    open: () => page.keyboard.press("Enter"),
  });

  // The games found outside the launchers, from the library's banner (a
  // discovery pass as the first run makes one).
  await page.evaluate(() => window.__pqStore("discovery").discover());
  await byTest("library-banner-review")
    .waitFor({ timeout: 3000 })
    .catch(() => {});
  if ((await byTest("library-banner-review").count()) > 0)
    await check("games found on this PC", {
      panel: "[data-testid=discovered-dialog]",
      opener: "[data-testid=library-banner-review]",
      open: () => page.keyboard.press("Enter"),
    });
  else faults.push("games found on this PC: the library shows no banner to review them");

  // An emulator folder that could be one of several: the picker asks which.
  await byTest("library-tab-emulators").focus();
  await page.keyboard.press("Enter");
  await byTest("emulators-add-folder").waitFor();
  await page.evaluate(() => {
    const fake = window.__pqFake;
    window.__pqIdentify = fake.handlers.get("identify_emulator_folder");
    const root = "D:\\Emulators\\Handhelds";
    fake.on("identify_emulator_folder", () => ({
      path: root,
      matches: [
        { slug: "retroarch", label: "RetroArch", confidence: "medium", evidence: ["A cores folder"], root },
        { slug: "dolphin", label: "Dolphin", confidence: "low", evidence: ["A GC folder"], root },
      ],
    }));
  });
  await check("which emulator a folder holds", {
    panel: "[data-testid=emulator-picker]",
    opener: "[data-testid=emulators-add-folder]",
    open: () => page.keyboard.press("Enter"),
  });
  await page.evaluate(() => window.__pqFake.on("identify_emulator_folder", window.__pqIdentify));

  // The page of another launcher's game: its rename, its removal from this
  // PC and from the library, and a save version shared with a friend.
  await go(`/?item=${encodeURIComponent(hl)}`);
  await byTest("external-page-rename").waitFor();
  await check("rename on another launcher's game page", {
    panel: "[data-testid=external-rename-dialog]",
    opener: "[data-testid=external-page-rename]",
    open: () => page.keyboard.press("Enter"),
  });
  await byTest("external-page-tab-machines").focus();
  await page.keyboard.press("Enter");
  await check("forget another launcher's game on this PC", {
    panel: "[data-testid=external-forget-dialog]",
    opener: "[data-testid=external-page-forget]",
    open: () => page.keyboard.press("Enter"),
  });
  await check("delete on another launcher's game page", {
    panel: "[data-testid=external-delete-dialog]",
    opener: "[data-testid=external-page-remove]",
    open: () => page.keyboard.press("Enter"),
  });
  await byTest("external-page-tab-saves").focus();
  await page.keyboard.press("Enter");
  await check("share a save version", {
    panel: "[data-testid=save-share-dialog]",
    opener: "[data-testid=save-share-version]",
    open: () => page.keyboard.press("Enter"),
  });

  for (const { component, labels } of POPUPS)
    for (const label of labels)
      if (!visited.has(label)) faults.push(`${label} (${component}): listed as walked, but not opened`);
  return faults;
}
