// Each cloud state's own action, as the library's sync column and an owned
// game's properties offer it: its label and what it does.
import { useI18n } from "vue-i18n";
import type { LibraryCloud } from "@/ipc/types";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useDialogStore } from "@/stores/dialogs";
import { syncAction } from "@/stores/saves-model";

const SYNC_LABELS: Record<string, string> = {
  error: "retry",
  conflict: "conflict",
  paused: "storage",
  device_limit: "deviceLimit",
  missing: "missing",
  candidate: "confirm",
  observing: "folder",
  unknown: "folder",
  cloudonly: "restore",
  syncing: "cancel",
};

export function useSyncAct() {
  const { t } = useI18n();
  const saves = useCloudSavesStore();
  const dialogs = useDialogStore();
  const syncLabel = (state: string) => t(`saves.action.${SYNC_LABELS[state] ?? "backup"}`);
  async function syncAct(cloud: LibraryCloud | null | undefined): Promise<void> {
    if (!cloud) return;
    const subject = cloud.subject;
    switch (syncAction(cloud)) {
      case "confirm":
        saves.confirmFor = subject;
        break;
      case "folder":
        saves.folderFor = subject;
        break;
      case "conflict":
        saves.conflictFor = { subject };
        break;
      case "storage":
        dialogs.openSettings("storage");
        break;
      case "restore":
        if (cloud.head) await saves.restore(subject, cloud.head.id);
        break;
      case "cancel":
        await saves.cancel(subject);
        break;
      default:
        await saves.backup(subject);
    }
  }
  return { syncLabel, syncAct };
}
