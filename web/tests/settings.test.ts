import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LocalDisk, LocalGame, LocalStorageSnapshot, LocalStorageWorker } from "@/ipc/types";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import SettingsDialog from "@/shell/SettingsDialog.vue";
import {
  LOCAL_SORT_KEY,
  diskOf,
  outcomeToast,
  readLocalSort,
  refusedBackup,
  sizeMeta,
  sortLocalGames,
  uninstallTexts,
  workerStatus,
} from "@/stores/local-storage-model";
import { landingSection, visibleSections } from "@/shell/settings/sections";
import { useDialogStore } from "@/stores/dialogs";
import { allFlags, useFlagsStore, type FeatureFlag } from "@/stores/flags";
import { useLocalStorageStore } from "@/stores/local-storage";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { deferred, freshApp } from "./support";

const t = (m: { key: string; values?: Record<string, unknown> }) => i18n.global.t(m.key, m.values ?? {});

const disk = (mount: string, over: Partial<LocalDisk> = {}): LocalDisk => ({
  mount,
  name: mount,
  is_system: false,
  total_bytes: 1000e9,
  free_bytes: 400e9,
  games_bytes: 100e9,
  almost_full: false,
  ...over,
});

const local = (key: string, over: Partial<LocalGame> = {}): LocalGame => ({
  key,
  title: key,
  source: "steam",
  install_path: `C:\\Games\\${key}`,
  size_bytes: 1e9,
  size_source: null,
  measured_at: null,
  measuring: false,
  last_played: null,
  disk_mount: "C:\\",
  uninstall: "registry",
  uninstall_target: "x",
  saves_inside: false,
  cover_url: null,
  game_id: null,
  owned_game_id: null,
  ...over,
});

let ipc: FakeIpc;
let stored: Record<string, string>;
beforeEach(() => {
  stored = {};
  window.localStorage.clear();
  ipc = freshApp()
    .on("local_store_get", (p) => stored[String(p.key)] ?? null)
    .on("local_store_set", (p) => {
      stored[String(p.key)] = String(p.valueJson);
      return null;
    })
    .on("local_store_save", null)
    .on("set_download_install_directory", null)
    .on("get_download_install_directory", "/home/ada/Games")
    .on("get_auth_profile", { id: "ada", email: "ada@example.com", name: "Ada", pseudo: "ada" })
    .on("two_factor_status", true)
    .on("list_remembered_accounts", { active: "ada", accounts: [] })
    .on("plugin:window|current_monitor", null);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: "ada@example.com", name: "Ada", pseudo: "ada", avatar_url: null },
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openSettings(section: string, flags: FeatureFlag[] = []) {
  useFlagsStore().set({ ...allFlags(false), ...Object.fromEntries(flags.map((f) => [f, true])) });
  const router = createAppRouter(true);
  await router.push("/");
  const wrapper = mount(SettingsDialog, {
    global: { plugins: [getActivePinia()!, i18n, router], stubs: { teleport: true } },
    attachTo: document.body,
  });
  useDialogStore().openSettings(section);
  await flushPromises();
  return { wrapper, router };
}

describe("settings frame", () => {
  it("shows the sections their flags allow, in order, and leaves the ones still to come hidden", () => {
    const isOn = (on: FeatureFlag[]) => (f: FeatureFlag) => on.includes(f);
    expect(visibleSections(isOn([])).map((s) => s.id)).toEqual([
      "account",
      "security",
      "display",
      "notifications",
      "privacy",
      "flags",
    ]);
    expect(
      visibleSections(isOn(["downloads", "local-storage", "cloud-saves", "cloud-saves-premium"])).map((s) => s.id),
    ).toEqual([
      "account",
      "security",
      "plan",
      "storage",
      "local-storage",
      "display",
      "downloads",
      "notifications",
      "privacy",
      "flags",
    ]);
    const shown = visibleSections(isOn([]));
    expect(landingSection("downloads", shown)).toBe("account");
    expect(landingSection("privacy", shown)).toBe("privacy");
  });

  it("opens on the named section, lands on a shown one, and reopens on the last section", async () => {
    const { wrapper } = await openSettings("downloads");
    const dialogs = useDialogStore();
    expect(wrapper.find('[data-testid="settings-downloads"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="settings-account"]').exists()).toBe(true);
    await wrapper.get('[data-testid="settings-tab-display"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="settings-display"]').exists()).toBe(true);
    await wrapper.get('[data-testid="settings-close"]').trigger("click");
    expect(wrapper.find('[data-testid="settings-dialog"]').exists()).toBe(false);
    dialogs.openSettings();
    await flushPromises();
    expect(wrapper.find('[data-testid="settings-display"]').exists()).toBe(true);
    await wrapper.get('[data-testid="settings-dialog"]').trigger("keydown", { key: "Escape" });
    expect(dialogs.settingsSection).toBeNull();
    wrapper.unmount();
  });
});

