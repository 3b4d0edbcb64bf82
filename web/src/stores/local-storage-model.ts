// The "On this PC" section: worker status, disks, the installed games list
// and the uninstall dialog's wording.

import { errorHas } from "@/errors/humanize";
import type { LocalDisk, LocalGame, LocalStorageWorker, UninstallKind, UninstallOutcome } from "@/ipc/types";

export type Message = { key: string; values?: Record<string, unknown> };

/** The worker's line; `when` words a time. */
export function workerStatus(worker: LocalStorageWorker | null | undefined, when: (iso: string) => string): Message {
  if (worker?.phase === "measuring") return { key: "settings.local.measuring", values: { n: worker.remaining ?? 0 } };
  if (worker?.phase === "paused") {
    switch (worker.reason) {
      case "game_running":
        return worker.running_title
          ? { key: "settings.local.pausedGame", values: { title: worker.running_title } }
          : { key: "settings.local.pausedAnyGame" };
      case "cpu_busy":
        return { key: "settings.local.pausedBusy" };
      case "fullscreen":
        return { key: "settings.local.pausedFullscreen" };
      case "downloading":
        return { key: "settings.local.pausedDownload" };
    }
  }
  return worker?.checked_at
    ? { key: "settings.local.upToDateAt", values: { when: when(worker.checked_at) } }
    : { key: "settings.local.upToDate" };
}

/** A path in comparison form: "/" separators, no trailing "/", lower case. */
export const comparable = (path: string) => path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();

/** The disk holding a path: the longest mount that prefixes it. */
export function diskOf(path: string, disks: LocalDisk[]): LocalDisk | null {
  const p = comparable(path);
  let best: LocalDisk | null = null;
  let bestLength = -1;
  for (const d of disks) {
    const m = comparable(d.mount);
    if ((p === m || p.startsWith(`${m}/`)) && m.length > bestLength) {
      best = d;
      bestLength = m.length;
    }
  }
  return best;
}

export type LocalSort = "size" | "last_played";
export const LOCAL_SORT_KEY = "pq.settings.localStorage.sort";

export function readLocalSort(storage: Pick<Storage, "getItem"> | null): LocalSort {
  return storage?.getItem(LOCAL_SORT_KEY) === "last_played" ? "last_played" : "size";
}

const time = (text: string | null | undefined) => {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : null;
};
const byTitle = (a: LocalGame, b: LocalGame) => {
  const x = a.title.toLowerCase();
  const y = b.title.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
};

/** By size, largest first, or by last play, latest first with never-played
 *  games last; then by title. */
export function sortLocalGames(games: LocalGame[], sort: LocalSort): LocalGame[] {
  return [...games].sort((a, b) => {
    if (sort === "size") return (b.size_bytes ?? 0) - (a.size_bytes ?? 0) || byTitle(a, b);
    const x = time(a.last_played);
    const y = time(b.last_played);
    if (x === null || y === null) return x === y ? byTitle(a, b) : x === null ? 1 : -1;
    return y - x || byTitle(a, b);
  });
}

/** The size meta of a row. */
export function sizeMeta(game: LocalGame, sourceLabel: string, when: (iso: string) => string): Message {
  if (game.measuring) return { key: "settings.local.measuringNow" };
  if (game.size_source === "manifest") return { key: "settings.local.fromSource", values: { source: sourceLabel } };
  if (game.measured_at) return { key: "settings.local.measuredAt", values: { when: when(game.measured_at) } };
  return { key: "settings.local.notMeasured" };
}

/** The row's share of its drive, whole percent. */
export function driveShare(game: LocalGame, disk: LocalDisk | null): number | null {
  if (!disk || disk.total_bytes <= 0 || !game.size_bytes) return null;
  return Math.round((game.size_bytes / disk.total_bytes) * 100);
}

export const SAVES_NOT_BACKED_UP = "SAVES_NOT_BACKED_UP";

/** The reason after the refusal marker, when the error is a refused backup. */
export function refusedBackup(error: string): string | null {
  if (!errorHas(error, new RegExp(`^${SAVES_NOT_BACKED_UP}`))) return null;
  return error
    .slice(SAVES_NOT_BACKED_UP.length)
    .replace(/^[\s:—-]+/, "")
    .trim();
}

/** What the dialog explains and its confirm button, by the way taken. */
export function uninstallTexts(kind: UninstallKind, os: string | null | undefined) {
  const windows = os === "windows";
  return {
    title: kind === "delete" ? "settings.uninstall.titleDelete" : "settings.uninstall.title",
    explain: kind === "delete" ? (windows ? "settings.uninstall.deleteWindows" : null) : `settings.uninstall.${kind}`,
    confirm:
      kind === "pylora"
        ? "settings.uninstall.confirm"
        : kind === "launcher"
          ? "settings.uninstall.openSteam"
          : kind === "delete"
            ? "settings.uninstall.confirmDelete"
            : "settings.uninstall.runUninstaller",
    admin: windows && (kind === "registry" || kind === "folder" || kind === "delete"),
  };
}

/** The toast after an uninstall. */
export function outcomeToast(outcome: UninstallOutcome): { title: string; status: string } {
  const pair = (name: string) => ({ title: `settings.uninstall.${name}`, status: `settings.uninstall.${name}Body` });
  if (outcome.kind === "delete") return pair(outcome.removed ? "deleted" : "elevation");
  return pair(outcome.removed ? "removed" : "started");
}
