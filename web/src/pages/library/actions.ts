// The owned game's primary action, the same from its page, its context menu
// and its card in the grid or list: resume, install, update or play.

import { errorTextOr } from "@/errors/humanize";
import type { OwnedGameShort } from "@/ipc/types";
import { useDownloadsStore } from "@/stores/downloads";
import { useFlagsStore } from "@/stores/flags";
import { splitLaunchOptions, useGamePrefsStore } from "@/stores/game-prefs";
import { useOwnedLibraryStore } from "@/stores/library";
import { gameAction, type GameAction } from "./model";

export type ActionFailure = { fallback: "failedLaunch" | "failedDownload"; text: string };

export function useOwnedGameActions() {
  const downloads = useDownloadsStore();
  const flags = useFlagsStore();
  const library = useOwnedLibraryStore();
  const gamePrefs = useGamePrefsStore();

  /** What the game's primary button does now. */
  function actionOf(game: OwnedGameShort): GameAction {
    const job = library.installJob(game.game.id, downloads.jobFor(game.game.id));
    return gameAction(
      game,
      job,
      flags.isOn("downloads"),
      library.running.has(game.game.id),
      library.damaged.has(game.game.id),
    );
  }

  /** Runs the primary action; answers the failure (null on success or when
   *  nothing applies), its text empty when the command gave none. */
  async function runPrimary(game: OwnedGameShort): Promise<ActionFailure | null> {
    const a = actionOf(game);
    try {
      if (a.kind === "resume") await downloads.resume(a.jobId);
      else if (a.kind === "install" || a.kind === "update") {
        await downloads.start(game.game.id, game.game.title, game.game.main_image ?? "");
      } else if (a.kind === "play") {
        const args = splitLaunchOptions(gamePrefs.get(game.id).launchOptions);
        const r = await library.launch(game.game.id, args.length ? args : null);
        if (r.status === "error") return { fallback: "failedLaunch", text: r.error };
      }
    } catch (e) {
      return { fallback: "failedDownload", text: errorTextOr(e, "") };
    }
    return null;
  }

  return { actionOf, runPrimary };
}

/** The catalogue key of an action's button label. */
export function actionLabelKey(a: GameAction): { key: string; values?: Record<string, number> } {
  switch (a.kind) {
    case "resume":
      return { key: "library.resume" };
    case "queued":
      return { key: "library.queued" };
    case "downloading":
      return { key: "library.downloadingPct", values: { progress: a.progress } };
    case "updating":
      return { key: "library.updatingPct", values: { progress: a.progress } };
    case "update":
      return { key: "library.update" };
    case "play":
      return { key: "library.play" };
    case "running":
      return { key: "library.running" };
    case "install":
      return { key: "library.install" };
    default:
      return { key: "library.unavailable" };
  }
}

/** Buttons that only show progress or an unavailable game. */
export const actionDisabled = (a: GameAction) =>
  ["queued", "downloading", "updating", "running", "unavailable"].includes(a.kind);