describe("downloads settings", () => {
  it("round-trips the install folder and back to the default", async () => {
    const { wrapper } = await openSettings("downloads", ["downloads"]);
    expect(wrapper.get('[data-testid="install-folder"]').attributes("placeholder")).toBe("Default app library folder");
    let folder = "/home/ada/Games";
    ipc
      .on("set_download_install_directory", (p) => {
        folder = p.path ?? "/home/ada/Games";
        return null;
      })
      .on("get_download_install_directory", () => folder);
    await wrapper.get('[data-testid="install-folder"]').setValue("  /mnt/fast/Games ");
    // The limit is a number entry: typed, then one step up with "Increase".
    const bandwidth = wrapper.get('[data-testid="bandwidth-limit"] input');
    await bandwidth.setValue("24");
    await bandwidth.trigger("change");
    await wrapper.get('[data-testid="bandwidth-limit"] button[aria-label="Increase"]').trigger("click");
    await wrapper.get('[data-testid="launch-on-complete"] button').trigger("click");
    await wrapper.get('[data-testid="downloads-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("set_download_install_directory").at(-1)!.payload).toEqual({ path: "/mnt/fast/Games" });
    expect(JSON.parse(stored.prefs!)).toMatchObject({
      installDirectory: "/mnt/fast/Games",
      bandwidthLimitMbps: 25,
      launchOnComplete: true,
      autoUpdateGames: true,
    });
    expect(wrapper.get('[data-testid="downloads-save-result"]').text()).toBe("Settings saved.");
    expect(wrapper.get('[data-testid="install-folder-effective"]').text()).toBe("Games install to /mnt/fast/Games");

    await wrapper.get('[data-testid="install-folder-default"]').trigger("click");
    await wrapper.get('[data-testid="downloads-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("set_download_install_directory").at(-1)!.payload).toEqual({ path: null });
    expect(JSON.parse(stored.prefs!).installDirectory).toBe("");
    expect(wrapper.get('[data-testid="install-folder-effective"]').text()).toBe("Games install to /home/ada/Games");
    wrapper.unmount();
  });

  it("adds and removes the Wine prefixes the scan reads, refusing a path that is not absolute", async () => {
    const { wrapper } = await openSettings("downloads", ["downloads"]);
    const field = wrapper.get('[data-testid="wine-prefix-new"]');
    await field.setValue("Games/relative");
    await wrapper.get('[data-testid="wine-prefix-add"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="wine-prefix-result"]').text()).toBe(
      "Enter the prefix's full path, starting with /.",
    );
    for (const path of [" /home/ada/Games/epic ", "/mnt/bottles/gog", "/home/ada/Games/epic"]) {
      await field.setValue(path);
      await wrapper.get('[data-testid="wine-prefix-add"]').trigger("click");
      await flushPromises();
    }
    expect(wrapper.findAll('[data-testid="wine-prefix"] span').map((r) => r.text())).toEqual([
      "/home/ada/Games/epic",
      "/mnt/bottles/gog",
    ]);
    expect(JSON.parse(stored.prefs!).winePrefixes).toEqual(["/home/ada/Games/epic", "/mnt/bottles/gog"]);
    expect(wrapper.find('[data-testid="wine-prefix-result"]').exists()).toBe(false);
    await wrapper.findAll('[data-testid="wine-prefix-remove"]')[0]!.trigger("click");
    await flushPromises();
    expect(JSON.parse(stored.prefs!).winePrefixes).toEqual(["/mnt/bottles/gog"]);
    wrapper.unmount();
  });

  it.each([
    ["a refused folder", "set_download_install_directory"],
    ["a failed save", "local_store_save"],
  ])("says the settings were not saved after %s", async (_name, command) => {
    const { wrapper } = await openSettings("downloads", ["downloads"]);
    ipc.on(command, fakeError("Access is denied"));
    await wrapper.get('[data-testid="install-folder"]').setValue("/root/nope");
    await wrapper.get('[data-testid="downloads-save"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="downloads-save-result"]').text()).toBe("Failed to save settings");
    wrapper.unmount();
  });
});

