import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { DownloadProgressEvent, LocalGame, LocalStorageSnapshot, OwnedGameShort } from "@/ipc/types";

// The scripted download manager and storage view of the plain-browser demo:
// downloads that advance by themselves, install folders, an integrity check
// with its progress events, and the games of this PC with their uninstall
// ways. Browser tests drive it through `window.__pqDemo.installs`.

export interface DemoInstalls {
  jobs: DownloadProgressEvent[];
  root: string;
  /** Milliseconds between two progress steps of a running download. */
  tickMs: number;
  /** Local keys whose saves cannot be backed up before an uninstall. */
  backupFails: string[];
  others: LocalGame[];
}

const GiB = 1_073_741_824;

export function installDemoDownloads(ipc: FakeIpc, games: () => OwnedGameShort[]): DemoInstalls {
  const state: DemoInstalls = {
    jobs: [],
    root: "/home/player/Games",
    tickMs: 150,
    backupFails: ["external:steam:413150"],
    others: [
      {
        key: "external:steam:413150",
        title: "Orchard Valley",
        source: "steam",
        install_path: "/home/player/.steam/steamapps/common/Orchard Valley",
        size_bytes: 612_000_000,
        size_source: "manifest",
        measured_at: null,
        measuring: false,
        last_played: "2026-11-02T19:30:00Z",
        disk_mount: "/",
        uninstall: "launcher",
        uninstall_target: "steam://uninstall/413150",
        saves_inside: true,
        cover_url: null,
        game_id: null,
        owned_game_id: null,
      },
      {
        key: "external:manual:quiet-fields",
        title: "Quiet Fields",
        source: "manual",
        install_path: "/mnt/games/Quiet Fields",
        size_bytes: 2_300_000_000,
        size_source: null,
        measured_at: "2026-12-10T08:00:00Z",
        measuring: false,
        last_played: null,
        disk_mount: "/mnt/games",
        uninstall: "delete",
        uninstall_target: "/mnt/games/Quiet Fields",
        saves_inside: false,
        cover_url: null,
        game_id: null,
        owned_game_id: null,
      },
    ],
  };
  let counter = 0;
  const timers = new Map<string, ReturnType<typeof setInterval>>();
  const byGame = (gameId: string) => games().find((g) => g.game.id === gameId);
  const emit = (job: DownloadProgressEvent) => ipc.emit("download-progress", { ...job });
  const changed = () => ipc.emit("local-storage-changed", null);

  function run(job: DownloadProgressEvent): void {
    clearInterval(timers.get(job.id));
    job.status = job.is_update ? "updating" : "downloading";
    emit(job);
    timers.set(
      job.id,
      setInterval(() => {
        job.downloaded_bytes = Math.min(job.total_bytes, job.downloaded_bytes + job.total_bytes / 10);
        job.progress = (job.downloaded_bytes / job.total_bytes) * 100;
        job.current_speed_bps = 40 * 1048576 + Math.round(Math.random() * 20 * 1048576);
        job.peak_speed_bps = Math.max(job.peak_speed_bps, job.current_speed_bps);
        if (job.downloaded_bytes >= job.total_bytes) {
          clearInterval(timers.get(job.id));
          job.status = "completed";
          job.current_speed_bps = 0;
          const g = byGame(job.game_id);
          if (g) Object.assign(g, { installed: true, has_update_available: false });
          changed();
        }
        emit(job);
      }, state.tickMs),
    );
  }

  const find = (id: unknown) => state.jobs.find((j) => j.id === id);
  const installed = () => games().filter((g) => g.installed);
  const installPath = (gameId: string) => `${state.root}/${gameId}`;

  function snapshot(): LocalStorageSnapshot {
    const own: LocalGame[] = installed().map((g, i) => ({
      key: `pylora:${g.id}`,
      title: g.game.title,
      source: "pylora",
      install_path: installPath(g.game.id),
      size_bytes: (i + 1) * 3 * GiB,
      size_source: null,
      measured_at: "2026-12-16T21:00:00Z",
      measuring: false,
      last_played: g.last_played ?? null,
      disk_mount: "/",
      uninstall: "pylora",
      uninstall_target: installPath(g.game.id),
      saves_inside: false,
      cover_url: g.game.main_image || null,
      game_id: g.game.id,
      owned_game_id: g.id,
    }));
    const all = [...own, ...state.others];
    const on = (mount: string) =>
      all.filter((g) => g.disk_mount === mount).reduce((s, g) => s + (g.size_bytes ?? 0), 0);
    return {
      games: all,
      disks: [
        {
          mount: "/",
          name: "System",
          is_system: true,
          total_bytes: 512e9,
          free_bytes: 181e9,
          games_bytes: on("/"),
          almost_full: false,
        },
        {
          mount: "/mnt/games",
          name: "games",
          is_system: false,
          total_bytes: 1e12,
          free_bytes: 8e9,
          games_bytes: on("/mnt/games"),
          almost_full: true,
        },
      ],
      worker: {
        phase: "idle",
        reason: null,
        running_title: null,
        remaining: 0,
        current_key: null,
        checked_at: "2026-12-17T08:40:00Z",
      },
      os: "windows",
    };
  }

  ipc
    .on("list_downloads", () => state.jobs.map((j) => ({ ...j })))
    .on("get_download_progress", (p) => {
      const j = find(p.id);
      return j ? { ...j } : fakeError(`Download ${p.id} not found`);
    })
    .on("start_game_download", (p) => {
      const g = byGame(p.gameId);
      if (!g) return fakeError("API error 404: game not owned");
      const running = state.jobs.find((j) => j.game_id === p.gameId && j.status !== "completed");
      if (running) return { ...running };
      const job: DownloadProgressEvent = {
        id: `dl-${++counter}`,
        game_id: p.gameId,
        owned_game_id: g.id,
        title: p.title,
        cover: p.cover,
        status: "queued",
        progress: 0,
        downloaded_bytes: 0,
        total_bytes: 4 * GiB,
        current_speed_bps: 0,
        peak_speed_bps: 0,
        error: null,
        is_update: g.installed,
      };
      state.jobs.push(job);
      setTimeout(() => run(job), state.tickMs);
      return { ...job };
    })
    .on("pause_download", (p) => {
      const j = find(p.id);
      if (!j) return fakeError(`Download ${p.id} not found`);
      clearInterval(timers.get(j.id));
      j.status = "paused";
      j.current_speed_bps = 0;
      emit(j);
      return null;
    })
    .on("resume_download", (p) => {
      const j = find(p.id);
      if (!j) return fakeError(`Download ${p.id} not found`);
      run(j);
      return null;
    })
    .on("cancel_download", (p) => {
      const j = find(p.id);
      if (!j) return null;
      clearInterval(timers.get(j.id));
      j.status = "cancelled";
      emit(j);
      state.jobs = state.jobs.filter((k) => k.id !== j.id);
      return null;
    })
    .on("clear_completed_downloads", () => {
      state.jobs = state.jobs.filter((j) => j.status !== "completed");
      return null;
    })
    .on("get_download_install_directory", () => state.root)
    .on("get_game_install_path", (p) => ({
      path: installPath(String(p.gameId)),
      exists: byGame(String(p.gameId))?.installed === true,
    }))
    .on("get_game_install_size", (p) => {
      const at = installed().findIndex((g) => g.game.id === String(p.gameId));
      return { bytes: at === -1 ? 0 : (at + 1) * 3 * GiB, exists: at !== -1 };
    })
    .on("open_game_install_folder", null)
    .on("create_game_desktop_shortcut", (p) => `/home/player/Desktop/${String(p.title)}.desktop`)
    .on("verify_game_integrity", async (p) => {
      const total = 24;
      for (let checked = 0; checked <= total; checked += 4) {
        ipc.emit("verify-progress", {
          game_id: String(p.gameId),
          checked,
          total,
          current_path: checked < total ? `data/pack${checked}.pak` : "",
        });
        await new Promise((r) => setTimeout(r, state.tickMs));
      }
      return { ok: true, checked: total, failed: 0, missing: 0, bytes_checked: 3 * GiB };
    })
    .on("uninstall_owned_game", (p) => {
      const g = byGame(String(p.gameId));
      if (g) g.installed = false;
      changed();
      return null;
    })
    .on("get_local_storage", snapshot)
    .on("measure_local_install", () => {
      setTimeout(changed, state.tickMs);
      return null;
    })
    .on("open_local_install_folder", (p) =>
      snapshot().games.some((g) => g.key === p.key) ? null : fakeError("This game is no longer installed on this PC."),
    )
    .on("open_installed_apps_settings", fakeError("No handler for ms-settings:appsfeatures"))
    .on("uninstall_local_game", (p) => {
      const game = snapshot().games.find((g) => g.key === p.key);
      if (!game) return fakeError("This game is no longer installed on this PC.");
      if (game.saves_inside && !p.skipBackup && state.backupFails.includes(game.key)) {
        return fakeError("SAVES_NOT_BACKED_UP: the cloud-save engine is not running");
      }
      const kind = game.uninstall ?? "delete";
      if (kind === "pylora") {
        const g = games().find((o) => `pylora:${o.id}` === game.key);
        if (g) g.installed = false;
      } else {
        state.others = state.others.filter((o) => o.key !== game.key);
      }
      const removed = kind === "pylora" || kind === "delete";
      setTimeout(() => {
        if (!removed) ipc.emit("local-storage-removed", { key: game.key, source: game.source });
        changed();
      }, state.tickMs);
      return { kind, removed };
    });
  return state;
}
