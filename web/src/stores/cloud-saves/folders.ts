// Where a save lives and what of it is kept: the folder question, the path
// and the folder picker, the exclusion review the operation waits on, left
// out, several saves, and syncing anyway; the folder dialogs' open state.
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { SaveFolderEntry, SaveFolderListing, SavePathCandidate } from "@/ipc/types";
import { t } from "@/i18n";
import { entryPattern, samePatterns } from "../saves-model";
import type { SavesContext } from "./context";

/** An open exclusion review: the folder, its first level, the patterns it
 *  starts from; `answer` closes it with the chosen patterns or nothing. */
export interface ExclusionReview {
  subject: string;
  title: string;
  path: string;
  mode: "suggest" | "edit";
  listing: SaveFolderListing;
  patterns: string[];
  locked: string[];
  answer: (patterns: string[] | null) => void;
}

export function folderActions(ctx: SavesContext) {
  const { attempt, dialogs, fail, itemOf, loadDetail, patch, settle, titleOf, toasts } = ctx;
  const confirmFor = ref<string | null>(null);
  const folderFor = ref<string | null>(null);
  const review = ref<ExclusionReview | null>(null);

  async function scanFolder(path: string, sub: string | null): Promise<SaveFolderListing> {
    return unwrap(await commands.scanSaveFolder(path, sub));
  }

  /** The exclusion review of a folder before it is watched: with suggested
   *  entries, the dialog offers them; otherwise it opens only when asked.
   *  Answers false when the user closed the dialog without a choice. */
  async function reviewFolder(subject: string, path: string, asked: boolean): Promise<boolean> {
    const cloud = itemOf(subject)?.cloud;
    const current = cloud?.player_exclude ?? [];
    let listing: SaveFolderListing;
    try {
      listing = await scanFolder(path, null);
    } catch (e) {
      if (!asked) return true;
      fail(subject, "saves.status.folderUnreadable", e);
      return false;
    }
    const suggested = listing.entries.filter((e: SaveFolderEntry) => e.suggestion).map(entryPattern);
    if (suggested.length === 0 && !asked) return true;
    const chosen = await new Promise<string[] | null>((answer) => {
      review.value = {
        subject,
        title: titleOf(subject),
        path,
        mode: suggested.length > 0 ? "suggest" : "edit",
        listing,
        patterns: [...new Set([...current, ...suggested])],
        locked: cloud?.save_exclude ?? [],
        answer,
      };
    });
    review.value = null;
    if (chosen === null) return false;
    if (samePatterns(chosen, current)) return true;
    return setPlayerExclude(subject, chosen);
  }

  async function setPlayerExclude(subject: string, patterns: string[]): Promise<boolean> {
    const undo = patch(subject, { player_exclude: patterns });
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.setSavePlayerExclude(subject, patterns)),
    );
    if (ok === undefined) {
      undo();
      return false;
    }
    void loadDetail(subject);
    return true;
  }

  /** Edits the patterns of the folder already watched. */
  async function editExclusions(subject: string): Promise<void> {
    const path = itemOf(subject)?.cloud?.save_path;
    if (path) await reviewFolder(subject, path, true);
  }

  async function answerFolder(subject: string, answer: "yes" | "no"): Promise<boolean> {
    if (answer === "yes") {
      const path = itemOf(subject)?.cloud?.candidate_path;
      if (path && !(await reviewFolder(subject, path, false))) return false;
    }
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.confirmSavePath(subject, answer)),
    );
    if (ok === undefined) return false;
    confirmFor.value = null;
    if (answer === "no") toasts.show({ title: t("saves.rejected.title"), status: t("saves.rejected.body") });
    await settle(subject, false);
    return true;
  }

  /** "Don't ask again": the game is left out of cloud saves. */
  async function dontAsk(subject: string): Promise<void> {
    if (await setExcluded(subject, true)) {
      confirmFor.value = null;
      toasts.show({ title: t("saves.untracked.title"), status: t("saves.untracked.body") });
    }
  }

  async function setPath(subject: string, path: string): Promise<boolean> {
    if (!(await reviewFolder(subject, path, false))) return false;
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.setSavePath(subject, path)),
    );
    if (ok === undefined) return false;
    folderFor.value = null;
    confirmFor.value = null;
    await settle(subject, false);
    return true;
  }

  /** "Somewhere else…" and "Browse…": the native folder picker, then the path. */
  async function browse(subject: string): Promise<boolean> {
    const path = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.chooseSaveFolder(subject)),
    );
    return path ? setPath(subject, path) : false;
  }

  async function pickStatePath(subject: string): Promise<void> {
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.pickSaveStatePath(subject)),
    );
    if (ok) await settle(subject, false);
  }

  async function candidates(subject: string): Promise<SavePathCandidate[]> {
    return unwrap(await commands.listSavePathCandidates(subject));
  }

  async function reveal(subject: string, path: string | null): Promise<void> {
    await attempt(subject, "saves.status.revealFailed", async () =>
      unwrap(await commands.revealSaveFolder(subject, path)),
    );
  }

  async function setExcluded(subject: string, excluded: boolean): Promise<boolean> {
    const undo = patch(subject, { excluded });
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.setCloudSaveExcluded(subject, excluded)),
    );
    if (ok === undefined) {
      undo();
      return false;
    }
    await settle(subject, false);
    return true;
  }

  async function clearExcluded(subject: string): Promise<void> {
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.clearCloudSaveExcluded(subject)),
    );
    if (ok !== undefined) await settle(subject, false);
  }

  async function setMultiSave(subject: string, on: boolean): Promise<boolean> {
    const cloud = itemOf(subject)?.cloud;
    if (!cloud) return false;
    if (!on && cloud.multi_save) {
      const agreed = await dialogs.confirm({
        title: t("saves.multiSave.offTitle"),
        message: t("saves.multiSave.offBody", { title: titleOf(subject) }),
        confirmLabel: t("saves.multiSave.offConfirm"),
        destructive: true,
      });
      if (!agreed) return false;
    }
    const value = on === cloud.multi_save_default ? null : on;
    const undo = patch(subject, { multi_save: on });
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.setSaveMultiSave(subject, value)),
    );
    if (ok === undefined) {
      undo();
      return false;
    }
    await settle(subject);
    return true;
  }

  async function syncAnyway(subject: string, enabled: boolean): Promise<void> {
    const undo = patch(subject, { sync_anyway: enabled });
    const ok = await attempt(subject, "saves.status.settingFailed", async () =>
      unwrap(await commands.setSaveSyncAnyway(subject, enabled)),
    );
    if (ok === undefined) undo();
    else await settle(subject, false);
  }

  return {
    confirmFor,
    folderFor,
    review,
    scanFolder,
    reviewFolder,
    editExclusions,
    setPlayerExclude,
    answerFolder,
    dontAsk,
    setPath,
    browse,
    pickStatePath,
    candidates,
    reveal,
    setExcluded,
    clearExcluded,
    setMultiSave,
    syncAnyway,
  };
}
