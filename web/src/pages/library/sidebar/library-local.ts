// The library page's own settings in "library-local.json": the sidebar
// view's record.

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
