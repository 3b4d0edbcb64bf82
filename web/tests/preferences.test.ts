import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { usePreferencesStore } from "@/stores/preferences";
import { fitPreset, mergePrefs, stepZoom, validatePrefs, defaultPrefs } from "@/stores/prefs-record";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import SettingsDialog from "@/shell/SettingsDialog.vue";
import { useDialogStore } from "@/stores/dialogs";
import { freshApp } from "./support";

describe("preference record", () => {
  it("replaces invalid fields by their defaults", () => {
    const p = validatePrefs({
      uiZoom: 95,
      windowSize: "800x600",
      locale: "de",
      theme: "sepia",
      notificationPrefs: { forum: false, support: "no" },
      scannedAccounts: ["steam:1", 4, null, "gog:2"],
      winePrefixes: [" /home/a/Games/x ", "relative", 7, "/home/a/Games/x", "/b"],
      bandwidthLimitMbps: Number.NaN,
      launchOnComplete: true,
    });
    expect(p.uiZoom).toBe(100);
    expect(p.windowSize).toBe("1440x900");
    expect(p.locale).toBe("system");
    expect(p.theme).toBe("system");
    expect(p.notificationPrefs.forum).toBe(false);
    expect(p.notificationPrefs.support).toBe(true);
    expect(p.scannedAccounts).toEqual(["steam:1", "gog:2"]);
    expect(p.winePrefixes).toEqual(["/home/a/Games/x", "/b"]);
    expect(p.bandwidthLimitMbps).toBe(0);
    expect(p.launchOnComplete).toBe(true);
    expect(validatePrefs("not an object")).toEqual(defaultPrefs());
  });

  it("has analytics and session replay off until the user turns them on", () => {
    expect(defaultPrefs().analyticsEnabled).toBe(false);
    expect(defaultPrefs().sessionReplayEnabled).toBe(false);
    expect(validatePrefs({}).analyticsEnabled).toBe(false);
    expect(validatePrefs({ analyticsEnabled: "yes" }).sessionReplayEnabled).toBe(false);
    expect(validatePrefs({ analyticsEnabled: true, sessionReplayEnabled: true })).toMatchObject({
      analyticsEnabled: true,
      sessionReplayEnabled: true,
    });
  });

  it("merges notification switches field by field", () => {
    const merged = mergePrefs(defaultPrefs(), { notificationPrefs: { forum: false } });
    expect(merged.notificationPrefs.forum).toBe(false);
    expect(merged.notificationPrefs.achievements).toBe(true);
  });

  it.each<[number, 1 | -1, number]>([
    [100, 1, 110],
    [200, 1, 200],
    [90, -1, 90],
    [125, -1, 110],
    [95, 1, 110],
  ])("zoom %d stepped %d gives %d", (from, dir, to) => {
    expect(stepZoom(from, dir)).toBe(to);
  });

  it.each<[string, { width: number; height: number }, string]>([
    ["1920x1080", { width: 1920, height: 1080 }, "1920x1080"],
    ["1920x1080", { width: 1919, height: 1079 }, "1920x1080"],
    ["1920x1080", { width: 1536, height: 864 }, "1366x768"],
    ["1600x900", { width: 1440, height: 900 }, "1440x900"],
    ["1280x720", { width: 1024, height: 600 }, "1440x900"],
  ])("preset %s on a %j monitor becomes %s", (preset, monitor, fitted) => {
    expect(fitPreset(preset as never, monitor)).toBe(fitted);
  });
});

