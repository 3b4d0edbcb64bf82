// The cloud storage: a version's changes and its deletion, trimming, the
// saves that left the library, the machines that sync, and the report of a
// save problem.
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { CloudSaveSummary, CloudSaveVersion, CloudSaveVersionDiff } from "@/ipc/types";
import { t } from "@/i18n";
import type { SavesContext } from "./context";

export function storageActions(ctx: SavesContext) {
  const { attempt, dialogs, flags, loadDetail, loadMachines, loadStorage, refreshItems, settle, toasts, usage } = ctx;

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

  return { diff, deleteVersion, trim, deleteDetached, forgetMachine, report };
}
