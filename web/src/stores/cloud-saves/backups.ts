// Backing up, restoring and settling a conflict, with the restore-safe
// question; the conflict dialog's open state.
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import { t } from "@/i18n";
import { syncMessageKey } from "../saves-model";
import type { SavesContext } from "./context";

export type ConflictKeep = "local" | "cloud" | "both";

export function backupActions(ctx: SavesContext) {
  const { attempt, dialogs, flags, itemOf, patch, settle, titleOf, toasts, usage } = ctx;
  const resolving = ref<string[]>([]);
  const conflictFor = ref<{ subject: string; launch?: () => Promise<void> | void } | null>(null);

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
    // A run that ended without a version in the cloud (an empty folder, a
    // run that could not finish) says so: "Backed up" only for a save that is.
    const cloud = itemOf(subject)?.cloud;
    if (cloud && cloud.state !== "synced") {
      const known = cloud.message ? syncMessageKey(cloud.message) : null;
      toasts.showError(
        titleOf(subject),
        t("saves.notBackedUp"),
        known ? t(known.key, known.named ?? {}) : (cloud.message ?? undefined),
      );
      return false;
    }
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

  return { resolving, conflictFor, backup, check, backupAll, cancel, restore, resolve };
}
