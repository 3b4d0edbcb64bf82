// The rich-text renderers on 1 MB hostile store descriptions, each held
// against an anchor doing comparable linear work on the same text (one
// regular-expression pass escaping it as HTML). The two sides alternate
// which runs first; the figures are min / median / max milliseconds over the
// runs, the ratio is of the medians, and the load is the machine's over one
// minute before and after. "growth" is our median on the whole text over
// our median on a quarter of it: about 4 where the time is linear.
//
//   node bench/web/rich_text.mjs [runs]
//
// Needs the web interface's packages (web/node_modules).
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = fileURLToPath(new URL("../../web/", import.meta.url));
const runs = Math.max(1, Number(process.argv[2]) || 9);
const SIZE = 1 << 20;

async function loadRenderer() {
  const { rolldown } = await import(
    pathToFileURL(
      createRequire(path.join(web, "package.json")).resolve("rolldown"),
    )
  );
  const bundle = await rolldown({
    input: path.join(web, "src/format/rich-text.ts"),
    resolve: { alias: { "@": path.join(web, "src") } },
    transform: {
      define: { "import.meta.env.VITE_PQ_MEDIA_BASE": "undefined" },
    },
    logLevel: "silent",
  });
  const dir = mkdtempSync(path.join(tmpdir(), "pq-rich-text-"));
  const file = path.join(dir, "rich-text.mjs");
  await bundle.write({ file, format: "esm" });
  await bundle.close();
  try {
    return await import(pathToFileURL(file));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const fill = (unit) => (size) =>
  unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const nested = (open, close) => (size) => {
  const pairs = Math.floor(size / (open.length + close.length));
  return open.repeat(pairs) + "x" + close.repeat(pairs);
};
const deepList = (size) => {
  const lines = [];
  for (let k = 0, length = 0; length < size; k++) {
    const line = `${" ".repeat(k ? 4 * k - 2 : 0)}- a`;
    lines.push(line);
    length += line.length + 1;
  }
  return lines.join("\n");
};
const wellFormed =
  "## About\n\n**Forge** your way through {copper}molten {brass}halls{/brass}{/copper} and *quiet* vaults. " +
  'See [the guide](https://pylora.example/guide_(v2) "Guide") or https://pylora.example/faq.\n\n' +
  "- [x] co-op\n- [ ] ~~raids~~\n  - nested `code`\n\n| Mode | Players |\n|:--|--:|\n| Duo | 2 |\n\n> Quoted _praise_\n\n";

const cases = [
  ["nested colour markers", nested("{copper}", "{/copper}"), "store"],
  [
    "nested mixed colours",
    nested("{copper}{patina}", "{/patina}{/copper}"),
    "store",
  ],
  ["open colour markers", fill("{danger}"), "store"],
  ["image openers ![", fill("!["), "store"],
  ["link openers [", fill("["), "store"],
  ["unclosed targets [a](b(c)", fill("[a](b(c)"), "store"],
  ["strong openers **a", fill("**a "), "store"],
  ["underscore openers __a", fill("__a "), "store"],
  ["strike openers ~~a", fill("~~a "), "store"],
  ["single stars *a", fill("*a "), "store"],
  ["heading blanks", (n) => `# a${" ".repeat(n)}b`, "store"],
  ["heading hashes", (n) => `# a${"#".repeat(n)}b`, "store"],
  ["table line blanks", (n) => `a|b\n:-${" ".repeat(n)}x`, "store"],
  ["quote markers >", (n) => `${">".repeat(n)} x`, "store"],
  ["nested list", deepList, "store"],
  ["address punctuation", (n) => `https://a.test/${")".repeat(n)}`, "store"],
  ["inline code spans `a`", fill("`a` "), "store"],
  ["code spans in colour", fill("{copper}`a`{/copper} "), "store"],
  ["well-formed description", fill(wellFormed), "store"],
  ["card text: image openers ![", fill("!["), "plain"],
  ["card text: tag openers <", fill("<"), "plain"],
  ["card text: video links", fill("@[video]("), "plain"],
  ["card text: table line blanks", (n) => `a|b\n:-${" ".repeat(n)}x`, "plain"],
  ["news text: inline code spans", fill("`a` "), "news"],
];

const ESCAPES = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};
const anchor = (text) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]).length;

const rt = await loadRenderer();
const config = {
  mediaBase: "https://media.test",
  transformEnabled: false,
  transformOrigin: "",
  videoDomains: [],
};
const ours = {
  store: (t) => rt.renderStoreText(t, config).length,
  plain: (t) => rt.storeTextToPlain(t).length,
  news: (t) => rt.renderPlainText(t, config).length,
};

const time = (fn, text) => {
  const t0 = process.hrtime.bigint();
  fn(text);
  return Number(process.hrtime.bigint() - t0) / 1e6;
};
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return {
    min: s[0],
    median: s[Math.floor(s.length / 2)],
    max: s[s.length - 1],
  };
};
const fmt = ({ min, median, max }) =>
  `${min.toFixed(1)}-${median.toFixed(1)}-${max.toFixed(1)}`;

const before = loadavg()[0];
console.log(
  `rich text, ${runs} runs per side, load ${before.toFixed(2)} (1 min), ms as min-median-max`,
);
console.log(
  `${"input".padEnd(32)} ${"chars".padStart(8)}  ${"ours".padStart(20)}  ${"anchor".padStart(20)}  ratio  growth`,
);
let worst = 0;
const median = (fn, text) =>
  stats(Array.from({ length: runs }, () => time(fn, text))).median;
for (const [name, make, kind] of cases) {
  const fn = ours[kind];
  const text = make(SIZE);
  const quarter = make(SIZE / 4);
  fn(text);
  anchor(text);
  const a = [];
  const b = [];
  for (let r = 0; r < runs; r++) {
    if (r % 2 === 0) {
      a.push(time(fn, text));
      b.push(time(anchor, text));
    } else {
      b.push(time(anchor, text));
      a.push(time(fn, text));
    }
  }
  const sa = stats(a);
  const sb = stats(b);
  worst = Math.max(worst, sa.max);
  const growth = sa.median / median(fn, quarter);
  console.log(
    `${name.padEnd(32)} ${String(text.length).padStart(8)}  ${fmt(sa).padStart(20)}  ${fmt(sb).padStart(20)}  ${(sa.median / sb.median).toFixed(1).padStart(5)}  ${growth.toFixed(1).padStart(6)}`,
  );
}
console.log(
  `slowest single run ${worst.toFixed(1)} ms; load ${loadavg()[0].toFixed(2)} (1 min) after`,
);
