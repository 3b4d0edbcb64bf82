// The entries of a library row's context menu on the owned-library road.

import type { DownloadProgressEvent, OwnedGameShort } from "@/ipc/types";
import { gameAction } from "../model";

export type MenuPrimary =
  { kind: "play" | "install" | "update" } | { kind: "resume"; jobId: string } | { kind: "none" };

export interface MenuEntries {
  primary: MenuPrimary;
  /** Shortcut, browse, verify and uninstall: only for a game on this machine. */
  manage: boolean;
}

/** The menu's first entry follows the game page's primary button; a running
 *  or queued job, or a game that cannot be installed, leaves nothing to do. */
export function menuEntries(
  game: OwnedGameShort,
  job: DownloadProgressEvent | null,
  downloadsOn: boolean,
): MenuEntries {
  const a = gameAction(game, job, downloadsOn);
  const primary: MenuPrimary =
    a.kind === "resume"
      ? { kind: "resume", jobId: a.jobId }
      : a.kind === "play" || a.kind === "install" || a.kind === "update"
        ? { kind: a.kind }
        : { kind: "none" };
  const installed = game.installed || job?.status === "completed";
  return { primary, manage: installed };
}

// Cloud states in which a backup of the game's saves exists in the cloud.
const BACKED_UP = new Set(["synced", "cloudonly", "syncing", "error", "conflict", "paused", "missing"]);

/** The uninstall confirmation: it promises kept cloud saves only for a game
 *  whose cloud state says a backup exists. */
export function uninstallMessageKey(cloudState: string | null | undefined): string {
  return cloudState && BACKED_UP.has(cloudState) ? "library.menu.uninstallBodyKept" : "library.menu.uninstallBody";
}
