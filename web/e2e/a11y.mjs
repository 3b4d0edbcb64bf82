// The accessibility checks of the browser runs: the accessibility engine over
// the open page in the light theme and the dark one (serious and critical
// findings), elements that answer clicks but no key reaches, and a dialog
// that the Tab key cannot leave.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

// The accessibility engine's source, evaluated into the page as a devtools
// evaluation (the page's own policy admits no inline script).
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Runs the engine over the open page (or the part `within` selects) in each
// theme and returns its serious and critical findings, one line each, the
// theme the page had put back.
export async function accessibilityFaults(page, label, within = null) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const found = [];
  for (const dark of [false, true]) {
    const violations = await page.evaluate(
      async ([d, part]) => {
        const root = document.documentElement;
        const was = root.classList.contains("dark");
        root.classList.toggle("dark", d);
        // Colours are read once the theme's transitions have run out.
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await Promise.all(
          document
            .getAnimations()
            .filter((a) => a instanceof CSSTransition)
            .map((a) => a.finished.catch(() => {})),
        );
        try {
          const result = await window.axe.run(part ?? document, { resultTypes: ["violations"] });
          return result.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => ({
              id: v.id,
              help: v.help,
              nodes: v.nodes.slice(0, 4).map((n) => {
                const c = n.any[0]?.data;
                const colours = c?.contrastRatio ? ` (${c.fgColor} on ${c.bgColor}: ${c.contrastRatio})` : "";
                return `${n.target.join(" ")}${colours}`;
              }),
              count: v.nodes.length,
            }));
        } finally {
          root.classList.toggle("dark", was);
        }
      },
      [dark, within],
    );
    for (const v of violations)
      found.push(
        `${label} (${dark ? "dark" : "light"}): ${v.id}: ${v.help}: ${v.nodes.join(", ")}${v.count > 4 ? ` and ${v.count - 4} more` : ""}`,
      );
  }
  // A click handler the keyboard cannot reach: an element that answers clicks
  // (a Vue listener) but is neither a control nor focusable, nor inside one,
  // unless it holds or stands beside its keyboard twin, a control marked
  // data-pq-twin that does what the click does (a title's button beside a
  // card's cover), or is marked data-pq-hears: a wrapper whose click only
  // follows its own control's (a tooltip) and that holds one, or
  // data-pq-escape: a dialog's backdrop, which the Escape key stands for.
  // Another control nearby does not count.
  const unreachable = await page.evaluate(() => {
    const CONTROL =
      'a[href], button, input, select, textarea, summary, label, [tabindex]:not([tabindex^="-"]), [contenteditable=true]';
    const TWIN = ["a[href]", "button", '[tabindex]:not([tabindex^="-"])'].map((c) => `${c}[data-pq-twin]`).join(", ");
    // Vue keeps an element's listeners under a symbol of its own.
    const listeners = (el) => {
      const key = Object.getOwnPropertySymbols(el).find((k) => k.description === "_vei");
      return key ? el[key] : null;
    };
    const twinned = (el) =>
      el.querySelector(TWIN) !== null ||
      (el.hasAttribute("data-pq-hears") && el.querySelector(CONTROL) !== null) ||
      [...(el.parentElement?.children ?? [])].some((s) => s !== el && (s.matches(TWIN) || s.querySelector(TWIN)));
    const named = (el) =>
      `${el.tagName.toLowerCase()}${el.dataset.testid ? `[data-testid=${el.dataset.testid}]` : ""}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""}`;
    return [...document.querySelectorAll("body *")]
      .filter(
        (el) =>
          listeners(el)?.onClick &&
          !el.closest(CONTROL) &&
          !el.hasAttribute("data-pq-escape") &&
          !twinned(el) &&
          el.getClientRects().length > 0,
      )
      .map(named);
  });
  if (unreachable.length)
    found.push(`${label}: answers clicks but no key reaches it: ${unreachable.slice(0, 6).join(", ")}`);
  return found;
}

// Whether the Tab key, pressed forward and back well past the number of
// controls in it, keeps the focus inside the dialog; answers the fault or null.
export async function focusLeaves(page, dialog, label) {
  await dialog.waitFor();
  for (const key of ["Tab", "Shift+Tab"])
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(key);
      const inside = await dialog.evaluate((d) => d.contains(document.activeElement));
      if (!inside) {
        const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? "nothing");
        return `${label}: ${key} ${i + 1} times took the focus out of the dialog, to ${at}`;
      }
    }
  return null;
}