describe("preferences store", () => {
  let ipc: FakeIpc;
  let stored: Record<string, string>;
  beforeEach(() => {
    ipc = freshApp();
    stored = {};
    ipc
      .on("get_default_install_directory", "/games")
      .on("local_store_get", (p) => stored[String(p.key)] ?? null)
      .on("local_store_set", (p) => {
        stored[String(p.key)] = String(p.valueJson);
        return null;
      })
      .on("local_store_save", null)
      .on("set_ui_zoom", (p) => p.factor)
      .on("set_ui_locale", null)
      .on("set_diagnostics_session", null)
      .on("set_download_install_directory", null)
      .on("plugin:window|current_monitor", null)
      .on("plugin:window|is_fullscreen", false)
      .on("plugin:window|is_maximized", false)
      .on("plugin:window|set_size", null)
      .on("plugin:window|set_position", null);
  });
  afterEach(() => vi.restoreAllMocks());

  it("loads a corrupt record as its defaults and applies it once", async () => {
    stored.prefs = JSON.stringify({ uiZoom: 95, windowSize: "1x1", locale: "de", installDirectory: "  /mnt/g  " });
    const store = usePreferencesStore();
    await Promise.all([store.load(), store.load()]);
    expect(store.prefs.uiZoom).toBe(100);
    expect(store.prefs.windowSize).toBe("1440x900");
    expect(store.prefs.locale).toBe("system");
    expect(ipc.callsOf("local_store_get")).toHaveLength(1);
    expect(ipc.callsOf("local_store_get")[0]!.payload).toEqual({ store: "app-prefs.json", key: "prefs" });
    expect(ipc.callsOf("set_ui_zoom")[0]!.payload).toEqual({ factor: 1 });
    expect(ipc.callsOf("set_ui_locale")).toHaveLength(1);
    expect(ipc.callsOf("set_download_install_directory")[0]!.payload).toEqual({ path: "/mnt/g" });
    expect(store.effectiveInstallDirectory()).toBe("  /mnt/g  ");
    expect(store.loaded).toBe(true);
  });

  it("asks for what the page waits on together, not one answer after another", async () => {
    let answerDefault!: (dir: string) => void;
    ipc.on("get_default_install_directory", () => new Promise<string>((resolve) => (answerDefault = resolve)));
    const store = usePreferencesStore();
    const loading = store.load();
    await vi.waitFor(() => expect(ipc.callsOf("set_ui_zoom")).toHaveLength(1));
    expect(ipc.callsOf("set_ui_locale")).toHaveLength(1);
    expect(store.loaded).toBe(false);
    answerDefault("/slow");
    await loading;
    expect(store.loaded).toBe(true);
    expect(store.effectiveInstallDirectory()).toBe("/slow");
  });

  it("falls back to the defaults when reading fails, and still marks loaded", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("local_store_get", fakeError("Failed to open app-prefs.json: denied"));
    const store = usePreferencesStore();
    await store.load();
    expect(store.prefs).toEqual(defaultPrefs());
    expect(store.loaded).toBe(true);
    expect(warn.mock.calls.some((c) => c[0] === "Failed to load app prefs:")).toBe(true);
    expect(ipc.callsOf("set_download_install_directory")).toHaveLength(0);
    expect(store.effectiveInstallDirectory()).toBe("/games");
  });

  it("writes and saves an update, applying only what changed", async () => {
    const store = usePreferencesStore();
    await store.load();
    const zoomCalls = ipc.callsOf("set_ui_zoom").length;
    await store.update({ locale: "fr" });
    expect(ipc.callsOf("set_ui_zoom")).toHaveLength(zoomCalls);
    expect(ipc.callsOf("set_ui_locale").at(-1)!.payload).toEqual({ locale: "fr" });
    expect(document.documentElement.lang).toBe("fr");
    expect(JSON.parse(stored.prefs!).locale).toBe("fr");
    expect(ipc.callsOf("local_store_save")).toHaveLength(1);
    await store.zoomIn();
    expect(ipc.callsOf("set_ui_zoom").at(-1)!.payload).toEqual({ factor: 1.1 });
  });

  it("keeps the new value in memory when writing fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = usePreferencesStore();
    await store.load();
    ipc.on("local_store_set", fakeError("disk full"));
    await store.update({ theme: "light" });
    expect(store.prefs.theme).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    await store.update({ theme: "dark" });
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("fits the window to the monitor and centres it in the work area", async () => {
    stored.prefs = JSON.stringify({ windowSize: "1920x1080" });
    ipc
      .on("plugin:window|current_monitor", {
        size: { width: 1920, height: 1080 },
        position: { x: 0, y: 0 },
        scaleFactor: 1.25,
        workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
      })
      .on("plugin:window|is_maximized", true)
      .on("plugin:window|unmaximize", null);
    await usePreferencesStore().load();
    await vi.waitFor(() => expect(ipc.callsOf("plugin:window|set_position")).toHaveLength(1));
    expect(ipc.callsOf("plugin:window|unmaximize")).toHaveLength(1);
    expect(ipc.callsOf("plugin:window|set_size")[0]!.payload.value).toEqual({ Logical: { width: 1366, height: 768 } });
    // 1366 x 768 logical is 1707.5 x 960 physical at 125 %.
    expect(ipc.callsOf("plugin:window|set_position")[0]!.payload.value).toEqual({ Physical: { x: 106, y: 40 } });
  });

  it("clears the diagnostics session id when the user opts out", async () => {
    const { analytics } = await import("@/platform/analytics");
    const store = usePreferencesStore();
    await store.load();
    await store.update({ analyticsEnabled: true });
    analytics.onSessionId("sess-1");
    expect(ipc.callsOf("set_diagnostics_session").at(-1)!.payload).toEqual({ sessionId: "sess-1" });
    await store.update({ analyticsEnabled: false });
    expect(ipc.callsOf("set_diagnostics_session").at(-1)!.payload).toEqual({ sessionId: null });
    analytics.onSessionId("sess-2");
    expect(ipc.callsOf("set_diagnostics_session").at(-1)!.payload).toEqual({ sessionId: null });
  });
});

