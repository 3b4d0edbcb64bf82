// The game info drawer's compatibility line and the DLC panel's rows.

import type { CompatibilityCheckResponse, DLC, OwnedDLC } from "@/ipc/types";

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
}

/** The game's owned add-ons with their titles, and the add-ons it sells that
 *  the user does not own yet. */
export function dlcRows(owned: OwnedDLC[], catalogue: DLC[]): { mine: DlcRow[]; available: DLC[] } {
  const byId = new Map(catalogue.map((d) => [d.id, d]));
  const mine = owned.map((o) => {
    const d = byId.get(o.dlc_id);
    return { owned: o, title: d?.title ?? o.dlc_id, type: d?.dlc_type ?? "", image: d?.main_image || null };
  });
  const ownedIds = new Set(owned.map((o) => o.dlc_id));
  return { mine, available: catalogue.filter((d) => !ownedIds.has(d.id)) };
}
