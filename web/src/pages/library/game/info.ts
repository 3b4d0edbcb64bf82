// The game info drawer's compatibility line and the DLC panel's rows.

import type {
  Achievement,
  CollectionManualItem,
  CompatibilityCheckResponse,
  DLC,
  LibraryCollection,
  OwnedDLC,
  OwnedGame,
} from "@/ipc/types";

/** How long the line waits for the check before it shows its fallback; an
 *  answer that comes later still replaces it. */
export const COMPAT_SLOW_MS = 8000;

export type CompatLine =
  { kind: "checking" } | { kind: "verdict"; key: string } | { kind: "failed"; text: string | null } | { kind: "none" };

const VERDICTS: Record<string, string> = {
  ready: "library.info.compat.ready",
  playable: "library.info.compat.playable",
  below: "library.info.compat.below",
};

/** The sentence of a check's answer; a verdict the check does not know reads
 *  as a partial check. */
export function compatLine(answer: CompatibilityCheckResponse): CompatLine {
  return { kind: "verdict", key: VERDICTS[answer.verdict] ?? "library.info.compat.partial" };
}

export interface DlcRow {
  owned: OwnedDLC;
  title: string;
  type: string;
  image: string | null;
  /** On disk: only while the game itself is installed. */
  installed: boolean;
  /** Switched on and on disk. */
  active: boolean;
}

/** The game's owned add-ons with their titles, and the add-ons it sells that
 *  the user does not own yet. An add-on of a game that is not installed is
 *  neither installed nor active, whatever its own flags say. */
export function dlcRows(
  owned: OwnedDLC[],
  catalogue: DLC[],
  gameInstalled: boolean,
): { mine: DlcRow[]; available: DLC[] } {
  const byId = new Map(catalogue.map((d) => [d.id, d]));
  const mine = owned.map((o) => {
    const d = byId.get(o.dlc_id);
    const installed = gameInstalled && o.installed;
    return {
      owned: o,
      title: d?.title ?? o.dlc_id,
      type: d?.dlc_type ?? "",
      image: d?.main_image || null,
      installed,
      active: installed && o.enabled,
    };
  });
  const ownedIds = new Set(owned.map((o) => o.dlc_id));
  return { mine, available: catalogue.filter((d) => !ownedIds.has(d.id)) };
}

/** The game's achievement count and the unlocked ones, newest first: the
 *  catalogue's list with the user's unlock times, or, when the catalogue
 *  lists none, the unlocked ones alone. */
export function achievementSummary(details: OwnedGame): { total: number; unlocked: Achievement[] } {
  const all = details.game.achievements ?? [];
  const done = new Map<string, Achievement>();
  for (const a of [...all, ...(details.completed_achievements ?? [])]) if (a.unlocked_at) done.set(a.id, a);
  const unlocked = [...done.values()].sort((a, b) => (b.unlocked_at ?? "").localeCompare(a.unlocked_at ?? ""));
  return { total: Math.max(all.length, unlocked.length), unlocked };
}

/** A game as a manual collection names it: its owned-game or external-game id. */
export type MemberRef = { owned_game_id: string } | { external_game_id: string };

const names = (entry: CollectionManualItem, ref: MemberRef) =>
  "owned_game_id" in ref ? entry.owned_game_id === ref.owned_game_id : entry.external_game_id === ref.external_game_id;

/** The manual collections that pin a game (an owned game's id alone stands
 *  for its owned-game id), and the items of one with the game added or taken
 *  out (its other items as they are). */
export function collectionsHolding(collections: LibraryCollection[], game: MemberRef | string): LibraryCollection[] {
  const ref = typeof game === "string" ? { owned_game_id: game } : game;
  return collections.filter(
    (c) => c.kind !== "smart" && (c.manual_items ?? []).some((i) => i.role !== "exclude" && names(i, ref)),
  );
}

export function itemsWith(
  collection: LibraryCollection,
  game: MemberRef | string,
  member: boolean,
): CollectionManualItem[] {
  const ref = typeof game === "string" ? { owned_game_id: game } : game;
  const others = (collection.manual_items ?? []).filter((i) => !names(i, ref));
  return member ? [...others, { ...ref, role: "include" }] : others;
}
