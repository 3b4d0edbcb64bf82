import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands, events } from "@/ipc/commands";
import { refCounted } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import type { DownloadProgressEvent } from "@/ipc/types";
import { createGeneration, queuedRefresh, registerPerUserReset } from "./generation";
import { usePreferencesStore } from "./preferences";

export const SPEED_HISTORY = 32;

export type DownloadRowStatus = "downloading" | "updating" | "paused" | "queued" | "completed";

export interface DownloadRow {
  job: DownloadProgressEvent;
  status: DownloadRowStatus;
  progress: number;
  /** Remaining time as mm:ss, or null when unknown. */
  remaining: string | null;
  /** "UPDATING" or "DOWNLOADING" with the percentage. */
  label: { key: "UPDATING" | "DOWNLOADING"; percent: number };
  /** Paused by a lost connection; the launcher goes on by itself once it is back. */
  waitingForNetwork: boolean;
}

/** The error text of a job the launcher paused because the network went away. */
export const WAITING_FOR_NETWORK = "Waiting for the network";

/** "failed" and "cancelled" show as paused, so they can be resumed. */
export function rowStatus(status: DownloadProgressEvent["status"]): DownloadRowStatus {
  return status === "failed" || status === "cancelled" ? "paused" : status;
}

const ACTIVE = new Set<DownloadRowStatus>(["downloading", "updating"]);

