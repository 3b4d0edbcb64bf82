// The game store page's editions texts, tag list and review breakdown.

import type { GameDetailsResponse, StoreEdition, StoreGameUpdateSummary, StoreReview } from "@/ipc/types";

// ---- editions ----

export interface EditionItem {
  title: string;
  /** "Base Game", an add-on type, or "DLC". */
  type: string;
  description: string;
}

/** The catalogue key and values of an edition's subtitle; bundles list their
 *  add-ons instead. */
export type EditionSubtitle =
  { key: "store.edition.baseSubtitle" } | { key: "store.edition.addonsSubtitle"; n: number } | { text: string };

const ADDON_TYPES = new Set(["expansion", "cosmetics", "content", "bonus", "bundle", "soundtrack"]);

/** An add-on type as its tag label key ("DLC" for any other). */
export function addonTag(type: string | null | undefined): string {
  const t = (type ?? "").toLowerCase();
  return t === "base" ? "base" : ADDON_TYPES.has(t) ? t : "dlc";
}

/** A description as an item shows it: blanks collapsed, at most 72
 *  characters, "…" when cut. */
export function itemDescription(text: string | null | undefined): string {
  const flat = (text ?? "").replace(/\s+/g, " ").trim();
  return flat.length > 72 ? `${flat.slice(0, 72).trimEnd()}…` : flat;
}

export function editionSubtitle(e: StoreEdition | null): EditionSubtitle {
  if (!e) return { key: "store.edition.baseSubtitle" };
  if (e.is_edition === false) return { text: e.dlc.map((d) => d.title).join(" · ") };
  return { key: "store.edition.addonsSubtitle", n: e.dlc.length };
}

/** What an edition includes: the base game, then its feature lines (each
 *  paired with the add-on at its place for the type) or its add-ons. */
export function editionItems(game: GameDetailsResponse, e: StoreEdition | null): EditionItem[] {
  const base = { title: game.title, type: "base", description: itemDescription(game.tagline) };
  if (!e) return [base];
  const lines = e.feature_lines?.filter((l) => l.trim() !== "") ?? [];
  const rest = lines.length
    ? lines.map((line, i) => ({ title: line, type: addonTag(e.dlc[i]?.dlc_type), description: "" }))
    : e.dlc.map((d) => ({ title: d.title, type: addonTag(d.dlc_type), description: itemDescription(d.description) }));
  return [base, ...rest];
}

/** A bundle that only gives a demo: nothing to pay, so no checkout yet. */
export const isDemoBundle = (e: StoreEdition | null) => e !== null && e.is_edition === false && e.base_us_price <= 0;

// ---- tags ----

export const TAGS_SHOWN = 5;

/** The tags shown before "{n} more tags", and how many more there are. */
export function visibleTags<T>(tags: T[], expanded: boolean): { shown: T[]; more: number } {
  if (expanded || tags.length <= TAGS_SHOWN) return { shown: tags, more: 0 };
  return { shown: tags.slice(0, TAGS_SHOWN), more: tags.length - TAGS_SHOWN };
}

/** The dropdown's choices: every tag not on the game whose name contains the
 *  text, and the new tag to offer when the text names none. */
export function tagChoices(
  all: string[],
  present: string[],
  text: string,
  newName: (t: string) => string | null,
): { matches: string[]; offer: string | null } {
  const have = new Set(present.map((t) => t.toLowerCase()));
  const needle = text.trim().toLowerCase();
  const matches = all.filter((t) => !have.has(t.toLowerCase()) && t.toLowerCase().includes(needle));
  const name = needle === "" ? null : newName(text);
  const known = name !== null && [...all, ...present].some((t) => t.toLowerCase() === name.toLowerCase());
  return { matches, offer: name !== null && !known ? name : null };
}

// ---- review breakdown ----

export interface Bucket {
  key: string;
  /** A version ("v1.2"), "Other", or a month label. */
  label: string;
  positive: number;
  negative: number;
}

/** Reviews by game update, updates in date order, those without a known
 *  update under "Other" last; only updates with reviews. */
export function byPatch(reviews: StoreReview[], updates: StoreGameUpdateSummary[], other: string): Bucket[] {
  const sorted = [...updates].sort((a, b) => Date.parse(a.date) - Date.parse(b.date));
  const known = new Set(sorted.map((u) => u.id));
  const count = (pick: (r: StoreReview) => boolean) => {
    const kept = reviews.filter(pick);
    return { positive: kept.filter((r) => r.is_positive).length, negative: kept.filter((r) => !r.is_positive).length };
  };
  const out: Bucket[] = sorted
    .map((u) => ({ key: u.id, label: `v${u.version}`, ...count((r) => r.game_update?.id === u.id) }))
    .filter((b) => b.positive + b.negative > 0);
  const rest = count((r) => !r.game_update || !known.has(r.game_update.id));
  if (rest.positive + rest.negative > 0) out.push({ key: "other", label: other, ...rest });
  return out;
}

/** Reviews by month of posting, oldest first, labelled with the short month
 *  and year in `locale`. */
export function byDate(reviews: StoreReview[], locale: string): Bucket[] {
  const months = new Map<string, Bucket>();
  const label = new Intl.DateTimeFormat(locale, { month: "short", year: "numeric", timeZone: "UTC" });
  for (const r of reviews) {
    const d = new Date(r.created_at);
    if (Number.isNaN(d.getTime())) continue;
    const key = `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
    const b = months.get(key) ?? { key, label: label.format(d), positive: 0, negative: 0 };
    if (r.is_positive) b.positive++;
    else b.negative++;
    months.set(key, b);
  }
  return [...months.values()].sort((a, b) => (a.key < b.key ? -1 : 1));
}

/** At most 4 whole-number ticks from 0 to at least the highest bar. */
export function yTicks(max: number): number[] {
  if (max <= 0) return [0];
  const step = Math.max(1, Math.ceil(max / 3));
  const ticks: number[] = [];
  for (let v = 0; ticks.length < 4; v += step) {
    ticks.push(v);
    if (v >= max) break;
  }
  return ticks;
}

/** The share of positive reviews, rounded; 0 for none. */
export const positivePct = (b: Bucket) => {
  const total = b.positive + b.negative;
  return total ? Math.round((b.positive / total) * 100) : 0;
};

// ---- media hero ----

/** Thumbnails shown at a time under the media hero. */
export const THUMBS_SHOWN = 5;

/** The game's media, with the main image added at the end when missing (so
 *  an index into the store's own media list still points at the same item). */
export function mediaList(game: Pick<GameDetailsResponse, "media_path" | "main_image">): string[] {
  const list = game.media_path.filter((m) => m.trim() !== "");
  if (game.main_image && !list.includes(game.main_image)) list.push(game.main_image);
  return list;
}

/** The item shown first: the route's "media" index when it is a
 *  non-negative number within the list, else the preview video, else 0. */
export function initialMedia(list: readonly string[], query: unknown, previewVideo?: string | null): number {
  const raw = Array.isArray(query) ? query[0] : query;
  if (typeof raw === "string" && /^\d+$/.test(raw.trim())) {
    const n = Number(raw);
    if (n < list.length) return n;
  }
  const video = previewVideo ? list.indexOf(previewVideo) : -1;
  return video >= 0 ? video : 0;
}

/** The first thumbnail shown so that `index` stays inside the strip. */
export function thumbStart(start: number, index: number, count: number, shown = THUMBS_SHOWN): number {
  if (count <= shown) return 0;
  if (index < start) return index;
  if (index >= start + shown) return index - shown + 1;
  return Math.min(start, count - shown);
}
