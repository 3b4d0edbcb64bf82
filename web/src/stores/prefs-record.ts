// The application preferences record kept under "prefs" in "app-prefs.json",
// and its validation: every field falls back to its default when missing or
// invalid.

import type { LocalStoreName } from "@/ipc/types";

export const WINDOW_PRESETS = ["1280x720", "1366x768", "1440x900", "1600x900", "1920x1080"] as const;
export type WindowPreset = (typeof WINDOW_PRESETS)[number];
export const ZOOM_STEPS = [90, 100, 110, 125, 150, 175, 200] as const;
export type ZoomStep = (typeof ZOOM_STEPS)[number];

export interface NotificationPrefs {
  systemEnabled: boolean;
  friendRequests: boolean;
  playInvites: boolean;
  marketplaceTrades: boolean;
  downloadsComplete: boolean;
  achievements: boolean;
  forum: boolean;
  support: boolean;
}

export interface AppPrefs {
  installDirectory: string;
  bandwidthLimitMbps: number;
  launchOnComplete: boolean;
  autoUpdateGames: boolean;
  notificationPrefs: NotificationPrefs;
  theme: "light" | "dark" | "system";
  locale: "system" | "en" | "fr";
  presenceStatus: "online" | "away" | "busy" | "invisible" | "offline";
  windowSize: WindowPreset;
  uiZoom: ZoomStep;
  gamePageLayout: "hero" | "journal";
  libraryDefaultTab: "all" | "collections";
  libraryDefaultView: "grid" | "list" | "sidebar";
  analyticsEnabled: boolean;
  sessionReplayEnabled: boolean;
  sharePerformanceData: boolean;
  scannedAccounts: string[];
  /** Wine prefixes the user added, scanned for other launchers' games beside
   *  the ones found on their own: absolute paths, each once. */
  winePrefixes: string[];
}

export type AppPrefsPatch = Partial<Omit<AppPrefs, "notificationPrefs">> & {
  notificationPrefs?: Partial<NotificationPrefs>;
};

export const APP_PREFS_STORE: LocalStoreName = "app-prefs.json";
export const APP_PREFS_KEY = "prefs";

export function defaultPrefs(): AppPrefs {
  return {
    installDirectory: "",
    bandwidthLimitMbps: 0,
    launchOnComplete: false,
    autoUpdateGames: true,
    notificationPrefs: {
      systemEnabled: true,
      friendRequests: true,
      playInvites: true,
      marketplaceTrades: true,
      downloadsComplete: true,
      achievements: true,
      forum: true,
      support: true,
    },
    theme: "system",
    locale: "system",
    presenceStatus: "online",
    windowSize: "1440x900",
    uiZoom: 100,
    gamePageLayout: "hero",
    libraryDefaultTab: "all",
    libraryDefaultView: "grid",
    // Usage data and session replay stay off until the user turns them on.
    analyticsEnabled: false,
    sessionReplayEnabled: false,
    sharePerformanceData: true,
    scannedAccounts: [],
    winePrefixes: [],
  };
}

const oneOf = <T extends string | number>(values: readonly T[], v: unknown, d: T): T =>
  (values as readonly unknown[]).includes(v) ? (v as T) : d;
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

export function validatePrefs(raw: unknown): AppPrefs {
  const d = defaultPrefs();
  const r = (typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const n = (
    typeof r.notificationPrefs === "object" && r.notificationPrefs !== null ? r.notificationPrefs : {}
  ) as Record<string, unknown>;
  const notificationPrefs = { ...d.notificationPrefs };
  for (const key of Object.keys(notificationPrefs) as (keyof NotificationPrefs)[]) {
    notificationPrefs[key] = bool(n[key], d.notificationPrefs[key]);
  }
  return {
    installDirectory: typeof r.installDirectory === "string" ? r.installDirectory : d.installDirectory,
    bandwidthLimitMbps:
      typeof r.bandwidthLimitMbps === "number" && Number.isFinite(r.bandwidthLimitMbps)
        ? r.bandwidthLimitMbps
        : d.bandwidthLimitMbps,
    launchOnComplete: bool(r.launchOnComplete, d.launchOnComplete),
    autoUpdateGames: bool(r.autoUpdateGames, d.autoUpdateGames),
    notificationPrefs,
    theme: r.theme === "light" || r.theme === "dark" ? r.theme : "system",
    locale: oneOf(["system", "en", "fr"] as const, r.locale, d.locale),
    presenceStatus: oneOf(
      ["online", "away", "busy", "invisible", "offline"] as const,
      r.presenceStatus,
      d.presenceStatus,
    ),
    windowSize: oneOf(WINDOW_PRESETS, r.windowSize, d.windowSize),
    uiZoom: oneOf(ZOOM_STEPS, r.uiZoom, d.uiZoom),
    gamePageLayout: oneOf(["hero", "journal"] as const, r.gamePageLayout, d.gamePageLayout),
    libraryDefaultTab: oneOf(["all", "collections"] as const, r.libraryDefaultTab, d.libraryDefaultTab),
    libraryDefaultView: oneOf(["grid", "list", "sidebar"] as const, r.libraryDefaultView, d.libraryDefaultView),
    analyticsEnabled: bool(r.analyticsEnabled, d.analyticsEnabled),
    sessionReplayEnabled: bool(r.sessionReplayEnabled, d.sessionReplayEnabled),
    sharePerformanceData: bool(r.sharePerformanceData, d.sharePerformanceData),
    scannedAccounts: Array.isArray(r.scannedAccounts)
      ? r.scannedAccounts.filter((x): x is string => typeof x === "string")
      : [],
    winePrefixes: Array.isArray(r.winePrefixes) ? winePrefixList(r.winePrefixes) : [],
  };
}

/** The prefixes as kept: trimmed absolute paths, each once, in order. */
export function winePrefixList(values: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const v of values) {
    if (typeof v !== "string") continue;
    const path = v.trim();
    if (path.startsWith("/") && !out.includes(path)) out.push(path);
  }
  return out;
}

export function mergePrefs(current: AppPrefs, patch: AppPrefsPatch): AppPrefs {
  return validatePrefs({
    ...current,
    ...patch,
    notificationPrefs: { ...current.notificationPrefs, ...(patch.notificationPrefs ?? {}) },
  });
}

/** Zoom in (+1), out (-1) by one step, stopping at the ends. */
export function stepZoom(current: number, direction: 1 | -1): ZoomStep {
  const i = ZOOM_STEPS.indexOf(current as ZoomStep);
  const at = i === -1 ? ZOOM_STEPS.indexOf(100) : i;
  return ZOOM_STEPS[Math.min(ZOOM_STEPS.length - 1, Math.max(0, at + direction))]!;
}

export function presetSize(preset: WindowPreset): { width: number; height: number } {
  const [w, h] = preset.split("x").map(Number);
  return { width: w!, height: h! };
}

/** The preset itself when it fits the monitor (1 px slack), else the largest
 *  preset that fits, else "1440x900". */
export function fitPreset(preset: WindowPreset, monitor: { width: number; height: number }): WindowPreset {
  const fits = (p: WindowPreset) => {
    const s = presetSize(p);
    return s.width <= monitor.width + 1 && s.height <= monitor.height + 1;
  };
  if (fits(preset)) return preset;
  const fitting = WINDOW_PRESETS.filter(fits);
  return fitting.length ? fitting[fitting.length - 1]! : "1440x900";
}
