// @vitest-environment node
// The web interface's layers, read from the sources: pages and the shell
// reach the native side only through the stores, pages never lean on the
// shell, and buttons, drop-down lists, fields and modal frames come from the
// design components.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../src", import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(ts|vue)$/.test(e.name) ? [path] : [];
  });
}

const files = sources(root).map((path) => ({
  path: relative(root, path).split("\\").join("/"),
  text: readFileSync(path, "utf8"),
}));
const under = (dir: string) => files.filter((f) => f.path.startsWith(`${dir}/`));
// The shell: its folder and the root component that lays it out.
const shell = () => [...under("shell"), ...files.filter((f) => f.path === "App.vue")];

/** The modules a source imports or re-exports from, dynamic imports
 *  included; a relative one is spelled from "@/" when the source's own path
 *  (under src) is given. */
function importsOf(text: string, path?: string): string[] {
  // The compiler's own scan: comments and strings that name a module are no imports.
  const script = path && /<script\b/.test(text) ? scriptOf(text, path) : text;
  const specs = ts.preProcessFile(script, true, true).importedFiles.map((f) => f.fileName);
  const found = specs.map((spec) => {
    return path && spec.startsWith(".") ? `@/${posix.join(posix.dirname(path), spec)}` : spec;
  });
  return [...new Set(found)];
}

/** The lines of a source that open a raw element of one of the tag names. */
function rawElements(text: string, tags: string[]): string[] {
  const open = new RegExp(`<(${tags.join("|")})(?=[\\s>/])`);
  return text
    .split("\n")
    .map((line, i) => ({ line, i }))
    .filter(({ line }) => open.test(`${line}\n`))
    .map(({ line, i }) => `${i + 1}: ${line.trim()}`);
}

/** The lines of a source that build a modal frame by hand: the dialog
 *  component's backdrop class, a raw `<dialog>`, an element that declares
 *  itself modal (`aria-modal`, whatever its role), or a style that lays an
 *  overlay fixed over the whole window. A panel that leaves the page usable
 *  (a drawer or a pop-over in the flow) may still take role "dialog". */
function handBuiltModals(text: string): string[] {
  const lines = text.split("\n");
  const found = new Set<number>();
  lines.forEach((line, i) => {
    if (/\bpq-modal-backdrop\b|<dialog(?=[\s>/]|$)|\baria-modal\b/.test(line)) found.add(i);
  });
  for (const block of overlayBlocks(text)) found.add(block);
  return [...found].sort((a, b) => a - b).map((i) => `${i + 1}: ${lines[i]!.trim()}`);
}

/** The lines (from 0) where a declaration block or a style attribute lays an
 *  element fixed over the whole window. */
function overlayBlocks(text: string): number[] {
  const lineAt = (index: number) => text.slice(0, index).split("\n").length - 1;
  const covers = (decls: string) => {
    const d = new Map(
      decls
        .split(";")
        .map((x) => x.split(":").map((y) => y.trim().toLowerCase()))
        .filter((x) => x.length === 2)
        .map(([k, v]) => [k!, v!] as const),
    );
    if (d.get("position") !== "fixed") return false;
    const zero = (k: string) => /^0(px|%)?$/.test(d.get(k) ?? "");
    const whole = (k: string, side: string) => zero(side) || /^100(%|v[wh])$/.test(d.get(k) ?? "");
    if (/^0(px|%)?$/.test(d.get("inset") ?? "")) return true;
    return zero("top") && zero("left") && whole("width", "right") && whole("height", "bottom");
  };
  const found: number[] = [];
  for (const style of text.matchAll(/(<style[^>]*>)([\s\S]*?)<\/style>/g)) {
    const from = style.index + style[1]!.length;
    for (const block of style[2]!.matchAll(/([^{}]*)\{([^{}]*)\}/g))
      if (covers(block[2]!)) found.push(lineAt(from + block.index + block[1]!.search(/\S/)));
  }
  for (const attr of text.matchAll(/\sstyle\s*=\s*"([^"]*)"/g))
    if (covers(attr[1]!)) found.push(lineAt(attr.index + 1));
  return found;
}

// The names a caught value goes by when it is taken as a parameter
// (`const fail = (e: unknown) => ...`).
const ERROR_NAME = /^(e|err|error|reason|cause|ex|exc|exception|failure)$/;
// What reads a value's text: its message or stack, or a string method.
const TEXT_READS = new Set(["message", "stack", "toString", ...Object.getOwnPropertyNames(String.prototype)]);
TEXT_READS.delete("constructor");