describe("notifications, account and security settings", () => {
  it("keeps system notifications off when the permission is refused", async () => {
    await usePreferencesStore().update({ notificationPrefs: { systemEnabled: false } });
    ipc.on("plugin:notification|is_permission_granted", false).on("plugin:notification|request_permission", "denied");
    const { wrapper } = await openSettings("notifications");
    await wrapper.get('[data-testid="notifications-system"] button').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="notifications-denied"]').text()).toContain("Permission denied");
    expect(usePreferencesStore().prefs.notificationPrefs.systemEnabled).toBe(false);
    await wrapper.get('[data-testid="notifications-forum"] button').trigger("click");
    await flushPromises();
    expect(JSON.parse(stored.prefs!).notificationPrefs).toMatchObject({ forum: false, systemEnabled: false });
    ipc.on("plugin:notification|request_permission", "granted");
    await wrapper.get('[data-testid="notifications-system"] button').trigger("click");
    await flushPromises();
    expect(usePreferencesStore().prefs.notificationPrefs.systemEnabled).toBe(true);
    wrapper.unmount();
  });

  it("shows a profile change at once, sends trimmed values and restores them when the save fails", async () => {
    const answer = deferred<unknown>();
    ipc.on("update_auth_profile", () => answer.promise as never);
    const { wrapper } = await openSettings("account");
    await wrapper.get('[data-testid="profile-name"]').setValue("  Ada L. ");
    await wrapper.get('[data-testid="profile-pseudo"]').setValue("   ");
    await wrapper.get('[data-testid="profile-save"]').trigger("click");
    expect(ipc.callsOf("update_auth_profile")[0]!.payload).toEqual({ body: { name: "Ada L.", pseudo: null } });
    expect(useSessionStore().user).toMatchObject({ name: "Ada L.", pseudo: null });
    answer.resolve(fakeError("API error 500: down"));
    await flushPromises();
    expect(useSessionStore().user).toMatchObject({ name: "Ada", pseudo: "ada" });
    expect(wrapper.get('[data-testid="profile-status"]').text()).toBe("Could not save profile.");
    wrapper.unmount();
  });

  it("tells when the profile could not be read and when the account page does not open", async () => {
    ipc.on("get_auth_profile", fakeError("Not authenticated")).on("open_account_page", fakeError("no browser"));
    const { wrapper } = await openSettings("account");
    expect(wrapper.get('[data-testid="profile-load-failed"]').text()).toContain("You can still edit the fields below.");
    expect((wrapper.get('[data-testid="profile-name"]').element as HTMLInputElement).value).toBe("Ada");
    await wrapper.get('[data-testid="manage-account"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="manage-failed"]').text()).toBe("Could not open your account page");
    wrapper.unmount();
  });

  it("lists remembered accounts and reports a failed switch", async () => {
    const bob = { id: "bob", email: "bob@example.com", name: null, pseudo: "bob", avatar_url: null, created_at: 2 };
    const ada = { id: "ada", email: "ada@example.com", name: "Ada", pseudo: "ada", avatar_url: null, created_at: 1 };
    ipc
      .on("two_factor_status", null)
      .on("list_remembered_accounts", { active: "ada", accounts: [ada, bob] })
      .on("switch_account", { success: false, error: "gone", error_code: "GrantInvalid", user: null, offline: false });
    const { wrapper } = await openSettings("security");
    expect(wrapper.get('[data-testid="two-factor"]').text()).toBe("Recommended");
    expect(wrapper.get('[data-testid="remembered-ada"]').text()).toContain("Active");
    expect(wrapper.find('[data-testid="no-other-accounts"]').exists()).toBe(false);
    await wrapper.get('[data-testid="remembered-bob"]').findAll("button")[0]!.trigger("click");
    await flushPromises();
    expect(ipc.callsOf("switch_account")[0]!.payload).toEqual({ userId: "bob" });
    expect(wrapper.get('[data-testid="accounts-error"]').text()).toBe("Failed to switch account");
    expect(wrapper.find('[data-testid="not-remembered"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it("says so when the signed-in account could not be remembered, and lists only the kept ones", async () => {
    // The secret store refused grace's secrets: the device still remembers
    // ada, and its record still names ada to restore.
    const ada = { id: "ada", email: "ada@example.com", name: "Ada", pseudo: "ada", avatar_url: null, created_at: 1 };
    ipc.on("list_remembered_accounts", { active: "ada", accounts: [ada] });
    useSessionStore().$patch({
      user: { id: "grace", email: "grace@example.com", name: "Grace", pseudo: "grace", avatar_url: null },
    });
    const { wrapper } = await openSettings("security");
    expect(wrapper.get('[data-testid="not-remembered"]').text()).toBe(
      "This account could not be remembered on this device. You will need to sign in again next time.",
    );
    expect(wrapper.find('[data-testid="remembered-grace"]').exists()).toBe(false);
    // Ada is not the one signed in: she can be switched to.
    expect(wrapper.get('[data-testid="remembered-ada"]').text()).not.toContain("Active");
    expect(wrapper.get('[data-testid="remembered-ada"]').findAll("button")).toHaveLength(2);
    wrapper.unmount();
  });
});

