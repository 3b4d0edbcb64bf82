import { transport } from "@/ipc/transport";

interface UpdateInfo {
  version: string;
  date?: string | null;
  contentLength?: number | null;
}

let running: Promise<boolean> | null = null;

/** Checks for an update (downgrades allowed) and installs it; answers true
 *  when the program is restarting. Concurrent checks share one run. */
export function runUpdateCheck(platform: string | null): Promise<boolean> {
  if (platform === "macos") return Promise.resolve(false);
  running ??= (async () => {
    try {
      const update = (await transport().invoke("plugin:updater|check", { allowDowngrades: true })) as UpdateInfo | null;
      if (!update) return false;
      console.info(`[updater] Installing ${update.version}${update.date ? ` (${update.date})` : ""}`);
      console.info(`[updater] Download started (${update.contentLength ?? "?"} bytes)`);
      await transport().invoke("plugin:updater|download_and_install", {});
      console.info("[updater] Download finished, applying…");
      console.info("[updater] Installed — relaunching");
      await transport().invoke("plugin:process|restart", {});
      return true;
    } catch (e) {
      console.warn("[updater] Check skipped:", e);
      return false;
    } finally {
      running = null;
    }
  })();
  return running;
}
