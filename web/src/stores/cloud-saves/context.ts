// What every part of the cloud-saves store shares: the state read from the
// native side (details, usage, detached saves, machines, shares), the item
// patches and their undo, the failure toast and the re-reads after a change.
// The store makes it once and hands it to each part.
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type {
  CloudSaveDetail,
  CloudSaveMachines,
  CloudSaveShare,
  CloudSaveSummary,
  LibraryCloud,
  LibraryItem,
  Usage,
} from "@/ipc/types";
import { actionErrorCode } from "@/errors/codes";
import { errorHas, errorText as thrownText, humanizeError } from "@/errors/humanize";
import { t } from "@/i18n";
import { useDialogStore } from "../dialogs";
import { useFlagsStore } from "../flags";
import { createGeneration } from "../generation";
import { useLibraryItemsStore } from "../library-items";
import { useToastStore } from "../toasts";

export function createSavesContext() {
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

  const itemOf = (subject: string): LibraryItem | undefined => library.itemOfSubject(subject);
  const titleOf = (subject: string | null) => (subject && itemOf(subject)?.title) || t("saves.cloudSaves");

  /** Patches an item's cloud state at once; answers how to undo it. */
  function patch(subject: string, change: Partial<LibraryCloud>): () => void {
    const item = itemOf(subject);
    if (!item?.cloud) return () => {};
    const before = { ...item.cloud };
    library.patchCloud(subject, change);
    return () => library.patchCloud(subject, before);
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
      // A title with nothing in the cloud yet has no detail: not a failure.
      // Other failures are logged by their text, without the stack.
      if (errorHas(e, "save_not_found")) {
        const { [subject]: _gone, ...rest } = details.value;
        details.value = rest;
      } else console.warn("[saves] detail unavailable:", thrownText(e));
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

  return {
    library,
    toasts,
    dialogs,
    flags,
    generation,
    details,
    usage,
    detached,
    machines,
    received,
    sent,
    itemOf,
    titleOf,
    patch,
    fail,
    attempt,
    refreshItems,
    loadDetail,
    loadUsage,
    loadStorage,
    loadMachines,
    settle,
  };
}

export type SavesContext = ReturnType<typeof createSavesContext>;
