// @vitest-environment node
// A long list drawn again shows the items now drawn in its elements at once:
// while the list is marked as being drawn again, no part its items are made
// of runs a transition. The mark's rule names those parts one by one (a rule
// for every element restyles every card at each keystroke), so a part that
// gains a transition is named there too, or a card drawn with another game
// would fade from the old game's looks into the new one's.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = fileURLToPath(new URL("../src", import.meta.url));
// The parts the long lists are drawn with: the design system and the
// library's own rows, cards and side lists.
const DRAWN_IN_LISTS = ["design", "pages/library/list", "pages/library/sidebar", "pages/library/emulators"];

function stylesOf(dir: string): { file: string; css: string }[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return stylesOf(path);
    if (!e.name.endsWith(".vue")) return [];
    const text = readFileSync(path, "utf8");
    return [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => ({ file: e.name, css: m[1]! }));
  });
}

/** Each innermost rule of a style sheet: its selectors and declarations. */
function rules(css: string): { selectors: string[]; body: string }[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, "");
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => ({
    selectors: m[1]!
      .split(",")
      .map((s) => s.trim().replace(/\s+/g, " "))
      .filter(Boolean),
    body: m[2]!,
  }));
}

const transitioned = (css: string) =>
  rules(css).flatMap((r) => {
    const runs = [...r.body.matchAll(/(?:^|;)\s*transition(?:-property)?\s*:\s*([^;]+)/g)].some(
      (m) => !/^none\b/.test(m[1]!.trim()),
    );
    return runs ? r.selectors : [];
  });

const sheet = readFileSync(join(src, "styles.css"), "utf8");
const held = rules(sheet)
  .filter((r) => /transition\s*:\s*none\s*!important/.test(r.body))
  .flatMap((r) => r.selectors)
  .filter((s) => s.startsWith("[data-redrawing] "))
  .map((s) => s.slice("[data-redrawing] ".length));

describe("a long list drawn again", () => {
  it("holds still every part of its items that has a transition", () => {
    const parts = DRAWN_IN_LISTS.flatMap((dir) => stylesOf(join(src, dir))).flatMap(({ file, css }) =>
      transitioned(css).map((selector) => ({ file, selector })),
    );
    // The design system's buttons, switches, tooltips and meters fade: the
    // scan finds them, or it finds nothing at all.
    expect(parts.map((p) => p.selector)).toEqual(expect.arrayContaining([".pq-button", ".pq-icon-button"]));
    const missing = parts.filter((p) => !held.includes(p.selector));
    expect(missing).toEqual([]);
  });
});
