import type { LibraryItem, OwnedGameShort, SendBugReportInput } from "@/ipc/types";

// The bug report's choices and the input it sends.
export const BUG_AREAS = [
  "library",
  "cloud_saves",
  "game_launch",
  "downloads",
  "store",
  "friends",
  "account",
  "emulators",
  "other",
] as const;
export const BUG_REPROS = ["always", "sometimes", "once"] as const;
export const BUG_WINDOWS = [15, 60, 360] as const;
export const DESCRIPTION_MAX = 4000;

export interface BugGameChoice {
  /** "pylora:" and a store game's id, or "external:" and an external record's id. */
  value: string;
  title: string;
}

/** The game picker's entries: the owned store games by title, then the
 *  library items of other launchers by title. */
export function bugGameChoices(owned: OwnedGameShort[], items: LibraryItem[]): BugGameChoice[] {
  const byTitle = (a: BugGameChoice, b: BugGameChoice) => a.title.localeCompare(b.title);
  const store = new Map<string, BugGameChoice>();
  for (const g of owned) store.set(g.game.id, { value: `pylora:${g.game.id}`, title: g.game.title });
  const external = new Map<string, BugGameChoice>();
  for (const i of items) {
    const e = i.external;
    if (!e || e.source === "pylora" || external.has(e.id)) continue;
    external.set(e.id, { value: `external:${e.id}`, title: i.title });
  }
  return [...[...store.values()].sort(byTitle), ...[...external.values()].sort(byTitle)];
}

export interface BugReportForm {
  description: string;
  area: string;
  repro: string;
  game: BugGameChoice | null;
  includeLogs: boolean;
  windowMinutes: number;
  includeSystem: boolean;
}

/** What `send_bug_report` is given: the trimmed text, the game as a store
 *  game or an external one (all three null without a game), the window even
 *  with logs off, and the replay when one was started. */
export function bugReportInput(
  form: BugReportForm,
  replay: { sessionId: string; url: string } | null,
): SendBugReportInput {
  const g = form.game;
  const id = (prefix: string) => (g?.value.startsWith(prefix) ? g.value.slice(prefix.length) : null);
  return {
    description: form.description.trim(),
    area: form.area,
    repro: form.repro,
    game_id: id("pylora:"),
    external_game_id: id("external:"),
    game_title: g ? g.title : null,
    include_logs: form.includeLogs,
    window_minutes: form.windowMinutes,
    include_system: form.includeSystem,
    posthog_session_id: replay?.sessionId ?? null,
    replay_url: replay?.url ?? null,
  };
}
