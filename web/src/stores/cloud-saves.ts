import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { subscribeOnce } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import type {
  CloudSaveDetail,
  CloudSaveMachines,
  CloudSaveShare,
  CloudSaveShareLink,
  CloudSaveSummary,
  CloudSaveVersion,
  CloudSaveVersionDiff,
  LibraryCloud,
  LibraryItem,
  SaveFolderEntry,
  SaveFolderListing,
  SavePathCandidate,
  Usage,
} from "@/ipc/types";
import { actionErrorCode } from "@/errors/codes";
import { humanizeError } from "@/errors/humanize";
import { t } from "@/i18n";
import { entryPattern, samePatterns } from "./saves-model";
import { useDialogStore } from "./dialogs";
import { useFlagsStore } from "./flags";
import { createGeneration, registerPerUserReset } from "./generation";
import { useLibraryItemsStore } from "./library-items";
import { useRealtimeStore } from "./realtime";
import { useToastStore } from "./toasts";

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

export type ConflictKeep = "local" | "cloud" | "both";

/** The cloud-save part of the library: each subject's detail, the storage
 *  usage, machines and shares, and the operations on a save with their
 *  toasts. The items themselves stay in the library items store, patched
 *  here while an operation runs. */
export const useCloudSavesStore = defineStore("cloudSaves", () => {
  const library = useLibraryItemsStore();
  const toasts = useToastStore();
  const dialogs = useDialogStore();
  const flags = useFlagsStore();
  const generation = createGeneration();

  const details = ref<Record<string, CloudSaveDetail>>({});
  const usage = ref<Usage | null>(null);
  const detached = ref<CloudSaveSummary[]>([]);
  const machines = ref<CloudSaveMachines | null>(null);
  const received = ref<CloudSaveShare[]>([]);
  const sent = ref<CloudSaveShare[]>([]);
  const resolving = ref<string[]>([]);

  // The open dialogs, by subject.
  const confirmFor = ref<string | null>(null);
  const folderFor = ref<string | null>(null);
  const conflictFor = ref<{ subject: string; launch?: () => Promise<void> | void } | null>(null);
  const review = ref<ExclusionReview | null>(null);

  const itemOf = (subject: string): LibraryItem | undefined => library.items.find((i) => i.cloud?.subject === subject);
  const titleOf = (subject: string | null) => (subject && itemOf(subject)?.title) || t("saves.cloudSaves");

  /** Patches an item's cloud state at once; answers how to undo it. */
  function patch(subject: string, change: Partial<LibraryCloud>): () => void {
    const item = itemOf(subject);
    if (!item?.cloud) return () => {};
    const before = { ...item.cloud };
    item.cloud = { ...item.cloud, ...change };
    return () => {
      const now = itemOf(subject);
      if (now?.cloud) now.cloud = before;
    };
  }

  function errorText(e: unknown): string {
    const code = actionErrorCode(e);
    return code ? t(`saves.errors.${code}`) : humanizeError(e);
  }
  function fail(subject: string | null, status: string, e: unknown): void {
    toasts.showError(titleOf(subject), t(status), errorText(e));
  }

  /** Runs a command; a failure shows its toast and answers undefined. */
  async function attempt<T>(subject: string | null, status: string, run: () => Promise<T>): Promise<T | undefined> {
    try {
      return await run();
    } catch (e) {
      fail(subject, status, e);
      return undefined;
    }
  }

  const refreshItems = () => library.refresh(flags.isOn("cloud-saves"), flags.isOn("emulators"));

  async function loadDetail(subject: string): Promise<CloudSaveDetail | null> {
    try {
      let out: CloudSaveDetail | null = null;
      await generation.guard(
        async () => unwrap(await commands.getCloudSaveDetail(subject)),
        (d) => {
          details.value = { ...details.value, [subject]: d };
          out = d;
        },
      );
      return out;
    } catch (e) {
      console.warn("[saves] detail unavailable:", e);
      return null;
    }
  }

  async function loadUsage(): Promise<void> {
    try {
      await generation.guard(
        async () => unwrap(await commands.getCloudSaveUsage()),
        (u) => (usage.value = u),
      );
    } catch (e) {
      console.warn("[saves] usage unavailable:", e);
    }
  }

  /** Everything the "Cloud storage" section shows. */
  async function loadStorage(): Promise<void> {
    await Promise.all([
      loadUsage(),
      generation
        .guard(
          async () => unwrap(await commands.getDetachedSaves()),
          (d) => (detached.value = d),
        )
        .catch((e) => console.warn("[saves] detached saves unavailable:", e)),
      loadMachines(),
    ]);
  }

  async function loadMachines(): Promise<void> {
    try {
      await generation.guard(
        async () => unwrap(await commands.listCloudSaveDevices()),
        (m) => (machines.value = m),
      );
    } catch (e) {
      console.warn("[saves] machines unavailable:", e);
    }
  }

  /** Re-reads what a change touched: the subject's detail, the items and,
   *  where bytes changed, the usage. */
  async function settle(subject: string | null, bytes = true): Promise<void> {
    await Promise.all([
      refreshItems(),
      subject ? loadDetail(subject) : Promise.resolve(null),
      bytes ? loadUsage() : Promise.resolve(),
    ]);
  }

  async function backup(subject: string): Promise<boolean> {
    const undo = patch(subject, { state: "syncing", progress: 0, message: t("saves.updating") });
    const ok = await attempt(subject, "saves.status.backupFailed", async () =>
      unwrap(await commands.backupSave(subject)),
    );
    if (ok === undefined) {
      undo();
      return false;
    }
    await settle(subject);
    const free = usage.value?.plan === "free" && flags.isOn("cloud-saves-premium");
    toasts.show({
      title: titleOf(subject),
      status: t("saves.backedUp"),
      detail: free ? t("saves.plusKeeps") : undefined,
    });
    return true;
  }

  /** Re-reads one title and backs it up when due; not awaited by the page,
   *  a failure only logged. */
  function check(subject: string): void {
    void commands
      .checkSaveState(subject)
      .then(unwrap)
      .catch((e) => console.warn("[saves] state check failed:", e));
  }

  async function backupAll(): Promise<void> {
    const ok = await attempt(null, "saves.status.backupFailed", async () => unwrap(await commands.backupAllSaves()));
    if (ok !== undefined) await settle(null);
  }

  async function cancel(subject: string): Promise<void> {
    const ok = await attempt(subject, "saves.status.cancelFailed", async () =>
      unwrap(await commands.cancelBackup(subject)),
    );
    if (ok !== undefined) await settle(subject, false);
  }

  /** The restore-safe question: true when the folder is safe or the user
   *  agreed to move its content aside. */
  async function restoreAllowed(subject: string): Promise<boolean> {
    if (itemOf(subject)?.cloud?.restore_safe !== false) return true;
    return dialogs.confirm({
      title: t("saves.restoreUnsafe.title"),
      message: t("saves.restoreUnsafe.body"),
      confirmLabel: t("saves.restoreUnsafe.confirm"),
      destructive: true,
    });
  }

  async function restore(subject: string, versionId: string): Promise<boolean> {
    const unsafe = itemOf(subject)?.cloud?.restore_safe === false;
    if (!(await restoreAllowed(subject))) return false;
    const ok = await attempt(subject, "saves.status.restoreFailed", async () =>
      unwrap(await commands.restoreSaveVersion(subject, versionId, unsafe)),
    );
    if (ok === undefined) return false;
    await settle(subject, false);
    toasts.show({ title: titleOf(subject), status: t("saves.restored") });
    return true;
  }

  async function resolve(subject: string, keep: ConflictKeep, launch?: () => Promise<void> | void): Promise<boolean> {
    if (resolving.value.includes(subject)) return false;
    resolving.value = [...resolving.value, subject];
    try {
      const unsafe = keep === "cloud" && itemOf(subject)?.cloud?.restore_safe === false;
      if (keep === "cloud" && !(await restoreAllowed(subject))) return false;
      const answer = await attempt(subject, "saves.status.resolveFailed", async () =>
        unwrap(await commands.resolveSaveConflict(subject, keep, unsafe)),
      );
      if (answer === undefined) return false;
      const kept = answer.kept_copy_path;
      toasts.show({
        title: t("saves.conflict.resolved"),
        status: t(`saves.conflict.resolvedKeep.${keep}`),
        detail: kept ? t("saves.conflict.keptCopy", { path: kept }) : undefined,
      });
      conflictFor.value = null;
      await settle(subject);
      if (launch) await launch();
      return true;
    } finally {
      resolving.value = resolving.value.filter((s) => s !== subject);
    }
  }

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

  async function diff(subject: string, versionId: string): Promise<CloudSaveVersionDiff> {
    return unwrap(await commands.getCloudSaveVersionDiff(subject, versionId));
  }

  async function deleteVersion(subject: string, version: CloudSaveVersion, when: string): Promise<boolean> {
    const agreed = await dialogs.confirm({
      title: t("saves.history.deleteTitle"),
      message: t("saves.history.deleteBody", { when }),
      confirmLabel: t("saves.history.delete"),
      destructive: true,
    });
    if (!agreed) return false;
    const ok = await attempt(subject, "saves.status.deleteFailed", async () =>
      unwrap(await commands.deleteSaveVersion(subject, version.id)),
    );
    if (ok === undefined) return false;
    await settle(subject);
    return true;
  }

  async function trim(subject: string | null): Promise<boolean> {
    const next = await attempt(subject, "saves.status.trimFailed", async () =>
      unwrap(await commands.trimCloudSaves(subject)),
    );
    if (next === undefined) return false;
    usage.value = next;
    toasts.show({ title: t("saves.storage.trimmed"), status: t("saves.storage.trimmedBody") });
    await Promise.all([refreshItems(), loadStorage()]);
    return true;
  }

  /** Deletes every unprotected version of a save that left the library. */
  async function deleteDetached(summary: CloudSaveSummary): Promise<void> {
    const detail = await loadDetail(summary.subject);
    const versions = (detail?.versions ?? []).filter((v) => !v.protected);
    for (const v of versions) {
      const ok = await attempt(summary.subject, "saves.status.deleteFailed", async () =>
        unwrap(await commands.deleteSaveVersion(summary.subject, v.id)),
      );
      if (ok === undefined) break;
    }
    toasts.show({ title: t("saves.storage.deleted"), status: t("saves.storage.deletedBody") });
    await loadStorage();
  }

  async function forgetMachine(id: string, label: string): Promise<void> {
    const agreed = await dialogs.confirm({
      title: t("saves.storage.forgetTitle", { label }),
      message: t("saves.storage.forgetBody"),
      confirmLabel: t("saves.storage.forget"),
      destructive: true,
    });
    if (!agreed) return;
    const ok = await attempt(null, "saves.status.forgetFailed", async () =>
      unwrap(await commands.forgetCloudSaveDevice(id)),
    );
    if (ok === undefined) return;
    toasts.show({ title: t("saves.storage.forgotten"), status: t("saves.storage.forgottenBody") });
    await loadMachines();
  }

  async function loadShares(): Promise<void> {
    try {
      await generation.guard(
        async () =>
          Promise.all([
            unwrap(await commands.listSaveShares("received")),
            unwrap(await commands.listSaveShares("sent")),
          ]),
        ([r, s]) => {
          received.value = r;
          sent.value = s;
        },
      );
    } catch (e) {
      console.warn("[saves] shares unavailable:", e);
    }
  }

  async function shareWith(subject: string, versionId: string, toUserId: string): Promise<CloudSaveShare | null> {
    const share = await attempt(subject, "saves.status.shareFailed", async () =>
      unwrap(await commands.shareSaveVersion(versionId, toUserId)),
    );
    await loadShares();
    return share ?? null;
  }

  async function shareLink(subject: string, versionId: string): Promise<CloudSaveShareLink | null> {
    const link = await attempt(subject, "saves.status.shareFailed", async () =>
      unwrap(await commands.createSaveShareLink(versionId)),
    );
    await loadShares();
    return link ?? null;
  }

  async function revoke(share: CloudSaveShare): Promise<void> {
    await attempt(null, "saves.status.shareFailed", async () => unwrap(await commands.revokeSaveShare(share.id)));
    await loadShares();
  }

  async function accept(share: CloudSaveShare): Promise<boolean> {
    const before = received.value;
    received.value = received.value.filter((s) => s.id !== share.id);
    const ok = await attempt(null, "saves.status.acceptFailed", async () =>
      unwrap(await commands.acceptSaveShare(share.id)),
    );
    if (ok === undefined) {
      received.value = before;
      return false;
    }
    toasts.show({ title: share.subject_title, status: t("saves.shares.accepted") });
    await Promise.all([loadShares(), refreshItems(), loadUsage()]);
    return true;
  }

  async function decline(share: CloudSaveShare): Promise<void> {
    const before = received.value;
    received.value = received.value.filter((s) => s.id !== share.id);
    const ok = await attempt(null, "saves.status.declineFailed", async () =>
      unwrap(await commands.declineSaveShare(share.id)),
    );
    if (ok === undefined) received.value = before;
  }

  /** A claim from a link opened outside the program: asked first. */
  async function claim(token: string): Promise<boolean> {
    const agreed = await dialogs.confirm({
      title: t("saves.claim.title"),
      message: t("saves.claim.body"),
      confirmLabel: t("saves.claim.confirm"),
    });
    if (!agreed) return false;
    const share = await attempt(null, "saves.status.claimFailed", async () =>
      unwrap(await commands.claimSaveShare(token)),
    );
    if (share === undefined) return false;
    toasts.show({ title: share.subject_title, status: t("saves.claim.done") });
    await Promise.all([loadShares(), refreshItems(), loadUsage()]);
    return true;
  }

  /** "Report a save problem": the save-problem dialog while support is on,
   *  else the prefilled public report in the browser. */
  async function report(subject: string | null): Promise<void> {
    if (flags.isOn("support")) {
      dialogs.openSaveReport(subject);
      return;
    }
    await attempt(subject, "saves.status.reportFailed", async () => {
      const url = unwrap(await commands.buildSaveReportUrl(subject));
      unwrap(await commands.openExternalUrl(url));
    });
  }

  // "save-sync-changed" patches the item at once; once the states settle
  // (400 ms after the last one that is not "syncing") the items, the usage
  // and the settled subjects' details are read again.
  const settled = new Set<string>();
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  async function listen(): Promise<void> {
    await subscribeOnce("cloud-saves:sync-changed", "save-sync-changed", (p) => {
      const item = itemOf(p.subject);
      if (item?.cloud) {
        const change: Partial<LibraryCloud> = { state: p.state, progress: p.progress, message: p.message };
        if (p.detection) change.detection = p.detection;
        if (p.candidate_path !== undefined) change.candidate_path = p.candidate_path ?? null;
        item.cloud = { ...item.cloud, ...change };
      }
      if (p.state === "syncing") return;
      settled.add(p.subject);
      if (settleTimer) clearTimeout(settleTimer);
      settleTimer = setTimeout(() => {
        settleTimer = null;
        const subjects = [...settled];
        settled.clear();
        void Promise.all([refreshItems(), loadUsage(), ...subjects.map(loadDetail)]);
      }, 400);
    });
    await subscribeOnce("cloud-saves:share-claim", "save-share-claim", (p) => void claim(p.token));
    if (!realtimeOn) {
      realtimeOn = true;
      // Another machine changed a save: the items and every detail shown are read again.
      const realtime = useRealtimeStore();
      realtime.on("cloud_save_updated", () => {
        void Promise.all([refreshItems(), ...Object.keys(details.value).map(loadDetail)]);
      });
      realtime.on("cloud_save_share_received", () => void loadShares());
    }
  }
  let realtimeOn = false;

  function reset(): void {
    generation.bump();
    details.value = {};
    usage.value = null;
    detached.value = [];
    machines.value = null;
    received.value = [];
    sent.value = [];
    confirmFor.value = null;
    folderFor.value = null;
    conflictFor.value = null;
    review.value?.answer(null);
    review.value = null;
  }
  registerPerUserReset("cloud-saves", reset);

  return {
    details,
    usage,
    detached,
    machines,
    received,
    sent,
    resolving,
    confirmFor,
    folderFor,
    conflictFor,
    review,
    itemOf,
    loadDetail,
    loadUsage,
    loadStorage,
    loadMachines,
    backup,
    backupAll,
    check,
    cancel,
    restore,
    resolve,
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
    diff,
    deleteVersion,
    trim,
    deleteDetached,
    forgetMachine,
    loadShares,
    shareWith,
    shareLink,
    revoke,
    accept,
    decline,
    claim,
    report,
    listen,
    reset,
  };
});
