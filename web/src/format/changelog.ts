// The changelog reader: sections by "## " headings with their category,
// title, items and balance changes, the one-line summary and the bullets.
// Shared by the update dialog, the store's patch pages and the forum.
import { renderPlainText } from "@/format/rich-text";

export type ChangelogCategory = "feature" | "fix" | "balance" | "performance" | "removed" | "known" | "other";
export type BalanceTrend = "buff" | "nerf" | "neutral";

export interface BalanceChange {
  id: string;
  label: string;
  before: string;
  after: string;
  trend: BalanceTrend;
  delta: string | null;
}

export interface ChangelogSection {
  id: string;
  category: ChangelogCategory;
  title: string;
  rawContent: string;
  htmlContent: string;
  itemCount: number;
  balanceChanges: BalanceChange[];
}

/** Label and colour family of each category, in display order. */
export const CATEGORY_DISPLAY: Record<ChangelogCategory, { label: string; colour: string }> = {
  feature: { label: "Features", colour: "copper" },
  fix: { label: "Bug fixes", colour: "patina" },
  balance: { label: "Balance", colour: "brass" },
  performance: { label: "Performance", colour: "patina-light" },
  removed: { label: "Removed", colour: "danger" },
  known: { label: "Known issues", colour: "brass" },
  other: { label: "Changes", colour: "neutral" },
};

/** Badge colour of a release channel; null: a neutral badge with the text. */
export function channelColour(status: string): string | null {
  const known: Record<string, string> = { stable: "patina", beta: "brass", alpha: "copper", deprecated: "muted" };
  return known[status.toLowerCase()] ?? null;
}

const WORDS: [ChangelogCategory, string[]][] = [
  ["feature", ["feature", "features", "new", "content", "addition", "added"]],
  ["fix", ["fix", "fixes", "bug", "bugs", "patch"]],
  ["balance", ["balance", "balancing", "nerf", "buff"]],
  ["performance", ["perf", "performance", "optimis", "optimiz", "fps", "memory"]],
  ["removed", ["removed", "removal", "deprecated", "deprecat"]],
  ["known", ["known", "issue", "issues", "warning"]],
];

const hasWord = (text: string, word: string) =>
  new RegExp(`(?<![\\p{L}\\p{N}_])${word}(?![\\p{L}\\p{N}_])`, "iu").test(text);

function categoryOf(heading: string): ChangelogCategory {
  const tag = /^\[(\w+)\]/.exec(heading)?.[1]?.toLowerCase();
  for (const text of tag ? [tag, heading] : [heading])
    for (const [category, words] of WORDS) if (words.some((w) => hasWord(text, w))) return category;
  return "other";
}

const firstNumber = (s: string): number | null => {
  const m = /-?\d+(?:\.\d+)?/.exec(s.replace(/,/g, ""));
  return m ? Number(m[0]) : null;
};

function computedDelta(before: string, after: string): string | null {
  const a = firstNumber(before);
  const b = firstNumber(after);
  if (a === null || b === null || a === 0) return null;
  const pct = Math.round(((b - a) / Math.abs(a)) * 1000) / 10;
  if (pct === 0) return null;
  return `${pct > 0 ? "+" : ""}${pct}%`;
}

const trendOf = (t: string | undefined): BalanceTrend => {
  const l = (t ?? "").trim().toLowerCase();
  return l === "buff" || l === "nerf" ? l : "neutral";
};

interface Draft {
  label: string;
  before: string;
  after: string;
  trend: BalanceTrend;
  delta: string | null;
}

