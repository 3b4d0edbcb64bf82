// The library's filter record, its scopes and presets, and how it applies to
// the owned games.

import type { LibraryCollection, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { factsOfItem, factsOfOwned, isMember } from "../collections/collection-rules";
import { parseTime } from "../model";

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
  /** The user told this machine to stop reading the game. */
  forgotten?: (g: OwnedGameShort) => boolean;
  now?: number;
}

const MB = 1_000_000;
const DAY = 86_400_000;

/** What the filter reads of one game, owned or of another launcher. */
export interface FilterFacts {
  title: string;
  state: string | null;
  source: string;
  forgotten: boolean;
  lastPlayed?: string | null;
  rating: number | null;
  hours?: number | null;
  stored: number;
  installed: boolean;
  member: (c: LibraryCollection, now: number) => boolean;
}

/** The search text as titles are matched against it. */
export const needleOf = (q: string): string => q.trim().toLowerCase();

function keeps(x: FilterFacts, f: LibraryFilter, collections: LibraryCollection[], now: number): boolean {
  const needle = needleOf(f.q);
  if (needle && !x.title.toLowerCase().includes(needle)) return false;
  return keepsBesidesTitle(x, f, collections, now);
}

/** Every test of the filter but the search text's: what a keystroke does not
 *  change, so the library applies it once per change of the rest. */
export function keepsBesidesTitle(
  x: FilterFacts,
  f: LibraryFilter,
  collections: LibraryCollection[],
  now: number,
): boolean {
  if (f.forgotten === "only" ? !x.forgotten : f.forgotten === "hide" && x.forgotten) return false;
  if (f.states.length > 0 && (x.state === null || !f.states.includes(x.state))) return false;
  if (f.sources.length > 0 && !f.sources.includes(x.source)) return false;
  const played = parseTime(x.lastPlayed);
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
  if (f.rating === -1 ? x.rating !== null : f.rating > 0 && (x.rating ?? 0) < f.rating) return false;
  if (f.minHours > 0 && (x.hours ?? 0) < f.minHours) return false;
  if (f.size === "none" && x.stored !== 0) return false;
  if (f.size === "sm" && x.stored >= 50 * MB) return false;
  if (f.size === "md" && (x.stored < 50 * MB || x.stored > 200 * MB)) return false;
  if (f.size === "lg" && x.stored <= 200 * MB) return false;
  if (f.presence === "here" && !x.installed) return false;
  if (f.presence === "cloud" && x.installed) return false;
  if (f.collection !== null) {
    const collection = collections.find((c) => c.id === f.collection);
    if (!collection || !x.member(collection, now)) return false;
  }
  return true;
}

/** The owned games the filter keeps. An owned game comes from the "pylora"
 *  source and has no cloud state or stored cloud bytes on this road. */
export function filterOwned(games: OwnedGameShort[], f: LibraryFilter, facts: OwnedFacts): OwnedGameShort[] {
  const now = facts.now ?? Date.now();
  return games.filter((g) =>
    keeps(
      ownedFilterFacts(g, facts.installed(g), facts.ratingOf(g), facts.forgotten?.(g) ?? false),
      f,
      facts.collections,
      now,
    ),
  );
}

/** What the filter reads of an owned game. */
export function ownedFilterFacts(
  g: OwnedGameShort,
  installed: boolean,
  rating: number | null,
  forgotten: boolean,
): FilterFacts {
  return {
    title: g.game.title,
    state: null,
    source: "pylora",
    forgotten,
    lastPlayed: g.last_played,
    rating,
    hours: g.hours,
    stored: 0,
    installed,
    member: (c, at) => isMember(c, factsOfOwned(g, installed, rating), at),
  };
}

/** What the filter reads of another launcher's game; `copies` are the copies
 *  it stands for. */
export function itemFilterFacts(i: LibraryItem, copies: () => LibraryItem[] = () => [i]): FilterFacts {
  return {
    title: i.title,
    state: i.cloud?.state ?? null,
    source: i.source,
    forgotten: i.forgotten_here,
    lastPlayed: i.last_played,
    rating: i.rating,
    hours: i.hours,
    stored: i.cloud?.stored_bytes ?? 0,
    installed: i.installed_here,
    // A game shown for several copies is in a collection when any copy is.
    member: (c, at) => copies().some((copy) => isMember(c, factsOfItem(copy), at)),
  };
}

/** The games of other launchers, emulators and folders the filter keeps,
 *  read from their item: its cloud state and stored bytes, its source, its
 *  presence on this PC and whether it is forgotten here; `copiesOf` names
 *  the copies a shown game stands for. */
export function filterItems(
  items: LibraryItem[],
  f: LibraryFilter,
  collections: LibraryCollection[],
  now = Date.now(),
  copiesOf: (i: LibraryItem) => LibraryItem[] = (i) => [i],
): LibraryItem[] {
  return items.filter((i) =>
    keeps(
      itemFilterFacts(i, () => copiesOf(i)),
      f,
      collections,
      now,
    ),
  );
}

/** Forgotten games sit in a group of their own below the list when the
 *  filter hides them; the group follows the search alone. */
export function forgottenGroupKeeps(title: string, f: LibraryFilter): boolean {
  if (f.forgotten !== "hide") return false;
  const needle = needleOf(f.q);
  return needle === "" || title.toLowerCase().includes(needle);
}