/** The script of a source: a `.ts` file whole, a `.vue` file's script
 *  blocks in place with everything else blanked, so lines count as in the file. */
function scriptOf(text: string, path: string): string {
  if (!path.endsWith(".vue")) return text;
  let out = text.replace(/[^\n]/g, " ");
  for (const m of text.matchAll(/(<script\b[^>]*>)([\s\S]*?)<\/script>/g)) {
    const from = m.index + m[1]!.length;
    out = out.slice(0, from) + m[2]! + out.slice(from + m[2]!.length);
  }
  return out;
}

/** The places a source reads an error's text: a caught value (a catch
 *  clause's, a `.catch(...)` handler's, or a parameter typed `unknown` named
 *  like one) asked for its message, stack or a string method, written as
 *  text (`String(e)`, a template), or its `typeof` tested (a thrown string);
 *  and a result's `.error` text asked for a string method. A value of any
 *  name counts as caught once it is narrowed to an error (`x instanceof
 *  Error`, `instanceof ApiError`): what is read, not what it is called. */
function errorTextReads(text: string, path: string): string[] {
  const source = ts.createSourceFile(path, scriptOf(text, path), ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found: string[] = [];
  const at = (node: ts.Node) => {
    const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
    found.push(`${line + 1}: ${node.getText(source).split("\n")[0]!.trim()}`);
  };
  const named = (node: ts.Node, caught: ReadonlySet<string>) => ts.isIdentifier(node) && caught.has(node.text);
  // The names narrowed to an error somewhere in `scope` (`x instanceof FooError`).
  const narrowed = (scope: ts.Node): string[] => {
    const out: string[] = [];
    const look = (node: ts.Node): void => {
      if (
        ts.isBinaryExpression(node) &&
        node.operatorToken.kind === ts.SyntaxKind.InstanceOfKeyword &&
        ts.isIdentifier(node.left) &&
        ts.isIdentifier(node.right) &&
        /Error$/.test(node.right.text)
      )
        out.push(node.left.text);
      ts.forEachChild(node, look);
    };
    look(scope);
    return out;
  };
  const visit = (node: ts.Node, caught: ReadonlySet<string>): void => {
    let inner = caught;
    if (ts.isSourceFile(node)) inner = new Set([...caught, ...narrowed(node)]);
    if (ts.isCatchClause(node) && node.variableDeclaration && ts.isIdentifier(node.variableDeclaration.name)) {
      inner = new Set([...caught, node.variableDeclaration.name.text]);
    } else if (ts.isFunctionLike(node)) {
      const handler =
        ts.isCallExpression(node.parent) &&
        ts.isPropertyAccessExpression(node.parent.expression) &&
        node.parent.expression.name.text === "catch";
      const next = new Set(caught);
      node.parameters.forEach((p, i) => {
        if (!ts.isIdentifier(p.name)) return;
        const unknownError = p.type?.kind === ts.SyntaxKind.UnknownKeyword && ERROR_NAME.test(p.name.text);
        if ((handler && i === 0) || unknownError) next.add(p.name.text);
        else next.delete(p.name.text);
      });
      const body = "body" in node ? (node as ts.FunctionLikeDeclarationBase).body : undefined;
      if (body) for (const name of narrowed(body)) next.add(name);
      inner = next;
    }
    if (ts.isPropertyAccessExpression(node) && TEXT_READS.has(node.name.text)) {
      const target = node.expression;
      const resultError = ts.isPropertyAccessExpression(target) && target.name.text === "error";
      if (named(target, caught) || (resultError && node.name.text !== "message" && node.name.text !== "stack"))
        at(node);
    } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "String") {
      if (node.arguments.some((a) => named(a, caught))) at(node);
    } else if (ts.isTemplateSpan(node) && named(node.expression, caught)) {
      at(node.expression);
    } else if (ts.isTypeOfExpression(node) && named(node.expression, caught)) {
      at(node);
    }
    ts.forEachChild(node, (child) => visit(child, inner));
  };
  visit(source, new Set());
  return found;
}

/** The list items of a source that act on a click themselves, which the
 *  keyboard cannot reach: the line each opens on. */
