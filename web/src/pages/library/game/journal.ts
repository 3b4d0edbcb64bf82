// The owned game page's journal: the game's releases, its news and the day it
// came into the library, newest first.

import type { GameNewsSummary, OwnedGameShort } from "@/ipc/types";
import { parseTime } from "../time";
import { changelogSummary } from "../updates/updates";

export interface JournalEntry {
  key: string;
  kind: "update" | "news" | "library";
  at: number;
  /** The catalogue key of the line and its values, or a text as given. */
  line: { key: string; named?: Record<string, unknown> } | { text: string };
  detail: { key: string } | { text: string } | null;
}

/** How the copy came into the library, from its purchase type. */
export function acquiredKey(purchaseType: string | null | undefined): string | null {
  switch ((purchaseType ?? "").toUpperCase()) {
    case "GIFTED":
    case "OFFERED":
      return "library.journal.gift";
    case "PROMO":
      return "library.journal.code";
    case "BUYED":
    case "USED":
      return "library.journal.purchase";
    default:
      return null;
  }
}

export function journalEntries(game: OwnedGameShort, news: readonly GameNewsSummary[] = []): JournalEntry[] {
  const out: JournalEntry[] = [];
  const installedId = game.installed_version?.id ?? null;
  for (const u of game.game_updates ?? []) {
    const at = parseTime(u.date);
    if (at === null) continue;
    const summary = changelogSummary(u.changelog);
    out.push({
      key: `update-${u.id}`,
      kind: "update",
      at,
      line: {
        key: u.id === installedId ? "library.journal.installed" : "library.journal.released",
        named: { version: u.version },
      },
      detail: summary ? { text: summary } : null,
    });
  }
  for (const n of news) {
    const at = parseTime(n.published_at);
    if (at !== null) out.push({ key: `news-${n.id}`, kind: "news", at, line: { text: n.title }, detail: null });
  }
  const added = parseTime(game.created_at);
  if (added !== null) {
    const how = acquiredKey(game.purchase_type);
    out.push({
      key: "library",
      kind: "library",
      at: added,
      line: { key: "library.journal.added" },
      detail: how ? { key: how } : null,
    });
  }
  return out.sort((a, b) => b.at - a.at);
}
