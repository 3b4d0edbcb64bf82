// Copies of one game: the same game found in two launchers, or in a
// launcher and a folder, shares one identity. The library shows such copies
// as one game, unless the user split them, with the copy Play starts; an
// emulator's own entries (memory cards, shared saves, its configuration)
// stay out of the list.

import type { LibraryItem } from "@/ipc/types";
import { parseTime } from "../model";

/** What the user chose about copies, kept in "library-local.json". */
export interface CopySettings {
  /** Identities shown as separate games ("splitIdentities"). */
  split: readonly string[];
  /** Identity to the item key Play starts ("preferredCopies"). */
  preferred: Readonly<Record<string, string>>;
}

export const NO_COPY_SETTINGS: CopySettings = { split: [], preferred: {} };

/** One game of the list: a lone item, or the copies of one game shown as
 *  one (`shown` carries their summed hours and latest play). */
export interface CopyGroup {
  key: string;
  /** The identity, when the item has one. */
  identity: string | null;
  /** What the card or row shows: the preferred copy with the group's facts. */
  shown: LibraryItem;
  /** Every copy of the group, the preferred one first; one for a lone item. */
  copies: LibraryItem[];
  /** The copy Play starts: the preferred one, or a copy that can start. */
  play: LibraryItem;
}

export function identityOf(item: LibraryItem): string | null {
  const id = item.external?.identity_id;
  return typeof id === "string" && id !== "" ? id : null;
}

/** The default order of copies: launchable first, then installed here, then
 *  the most hours, then the title alphabetically. */
export function compareCopies(a: LibraryItem, b: LibraryItem): number {
  if (a.launchable !== b.launchable) return a.launchable ? -1 : 1;
  if (a.installed_here !== b.installed_here) return a.installed_here ? -1 : 1;
  const hours = (b.hours ?? -1) - (a.hours ?? -1);
  if (hours !== 0) return hours;
  const ta = a.title.toLocaleLowerCase();
  const tb = b.title.toLocaleLowerCase();
  return ta < tb ? -1 : ta > tb ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

/** The copies in their order: the one the user chose first when it is still
 *  among them, the rest by the default order. */
export function orderCopies(copies: LibraryItem[], preferredKey: string | undefined): LibraryItem[] {
  const sorted = [...copies].sort(compareCopies);
  const chosen = sorted.findIndex((c) => c.key === preferredKey);
  if (chosen > 0) sorted.unshift(...sorted.splice(chosen, 1));
  return sorted;
}

/** A sum of hours without the floating-point dust of adding tenths. */
const roundHours = (h: number) => Math.round(h * 1000) / 1000;

function latest(copies: LibraryItem[]): string | null {
  let best: { text: string; at: number } | null = null;
  for (const c of copies) {
    const at = parseTime(c.last_played);
    if (at !== null && (best === null || at > best.at)) best = { text: c.last_played!, at };
  }
  return best?.text ?? null;
}

function groupOf(identity: string, copies: LibraryItem[], settings: CopySettings): CopyGroup {
  const ordered = orderCopies(copies, settings.preferred[identity]);
  const preferred = ordered[0]!;
  const known = ordered.filter((c) => c.hours !== null && c.hours !== undefined);
  // The seconds the copies' records carry add up the same way, so a short
  // play shows its minutes for the group as for a copy alone.
  const timed = ordered.filter((c) => typeof c.external?.playtime_seconds === "number");
  const seconds = timed.length > 0 ? timed.reduce((sum, c) => sum + (c.external!.playtime_seconds ?? 0), 0) : null;
  const shown: LibraryItem = {
    ...preferred,
    external: preferred.external ? { ...preferred.external, playtime_seconds: seconds } : preferred.external,
    hours: known.length > 0 ? roundHours(known.reduce((sum, c) => sum + (c.hours ?? 0), 0)) : null,
    last_played: latest(ordered),
    installed_here: ordered.some((c) => c.installed_here),
    launchable: ordered.some((c) => c.launchable),
  };
  const play = preferred.launchable ? preferred : (ordered.find((c) => c.launchable) ?? preferred);
  return { key: preferred.key, identity, shown, copies: ordered, play };
}

const lone = (item: LibraryItem): CopyGroup => ({
  key: item.key,
  identity: identityOf(item),
  shown: item,
  copies: [item],
  play: item,
});

/** The list's games: items of one identity, not forgotten here and not split
 *  by the user, become one game when there are two or more; every other item
 *  stands alone. A group takes the place of its first item in the list. */
export function groupCopies(items: LibraryItem[], settings: CopySettings = NO_COPY_SETTINGS): CopyGroup[] {
  const split = new Set(settings.split);
  const groupable = (i: LibraryItem) => {
    const id = identityOf(i);
    return id !== null && !i.forgotten_here && !i.pylora && !split.has(id) ? id : null;
  };
  const byIdentity = new Map<string, LibraryItem[]>();
  for (const item of items) {
    const id = groupable(item);
    if (id !== null) byIdentity.set(id, [...(byIdentity.get(id) ?? []), item]);
  }
  const out: CopyGroup[] = [];
  const placed = new Set<string>();
  for (const item of items) {
    const id = groupable(item);
    const copies = id === null ? undefined : byIdentity.get(id);
    if (id === null || !copies || copies.length < 2) {
      out.push(lone(item));
      continue;
    }
    if (placed.has(id)) continue;
    placed.add(id);
    out.push(groupOf(id, copies, settings));
  }
  return out;
}

/** Every copy of the item's game in the library, the item itself included
 *  (forgotten or split copies too), in the order Play would choose them. */
export function copiesOf(items: LibraryItem[], item: LibraryItem, settings: CopySettings = NO_COPY_SETTINGS) {
  const id = identityOf(item);
  if (id === null) return [item];
  return orderCopies(
    items.filter((i) => !i.pylora && identityOf(i) === id),
    settings.preferred[id],
  );
}

/** The copy Play from the library starts for this game, whether or not the
 *  library shows its copies as one. */
export function preferredKeyOf(items: LibraryItem[], item: LibraryItem, settings: CopySettings): string | null {
  const copies = copiesOf(items, item, settings).filter((c) => !c.forgotten_here);
  return copies.length > 1 ? copies[0]!.key : null;
}

const INTERNAL = new Set(["saves", "memcard", "config"]);

/** An emulator's own entry rather than a game: its key, after the first path
 *  segment, is "saves", "memcard" or "config", or lies under "shared/" or
 *  "memcard/". */
export function isEmulatorInternal(item: LibraryItem): boolean {
  if (item.source !== "emulator") return false;
  const key = item.external?.emulator_key;
  if (!key) return false;
  const slash = key.indexOf("/");
  const rest = slash < 0 ? "" : key.slice(slash + 1);
  return INTERNAL.has(rest) || rest.startsWith("shared/") || rest.startsWith("memcard/");
}
