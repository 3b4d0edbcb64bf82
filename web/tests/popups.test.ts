// @vitest-environment node
// The dialog walk's table of pop-ups holds every component that shows one:
// a modal frame, an element with role "dialog", "alertdialog", "menu" or
// "listbox", or a focus trap, read from the sources.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { POPUPS } from "../e2e/popups.mjs";

const root = fileURLToPath(new URL("../src", import.meta.url));

function vueFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return vueFiles(path);
    return e.name.endsWith(".vue") ? [path] : [];
  });
}

const POPUP = /<PqDialog\b|role="(?:dialog|alertdialog|menu|listbox)"|useFocusTrap\(|useContextMenu\(/;

describe("the table of pop-ups the dialog walk opens", () => {
  const found = vueFiles(root)
    .filter((f) => !f.endsWith("design/PqDialog.vue") && POPUP.test(readFileSync(f, "utf8")))
    .map((f) => relative(root, f).split("\\").join(posix.sep))
    .sort();
  const listed = POPUPS.map((p) => p.component);

  it("names every component that shows a dialog, a menu or a list box", () => {
    expect(found.length).toBeGreaterThan(40);
    expect(found.filter((f) => !listed.includes(f))).toEqual([]);
  });

  it("lists only components that exist, once each, each opened by the walk", () => {
    expect(listed.filter((c) => !existsSync(join(root, c)))).toEqual([]);
    expect(new Set(listed).size).toBe(listed.length);
    for (const p of POPUPS) expect(p.labels.length, p.component).toBeGreaterThan(0);
    const labels = POPUPS.flatMap((p) => p.labels);
    expect(new Set(labels).size).toBe(labels.length);
  });
});
