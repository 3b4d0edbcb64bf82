// The mods page's own rules: load order, conflicts, the patches each change
// makes at once, and the display forms of counts and ratings.

/** The fields of a mod these rules read and patch. */
export interface ModLike {
  id: string;
  installed: boolean;
  active: boolean;
  order: number | null;
  updateAvailable: boolean;
  conflicts: string[];
  positive: number;
  reviews: number;
}

/** The installed mods in load order. */
export function installedInOrder<M extends ModLike>(mods: readonly M[]): M[] {
  return mods.filter((m) => m.installed).sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
}

/** Pairs of active mods where one lists the other as a conflict, each pair once. */
export function conflictPairs(mods: readonly ModLike[]): [string, string][] {
  const active = mods.filter((m) => m.installed && m.active);
  const pairs: [string, string][] = [];
  for (let i = 0; i < active.length; i++)
    for (let j = i + 1; j < active.length; j++) {
      const a = active[i]!;
      const b = active[j]!;
      if (a.conflicts.includes(b.id) || b.conflicts.includes(a.id)) pairs.push([a.id, b.id]);
    }
  return pairs;
}

/** The order after dragging `from` onto `onto`: it takes that position. */
export function moveInOrder(ids: readonly string[], from: string, onto: string): string[] {
  const out = ids.filter((id) => id !== from);
  const at = ids.indexOf(onto);
  if (at < 0 || !ids.includes(from)) return [...ids];
  out.splice(at, 0, from);
  return out;
}

/** Each listed mod takes its place in the list as its order. */
export function applyOrder<M extends ModLike>(mods: readonly M[], ids: readonly string[]): M[] {
  return mods.map((m) => (ids.includes(m.id) ? { ...m, order: ids.indexOf(m.id) + 1 } : m));
}

/** Installing puts the mod last in the load order, active. */
export function installPatch<M extends ModLike>(mods: readonly M[], id: string): M[] {
  const highest = Math.max(0, ...mods.filter((m) => m.installed).map((m) => m.order ?? 0));
  return mods.map((m) => (m.id === id ? { ...m, installed: true, active: true, order: highest + 1 } : m));
}

export function uninstallPatch<M extends ModLike>(mods: readonly M[], id: string): M[] {
  return mods.map((m) => (m.id === id ? { ...m, installed: false, active: false, order: null } : m));
}

/** A profile: every installed mod is active exactly when listed. */
export function profilePatch<M extends ModLike>(mods: readonly M[], activeIds: readonly string[]): M[] {
  return mods.map((m) => (m.installed ? { ...m, active: activeIds.includes(m.id) } : m));
}

/** The rating a new review makes, before the server's figures come. */
export function estimatedPositive(positive: number, reviews: number, recommend: boolean): number {
  return Math.round(((Math.round((positive / 100) * reviews) + (recommend ? 1 : 0)) / (reviews + 1)) * 100);
}

/** 950 -> "950", 1250 -> "1.3 k", 12500 -> "13 k". */
export function formatDownloads(n: number): string {
  if (n < 1000) return String(n);
  const k = n / 1000;
  return n < 10_000 ? `${Math.round(k * 10) / 10} k` : `${Math.round(k)} k`;
}

export function ratingLabel(positive: number): string {
  if (positive >= 95) return "Overwhelmingly positive";
  if (positive >= 85) return "Very positive";
  if (positive >= 70) return "Mostly positive";
  if (positive >= 50) return "Mixed";
  return "Mostly negative";
}

/** The categories a catalogue names, each with its number of mods, in the
 *  catalogue's category order; categories without mods are left out. */
export const MOD_CATEGORIES = ["Gameplay", "Skins", "Maps", "UI", "Audio", "Balancing"] as const;
export function categoryCounts(mods: readonly { category: string }[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const m of mods) counts.set(m.category, (counts.get(m.category) ?? 0) + 1);
  const known: readonly string[] = MOD_CATEGORIES;
  const rank = (c: string) => (known.includes(c) ? known.indexOf(c) : known.length);
  return [...counts].sort((a, b) => rank(a[0]) - rank(b[0]));
}