export function toRow(job: DownloadProgressEvent): DownloadRow {
  const status = rowStatus(job.status);
  const progress = Math.min(100, Math.max(0, Number.isFinite(job.progress) ? job.progress : 0));
  const left = job.total_bytes - job.downloaded_bytes;
  let remaining: string | null = null;
  if (job.current_speed_bps > 0 && left > 0) {
    const seconds = Math.round(left / job.current_speed_bps);
    remaining = `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
  }
  const updating = job.is_update === true || status === "updating";
  return {
    job,
    status,
    progress,
    remaining,
    label: { key: updating ? "UPDATING" : "DOWNLOADING", percent: Math.round(progress) },
    waitingForNetwork: job.status === "paused" && job.error === WAITING_FOR_NETWORK,
  };
}

/** Active jobs first, the rest in their order. */
export function sortRows(rows: DownloadRow[]): DownloadRow[] {
  return [...rows].sort((a, b) => Number(ACTIVE.has(b.status)) - Number(ACTIVE.has(a.status)));
}

export type CompletionHandler = (job: DownloadProgressEvent) => void;

export const useDownloadsStore = defineStore("downloads", () => {
  const jobs = ref<DownloadProgressEvent[]>([]);
  const speeds = ref<Record<string, number[]>>({});
  const generation = createGeneration();
  const completedSeen = new Set<string>();
  const completionHandlers = new Set<CompletionHandler>();
  // Jobs reported while a list is being read, one map per read under way:
  // the list's answer may have been taken before them.
  const reportedDuringList = new Set<Map<string, DownloadProgressEvent>>();

  function noticeCompletion(job: DownloadProgressEvent): void {
    // A job that runs again (the same build installed after an uninstall)
    // finishes again, and is noticed again.
    if (job.status !== "completed") {
      completedSeen.delete(job.id);
      return;
    }
    if (completedSeen.has(job.id)) return;
    completedSeen.add(job.id);
    if (usePreferencesStore().prefs.launchOnComplete) {
      void commands.launchOwnedGame(job.game_id, null, null).then(
        (r) => r.status === "error" && console.warn("[downloads] launch after download failed:", r.error),
        (e) => console.warn("[downloads] launch after download failed:", e),
      );
    }
    for (const handler of completionHandlers) {
      try {
        handler(job);
      } catch (e) {
        console.warn("[downloads] completion handler failed:", e);
      }
    }
  }

  function upsert(job: DownloadProgressEvent): void {
    // A cancelled job is over: it leaves the list (the native side has
    // dropped it and its staged files).
    if (job.status === "cancelled") {
      jobs.value = jobs.value.filter((j) => j.id !== job.id);
      const { [job.id]: _dropped, ...rest } = speeds.value;
      speeds.value = rest;
      for (const reported of reportedDuringList) reported.set(job.id, job);
      return;
    }
    if (job.current_speed_bps > 0) {
      const history = [...(speeds.value[job.id] ?? []), job.current_speed_bps / 1048576];
      speeds.value = { ...speeds.value, [job.id]: history.slice(-SPEED_HISTORY) };
    }
    const at = jobs.value.findIndex((j) => j.id === job.id);
    jobs.value = at === -1 ? [...jobs.value, job] : jobs.value.map((j, i) => (i === at ? job : j));
    for (const reported of reportedDuringList) reported.set(job.id, job);
    noticeCompletion(job);
  }

  const progress = refCounted(events.downloadProgress, (p) => upsert(p as DownloadProgressEvent));

  /** Reads the whole list again. A job reported while the answer was on its
   *  way keeps its newer report: the answer and the reports travel apart, so
   *  a job that finished meanwhile would otherwise go back to "downloading"
   *  with no report left to come. One read at a time, so an older answer
   *  never lands after a newer one. */
  const list = queuedRefresh(async (): Promise<void> => {
    const reported = new Map<string, DownloadProgressEvent>();
    reportedDuringList.add(reported);
    try {
      await generation.guard(
        async () => unwrap(await commands.listDownloads()),
        (all) => {
          const listed = new Set(all.map((j) => j.id));
          jobs.value = [
            ...all.map((j) => reported.get(j.id) ?? j),
            ...[...reported.values()].filter((j) => !listed.has(j.id)),
          ].filter((j) => j.status !== "cancelled");
          jobs.value.forEach(noticeCompletion);
        },
      );
    } finally {
      reportedDuringList.delete(reported);
    }
  });

  const rows = computed(() => sortRows(jobs.value.map(toRow)));
  const pendingCount = computed(
    () =>
      jobs.value.filter((j) => ["queued", "downloading", "updating", "paused"].includes(rowStatus(j.status))).length,
  );
  const activeCount = computed(() => jobs.value.filter((j) => ACTIVE.has(rowStatus(j.status))).length);

  /** Runs one operation, then re-lists whatever the outcome. */
  async function settle<T>(op: () => Promise<T>): Promise<T> {
    try {
      return await op();
    } finally {
      await list().catch((e) => console.warn("[downloads] re-list failed:", e));
    }
  }

  function patchStatus(id: string, status: DownloadProgressEvent["status"]): void {
    jobs.value = jobs.value.map((j) => (j.id === id ? { ...j, status } : j));
  }

  /** Starts (or restarts) the download of an owned game; the new job is
   *  listed at once. */
  const start = (gameId: string, title: string, cover: string) =>
    settle(async () => {
      const job = unwrap(await commands.startGameDownload(gameId, title, cover));
      upsert(job);
      return job;
    });

  /** Shown paused at once. */
  const pause = (id: string) =>
    settle(async () => {
      patchStatus(id, "paused");
      unwrap(await commands.pauseDownload(id));
    });

  const resume = (id: string) => settle(async () => void unwrap(await commands.resumeDownload(id)));

  /** Leaves the list at once. */
  const cancel = (id: string) =>
    settle(async () => {
      jobs.value = jobs.value.filter((j) => j.id !== id);
      unwrap(await commands.cancelDownload(id));
    });

  /** Completed jobs leave the list at once. */
  const clearCompleted = () =>
    settle(async () => {
      jobs.value = jobs.value.filter((j) => j.status !== "completed");
      unwrap(await commands.clearCompletedDownloads());
    });

  /** The job of an owned game (by game id), the newest when there are several. */
  function jobFor(gameId: string): DownloadProgressEvent | null {
    for (let i = jobs.value.length - 1; i >= 0; i--) if (jobs.value[i]!.game_id === gameId) return jobs.value[i]!;
    return null;
  }

  /** "Download selected": queued or paused selected jobs resume, one after another. */
  async function resumeSelected(ids: Iterable<string>): Promise<void> {
    for (const id of ids) {
      const job = jobs.value.find((j) => j.id === id);
      if (job && ["queued", "paused"].includes(rowStatus(job.status))) await resume(id);
    }
  }

  /** "Pause selected": downloading or updating selected jobs pause, one after another. */
  async function pauseSelected(ids: Iterable<string>): Promise<void> {
    for (const id of ids) {
      const job = jobs.value.find((j) => j.id === id);
      if (job && ACTIVE.has(rowStatus(job.status))) await pause(id);
    }
  }

  function onCompletion(handler: CompletionHandler): () => void {
    completionHandlers.add(handler);
    return () => completionHandlers.delete(handler);
  }

  /** The folder new installs go to, as the native side resolves it. */
  const installDirectory = () => commands.getDownloadInstallDirectory();

  function reset(): void {
    generation.bump();
    jobs.value = [];
    speeds.value = {};
  }
  registerPerUserReset("downloads", reset);

  return {
    jobs,
    speeds,
    rows,
    pendingCount,
    activeCount,
    upsert,
    list,
    start,
    pause,
    resume,
    cancel,
    clearCompleted,
    jobFor,
    resumeSelected,
    pauseSelected,
    onCompletion,
    installDirectory,
    use: progress.acquire,
    release: progress.release,
    reset,
  };
});
