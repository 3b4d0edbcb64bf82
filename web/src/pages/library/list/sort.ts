// The library's sort orders, over any list of games owned or not: what each
// order reads of a game, and the order itself.

import { parseTime } from "../time";

export const LIBRARY_SORTS = [
  "last_played",
  "added",
  "name",
  "playtime",
  "rating",
  "sync",
  "size",
  "disk_size",
] as const;
export type LibrarySort = (typeof LIBRARY_SORTS)[number];

/** The cloud states in the order they need the user, most urgent first. */
export const ATTENTION_ORDER = [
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

/** What the sort orders read of one game, owned or of another launcher. */
export interface SortFacts {
  title: string;
  lastPlayed?: string | null;
  createdAt?: string | null;
  hours?: number | null;
  /** Measured install size on this PC. */
  size: number | null;
  /** The user's 1 to 5 stars, null when unrated. */
  rating?: number | null;
  /** The cloud state shown for the game, null when it shows none. */
  state?: string | null;
  /** Bytes its saves take in the cloud. */
  stored?: number | null;
  /** The title in lower case and the last play as a time, when a list made
   *  them once for every sort (else each sort makes them). */
  titleKey?: string;
  playedAt?: number | null;
}

const stateRank = (state: string | null | undefined) => {
  const at = state ? (ATTENTION_ORDER as readonly string[]).indexOf(state) : -1;
  return at < 0 ? ATTENTION_ORDER.length : at;
};

/** What each order reads of a game's facts beside its title (every order
 *  ends on the title): rows whose facts agree on these, in the same order,
 *  sort the same. */
export const SORT_READS: Readonly<Record<LibrarySort, readonly (keyof SortFacts)[]>> = {
  last_played: ["playedAt", "lastPlayed"],
  added: ["createdAt"],
  name: [],
  playtime: ["hours"],
  rating: ["rating", "playedAt", "lastPlayed"],
  sync: ["state", "playedAt", "lastPlayed"],
  size: ["stored"],
  disk_size: ["size"],
};

/** The library's sort orders over any list whose games `facts` reads; ties
 *  go to the most recently played (never played last), then the title. */
export function sortBy<T>(list: T[], sort: LibrarySort, facts: (x: T) => SortFacts): T[] {
  const keyed = list.map((x) => {
    const f = facts(x);
    return {
      x,
      f,
      title: f.titleKey ?? f.title.toLowerCase(),
      played: f.playedAt !== undefined ? f.playedAt : parseTime(f.lastPlayed),
      // Read once a game, not once a comparison.
      created: sort === "added" ? parseTime(f.createdAt) : null,
    };
  });
  type K = (typeof keyed)[number];
  const byTitle = (a: K, b: K) => (a.title < b.title ? -1 : a.title > b.title ? 1 : 0);
  const desc = (x: number | null | undefined, y: number | null | undefined) => (y ?? -Infinity) - (x ?? -Infinity);
  const byPlayed = (a: K, b: K) => {
    if (a.played === null || b.played === null) return a.played === b.played ? 0 : a.played === null ? 1 : -1;
    return b.played - a.played;
  };
  const order: Record<LibrarySort, (a: K, b: K) => number> = {
    last_played: (a, b) => byPlayed(a, b) || byTitle(a, b),
    added: (a, b) => desc(a.created, b.created) || byTitle(a, b),
    name: byTitle,
    playtime: (a, b) => (b.f.hours ?? 0) - (a.f.hours ?? 0) || byTitle(a, b),
    rating: (a, b) => desc(a.f.rating || null, b.f.rating || null) || byPlayed(a, b) || byTitle(a, b),
    sync: (a, b) => stateRank(a.f.state) - stateRank(b.f.state) || byPlayed(a, b) || byTitle(a, b),
    size: (a, b) => (b.f.stored ?? 0) - (a.f.stored ?? 0) || byTitle(a, b),
    disk_size: (a, b) => desc(a.f.size, b.f.size) || byTitle(a, b),
  };
  return keyed.sort(order[sort]).map((k) => k.x);
}
