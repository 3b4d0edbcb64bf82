import { FEATURE_GATES } from "@/router/routes";
import type { FeatureFlag } from "@/stores/flags";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";

/** The slash commands of the title-bar search, in their listed order. */
export const SLASH_COMMANDS = [
  { command: "/library", route: "library" },
  { command: "/friends", route: "friends" },
  { command: "/store", route: "store" },
  { command: "/marketplace", route: "marketplace" },
  { command: "/downloads", route: "downloads" },
  { command: "/wishlist", route: "wishlist" },
  { command: "/cart", route: "cart" },
  { command: "/browse", route: "browse" },
] as const;
export type SlashCommand = (typeof SLASH_COMMANDS)[number];

export const SEARCH_RESULT_LIMIT = 5;

/** Compared text: decomposed, combining marks removed, lower-cased. */
export function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

/** A slash command's route for a submitted text (case-insensitive), or null. */
export function slashRoute(text: string): string | null {
  const lower = text.trim().toLowerCase();
  return SLASH_COMMANDS.find((c) => c.command === lower)?.route ?? null;
}

/** The slash commands listed for a query starting with "/", without those
 *  whose route's feature is off. */
export function listSlashCommands(query: string, flagOn: (f: FeatureFlag) => boolean): SlashCommand[] {
  const lower = query.toLowerCase();
  return SLASH_COMMANDS.filter((c) => {
    const gate = FEATURE_GATES[c.route];
    if (gate && !flagOn(gate.flag)) return false;
    return lower === "/" || c.command.startsWith(lower);
  });
}

/** The first matches of the query in a list, by the folded text of `textOf`;
 *  the list is read only until the limit is reached. */
export function matchFirst<T>(query: string, items: Iterable<T>, textOf: (item: T) => string): T[] {
  const q = foldForSearch(query.trim());
  const out: T[] = [];
  for (const item of items) {
    if (out.length >= SEARCH_RESULT_LIMIT) break;
    if (foldForSearch(textOf(item)).includes(q)) out.push(item);
  }
  return out;
}

/** Moves a highlight over `count` entries, wrapping at both ends. */
export function moveHighlight(current: number | null, count: number, direction: 1 | -1): number | null {
  if (count === 0) return null;
  if (current === null) return direction === 1 ? 0 : count - 1;
  return (current + direction + count) % count;
}

/** One hit of the library: an owned game, or another launcher's game or ROM. */
export interface LibraryHit {
  owned?: OwnedGameShort;
  item?: LibraryItem;
}

/** The first library games whose title holds the query: the owned games,
 *  then the other items of the library (other launchers' games, ROMs), a
 *  game held as several copies listed once. */
export function libraryHits(
  query: string,
  owned: readonly OwnedGameShort[],
  items: readonly LibraryItem[],
): LibraryHit[] {
  // Read one by one as the search goes: a library of thousands is not copied
  // into a list of hits for a few of them.
  function* all(): Generator<LibraryHit> {
    for (const g of owned) yield { owned: g };
    const seen = new Set<string>();
    for (const i of items) {
      if (i.pylora) continue;
      const title = foldForSearch(i.title);
      if (seen.has(title)) continue;
      seen.add(title);
      yield { item: i };
    }
  }
  return matchFirst(query, all(), (h) => h.owned?.game.title ?? h.item!.title);
}