function clickableItems(text: string): string[] {
  return [...text.matchAll(/<li\b[^>]*>/g)]
    .filter((m) => /\s@click\b/.test(m[0]))
    .map((m) => `${text.slice(0, m.index).split("\n").length}: ${m[0].split("\n")[0]!.trim()}`);
}

/** The declaration blocks of a source's styles with at least `min`
 *  declarations, each written as its sorted declarations. */
function styleBlocks(text: string, min: number): string[] {
  const styles = [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]!);
  return styles.flatMap((css) =>
    [...css.matchAll(/\{([^{}]*)\}/g)]
      .map((m) =>
        m[1]!
          .split(";")
          .map((d) => d.trim())
          .filter(Boolean)
          .sort(),
      )
      .filter((decls) => decls.length >= min)
      .map((decls) => decls.join("; ")),
  );
}

// Pages and the shell may name the records and read a command's result;
// commands, events, the generated bindings and the window's own operations
// are the stores' to call.
const NATIVE = /^@\/ipc(\/(?!(types|result)$)|$)/;

function offences(list: typeof files, bad: (text: string, path: string) => string[]): Record<string, string[]> {
  return Object.fromEntries(list.map((f) => [f.path, bad(f.text, f.path)]).filter(([, found]) => found.length > 0));
}

