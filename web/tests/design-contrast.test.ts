import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { contrast } from "@/design/util";

// The design tokens of both themes, read from the style sheet itself: the
// focus ring must stand out at 3:1 from every surface, and every text tone
// must read at 4.5:1 on every surface (WCAG 2.1 AA, 1.4.11 and 1.4.3).
const css = readFileSync(resolve(__dirname, "../src/design/tokens.css"), "utf8");

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, `${selector} in tokens.css`).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf("}", start));
  return new Map([...body.matchAll(/(--pq-[\w-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

const dark = block(":root");
const themes = { dark, light: new Map([...dark, ...block("html:not(.dark)")]) };

/** A token's colour as "#rrggbb", through var() references. */
function colour(theme: Map<string, string>, name: string): string {
  let value = theme.get(name);
  for (let hops = 0; value?.startsWith("var("); hops++) {
    expect(hops).toBeLessThan(8);
    value = theme.get(value.slice(4, -1).split(",")[0]!.trim());
  }
  expect(value, `${name} is a colour`).toMatch(/^#[0-9a-f]{6}$/i);
  return value!;
}

const SURFACES = ["ink", "chrome", "canvas", "surface", "surface-2", "surface-3"];
const TEXTS = [
  "text",
  "text-2",
  "text-3",
  "text-4",
  "accent-text",
  "ok-text",
  "brass-text",
  "danger-text",
  "cloud-text",
];

/** The pairs under `least`, as "theme: fg on bg = ratio". */
function below(fgs: string[], least: number): string[] {
  const out: string[] = [];
  for (const [name, theme] of Object.entries(themes))
    for (const fg of fgs)
      for (const bg of SURFACES) {
        const ratio = contrast(colour(theme, `--pq-${fg}`), colour(theme, `--pq-${bg}`));
        if (ratio < least) out.push(`${name}: ${fg} on ${bg} = ${ratio.toFixed(2)}`);
      }
  return out;
}

describe("design tokens", () => {
  it("give the light theme its own surfaces and texts", () => {
    for (const token of ["--pq-surface", "--pq-text", "--pq-focus-ring"])
      expect(colour(themes.light, token)).not.toBe(colour(themes.dark, token));
  });

  it("draw the focus ring at 3:1 or more against every surface, in both themes", () => {
    expect(css).toMatch(/\.pq-focus:focus-visible\s*{[^}]*outline:\s*2px solid var\(--pq-focus-ring\)/);
    expect(below(["focus-ring"], 3)).toEqual([]);
  });

  it("keep every text tone at 4.5:1 or more on every surface, in both themes", () => {
    expect(below(TEXTS, 4.5)).toEqual([]);
  });
});
