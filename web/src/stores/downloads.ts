import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands, events } from "@/ipc/commands";
import { refCounted } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import type { DownloadProgressEvent } from "@/ipc/types";
import { createGeneration, registerPerUserReset } from "./generation";

export const SPEED_HISTORY = 32;

export type DownloadRowStatus = "downloading" | "updating" | "paused" | "queued" | "completed";

export function rowStatus(status: DownloadProgressEvent["status"]): DownloadRowStatus {
  return status === "failed" || status === "cancelled" ? "paused" : status;
}

export const useDownloadsStore = defineStore("downloads", () => {
  const jobs = ref<DownloadProgressEvent[]>([]);
  const speeds = ref<Record<string, number[]>>({});
  const generation = createGeneration();

  function upsert(job: DownloadProgressEvent): void {
    if (job.current_speed_bps > 0) {
      const history = [...(speeds.value[job.id] ?? []), job.current_speed_bps / 1048576];
      speeds.value = { ...speeds.value, [job.id]: history.slice(-SPEED_HISTORY) };
    }
    const at = jobs.value.findIndex((j) => j.id === job.id);
    jobs.value = at === -1 ? [...jobs.value, job] : jobs.value.map((j, i) => (i === at ? job : j));
  }

  const progress = refCounted(events.downloadProgress, (p) => upsert(p as DownloadProgressEvent));

  async function list(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.listDownloads()),
      (all) => (jobs.value = all),
    );
  }

  const pendingCount = computed(
    () => jobs.value.filter((j) => ["queued", "downloading", "updating", "paused"].includes(rowStatus(j.status))).length,
  );
  const activeCount = computed(
    () => jobs.value.filter((j) => j.status === "downloading" || j.status === "updating").length,
  );

  function reset(): void {
    generation.bump();
    jobs.value = [];
    speeds.value = {};
  }
  registerPerUserReset("downloads", reset);

  return { jobs, speeds, pendingCount, activeCount, upsert, list, use: progress.acquire, release: progress.release, reset };
});