describe("privacy consent", () => {
  let ipc: FakeIpc;
  let stored: Record<string, string>;
  beforeEach(() => {
    stored = {};
    ipc = freshApp()
      .on("get_default_install_directory", "/games")
      .on("local_store_get", (p) => stored[String(p.key)] ?? null)
      .on("local_store_set", (p) => {
        stored[String(p.key)] = String(p.valueJson);
        return null;
      })
      .on("local_store_save", null)
      .on("set_ui_zoom", (p) => p.factor)
      .on("set_ui_locale", null)
      .on("set_diagnostics_session", null)
      .on("set_download_install_directory", null)
      .on("plugin:window|current_monitor", null)
      .on("plugin:window|is_fullscreen", false)
      .on("plugin:window|is_maximized", false)
      .on("plugin:window|set_size", null)
      .on("plugin:window|set_position", null);
  });

  it("sends no diagnostics session on a fresh install", async () => {
    const { analytics } = await import("@/platform/analytics");
    await usePreferencesStore().load();
    analytics.onSessionId("sess-1");
    expect(ipc.callsOf("set_diagnostics_session").at(-1)!.payload).toEqual({ sessionId: null });
  });

  it("shows session replay off and locked, saying why, when no session can be recorded", async () => {
    // The build's own analytics client (and no client at all) records none.
    const { analytics } = await import("@/platform/analytics");
    expect(analytics.recordsSessions).toBe(false);
    await usePreferencesStore().load();
    await usePreferencesStore().update({ analyticsEnabled: true, sessionReplayEnabled: true });
    const wrapper = mount(SettingsDialog, {
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    });
    useDialogStore().openSettings("privacy");
    await flushPromises();
    const replay = wrapper.get('[data-testid="consent-replay"] button');
    expect(replay.attributes("aria-checked")).toBe("false");
    expect(replay.attributes("disabled")).toBeDefined();
    expect(wrapper.get('[data-testid="consent-replay-none"]').text()).toBe(
      "This launcher records no sessions, so there is nothing to turn on.",
    );
    wrapper.unmount();
  });

  it("turns usage data and then session replay on from the privacy settings", async () => {
    // A client that can record sessions.
    const { analytics } = await import("@/platform/analytics");
    analytics.attach({
      capture: () => undefined,
      setReplay: () => undefined,
      optOut: () => undefined,
      optIn: () => undefined,
      identify: () => undefined,
      reset: () => undefined,
      startReplay: () => ({ sessionId: "s", url: "u" }),
    });
    const store = usePreferencesStore();
    await store.load();
    const wrapper = mount(SettingsDialog, {
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    });
    expect(wrapper.find('[data-testid="settings-dialog"]').exists()).toBe(false);
    useDialogStore().openSettings("privacy");
    await flushPromises();
    const usage = () => wrapper.get('[data-testid="consent-usage"] button');
    const replay = () => wrapper.get('[data-testid="consent-replay"] button');
    expect(wrapper.get('[data-testid="settings-privacy"]').text()).toContain(
      "Turn on usage data to use session replay",
    );
    expect(usage().attributes("aria-checked")).toBe("false");
    expect(replay().attributes("aria-checked")).toBe("false");
    expect(replay().attributes("disabled")).toBeDefined();

    await usage().trigger("click");
    await flushPromises();
    expect(JSON.parse(stored.prefs!)).toMatchObject({ analyticsEnabled: true, sessionReplayEnabled: false });
    expect(replay().attributes("disabled")).toBeUndefined();
    await replay().trigger("click");
    await flushPromises();
    expect(JSON.parse(stored.prefs!)).toMatchObject({ analyticsEnabled: true, sessionReplayEnabled: true });

    // Turning usage data off shows replay off too, whatever is stored.
    await usage().trigger("click");
    await flushPromises();
    expect(store.prefs.analyticsEnabled).toBe(false);
    expect(replay().attributes("aria-checked")).toBe("false");
  });
});
