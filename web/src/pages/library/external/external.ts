// The other launchers' road of the library page: the items grouped by where
// they come from, what needs the user's attention, and the scan's progress
// in words.

import type { LibraryItem, LibraryScanProgress, LibrarySource } from "@/ipc/types";

/** The sources in the order the library shows their groups. */
export const SOURCE_ORDER: LibrarySource[] = [
  "pylora",
  "steam",
  "epic",
  "gog",
  "itch",
  "ubisoft",
  "ea",
  "battlenet",
  "xbox",
  "minecraft",
  "curseforge",
  "hytale",
  "amazon",
  "manual",
  "emulator",
];

/** What a source's badge says. */
export const SOURCE_LABELS: Record<LibrarySource, string> = {
  pylora: "Pylora",
  steam: "Steam",
  epic: "Epic",
  gog: "GOG",
  itch: "itch",
  ubisoft: "Ubisoft",
  ea: "EA",
  battlenet: "Battle.net",
  xbox: "Xbox",
  minecraft: "Minecraft",
  curseforge: "CurseForge",
  hytale: "Hytale",
  amazon: "Amazon",
  manual: "Manual",
  emulator: "Emulator",
};

/** The items of other launchers, emulators and folders, forgotten ones left
 *  out: the library's games beside the owned ones. */
export function externalItems(items: LibraryItem[]): LibraryItem[] {
  return items.filter((item) => item.source !== "pylora" && !item.pylora && !item.forgotten_here);
}

/** Cloud states the user must act on. */
const NEEDS_USER = new Set(["error", "conflict", "paused"]);

export interface Attention {
  /** Saves in conflict, failed or paused. */
  saves: number;
  /** A save folder to confirm (an owned game's is not shown, as its row
   *  and the banners do not show it). */
  waiting: number;
  /** Installed here once, the folder is gone now. */
  missing: number;
}

/** What needs the user among the items not forgotten here. */
export function attentionCounts(items: LibraryItem[]): Attention {
  const out: Attention = { saves: 0, waiting: 0, missing: 0 };
  for (const item of items) {
    if (item.forgotten_here) continue;
    const state = item.cloud?.state;
    if (state && NEEDS_USER.has(state)) out.saves++;
    else if (state === "candidate" && !item.pylora) out.waiting++;
    if (item.external && !item.installed_here && item.install_path !== null) out.missing++;
  }
  return out;
}

/** The scan's progress bar, 0 to 1: each source counts alike, the sync last. */
export function scanFraction(p: LibraryScanProgress | null, sources: number): number {
  if (!p) return 0;
  if (p.done) return 1;
  if (p.step === "syncing") return 0.95;
  return Math.min(0.9, (p.sources.length / Math.max(1, sources)) * 0.9);
}

/** The subject of an item's key without "external:": the id the external
 *  game commands take. */
export function externalId(item: LibraryItem): string {
  return item.external?.id ?? item.key.replace(/^external:/, "");
}
