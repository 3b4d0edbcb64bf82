// The sidebar view's list: every game of the library, owned or of another
// launcher, an emulator or a folder (copies of one game as one), with its
// own search, "On this PC" and attention filters, its sort and its grouping
// by collection, source, sync state or initial letter.

import type { LibraryCollection } from "@/ipc/types";
import { ATTENTION_STATES } from "../filters/filters";
import { SOURCE_ORDER } from "../external/external";
import { ATTENTION_ORDER, sortBy, type SortFacts } from "../list/sort";
import { isPinned, type SidebarGroup, type SidebarSettings } from "./library-local";

/** One game of the sidebar, whatever its kind. */
export interface SidebarGame {
  /** The selection key: an owned game's id, another game's item key. */
  key: string;
  title: string;
  source: string;
  /** The cloud state the library shows for it, null when none. */
  state: string | null;
  installed: boolean;
  forgotten: boolean;
  /** Whether the game (any of its copies) belongs to the collection. */
  inCollection: (c: LibraryCollection) => boolean;
  facts: SortFacts;
}

export interface SidebarFilter {
  q: string;
  /** "On this PC": installed here only. */
  here: boolean;
  /** "Attention": the states that need the user only. */
  attention: boolean;
}

const needsAttention = (g: SidebarGame) =>
  g.state !== null && (ATTENTION_STATES as readonly string[]).includes(g.state);

/** The games that need the user, among those not forgotten here. */
export function attentionCount(games: SidebarGame[]): number {
  return games.filter((g) => !g.forgotten && needsAttention(g)).length;
}

/** The games the filter keeps in the chosen order, and apart the games
 *  forgotten here, which follow the search alone. */
export function sidebarShown(
  games: SidebarGame[],
  f: SidebarFilter,
  sort: SidebarSettings["sort"],
): { rows: SidebarGame[]; forgotten: SidebarGame[] } {
  const needle = f.q.trim().toLowerCase();
  const named = (g: SidebarGame) => needle === "" || g.title.toLowerCase().includes(needle);
  const rows = games.filter(
    (g) => !g.forgotten && named(g) && (!f.here || g.installed) && (!f.attention || needsAttention(g)),
  );
  const forgotten = games.filter((g) => g.forgotten && named(g));
  const facts = (g: SidebarGame) => g.facts;
  return { rows: sortBy(rows, sort, facts), forgotten: sortBy(forgotten, sort, facts) };
}

export interface SidebarGroupRows {
  key: string;
  /** A collection's name or a letter; null when `label` names it. */
  title: string | null;
  /** "other", "all" and "nostate" are catalogue keys; a source or a sync
   *  state is named by its own catalogue. */
  label: { kind: "text"; key: "other" | "all" | "nostate" } | { kind: "source" | "state"; value: string } | null;
  collection: LibraryCollection | null;
  pinned: boolean;
  games: SidebarGame[];
}

/** The initial a game files under in A–Z: its first letter without accents,
 *  "#" for anything else. */
export function initialOf(title: string): string {
  const first = title.trim().normalize("NFD").replace(/\p{M}/gu, "").charAt(0).toLocaleUpperCase("en");
  return /^[A-Z]$/.test(first) ? first : "#";
}

/** Groups of already filtered and sorted games, each keeping their order.
 *  Collections: pinned ones in their order with their games, then the games
 *  in no pinned collection, then the unpinned collections folded (they stay
 *  to be pinned again). Source: one group a source, in the library's order.
 *  Sync: one group a cloud state, most urgent first, the games without one
 *  last. A–Z: one group an initial, "#" last. Empty groups are left out but
 *  for collections. */
export function sidebarGroups(
  games: SidebarGame[],
  group: SidebarGroup,
  collections: LibraryCollection[],
  s: SidebarSettings,
): SidebarGroupRows[] {
  const buckets = (keyOf: (g: SidebarGame) => string) => {
    const out = new Map<string, SidebarGame[]>();
    for (const g of games) {
      const k = keyOf(g);
      const list = out.get(k);
      if (list) list.push(g);
      else out.set(k, [g]);
    }
    return out;
  };
  const rank = (order: readonly string[], k: string) => {
    const at = order.indexOf(k);
    return at < 0 ? order.length : at;
  };
  const plain = (key: string, title: string | null, label: SidebarGroupRows["label"], rows: SidebarGame[]) => ({
    key,
    title,
    label,
    collection: null,
    pinned: true,
    games: rows,
  });

  if (group === "source") {
    const by = buckets((g) => g.source);
    return [...by.keys()]
      .sort((a, b) => rank(SOURCE_ORDER, a) - rank(SOURCE_ORDER, b) || (a < b ? -1 : a > b ? 1 : 0))
      .map((src) => plain(`source:${src}`, null, { kind: "source", value: src }, by.get(src)!));
  }
  if (group === "sync") {
    const NONE = "";
    const by = buckets((g) => g.state ?? NONE);
    return (
      [...by.keys()]
        // No state ranks past every known one.
        .sort((a, b) => rank(ATTENTION_ORDER, a) - rank(ATTENTION_ORDER, b) || (a < b ? -1 : a > b ? 1 : 0))
        .map((st) =>
          st === NONE
            ? plain("sync:none", null, { kind: "text", key: "nostate" }, by.get(st)!)
            : plain(`sync:${st}`, null, { kind: "state", value: st }, by.get(st)!),
        )
    );
  }
  if (group === "none") {
    const by = buckets((g) => initialOf(g.title));
    return [...by.keys()]
      .sort((a, b) => (a === "#" ? 1 : b === "#" ? -1 : a < b ? -1 : a > b ? 1 : 0))
      .map((l) => plain(`letter:${l}`, l, null, by.get(l)!));
  }
  const ordered = [...collections].sort((a, b) => a.sort_order - b.sort_order || a.name.localeCompare(b.name));
  const out: SidebarGroupRows[] = [];
  const placed = new Set<string>();
  for (const c of ordered.filter((c) => isPinned(s, c.id))) {
    const rows = games.filter((g) => g.inCollection(c));
    rows.forEach((g) => placed.add(g.key));
    // A pinned collection shows even while empty: one just made is there to be filled.
    out.push({ key: `c:${c.id}`, title: c.name, label: null, collection: c, pinned: true, games: rows });
  }
  const rest = games.filter((g) => !placed.has(g.key));
  if (rest.length) out.push(plain("rest", null, { kind: "text", key: out.length ? "other" : "all" }, rest));
  for (const c of ordered.filter((c) => !isPinned(s, c.id))) {
    out.push({ key: `c:${c.id}`, title: c.name, label: null, collection: c, pinned: false, games: [] });
  }
  return out;
}