describe("layering", () => {
  it("finds the sources it checks", () => {
    for (const dir of ["pages", "shell", "stores", "design", "composables"])
      expect(under(dir).length).toBeGreaterThan(2);
    expect(shell().map((f) => f.path)).toContain("App.vue");
  });

  it("reads imports and raw elements as written", () => {
    const text = [
      'import { commands } from "@/ipc/commands";',
      'import type { X } from "@/ipc/generated/commands";',
      "export { y } from '@/shell/format';",
      'const late = await import("@/shell/search");',
      'import { x } from "../../ipc/generated/commands";',
      '<button type="button">',
      "<select\n  v-model='x'>",
      "<PqButton><PqSelect><buttons-panel>",
      '<input v-model="q" />',
      "<textarea",
      "<PqTextField v-model='q' /><inputs-row><textarea-like>",
      '<div class="pq-modal-backdrop pq-share" @click.self="close">',
      '<PqDialog backdrop-testid="share-picker">',
      '<li v-for="e in rows" :key="e.id" @click="open(e)">',
      "<li\n  draggable='true'\n  @click.stop='pick'\n>",
      "<li class='row'><PqButton @click='open'>",
      '// a colour read from "#rrggbb", as a comment may say import("nothing")',
    ].join("\n");
    expect(importsOf(text, "pages/library/Page.vue")).toEqual([
      "@/ipc/commands",
      "@/ipc/generated/commands",
      "@/shell/format",
      "@/shell/search",
    ]);
    expect(rawElements(text, ["button", "select"])).toEqual(['6: <button type="button">', "7: <select"]);
    expect(rawElements(text, ["input", "textarea"])).toEqual(['10: <input v-model="q" />', "11: <textarea"]);
    expect(clickableItems(text)).toEqual(['15: <li v-for="e in rows" :key="e.id" @click="open(e)">', "16: <li"]);
    const specs = ["@/ipc/commands", "@/ipc/generated/commands", "@/ipc/framework", "@/ipc/types", "@/ipc/result"];
    expect(specs.filter((m) => NATIVE.test(m))).toEqual(specs.slice(0, 3));
  });

  it("finds every way of reading an error's text, and only those", () => {
    const script = [
      "try { run(); } catch (e) {",
      "  show(e instanceof Error ? e.message : String(e));",
      "  if (e.includes('save_conflict')) retry();",
      "  report(e);",
      "}",
      "const fail = (err: unknown) => (failure.value = `${err}`);",
      "const keep = (value: unknown) => String(value);",
      "load().catch((reason) => JSON.parse(reason.stack));",
      "load().catch((why) => typeof why === 'string' && toast(humanizeError(why)));",
      "if (r.status === 'error' && r.error.startsWith('API error 409')) again();",
      "try { run(); } catch (e) { report(e); [1].map((e) => e.toString()); }",
      "if (e instanceof ApiError && e.status === 401) out();",
      "function show(arg: unknown) { return arg instanceof Error ? arg.stack : ''; }",
      "const size = (list: unknown) => (list instanceof Array ? list.length : 0);",
    ].join("\n");
    expect(errorTextReads(script, "stores/x.ts")).toEqual([
      "2: e.message",
      "2: String(e)",
      "3: e.includes",
      "6: err",
      "8: reason.stack",
      "9: typeof why",
      "10: r.error.startsWith",
      "13: arg.stack",
    ]);
    const vue = [
      "<template><p>{{ e.message }}</p></template>",
      '<script setup lang="ts">',
      "try { x(); } catch (e) {",
      "  note(e.message);",
      "}",
      "</script>",
    ];
    expect(errorTextReads(vue.join("\n"), "pages/X.vue")).toEqual(["4: e.message"]);
  });

  it("finds modal frames built by hand, and leaves pop-overs alone", () => {
    const text = [
      '<div class="pq-modal-backdrop pq-share" @click.self="close">',
      "<dialog",
      'open class="languages">',
      '<div class="crop" role="dialog" aria-modal="true">',
      '<aside class="drawer" role="dialog" aria-label="Info">',
      '<div class="cover" style="position: fixed; inset: 0">',
      '<div class="menu" style="position: fixed; left: 4px; top: 8px">',
      "<PqDialog backdrop-testid='share'><dialogs-list>",
      "<style scoped>",
      ".viewer {\n  z-index: 50;\n  position: fixed;\n  inset: 0;\n}",
      ".shade { position: fixed; top: 0; left: 0; width: 100vw; height: 100%; }",
      ".toast { position: fixed; right: 20px; bottom: 20px; }",
      ".panel { position: fixed; inset: 20% auto auto 50%; }",
      ".sheet { position: absolute; inset: 0; }",
      "</style>",
    ].join("\n");
    expect(handBuiltModals(text)).toEqual([
      '1: <div class="pq-modal-backdrop pq-share" @click.self="close">',
      "2: <dialog",
      '4: <div class="crop" role="dialog" aria-modal="true">',
      '6: <div class="cover" style="position: fixed; inset: 0">',
      "10: .viewer {",
      "15: .shade { position: fixed; top: 0; left: 0; width: 100vw; height: 100%; }",
    ]);
  });

  it("reads a style's declaration blocks in any order of declarations", () => {
    const text = [
      "<style scoped>",
      ".a { display: flex; gap: 4px; padding: 0 }",
      "@media (max-width: 900px) { .b { padding: 0; display: flex; gap: 4px } }",
      ".c { color: red }",
      "</style>",
    ].join("\n");
    expect(styleBlocks(text, 3)).toEqual([
      "display: flex; gap: 4px; padding: 0",
      "display: flex; gap: 4px; padding: 0",
    ]);
  });

  it("keeps the store pages' shared frame and filter styles in one place", () => {
    const pages = [
      "pages/store/BrowsePage.vue",
      "pages/store/ReleaseCalendarPage.vue",
      "pages/store/WishlistPage.vue",
      "pages/store/WishlistFilterSidebar.vue",
      "pages/library/filters/LibraryFilterRail.vue",
      "pages/store/DlcStorePage.vue",
      "pages/store/GameStorePage.vue",
      "pages/marketplace/MarketplacePage.vue",
    ].map((path) => files.find((f) => f.path === path)!);
    expect(pages.every(Boolean)).toBe(true);
    const where = new Map<string, string[]>();
    for (const f of pages)
      for (const block of new Set(styleBlocks(f.text, 4))) where.set(block, [...(where.get(block) ?? []), f.path]);
    expect([...where].filter(([, in_]) => in_.length >= 3)).toEqual([]);
  });

  it("keeps commands, events and the generated bindings out of pages and the shell", () => {
    const bad = (text: string, path: string) => importsOf(text, path).filter((m) => NATIVE.test(m));
    expect(offences([...under("pages"), ...shell()], bad)).toEqual({});
  });

  it("keeps pages off the shell", () => {
    const bad = (text: string, path: string) => importsOf(text, path).filter((m) => m.startsWith("@/shell/"));
    expect(offences(under("pages"), bad)).toEqual({});
  });

  it("keeps the composables between the pages and the stores", () => {
    // A composable is page logic more than one page part shares: it may call
    // stores and commands, and stands on no page and not on the shell; no
    // design component and no store leans on one.
    const composable = (m: string) => m.startsWith("@/composables/");
    const above = (m: string) => m.startsWith("@/pages/") || m.startsWith("@/shell/");
    const bad = (text: string, path: string) => importsOf(text, path).filter(above);
    expect(offences(under("composables"), bad)).toEqual({});
    const leaning = (text: string, path: string) => importsOf(text, path).filter(composable);
    expect(offences([...under("design"), ...under("stores")], leaning)).toEqual({});
    expect(leaning('import { useX } from "../composables/useX";', "stores/x.ts")).toEqual(["@/composables/useX"]);
  });

  it("keeps the stores below the pages and the shell", () => {
    // What a store shares with a page (a payment's card options, an amount's
    // minor units) lives below both: in stores/, format/ or platform/.
    const above = (m: string) => m.startsWith("@/pages/") || m.startsWith("@/shell/");
    const bad = (text: string, path: string) => importsOf(text, path).filter(above);
    expect(offences(under("stores"), bad)).toEqual({});
    expect(bad('import type { X } from "../../pages/checkout/x";', "stores/cloud-saves/x.ts")).toEqual([
      "@/pages/checkout/x",
    ]);
  });

  it("leaves raw buttons and drop-down lists to the design components", () => {
    const outside = files.filter((f) => f.path.endsWith(".vue") && !f.path.startsWith("design/"));
    expect(outside.length).toBeGreaterThan(10);
    expect(offences(outside, (text) => rawElements(text, ["button", "select"]))).toEqual({});
  });

  it("leaves raw text fields, text areas, check boxes and sliders to the design components", () => {
    const outside = files.filter((f) => f.path.endsWith(".vue") && !f.path.startsWith("design/"));
    expect(offences(outside, (text) => rawElements(text, ["input", "textarea"]))).toEqual({});
  });

  it("makes clickable list entries buttons or links", () => {
    const vue = files.filter((f) => f.path.endsWith(".vue"));
    expect(offences(vue, clickableItems)).toEqual({});
  });

  it("leaves modal frames to the dialog component", () => {
    const outside = files.filter((f) => !f.path.startsWith("design/"));
    expect(offences(outside, handBuiltModals)).toEqual({});
  });

  it("keeps design/ to the design components, their tokens and the layout styles", () => {
    // What a page area alone shows (a library row, a friend's row) lives with
    // its pages; a design component leans on nothing but Vue and its kin.
    const design = readdirSync(join(root, "design"));
    expect(design.filter((name) => !/^(Pq[A-Z]\w*\.vue|[a-z][\w-]*\.(ts|css))$/.test(name))).toEqual([]);
    const bad = (text: string, path: string) =>
      importsOf(text, path).filter((m) => m !== "vue" && !m.startsWith("@/design/"));
    expect(offences(under("design"), bad)).toEqual({});
  });

  it("holds every shared component in design/ under its own name, and no page a copy of one", () => {
    // A design component takes what it shows as props; it may not read a
    // store or call a command (the rule above), so rows and badges that show
    // a page's data still belong here.
    const shared = [
      "PqButton",
      "PqIconButton",
      "PqIcon",
      "PqTooltip",
      "PqAvatar",
      "PqSelect",
      "PqSwitch",
      "PqNumberField",
      "PqBadge",
      "PqChip",
      "PqConfirmDialog",
      "PqStatusDot",
      "PqSyncIcon",
      "PqMetaRow",
      "PqHeatMeter",
      "PqHeatBar",
      "PqSourceBadge",
      "PqFriendRow",
      "PqLibraryCard",
      "PqLibraryRow",
      "PqLibraryRowHeader",
      "PqViewSwitcher",
    ];
    const design = new Set(readdirSync(join(root, "design")));
    expect(shared.filter((name) => !design.has(`${name}.vue`))).toEqual([]);
    const unprefixed = new Set(shared.map((name) => `${name.slice(2)}.vue`));
    const copies = files.filter((f) => !f.path.startsWith("design/") && unprefixed.has(posix.basename(f.path)));
    expect(copies.map((f) => f.path)).toEqual([]);
  });

  it("leaves the reading of error texts to errors/", () => {
    // The transports and result forms make the errors; everyone else asks
    // errors/ what a failure says.
    // The console forwarding alone reads an error's text beside them: it
    // writes a fault's stack and a failure's message to the program log.
    const logs = new Set(["platform/console.ts"]);
    const outside = files.filter(
      (f) => !f.path.startsWith("errors/") && !f.path.startsWith("ipc/") && !logs.has(f.path),
    );
    expect(offences(outside, errorTextReads)).toEqual({});
  });
});