function readDiffBlock(lines: string[]): Draft[] {
  const out: Draft[] = [];
  const rows = lines.map((l) => l.trim()).filter((l) => l !== "");
  for (let i = 0; i < rows.length; i++) {
    if (!rows[i]!.startsWith("-")) continue;
    const oldText = rows[i]!.slice(1).trim();
    let newText = "";
    let trend: BalanceTrend = "neutral";
    let delta: string | null | undefined;
    if (rows[i + 1]?.startsWith("+")) newText = rows[++i]!.slice(1).trim();
    for (; i + 1 < rows.length && rows[i + 1]!.startsWith("#"); i++) {
      const mark = rows[i + 1]!.replace(/^#\s*/, "");
      if (/^(nerf|buff)$/i.test(mark)) trend = trendOf(mark);
      const d = /^delta(?:\s+([+-]?\d+(?:\.\d+)?%))?$/i.exec(mark);
      if (d) delta = d[1] ?? null;
      if (/^no-delta$/i.test(mark)) delta = undefined;
    }
    const oldPair = /^([^:]+):\s*(.*)$/.exec(oldText);
    const newPair = /^([^:]+):\s*(.*)$/.exec(newText);
    let draft: Draft | null = null;
    if (oldPair && newPair)
      draft = { label: oldPair[1]!.trim(), before: oldPair[2]!.trim(), after: newPair[2]!.trim(), trend, delta: null };
    else if (oldText && newText) draft = { label: "Change", before: oldText, after: newText, trend, delta: null };
    if (!draft) continue;
    if (delta !== undefined) draft.delta = delta ?? computedDelta(draft.before, draft.after);
    out.push(draft);
  }
  return out;
}

function readBalanceBlock(lines: string[]): Draft[] {
  const out: Draft[] = [];
  for (const line of lines) {
    if (line.trim() === "" || line.trim().startsWith("#")) continue;
    const parts = line.split("|").map((p) => p.trim());
    if (parts.length < 3) continue;
    out.push({ label: parts[0]!, before: parts[1]!, after: parts[2]!, trend: trendOf(parts[3]), delta: null });
  }
  return out;
}

/** A list line read as a change, or null when it is not one. */
function readBalanceLine(line: string): Draft | null {
  const item = /^\s*[-*]\s+(.*)$/.exec(line);
  if (!item) return null;
  let rest = item[1]!;
  let trend: BalanceTrend = "neutral";
  const tag = /^\[(nerf|buff)\]\s*/i.exec(rest);
  if (tag) {
    trend = trendOf(tag[1]);
    rest = rest.slice(tag[0].length);
  }
  const paren = /^(.*?)\s*\(([^()]*?)\s*→\s*([^()]*)\)\s*$/.exec(rest);
  if (paren) return { label: paren[1]!.trim(), before: paren[2]!.trim(), after: paren[3]!.trim(), trend, delta: null };
  const colon = /^([^:：]*)[:：](.*?)→(.*)$/.exec(rest);
  if (colon) return { label: colon[1]!.trim(), before: colon[2]!.trim(), after: colon[3]!.trim(), trend, delta: null };
  // An arrow alone: the whole left side is the old value of a "Change".
  const arrow = /^(.*?)→(.*)$/.exec(rest);
  if (arrow) return { label: "Change", before: arrow[1]!.trim(), after: arrow[2]!.trim(), trend, delta: null };
  return null;
}

function takeBalanceChanges(content: string): { rest: string; changes: Draft[] } {
  const lines = content.split("\n");
  const kept: string[] = [];
  const changes: Draft[] = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^\s*```\s*(balance|diff)\b/i.exec(lines[i]!);
    if (open) {
      const body: string[] = [];
      for (i++; i < lines.length && !/^\s*```/.test(lines[i]!); i++) body.push(lines[i]!);
      changes.push(...(open[1]!.toLowerCase() === "diff" ? readDiffBlock(body) : readBalanceBlock(body)));
      continue;
    }
    kept.push(lines[i]!);
  }
  const rest: string[] = [];
  for (const line of kept) {
    const change = readBalanceLine(line);
    if (change) changes.push(change);
    else rest.push(line);
  }
  return { rest: rest.join("\n").trim(), changes };
}

const isListLine = (line: string) => /^[-*]\s/.test(line.trim());

/** The sections of a changelog text. */
export function readChangelog(text: string | null | undefined): ChangelogSection[] {
  const body = (text ?? "").replace(/\r\n?/g, "\n").trim();
  if (body === "") return [];
  const pieces: string[] = [];
  let current: string[] = [];
  let sawMarker = false;
  for (const line of body.split("\n")) {
    const marker = /^##\s+(.*)$/.exec(line);
    if (marker) {
      sawMarker = true;
      pieces.push(current.join("\n"));
      current = [marker[1]!];
    } else {
      current.push(line);
    }
  }
  pieces.push(current.join("\n"));
  if (!sawMarker) pieces.length = 0;
  const sections: ChangelogSection[] = [];
  let index = 0;
  for (const piece of pieces) {
    if (piece.trim() === "") continue;
    const at = index++;
    const nl = piece.indexOf("\n");
    const heading = (nl < 0 ? piece : piece.slice(0, nl)).trim();
    const content = (nl < 0 ? "" : piece.slice(nl + 1)).trim();
    if (heading === "") continue;
    const category = categoryOf(heading);
    const title = heading.replace(/^\[\w+\]\s*/, "");
    let rest = content;
    let changes: Draft[] = [];
    if (category === "balance") ({ rest, changes } = takeBalanceChanges(content));
    const items = rest.split("\n").filter(isListLine).length + changes.length;
    sections.push({
      id: `section-${at}`,
      category,
      title,
      rawContent: rest,
      htmlContent: renderPlainText(rest),
      itemCount: items,
      balanceChanges: changes.map((c, i) => ({ id: `bal-${i}`, ...c })),
    });
  }
  if (!sawMarker) {
    const items = body.split("\n").filter(isListLine).length;
    return [
      {
        id: "section-0",
        category: "other",
        title: "Changes",
        rawContent: body,
        htmlContent: renderPlainText(body),
        itemCount: items,
        balanceChanges: [],
      },
    ];
  }
  return sections;
}

/** One line for lists and cards. */
export function changelogSummary(text: string | null | undefined, max = 80): string {
  const sections = readChangelog(text);
  const first = sections[0];
  if (!first) return "No changelog available.";
  let line: string;
  const change = first.balanceChanges[0];
  if (change) {
    line = `${change.label}: ${change.before} → ${change.after}`;
  } else {
    const content = first.rawContent
      .split("\n")
      .map((l) => l.trim())
      .find((l) => l !== "");
    line = content ? `${first.title}: ${content.replace(/^[-*]\s+/, "")}` : first.title;
  }
  return line.length > max ? `${line.slice(0, max - 1)}…` : line;
}

/** The texts of the list lines, without "**". */
export function changelogBullets(text: string | null | undefined): string[] {
  return (text ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => /^[-*]\s/.test(l))
    .map((l) => l.slice(2).replace(/\*\*/g, "").trim());
}
