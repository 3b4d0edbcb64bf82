import { defineStore } from "pinia";
import { ref } from "vue";
import { commands, events } from "@/ipc/commands";
import type { DataExport, DataExportProgress } from "@/ipc/generated/commands";
import { subscribeOnce, unsubscribe } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";

export const EXPORT_POLL_MS = 5000;

/** The state a data export is shown in. */
export type ExportPhase = "none" | "pending" | "running" | "failed" | "expired" | "ready" | "other";

/** The state of an export; a status this side does not know is "other"
 *  and shown as the backend gave it. */
export function exportPhase(e: DataExport | null): ExportPhase {
  if (!e) return "none";
  const known = ["pending", "running", "failed", "expired", "ready"] as const;
  return known.find((k) => k === e.status) ?? "other";
}

// The personal data export: its state (read every 5 s while it is being
// prepared), a new request, and the download into a chosen folder with its
// progress.
export const useDataExportStore = defineStore("dataExport", () => {
  const current = ref<DataExport | null>(null);
  const loaded = ref(false);
  const progress = ref<DataExportProgress | null>(null);
  const downloading = ref(false);
  const generation = createGeneration();
  let timer: ReturnType<typeof setTimeout> | null = null;

  function stopPolling(): void {
    if (timer) clearTimeout(timer);
    timer = null;
  }

  function schedule(): void {
    stopPolling();
    const phase = exportPhase(current.value);
    if (phase === "pending" || phase === "running") timer = setTimeout(() => void load(), EXPORT_POLL_MS);
  }

  async function load(): Promise<void> {
    try {
      await generation.guard(
        async () => unwrap(await commands.getDataExport()),
        (e) => {
          current.value = e;
          loaded.value = true;
        },
      );
    } finally {
      schedule();
    }
  }

  async function request(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.requestDataExport()),
      (e) => (current.value = e),
    );
    await load();
  }

  /** Asks for a folder and saves the export there; null when no folder was chosen. */
  async function download(includeSaves: boolean): Promise<string | null> {
    const folder = unwrap(await commands.pickDataExportFolder());
    if (!folder) return null;
    downloading.value = true;
    progress.value = null;
    const started = generation.value;
    await subscribeOnce("data-export:progress", events.dataExportProgress, (p) => {
      if (started === generation.value) progress.value = p;
    });
    try {
      return unwrap(await commands.downloadDataExport(folder, includeSaves));
    } finally {
      void unsubscribe("data-export:progress");
      if (started === generation.value) downloading.value = false;
    }
  }

  function reset(): void {
    generation.bump();
    stopPolling();
    current.value = null;
    loaded.value = false;
    progress.value = null;
    downloading.value = false;
  }
  registerPerUserReset("dataExport", reset);

  return { current, loaded, progress, downloading, load, request, download, stopPolling, reset };
});
