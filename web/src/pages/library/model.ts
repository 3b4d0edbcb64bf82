// The owned-library road of the library page: row texts, the owned game's
// primary action, the owned games' sorting and the integrity-check wording.

import type { DownloadProgressEvent, OwnedGameShort } from "@/ipc/types";
import { sizeNumberFormat } from "@/format/bytes";
import { currentLocale } from "@/i18n";
import { rowStatus } from "@/stores/downloads";
import { sortBy, type LibrarySort } from "./list/sort";
import { parseTime } from "./time";

export { parseTime };
export type { LibrarySort };

/** A size as the library rows show it: "—" for nothing, GB from 10^9 bytes
 *  (one decimal under 10 GB), otherwise whole MB, at least 1; French writes
 *  the units as octets (Go, Mo). */
export function rowSize(bytes: number | null | undefined, lang: string = currentLocale()): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes <= 0) return "—";
  const fr = lang === "fr";
  const number = (value: number, decimals: number) => sizeNumberFormat(fr ? "fr-FR" : "en-US", decimals).format(value);
  if (bytes >= 1e9) {
    const gb = bytes / 1e9;
    return `${gb < 10 ? number(gb, 1) : number(Math.round(gb), 0)} ${fr ? "Go" : "GB"}`;
  }
  return `${number(Math.max(1, Math.round(bytes / 1e6)), 0)} ${fr ? "Mo" : "MB"}`;
}

export type Relative = { key: "never" | "today" } | { key: "daysAgo" | "monthsAgo" | "yearsAgo"; n: number };

/** "today", days under 30, months (days / 30 rounded) under 12 months,
 *  else years (days / 365 rounded); missing or invalid: never. */
export function relativeTime(text: string | null | undefined, now = Date.now()): Relative {
  const at = parseTime(text);
  if (at === null) return { key: "never" };
  const days = Math.max(0, Math.floor((now - at) / 86_400_000));
  if (days === 0) return { key: "today" };
  if (days < 30) return { key: "daysAgo", n: days };
  const months = Math.round(days / 30);
  if (months < 12) return { key: "monthsAgo", n: months };
  return { key: "yearsAgo", n: Math.max(1, Math.round(days / 365)) };
}

/** A relative time in words: the count also picks the plural form where the
 *  language has one ("il y a 1 an", "il y a 3 ans"). */
export function relativeText(
  r: Relative,
  t: (key: string, named: Record<string, unknown>, plural: number) => string,
): string {
  return "n" in r ? t(`library.${r.key}`, { n: r.n }, r.n) : t(`library.${r.key}`, {}, 1);
}

/** Title contains the text, case-insensitive. */
export function filterGames(games: OwnedGameShort[], q: string): OwnedGameShort[] {
  const needle = q.trim().toLowerCase();
  return needle === "" ? games : games.filter((g) => g.game.title.toLowerCase().includes(needle));
}

/** The library's sort orders over owned games; `sizeOf` gives the measured
 *  install size of a game, when known. */
export function sortGames(
  games: OwnedGameShort[],
  sort: LibrarySort,
  sizeOf: (g: OwnedGameShort) => number | null = () => null,
): OwnedGameShort[] {
  return sortBy(games, sort, (g) => ({
    title: g.game.title,
    lastPlayed: g.last_played,
    createdAt: g.created_at,
    hours: g.hours,
    size: sizeOf(g),
  }));
}

export type GameAction =
  | { kind: "resume"; jobId: string }
  | { kind: "queued" }
  | { kind: "downloading" | "updating"; progress: number }
  | { kind: "update" | "play" | "running" | "install" | "unavailable" };

/** The owned game page's primary button: an unfinished job first, then the
 *  install state; an installed game that runs shows so instead of Play. */
export function gameAction(
  game: OwnedGameShort,
  job: DownloadProgressEvent | null,
  downloadsOn: boolean,
  running = false,
  damaged = false,
): GameAction {
  if (job && job.status !== "completed") {
    const status = rowStatus(job.status);
    if (status === "paused") return { kind: "resume", jobId: job.id };
    if (status === "queued") return { kind: "queued" };
    const progress = Math.round(Math.min(100, Math.max(0, job.progress || 0)));
    return { kind: job.is_update || status === "updating" ? "updating" : "downloading", progress };
  }
  const installed = game.installed || job?.status === "completed";
  // Files a check found damaged come back with the game's install of its build.
  if (installed && damaged && downloadsOn) return { kind: "update" };
  if (installed && game.has_update_available === true && downloadsOn && job?.status !== "completed") {
    return { kind: "update" };
  }
  if (installed) return { kind: running ? "running" : "play" };
  return { kind: downloadsOn ? "install" : "unavailable" };
}

export interface VerifyResult {
  ok: boolean;
  checked: number;
  failed: number;
  missing: number;
}

/** Where an integrity check's result is read: the game page's manage menu
 *  (with the repair hint), the properties' Local Files tab (also with the
 *  count of files checked) or a row's context menu (a toast, no hint). */
export type VerifyWording = "page" | "files" | "menu";

const VERIFY_FAILED: Record<VerifyWording, string> = {
  page: "library.verifyFailed",
  files: "library.verifyFailedOf",
  menu: "library.menu.verifyFailed",
};

/** The integrity check's result as catalogue key and values. */
export function verifyMessage(
  r: VerifyResult,
  wording: VerifyWording = "page",
): { key: string; values: Record<string, number> } {
  if (r.ok) return { key: "library.verifiedAll", values: { checked: r.checked } };
  return {
    key: VERIFY_FAILED[wording],
    values: { failed: r.failed, missing: r.missing, checked: r.checked },
  };
}

/** Games whose automatic update this session already started. */
export const updatesStarted = new Set<string>();

const UNFINISHED = new Set(["queued", "downloading", "updating", "paused"]);

/** The installed games whose update starts by itself on this page load, the
 *  "high_priority" ones first: an update waits, no job of the game is under
 *  way, it was not started in this session, and its policy says so. */
export function automaticUpdates(
  games: OwnedGameShort[],
  jobs: DownloadProgressEvent[],
  startedThisSession: ReadonlySet<string>,
  policyOf: (g: OwnedGameShort) => "always" | "on_launch" | "high_priority",
): OwnedGameShort[] {
  const busy = new Set(jobs.filter((j) => UNFINISHED.has(j.status)).map((j) => j.game_id));
  const due = games.filter(
    (g) => g.installed && g.has_update_available === true && !busy.has(g.game.id) && !startedThisSession.has(g.game.id),
  );
  const first = due.filter((g) => policyOf(g) === "high_priority");
  return [...first, ...due.filter((g) => policyOf(g) === "always")];
}