describe("on this PC", () => {
  const when = (iso: string) => `at ${iso}`;

  it.each<[Partial<LocalStorageWorker> | null, string]>([
    [null, "Up to date"],
    [{ phase: "idle", checked_at: "T1" }, "Up to date · checked at T1"],
    [{ phase: "measuring", remaining: 4 }, "Measuring in the background · 4 left"],
    [{ phase: "paused", reason: "game_running", running_title: "Lantern" }, "Paused · Lantern is running"],
    [{ phase: "paused", reason: "game_running" }, "Paused · a game is running"],
    [{ phase: "paused", reason: "cpu_busy" }, "Paused · your PC is busy"],
    [{ phase: "paused", reason: "fullscreen" }, "Paused · a full-screen app is open"],
    [{ phase: "paused", reason: "downloading" }, "Paused · a download is running"],
  ])("words the worker %j", (over, text) => {
    const worker: LocalStorageWorker | null = over && {
      phase: "idle",
      reason: null,
      running_title: null,
      remaining: 0,
      current_key: null,
      checked_at: null,
      ...over,
    };
    expect(t(workerStatus(worker, when))).toBe(text);
  });

  it.each<[string, string | null]>([
    ["C:\\Games\\Lantern", "C:\\"],
    ["c:/games/lantern/", "C:\\"],
    ["D:\\SteamLibrary\\common\\X", "D:\\SteamLibrary"],
    ["D:\\SteamLibraryOld\\X", "D:\\"],
    ["E:\\X", null],
  ])("finds the disk of %s", (path, mount) => {
    const disks = [disk("C:\\"), disk("D:\\"), disk("D:\\SteamLibrary\\")];
    expect(diskOf(path, disks)?.mount.replace(/\\$/, "") ?? null).toBe(mount?.replace(/\\$/, "") ?? null);
  });

  it("finds a mount below the root of a Unix path", () => {
    expect(diskOf("/mnt/games/Quiet", [disk("/"), disk("/mnt/games")])?.mount).toBe("/mnt/games");
    expect(diskOf("/home/a/x", [disk("/"), disk("/mnt/games")])?.mount).toBe("/");
  });

  it("sorts by size or last play, and reads the stored sort", () => {
    const games = [
      local("b", { size_bytes: 5, last_played: "2026-01-01T00:00:00Z" }),
      local("a", { size_bytes: 5 }),
      local("c", { size_bytes: 9, last_played: "2026-03-01T00:00:00Z" }),
    ];
    expect(sortLocalGames(games, "size").map((g) => g.key)).toEqual(["c", "a", "b"]);
    expect(sortLocalGames(games, "last_played").map((g) => g.key)).toEqual(["c", "b", "a"]);
    expect(readLocalSort({ getItem: () => "last_played" })).toBe("last_played");
    expect(readLocalSort({ getItem: () => "bogus" })).toBe("size");
  });

  it.each<[Partial<LocalGame>, string]>([
    [{ measuring: true, size_source: "manifest" }, "Measuring now…"],
    [{ size_source: "manifest", measured_at: "T" }, "from Steam"],
    [{ measured_at: "T2" }, "measured at T2"],
    [{}, "Not measured yet"],
  ])("words the size of %j", (over, text) => {
    expect(t(sizeMeta(local("x", over), "Steam", when))).toBe(text);
  });

  it("reads the refusal marker and words each way and outcome", () => {
    expect(refusedBackup("SAVES_NOT_BACKED_UP: engine offline")).toBe("engine offline");
    expect(refusedBackup("SAVES_NOT_BACKED_UP")).toBe("");
    expect(refusedBackup("Access denied SAVES_NOT_BACKED_UP")).toBeNull();
    expect(uninstallTexts("launcher", "windows")).toMatchObject({
      confirm: "settings.uninstall.openSteam",
      admin: false,
    });
    expect(uninstallTexts("delete", "windows")).toMatchObject({
      title: "settings.uninstall.titleDelete",
      explain: "settings.uninstall.deleteWindows",
      admin: true,
    });
    expect(uninstallTexts("delete", "linux")).toMatchObject({ explain: null, admin: false });
    expect(uninstallTexts("folder", "windows").confirm).toBe("settings.uninstall.runUninstaller");
    const titles = [
      { kind: "delete", removed: true },
      { kind: "delete", removed: false },
      { kind: "registry", removed: false },
      { kind: "pylora", removed: true },
    ].map((o) => i18n.global.t(outcomeToast(o as never).title));
    expect(titles).toEqual(["Deleted", "Administrator permission requested", "Uninstaller started", "Uninstalled"]);
  });

  function seedSnapshot(games: LocalGame[]): LocalStorageSnapshot {
    const snap: LocalStorageSnapshot = {
      games,
      disks: [disk("C:\\", { name: "C:", is_system: true, total_bytes: 100e9, games_bytes: 20e9, free_bytes: 30e9 })],
      worker: { phase: "idle", reason: null, running_title: null, remaining: 0, current_key: null, checked_at: null },
      os: "windows",
    };
    ipc.on("get_local_storage", () => ({ ...snap, games: [...snap.games] }));
    return snap;
  }

  it("lists the games with their drive share and stores the chosen sort", async () => {
    seedSnapshot([
      local("external:a", { title: "Alpha", size_bytes: 25e9, size_source: "manifest" }),
      local("external:b", { title: "Beta", size_bytes: 2e9, last_played: "2026-12-01T00:00:00Z", uninstall: null }),
    ]);
    ipc
      .on("measure_local_install", null)
      .on("open_local_install_folder", fakeError("This game is no longer installed on this PC."));
    const { wrapper } = await openSettings("local-storage", ["local-storage"]);
    expect(wrapper.get('[data-testid="local-count"]').text()).toBe("Installed games · 2 · 27 GB");
    expect(wrapper.get('[data-testid="local-game-external:a"]').text()).toContain("25%");
    expect(wrapper.get('[data-testid="local-game-external:a"]').text()).toContain("from Steam");
    expect(wrapper.get('[data-testid="local-no-uninstaller-external:b"]').text()).toContain("Open Windows apps");
    expect(wrapper.get('[data-testid^="local-disk-"]').text()).toContain("System");
    await wrapper.get('[data-testid="local-sort"]').setValue("last_played");
    expect(window.localStorage.getItem(LOCAL_SORT_KEY)).toBe("last_played");
    expect(wrapper.findAll('[data-testid^="local-game-"] strong').map((w) => w.text())).toEqual(["Beta", "Alpha"]);
    await wrapper.get('[data-testid="local-measure-all"]').trigger("click");
    await wrapper.get('[data-testid="local-open-external:a"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("measure_local_install")[0]!.payload).toEqual({ key: null });
    expect(wrapper.text()).toContain("This game is no longer installed on this PC.");
    wrapper.unmount();
  });

  it("installs nothing until 'Uninstall anyway' after the saves could not be backed up", async () => {
    const snap = seedSnapshot([
      local("external:orchard", { title: "Orchard", uninstall: "launcher", saves_inside: true }),
    ]);
    ipc.on("uninstall_local_game", (p) =>
      p.skipBackup
        ? { kind: "launcher" as const, removed: false }
        : fakeError("SAVES_NOT_BACKED_UP: the save engine is off"),
    );
    const { wrapper } = await openSettings("local-storage", ["local-storage"]);
    await wrapper.get('[data-testid="local-uninstall-external:orchard"]').trigger("click");
    await flushPromises();
    const dialog = () => wrapper.get('[data-testid="uninstall-dialog"]');
    expect(dialog().text()).toContain("Uninstall Orchard?");
    expect(dialog().text()).toContain("Pylora hands this over to Steam.");
    expect(dialog().get('[data-testid="uninstall-confirm"]').text()).toBe("Open in Steam");
    expect(dialog().get('[data-testid="uninstall-frees"]').text()).toBe("1.0 GB on System");
    await dialog().get('[data-testid="uninstall-confirm"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("uninstall_local_game").map((c) => c.payload)).toEqual([
      { key: "external:orchard", skipBackup: false },
    ]);
    expect(dialog().get('[data-testid="uninstall-refused"]').text()).toBe(
      "Your saves could not be backed up first, so nothing was uninstalled: the save engine is off",
    );
    expect(dialog().get('[data-testid="uninstall-saves"]').text()).toContain("Your saves are not backed up");
    expect(useToastStore().toasts).toHaveLength(0);

    snap.games = [];
    const reads = ipc.callsOf("get_local_storage").length;
    await dialog().get('[data-testid="uninstall-anyway"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("uninstall_local_game").at(-1)!.payload).toEqual({ key: "external:orchard", skipBackup: true });
    expect(wrapper.find('[data-testid="uninstall-dialog"]').exists()).toBe(false);
    expect(useToastStore().toasts[0]).toMatchObject({ title: "Uninstaller started", detail: "Orchard" });
    expect(ipc.callsOf("get_local_storage").length).toBeGreaterThan(reads);
    expect(wrapper.get('[data-testid="local-empty"]').text()).toBe("No installed game found on this PC yet.");
    wrapper.unmount();
  });

  it("refreshes the owned library after removing an own install, shows other errors, and keeps a busy dialog on Escape", async () => {
    seedSnapshot([local("pylora:o1", { title: "Ember", source: "pylora", uninstall: "pylora" })]);
    const answer = deferred<unknown>();
    ipc.on("uninstall_local_game", () => answer.promise as never).on("get_user_library_list", []);
    const { wrapper } = await openSettings("local-storage", ["local-storage"]);
    await wrapper.get('[data-testid="local-uninstall-pylora:o1"]').trigger("click");
    await flushPromises();
    const dialog = () => wrapper.get('[data-testid="uninstall-dialog"]');
    await dialog().get('[data-testid="uninstall-confirm"]').trigger("click");
    await dialog().trigger("keydown", { key: "Escape" });
    expect(wrapper.find('[data-testid="uninstall-dialog"]').exists()).toBe(true);
    expect(useDialogStore().settingsSection).toBe("local-storage");
    answer.resolve(fakeError("Failed to delete folder: busy"));
    await flushPromises();
    expect(dialog().get('[data-testid="uninstall-error"]').text()).toBe(
      "The uninstall could not start. Failed to delete folder: busy",
    );
    ipc.on("uninstall_local_game", { kind: "pylora", removed: true });
    await dialog().get('[data-testid="uninstall-confirm"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("get_user_library_list")).toHaveLength(1);
    expect(useToastStore().toasts[0]!.title).toBe("Uninstalled");

    await wrapper.get('[data-testid="local-uninstall-pylora:o1"]').trigger("click");
    await flushPromises();
    await dialog().trigger("keydown", { key: "Escape" });
    expect(wrapper.find('[data-testid="uninstall-dialog"]').exists()).toBe(false);
    expect(useDialogStore().settingsSection).toBe("local-storage");
    wrapper.unmount();
  });

  it("shows a row in the library", async () => {
    seedSnapshot([local("pylora:o1", { title: "Ember", source: "pylora", uninstall: "pylora" })]);
    const { wrapper, router } = await openSettings("local-storage", ["local-storage"]);
    await wrapper.get('[data-testid="local-game-pylora:o1"] button').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query).toEqual({ game: "o1" });
    expect(useDialogStore().settingsSection).toBeNull();
    expect(useLocalStorageStore().snapshot).not.toBeNull();
    wrapper.unmount();
  });
});
