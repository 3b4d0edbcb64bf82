// The library page's own settings in "library-local.json", and the sidebar
// view's grouping of the owned games.

import type { LibraryCollection, OwnedGameShort } from "@/ipc/types";
import { useOwnedLibraryStore } from "@/stores/library";

export const SIDEBAR_KEY = "sidebar";

export const SIDEBAR_GROUPS = ["collections", "source", "sync", "none"] as const;
export type SidebarGroup = (typeof SIDEBAR_GROUPS)[number];
export const SIDEBAR_SORTS = ["last_played", "name", "playtime", "added", "disk_size"] as const;
export type SidebarSort = (typeof SIDEBAR_SORTS)[number];

export interface SidebarSettings {
  collapsed: boolean;
  group: SidebarGroup;
  sort: SidebarSort;
  /** Pinned collection ids; null pins every collection. */
  pinned: string[] | null;
}

const oneOf = <T extends string>(values: readonly T[], v: unknown, d: T): T =>
  typeof v === "string" && (values as readonly string[]).includes(v) ? (v as T) : d;

/** Each field checked on its own; a missing or wrong one takes its default. */
export function validateSidebar(raw: unknown): SidebarSettings {
  const r = (typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  return {
    collapsed: r.collapsed === true,
    group: oneOf(SIDEBAR_GROUPS, r.group, "collections"),
    sort: oneOf(SIDEBAR_SORTS, r.sort, "last_played"),
    pinned: Array.isArray(r.pinned) ? [...new Set(r.pinned.filter((x): x is string => typeof x === "string"))] : null,
  };
}

/** Reads the sidebar record; an unreadable file or record gives the defaults. */
export async function readSidebar(): Promise<SidebarSettings> {
  try {
    const stored = await useOwnedLibraryStore().readLocal(SIDEBAR_KEY);
    return validateSidebar(stored === null ? null : JSON.parse(stored));
  } catch (e) {
    console.warn("[library] sidebar settings unreadable:", e);
    return validateSidebar(null);
  }
}

export async function writeSidebar(s: SidebarSettings): Promise<void> {
  await useOwnedLibraryStore().writeLocal(SIDEBAR_KEY, JSON.stringify(s));
}

export function isPinned(s: SidebarSettings, id: string): boolean {
  return s.pinned === null || s.pinned.includes(id);
}

/** The pinned list after pinning or unpinning one collection; unpinning out
 *  of "all pinned" spells out every other collection. */
export function togglePin(s: SidebarSettings, id: string, allIds: string[]): string[] {
  if (isPinned(s, id)) return (s.pinned ?? allIds).filter((x) => x !== id);
  return [...(s.pinned ?? []), id];
}

export interface SidebarGroupRows {
  key: string;
  /** A collection's name, a letter, or null for the catalogue label `label`. */
  title: string | null;
  label: "other" | "pylora" | "all" | null;
  collection: LibraryCollection | null;
  pinned: boolean;
  games: OwnedGameShort[];
}

const inCollection = (c: LibraryCollection, g: OwnedGameShort) =>
  (c.manual_items ?? []).some((m) => m.owned_game_id === g.id && m.role !== "exclude");

/** The sidebar's groups over already filtered and sorted games: pinned
 *  collections in their order with their games, then the games in no pinned
 *  collection, then the unpinned collections folded; by source one group;
 *  by initial letter A–Z ("#" for the rest). Empty groups are left out,
 *  except unpinned collections, which stay to be pinned again. */
export function sidebarGroups(
  games: OwnedGameShort[],
  group: SidebarGroup,
  collections: LibraryCollection[],
  s: SidebarSettings,
): SidebarGroupRows[] {
  if (group === "source") {
    return games.length
      ? [{ key: "source:pylora", title: null, label: "pylora", collection: null, pinned: true, games }]
      : [];
  }
  if (group === "none") {
    const letters = new Map<string, OwnedGameShort[]>();
    for (const g of games) {
      const first = g.game.title.trim().charAt(0).toLocaleUpperCase();
      const letter = /^[A-Z]$/.test(first) ? first : "#";
      letters.set(letter, [...(letters.get(letter) ?? []), g]);
    }
    return [...letters.keys()]
      .sort((a, b) => (a === "#" ? 1 : b === "#" ? -1 : a.localeCompare(b)))
      .map((l) => ({
        key: `letter:${l}`,
        title: l,
        label: null,
        collection: null,
        pinned: true,
        games: letters.get(l)!,
      }));
  }
  // Collections (and the sync grouping, which owned games have nothing for).
  const ordered = [...collections].sort((a, b) => a.sort_order - b.sort_order || a.name.localeCompare(b.name));
  const pinned = ordered.filter((c) => isPinned(s, c.id));
  const out: SidebarGroupRows[] = [];
  const placed = new Set<string>();
  for (const c of pinned) {
    const rows = games.filter((g) => inCollection(c, g));
    rows.forEach((g) => placed.add(g.id));
    // A pinned collection shows even while empty: one just made is there to be filled.
    out.push({ key: `c:${c.id}`, title: c.name, label: null, collection: c, pinned: true, games: rows });
  }
  const rest = games.filter((g) => !placed.has(g.id));
  if (rest.length) {
    out.push({
      key: "rest",
      title: null,
      label: out.length ? "other" : "all",
      collection: null,
      pinned: true,
      games: rest,
    });
  }
  for (const c of ordered.filter((c) => !isPinned(s, c.id))) {
    out.push({ key: `c:${c.id}`, title: c.name, label: null, collection: c, pinned: false, games: [] });
  }
  return out;
}
