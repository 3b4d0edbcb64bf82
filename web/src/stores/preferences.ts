import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { framework } from "@/ipc/framework";
import { applyLocale } from "@/i18n/apply";
import { analytics } from "@/platform/analytics";
import {
  APP_PREFS_KEY,
  APP_PREFS_STORE,
  defaultPrefs,
  fitPreset,
  mergePrefs,
  presetSize,
  stepZoom,
  validatePrefs,
  type AppPrefs,
  type AppPrefsPatch,
  type WindowPreset,
} from "./prefs-record";
import { shared } from "./generation";

let systemThemeQuery: MediaQueryList | null = null;
const followSystem = (e: { matches: boolean }) => document.documentElement.classList.toggle("dark", e.matches);

export function applyTheme(theme: AppPrefs["theme"]): void {
  const root = document.documentElement;
  if (typeof window.matchMedia === "function") {
    systemThemeQuery ??= window.matchMedia("(prefers-color-scheme: dark)");
    systemThemeQuery.removeEventListener("change", followSystem);
  }
  if (theme === "light") root.classList.remove("dark");
  else if (theme === "dark") root.classList.add("dark");
  else {
    root.classList.toggle("dark", systemThemeQuery ? systemThemeQuery.matches : true);
    systemThemeQuery?.addEventListener("change", followSystem);
  }
}

export async function applyZoom(percent: number): Promise<void> {
  const r = await commands.setUiZoom(percent / 100);
  if (r.status === "error") console.warn("[prefs] zoom failed:", r.error);
}

/** True when the native side took the folder. */
async function applyInstallDirectory(dir: string): Promise<boolean> {
  const trimmed = dir.trim();
  const r = await commands.setDownloadInstallDirectory(trimmed === "" ? null : trimmed);
  if (r.status === "error") console.warn("[prefs] install directory failed:", r.error);
  return r.status === "ok";
}

export async function applyWindowSize(preset: WindowPreset): Promise<void> {
  try {
    const monitor = await framework.currentMonitor();
    let size = presetSize(preset);
    let logical: { width: number; height: number } | null = null;
    if (monitor) {
      logical = {
        width: monitor.size.width / monitor.scaleFactor,
        height: monitor.size.height / monitor.scaleFactor,
      };
      size = presetSize(fitPreset(preset, logical));
    }
    if (await framework.isFullscreen()) await framework.setFullscreen(false);
    if (await framework.isMaximized()) await framework.unmaximize();
    await framework.setLogicalSize(size.width, size.height);
    if (monitor) {
      const area = monitor.workArea ?? { position: monitor.position, size: monitor.size };
      const w = size.width * monitor.scaleFactor;
      const h = size.height * monitor.scaleFactor;
      await framework.setPhysicalPosition(
        area.position.x + Math.max(0, Math.round((area.size.width - w) / 2)),
        area.position.y + Math.max(0, Math.round((area.size.height - h) / 2)),
      );
    }
  } catch (e) {
    console.warn("[prefs] window size failed:", e);
  }
}

export const usePreferencesStore = defineStore("preferences", () => {
  const prefs = ref<AppPrefs>(defaultPrefs());
  const loaded = ref(false);
  const defaultInstallDirectory = ref<string | null>(null);

  // The page is mounted once this has run, so the answers it needs are asked
  // for together: the default folder beside the stored record, then the
  // language beside the zoom.
  const loader = shared(async () => {
    const askDefaultDirectory = (async () => {
      try {
        const dir = await commands.getDefaultInstallDirectory();
        if (dir.status === "ok") defaultInstallDirectory.value = dir.data;
      } catch (e) {
        console.warn("[prefs] default install directory unavailable:", e);
      }
    })();
    try {
      const stored = await commands.localStoreGet(APP_PREFS_STORE, APP_PREFS_KEY);
      if (stored.status === "error") throw stored.error;
      prefs.value = validatePrefs(stored.data === null ? {} : JSON.parse(stored.data));
      analytics.setConsent(prefs.value.analyticsEnabled, prefs.value.sessionReplayEnabled);
      void applyInstallDirectory(prefs.value.installDirectory);
    } catch (e) {
      console.warn("Failed to load app prefs:", e);
      prefs.value = defaultPrefs();
    }
    applyTheme(prefs.value.theme);
    void applyWindowSize(prefs.value.windowSize);
    await Promise.all([askDefaultDirectory, applyLocale(prefs.value.locale), applyZoom(prefs.value.uiZoom)]);
    loaded.value = true;
  });

  /** Loads once; concurrent callers share the run. */
  function load(): Promise<void> {
    if (loaded.value) return Promise.resolve();
    return loader.run();
  }

  /** Merges a partial record, applies what changed, then writes and saves;
   *  true when the record was saved (and a changed install folder taken). */
  async function update(patch: AppPrefsPatch): Promise<boolean> {
    const before = prefs.value;
    const next = mergePrefs(before, patch);
    prefs.value = next;
    if (next.theme !== before.theme) applyTheme(next.theme);
    if (next.locale !== before.locale) await applyLocale(next.locale);
    if (next.uiZoom !== before.uiZoom) await applyZoom(next.uiZoom);
    let applied = true;
    if (next.installDirectory !== before.installDirectory) applied = await applyInstallDirectory(next.installDirectory);
    if (next.windowSize !== before.windowSize) await applyWindowSize(next.windowSize);
    if (
      next.analyticsEnabled !== before.analyticsEnabled ||
      next.sessionReplayEnabled !== before.sessionReplayEnabled
    ) {
      analytics.setConsent(next.analyticsEnabled, next.sessionReplayEnabled);
    }
    try {
      const set = await commands.localStoreSet(APP_PREFS_STORE, APP_PREFS_KEY, JSON.stringify(next));
      if (set.status === "error") throw set.error;
      const saved = await commands.localStoreSave(APP_PREFS_STORE);
      if (saved.status === "error") throw saved.error;
      return applied;
    } catch (e) {
      console.warn("[prefs] saving app prefs failed:", e);
      return false;
    }
  }

  const zoomIn = () => update({ uiZoom: stepZoom(prefs.value.uiZoom, 1) });
  const zoomOut = () => update({ uiZoom: stepZoom(prefs.value.uiZoom, -1) });
  const zoomReset = () => update({ uiZoom: 100 });

  /** The preference when not blank, else the native default. */
  const effectiveInstallDirectory = () =>
    prefs.value.installDirectory.trim() !== "" ? prefs.value.installDirectory : defaultInstallDirectory.value;

  return {
    prefs,
    loaded,
    defaultInstallDirectory,
    load,
    update,
    zoomIn,
    zoomOut,
    zoomReset,
    effectiveInstallDirectory,
  };
});
