// The Emulators tab's model: which emulators it shows and in what words,
// each one's badge, path, title count and risk, and the totals line.

import type { Emulator, EmulatorMatch, EmulatorSupport, LibraryItem, RomFolder } from "@/ipc/types";

/** A slug as words: "dolphin-emu" → "Dolphin Emu". */
export function labelFromSlug(slug: string): string {
  return slug
    .split("-")
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

/** The two-letter badge: the first letters and digits of the name. */
export function badgeOf(name: string): string {
  return [...name.replace(/[^\p{L}\p{N}]/gu, "")].slice(0, 2).join("").toUpperCase();
}

export interface EmulatorRow {
  slug: string;
  label: string;
  systems: string[];
  roots: string[];
  romFolders: string[];
  executable: string | null;
  canLaunch: boolean;
  titles: LibraryItem[];
  /** Where the emulator is on this machine: a title's save path, else its
   *  first folder, else the program found for it, else a title's install
   *  path (for an emulator known only from its titles). A ROM title's install
   *  path is its ROM's folder, which the card lists on its own line: it is
   *  where the ROMs are, not where the emulator or its saves are. */
  path: string | null;
}

const UNPROTECTED = new Set(["error", "missing", "never"]);

/** The emulators the tab lists: those with titles, folders, ROM folders or
 *  an app, then any other emulator kind that has titles. */
export function emulatorRows(
  support: EmulatorSupport[],
  catalog: Emulator[],
  items: LibraryItem[],
  romFolders: RomFolder[],
): EmulatorRow[] {
  const titlesOf = new Map<string, LibraryItem[]>();
  for (const i of items) {
    const kind = i.source === "emulator" ? i.external?.emulator_kind : null;
    if (!kind || i.forgotten_here) continue;
    titlesOf.set(kind, [...(titlesOf.get(kind) ?? []), i]);
  }
  const row = (slug: string, label: string, systems: string[], s: EmulatorSupport | null): EmulatorRow => {
    const titles = (titlesOf.get(slug) ?? []).sort((a, b) => a.title.localeCompare(b.title));
    const roots = s?.roots ?? [];
    const roms = s?.rom_folders ?? romFolders.filter((f) => f.slug === slug).map((f) => f.path);
    const path =
      titles.find((t) => t.cloud?.save_path)?.cloud?.save_path ??
      roots[0] ??
      s?.executable ??
      titles.find((t) => t.install_path)?.install_path ??
      null;
    return {
      slug,
      label,
      systems,
      roots,
      romFolders: roms,
      executable: s?.executable ?? null,
      canLaunch: s?.can_launch ?? false,
      titles,
      path,
    };
  };
  const out: EmulatorRow[] = [];
  for (const s of support) {
    const r = row(s.slug, s.label, s.systems, s);
    if (r.titles.length > 0 || r.roots.length > 0 || r.romFolders.length > 0 || r.executable) out.push(r);
  }
  for (const slug of [...titlesOf.keys()].sort()) {
    if (out.some((r) => r.slug === slug)) continue;
    const known = catalog.find((e) => e.slug === slug);
    out.push(row(slug, known?.label ?? labelFromSlug(slug), known?.systems ?? [], null));
  }
  return out;
}

export type Risk = { key: "nothing" } | { key: "notProtected"; count: number } | { key: "allBackedUp" };

// States of a title with no save found yet: nothing there is backed up.
const NO_SAVE = new Set(["observing", "unknown", "candidate"]);

/** The risk label of an emulator's titles. */
export function riskOf(titles: LibraryItem[]): Risk {
  const states = titles.map((t) => t.cloud?.state).filter((s): s is NonNullable<typeof s> => !!s);
  const count = states.filter((s) => UNPROTECTED.has(s)).length;
  if (count > 0) return { key: "notProtected", count };
  return states.some((s) => !NO_SAVE.has(s)) ? { key: "allBackedUp" } : { key: "nothing" };
}

/** The share of each sync state among the titles, for the bar. */
export function stateShares(titles: LibraryItem[]): { state: string; share: number }[] {
  const counts = new Map<string, number>();
  for (const t of titles) {
    const s = t.cloud?.state;
    if (s) counts.set(s, (counts.get(s) ?? 0) + 1);
  }
  const total = [...counts.values()].reduce((a, b) => a + b, 0);
  return [...counts].map(([state, n]) => ({ state, share: n / total }));
}

/** What identifying a folder leads to: one sure match is added at once,
 *  anything else asks the user. */
export function identifyOutcome(matches: EmulatorMatch[]): { add: EmulatorMatch } | { ask: true } {
  const sure = matches.filter((m) => m.confidence === "high");
  return sure.length === 1 ? { add: sure[0]! } : { ask: true };
}

/** Whether two folder paths name the same folder ("\\" and "/" alike, any case). */
export function sameFolder(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  return norm(a) === norm(b);
}
