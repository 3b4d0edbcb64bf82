// The filter rail's presets, the active filters as removable tokens, and a
// filter turned into a collection: smart rules where they can say it, else
// the shown games pinned by hand.

import type { CollectionManualItem, LibraryCollection, RuleCondition, RuleGroup } from "@/ipc/types";
import { sourceLabel } from "@/format/sources";
import { ATTENTION_STATES, defaultFilter, type LibraryFilter } from "./filters";

/** Every sync state, in attention order. */
export const SYNC_STATES = [
  "error",
  "conflict",
  "paused",
  "device_limit",
  "missing",
  "never",
  "candidate",
  "observing",
  "unknown",
  "cloudonly",
  "syncing",
  "synced",
] as const;

export const PLAYED_CHOICES = ["any", "7", "30", "90", "stale", "never"] as const;
export const RATING_CHOICES = [0, 5, 4, 3, -1] as const;
export const SIZE_CHOICES = ["any", "none", "sm", "md", "lg"] as const;
export const PRESENCE_CHOICES = ["any", "here", "cloud"] as const;
export const FORGOTTEN_CHOICES = ["hide", "show", "only"] as const;
export const MAX_HOURS = 200;

export const PRESETS = ["attention", "neverBackedUp", "cloudOnly", "playedMonth", "rated4", "heavy"] as const;
export type Preset = (typeof PRESETS)[number];

/** A preset sets the whole filter but keeps the search text. */
export function presetFilter(preset: Preset, q = ""): LibraryFilter {
  const f = { ...defaultFilter(), q };
  switch (preset) {
    case "attention":
      f.states = [...ATTENTION_STATES];
      break;
    case "neverBackedUp":
      f.states = ["never", "unknown", "observing"];
      break;
    case "cloudOnly":
      f.states = ["cloudonly"];
      break;
    case "playedMonth":
      f.played = "30";
      break;
    case "rated4":
      f.rating = 4;
      break;
    case "heavy":
      f.size = "lg";
  }
  return f;
}

export type Translate = (key: string, named?: Record<string, unknown>) => string;

/** One active filter. `value` names the one state or source it stands for. */
export interface FilterToken {
  field: keyof LibraryFilter;
  value?: string;
  label: string;
}

/** The active filters, in the record's order. */
export function filterTokens(f: LibraryFilter, collections: LibraryCollection[], t: Translate): FilterToken[] {
  const out: FilterToken[] = [];
  const q = f.q.trim();
  if (q !== "") out.push({ field: "q", label: t("library.rail.searchToken", { q }) });
  for (const s of f.states) out.push({ field: "states", value: s, label: t(`library.state.${s}`) });
  for (const s of f.sources) out.push({ field: "sources", value: s, label: sourceLabel(s, t) });
  if (f.played !== "any") out.push({ field: "played", label: t(`library.rail.played.${f.played}`) });
  if (f.rating !== 0) out.push({ field: "rating", label: t(`library.rail.rating.${ratingKey(f.rating)}`) });
  if (f.minHours > 0) out.push({ field: "minHours", label: t("library.rail.hoursOrMore", { hours: f.minHours }) });
  if (f.size !== "any") out.push({ field: "size", label: t(`library.rail.size.${f.size}`) });
  if (f.presence !== "any") out.push({ field: "presence", label: t(`library.rail.presence.${f.presence}`) });
  if (f.forgotten !== "hide") out.push({ field: "forgotten", label: t(`library.rail.forgotten.${f.forgotten}`) });
  if (f.collection !== null) {
    const named = collections.find((c) => c.id === f.collection)?.name;
    out.push({ field: "collection", label: named || t("library.rail.collection") });
  }
  return out;
}

export const ratingKey = (r: number) => (r === -1 ? "unrated" : String(r));

/** The filter without one token: that field back to its default, or for a
 *  state or source token just that one value taken out. */
export function removeToken(f: LibraryFilter, token: FilterToken): LibraryFilter {
  if (token.field === "states" || token.field === "sources") {
    return { ...f, [token.field]: f[token.field].filter((v) => v !== token.value) };
  }
  return { ...f, [token.field]: defaultFilter()[token.field] };
}

/** The name a saved filter gets: its tokens joined, at most 60 characters. */
export function savedFilterName(tokens: FilterToken[], t: Translate): string {
  const joined = tokens.map((x) => x.label).join(" · ");
  if (joined === "") return t("library.rail.savedFilter");
  return [...joined].slice(0, 60).join("").trimEnd();
}

/** The filters a smart rule cannot say, by the key of their name. */
export type LeftOut = "lastPlayed" | "unrated" | "saveSize" | "forgotten" | "collection";

/** The filter as smart-collection rules joined with "and" (null when none
 *  results), and the filters left out. */
export function filterRules(f: LibraryFilter): { rules: RuleGroup | null; leftOut: LeftOut[] } {
  const conditions: RuleCondition[] = [];
  const leftOut: LeftOut[] = [];
  const q = f.q.trim();
  if (q !== "") conditions.push({ type: "title", op: "contains", value: q });
  if (f.states.length > 0) conditions.push({ type: "sync_state", values: [...f.states] });
  if (f.sources.length > 0) conditions.push({ type: "source", values: [...f.sources], value: null });
  if (f.played === "7" || f.played === "30" || f.played === "90") {
    conditions.push({ type: "last_played", op: "within_days", days: Number(f.played), date: null });
  } else if (f.played !== "any") leftOut.push("lastPlayed");
  if (f.rating >= 3) conditions.push({ type: "rating", op: "gte", value: f.rating });
  else if (f.rating === -1) leftOut.push("unrated");
  if (f.minHours > 0) conditions.push({ type: "hours", op: "gte", min: f.minHours, max: null });
  if (f.presence !== "any") conditions.push({ type: "installed", value: f.presence === "here" });
  if (f.size !== "any") leftOut.push("saveSize");
  if (f.forgotten === "only") leftOut.push("forgotten");
  if (f.collection !== null) leftOut.push("collection");
  return { rules: conditions.length > 0 ? { logic: "and", conditions } : null, leftOut };
}

/** A shown game as a manual collection can hold it. */
export interface Pinnable {
  owned_game_id?: string | null;
  external_game_id?: string | null;
}

export type SavePlan =
  | { kind: "smart"; name: string; rules: RuleGroup; leftOut: LeftOut[] }
  | { kind: "manual"; name: string; items: CollectionManualItem[]; notSynced: number }
  | { kind: "nothing" };

/** What "Save as collection" creates: smart rules when the filter gives any,
 *  else the shown games that have an id to pin; nothing when none has. */
export function savePlan(f: LibraryFilter, tokens: FilterToken[], shown: Pinnable[], t: Translate): SavePlan {
  const name = savedFilterName(tokens, t);
  const { rules, leftOut } = filterRules(f);
  if (rules) return { kind: "smart", name, rules, leftOut };
  const items: CollectionManualItem[] = [];
  for (const s of shown) {
    if (s.owned_game_id) items.push({ owned_game_id: s.owned_game_id, role: "include" });
    else if (s.external_game_id) items.push({ external_game_id: s.external_game_id, role: "include" });
  }
  if (items.length === 0) return { kind: "nothing" };
  return { kind: "manual", name, items, notSynced: shown.length - items.length };
}
