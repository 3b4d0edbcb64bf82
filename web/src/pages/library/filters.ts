// The library's filter record, its scopes and presets, and how it applies to
// the owned games.

import type { LibraryCollection, OwnedGameShort } from "@/ipc/types";
import { factsOfOwned, isMember } from "./collection-rules";
import { parseTime } from "./model";

export const ATTENTION_STATES = ["error", "conflict", "paused", "device_limit", "missing", "candidate"] as const;

export interface LibraryFilter {
  q: string;
  states: string[];
  sources: string[];
  played: "any" | "7" | "30" | "90" | "stale" | "never";
  /** 0 any, 5/4/3 that many stars or more, -1 unrated. */
  rating: 0 | 5 | 4 | 3 | -1;
  minHours: number;
  /** Stored cloud bytes: none 0, sm under 50 MB, md 50 to 200 MB, lg over 200 MB. */
  size: "any" | "none" | "sm" | "md" | "lg";
  presence: "any" | "here" | "cloud";
  forgotten: "hide" | "show" | "only";
  collection: string | null;
}

export function defaultFilter(): LibraryFilter {
  return {
    q: "",
    states: [],
    sources: [],
    played: "any",
    rating: 0,
    minHours: 0,
    size: "any",
    presence: "any",
    forgotten: "hide",
    collection: null,
  };
}

export const SCOPES = ["everything", "attention", "cloud", "forgotten"] as const;
export type Scope = (typeof SCOPES)[number];

/** A scope sets the whole filter; every scope but "forgotten" hides forgotten items. */
export function scopeFilter(scope: Scope): LibraryFilter {
  const f = defaultFilter();
  if (scope === "attention") f.states = [...ATTENTION_STATES];
  if (scope === "cloud") f.presence = "cloud";
  if (scope === "forgotten") f.forgotten = "only";
  return f;
}

/** The scope whose filter the record is, if any. */
export function scopeOf(f: LibraryFilter): Scope | null {
  const same = (a: LibraryFilter, b: LibraryFilter) => JSON.stringify(a) === JSON.stringify(b);
  return SCOPES.find((s) => same(scopeFilter(s), f)) ?? null;
}

export interface OwnedFacts {
  installed: (g: OwnedGameShort) => boolean;
  ratingOf: (g: OwnedGameShort) => number | null;
  collections: LibraryCollection[];
  now?: number;
}

const MB = 1_000_000;
const DAY = 86_400_000;

/** The owned games the filter keeps. An owned game comes from the "pylora"
 *  source, is never forgotten here, and has no cloud state or stored cloud
 *  bytes on this road. */
export function filterOwned(games: OwnedGameShort[], f: LibraryFilter, facts: OwnedFacts): OwnedGameShort[] {
  const now = facts.now ?? Date.now();
  const needle = f.q.trim().toLowerCase();
  const stored = 0;
  const collection = f.collection === null ? null : (facts.collections.find((c) => c.id === f.collection) ?? null);
  return games.filter((g) => {
    if (f.forgotten === "only") return false;
    if (needle && !g.game.title.toLowerCase().includes(needle)) return false;
    if (f.states.length > 0) return false;
    if (f.sources.length > 0 && !f.sources.includes("pylora")) return false;
    const played = parseTime(g.last_played);
    const days = played === null ? null : (now - played) / DAY;
    switch (f.played) {
      case "never":
        if (days !== null) return false;
        break;
      case "stale":
        if (days === null || days <= 90) return false;
        break;
      case "7":
      case "30":
      case "90":
        if (days === null || days > Number(f.played)) return false;
    }
    const rating = facts.ratingOf(g);
    if (f.rating === -1 ? rating !== null : f.rating > 0 && (rating ?? 0) < f.rating) return false;
    if (f.minHours > 0 && (g.hours ?? 0) < f.minHours) return false;
    if (f.size === "none" && stored !== 0) return false;
    if (f.size === "sm" && stored >= 50 * MB) return false;
    if (f.size === "md" && (stored < 50 * MB || stored > 200 * MB)) return false;
    if (f.size === "lg" && stored <= 200 * MB) return false;
    if (f.presence === "here" && !facts.installed(g)) return false;
    if (f.presence === "cloud" && facts.installed(g)) return false;
    if (f.collection !== null) {
      if (!collection || !isMember(collection, factsOfOwned(g, facts.installed(g), rating), now)) return false;
    }
    return true;
  });
}
