import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { DownloadProgressEvent, LibraryCloud, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { i18n } from "@/i18n";
import { menuEntries, uninstallMessageKey } from "@/pages/library/manage/context-menu";
import { verifyMessage } from "@/pages/library/model";
import {
  changelogSummary,
  daysAgo,
  libraryTabs,
  newestUpdate,
  pendingUpdates,
  recentlyUpdated,
} from "@/pages/library/updates/updates";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useDialogStore } from "@/stores/dialogs";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useFlagsStore } from "@/stores/flags";
import { usePreferencesStore } from "@/stores/preferences";
import { useToastStore } from "@/stores/toasts";
import { freshLibraryApp, job, mountLibrary, owned } from "./library-fixtures";

const version = (v: string, date: string) => ({
  id: `u-${v}`,
  game: null,
  date,
  version: v,
  status: "published" as never,
  markdown_zip_path: "",
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
});
afterEach(() => vi.restoreAllMocks());

describe("context menu entries", () => {
  const cases: [string, OwnedGameShort, DownloadProgressEvent | null, boolean, string, boolean][] = [
    ["installed game plays", owned("o1", "A", { installed: true }), null, true, "play", true],
    ["waiting update", owned("o1", "A", { installed: true, has_update_available: true }), null, true, "update", true],
    [
      "update with downloads off plays",
      owned("o1", "A", { installed: true, has_update_available: true }),
      null,
      false,
      "play",
      true,
    ],
    ["not installed installs", owned("o1", "A"), null, true, "install", false],
    ["not installed, downloads off", owned("o1", "A"), null, false, "none", false],
    ["paused job resumes", owned("o1", "A"), job({ id: "d9", status: "paused" }), true, "resume", false],
    ["running job leaves nothing", owned("o1", "A"), job(), true, "none", false],
    ["queued job leaves nothing", owned("o1", "A"), job({ status: "queued" }), true, "none", false],
    ["finished install counts as here", owned("o1", "A"), job({ status: "completed" }), true, "play", true],
  ];
  it.each(cases)("%s", (_name, game, j, downloadsOn, kind, manage) => {
    const e = menuEntries(game, j, downloadsOn);
    expect(e.primary.kind).toBe(kind);
    expect(e.manage).toBe(manage);
    if (e.primary.kind === "resume") expect(e.primary.jobId).toBe("d9");
  });

  it("words the integrity check without the repair hint", () => {
    const say = (r: Parameters<typeof verifyMessage>[0]) => {
      const m = verifyMessage(r, "menu");
      return i18n.global.t(m.key, m.values);
    };
    expect(say({ ok: true, checked: 24, failed: 0, missing: 0 })).toBe("All 24 files verified.");
    expect(say({ ok: false, checked: 24, failed: 2, missing: 1 })).toBe(
      "Integrity check failed: 2 mismatched, 1 missing.",
    );
  });
});

describe("context menu", () => {
  async function openMenu(games: OwnedGameShort[], id: string) {
    ipc.on("get_user_library_list", games);
    const { wrapper, router } = await mountLibrary("/", true);
    await wrapper.get(`[data-testid="library-item-${id}"]`).trigger("contextmenu", { clientX: 40, clientY: 60 });
    return { wrapper, router, menu: () => wrapper.find('[data-testid="library-context-menu"]') };
  }

  it("offers nothing to do for a game it cannot install, and no manage entries", async () => {
    useFlagsStore().set({ downloads: false });
    const { wrapper, menu } = await openMenu([owned("o2", "Tides")], "o2");
    const primary = wrapper.get('[data-testid="menu-primary"]');
    expect(primary.text()).toBe("Not on this machine");
    expect(primary.attributes("disabled")).toBeDefined();
    expect(menu().find('[data-testid="menu-verify"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it("creates a shortcut, verifies and reports failures as toasts, closing itself each time", async () => {
    ipc
      .on("create_game_desktop_shortcut", "/home/ada/Desktop/Ember.desktop")
      .on("verify_game_integrity", { ok: false, checked: 9, failed: 1, missing: 3, bytes_checked: 1 })
      .on("open_game_install_folder", fakeError(""));
    const { wrapper, menu } = await openMenu([owned("o1", "Ember", { installed: true })], "o1");
    const toasts = useToastStore();
    const pick = async (id: string) => {
      await wrapper.get(`[data-testid="library-item-o1"]`).trigger("contextmenu");
      await wrapper.get(`[data-testid="${id}"]`).trigger("click");
      await flushPromises();
      expect(menu().exists()).toBe(false);
      return toasts.toasts.at(-1)!;
    };
    const created = await pick("menu-shortcut");
    expect(ipc.callsOf("create_game_desktop_shortcut")[0]!.payload).toEqual({ gameId: "g-o1", title: "Ember" });
    expect([created.status, created.variant]).toEqual(["Shortcut created on your Desktop.", "success"]);
    const verified = await pick("menu-verify");
    expect([verified.status, verified.variant]).toEqual(["Integrity check failed: 1 mismatched, 3 missing.", "error"]);
    // An error without text falls back to the menu's own sentence.
    const browsed = await pick("menu-browse");
    expect([browsed.status, browsed.variant]).toEqual(["Failed to open folder", "error"]);
    wrapper.unmount();
  });

  it.each<[string | null, boolean]>([
    [null, false],
    ["never", false],
    ["unknown", false],
    ["observing", false],
    ["candidate", false],
    ["synced", true],
    ["cloudonly", true],
    ["error", true],
    ["missing", true],
  ])("the uninstall confirmation for cloud state %s promises kept cloud saves: %s", (state, kept) => {
    expect(i18n.global.t(uninstallMessageKey(state)).endsWith("Your cloud saves are kept.")).toBe(kept);
  });

  it("uninstalls only after the confirmation, then re-reads the library", async () => {
    ipc.on("uninstall_owned_game", null);
    const { wrapper } = await openMenu([owned("o1", "Ember", { installed: true })], "o1");
    const dialogs = useDialogStore();
    await wrapper.get('[data-testid="menu-uninstall"]').trigger("click");
    await flushPromises();
    // This game has no cloud state: nothing promises saves kept in the cloud.
    expect(dialogs.confirmState?.request.message).toBe("This deletes the game’s files from this PC.");
    dialogs.answerConfirm(false);
    await flushPromises();
    expect(ipc.callsOf("uninstall_owned_game")).toHaveLength(0);

    await wrapper.get('[data-testid="library-item-o1"]').trigger("contextmenu");
    await wrapper.get('[data-testid="menu-uninstall"]').trigger("click");
    await flushPromises();
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: false })]);
    dialogs.answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("uninstall_owned_game")[0]!.payload).toEqual({ gameId: "g-o1", ownedGameId: "o1" });
    expect(wrapper.get('[data-testid="library-item-o1"]').attributes("data-installed")).toBe("false");
    wrapper.unmount();
  });

  it("goes to the game's mods while the mods are on", async () => {
    useFlagsStore().set({ mods: false });
    const off = await openMenu([owned("o1", "Ember")], "o1");
    expect(off.menu().find('[data-testid="menu-mods"]').exists()).toBe(false);
    off.wrapper.unmount();
    useFlagsStore().set({ mods: true });
    const { wrapper, router, menu } = await openMenu([owned("o1", "Ember")], "o1");
    // The route is asked for, without waiting for the mods page to load.
    const push = vi.spyOn(router, "push").mockResolvedValue(undefined);
    await wrapper.get('[data-testid="menu-mods"]').trigger("click");
    await flushPromises();
    expect(menu().exists()).toBe(false);
    expect(push.mock.calls).toEqual([[{ name: "mods", query: { gameId: "g-o1" } }]]);
    wrapper.unmount();
  });

  it("opens the game page from Game info and closes on Escape", async () => {
    const { wrapper, router, menu } = await openMenu([owned("o1", "Ember", { installed: true })], "o1");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await flushPromises();
    expect(menu().exists()).toBe(false);
    await wrapper.get('[data-testid="library-item-o1"]').trigger("contextmenu");
    ipc
      .on("get_game_install_path", { path: "/g", exists: true })
      .on("get_game_install_size", { bytes: 1, exists: true });
    await wrapper.get('[data-testid="menu-info"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query.game).toBe("o1");
    wrapper.unmount();
  });
});

describe("updates tab wording", () => {
  const now = Date.parse("2026-12-17T12:00:00Z");
  it.each([
    ["2026-12-17T08:00:00Z", "today"],
    ["2026-12-16 11:00:00", "yesterday"],
    ["2026-12-15T12:00:00Z", "2 days ago"],
    ["2026-11-18T12:00:00Z", "29 days ago"],
    ["2026-11-17T12:00:00Z", "1 month ago"],
    ["2026-09-01T12:00:00Z", "3 months ago"],
  ])("%s reads as %s", (date, text) => {
    const d = daysAgo(date, now)!;
    expect(
      "n" in d ? i18n.global.t(`library.updates.${d.key}`, { n: d.n }) : i18n.global.t(`library.updates.${d.key}`),
    ).toBe(text);
  });

  it.each([
    ["## Fixes\n\n- Crash on start\n- Other", "Fixes: Crash on start"],
    ["## [fix] Stability\n* Saves no longer vanish", "Stability: Saves no longer vanish"],
    ["## Hotfix\n", "Hotfix"],
    ["Plain notes without headings\nmore", "Changes: Plain notes without headings"],
    [`## New\n- ${"x".repeat(100)}`, `New: ${"x".repeat(74)}…`],
    ["   ", null],
  ])("summarises %j", (text, line) => {
    const s = changelogSummary(text);
    expect(s).toBe(line);
    if (s) expect(s.length).toBeLessThanOrEqual(80);
  });

  it("lists pending installed updates and recent installs, newest first", () => {
    const games = [
      owned("a", "Zeta", { installed: true, has_update_available: true }),
      owned("b", "Alpha", { installed: true, has_update_available: true }),
      owned("c", "Waiting but not here", { has_update_available: true }),
      owned("d", "Old", { installed: true, installed_version: version("1", "2026-01-01") }),
      owned("e", "New", { installed: true, installed_version: version("2", "2026-12-01") }),
      owned("f", "Gone", { installed_version: version("3", "2026-12-10") }),
    ];
    expect(pendingUpdates(games).map((g) => g.id)).toEqual(["b", "a"]);
    expect(recentlyUpdated(games).map((g) => g.id)).toEqual(["e", "d"]);
    expect(
      newestUpdate([version("1.2", "2026-12-01"), version("1.10", "2026-12-09"), version("1.3", "2026-12-05")])
        ?.version,
    ).toBe("1.10");
  });

  it("offers the Updates tab only with downloads and its switch on", () => {
    const tabs = (on: string[]) => libraryTabs((f) => on.includes(f));
    expect(tabs(["downloads", "library-tab-updates"])).toEqual(["all", "updates"]);
    expect(tabs(["library-tab-updates"])).toEqual(["all"]);
    expect(tabs(["downloads"])).toEqual(["all"]);
  });
});

describe("updates tab", () => {
  it("updates a game, shows it running, reports a failed start and opens the game page", async () => {
    useFlagsStore().set({ downloads: true, "library-tab-updates": true });
    // Updates wait for the user here, none starts by itself on load.
    usePreferencesStore().prefs.autoUpdateGames = false;
    const game = owned("o1", "Ember", {
      installed: true,
      has_update_available: true,
      installed_version: version("1.0", "2026-11-01"),
      game_updates: [{ ...version("1.1", "2026-12-01"), changelog: "## Fixes\n- Fewer crashes" }],
    });
    const queued = job({ status: "queued", is_update: true });
    ipc
      .on("get_user_library_list", [game, owned("o2", "Tides", { installed: true, has_update_available: true })])
      .on("start_game_download", (p) => (p.gameId === "g-o1" ? queued : fakeError("")))
      .on("get_game_install_path", { path: "/g", exists: true })
      .on("get_game_install_size", { bytes: 1, exists: true })
      .on("list_downloads", () => (ipc.callsOf("start_game_download").length > 0 ? [queued] : []));
    const { wrapper, router } = await mountLibrary("/");
    await wrapper.get('[data-testid="library-tab-updates"]').trigger("click");
    expect(wrapper.get('[data-testid="updates-pending"]').text()).toBe("2 pending");
    expect(wrapper.get('[data-testid="update-o1"]').text()).toContain("v1.0 → v1.1");
    expect(wrapper.get('[data-testid="update-summary-o1"]').text()).toBe("Fixes: Fewer crashes");
    expect(wrapper.get('[data-testid="update-summary-o2"]').text()).toBe("No changelog available.");

    expect(wrapper.get('[data-testid="update-start-o1"]').text()).toBe("Update");
    expect(ipc.callsOf("start_game_download")).toHaveLength(0);
    await wrapper.get('[data-testid="update-start-o1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_game_download")[0]!.payload).toEqual({ gameId: "g-o1", title: "Ember", cover: "" });
    expect(wrapper.get('[data-testid="update-start-o1"]').text()).toBe("Updating…");
    expect(wrapper.get('[data-testid="update-start-o1"]').attributes("disabled")).toBeDefined();

    await wrapper.get('[data-testid="update-start-o2"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="update-error-o2"]').text()).toBe("Failed to start update");
    expect(wrapper.find('[data-testid="update-error-o1"]').exists()).toBe(false);

    await wrapper.get('[data-testid="update-open-o1"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query.game).toBe("o1");
    wrapper.unmount();
  });

  it("says everything is up to date, and falls back to All games when the tab is switched off", async () => {
    useFlagsStore().set({ downloads: true, "library-tab-updates": true });
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: true })]);
    const { wrapper } = await mountLibrary("/");
    await wrapper.get('[data-testid="library-tab-updates"]').trigger("click");
    expect(wrapper.get('[data-testid="updates-none"]').text()).toBe("Every installed game is up to date.");
    useFlagsStore().set({ downloads: true, "library-tab-updates": false });
    await flushPromises();
    expect(wrapper.find('[data-testid="library-updates"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="library-items"]').exists()).toBe(true);
    expect(wrapper.find('[data-testid="library-tabs"]').exists()).toBe(false);
    wrapper.unmount();
  });
});

describe("game properties", () => {
  async function openProperties(game: OwnedGameShort) {
    ipc
      .on("get_user_library_list", [game])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 3_000_000_000, exists: true })
      .on("local_store_get", null)
      .on("local_store_set", null)
      .on("local_store_save", null);
    const { wrapper } = await mountLibrary("/?game=o1", true);
    await wrapper.get('[data-testid="game-properties"]').trigger("click");
    await flushPromises();
    const dialog = () => document.querySelector('[data-testid="game-properties-dialog"]');
    const click = async (id: string) => {
      (dialog()!.querySelector(`[data-testid="${id}"]`) as HTMLElement).click();
      await flushPromises();
    };
    const text = (id: string) => dialog()!.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null;
    return { wrapper, dialog, click, text };
  }

  it("shows the waiting update and writes the chosen policy to the game's preferences", async () => {
    const { wrapper, click, text, dialog } = await openProperties(
      owned("o1", "Ember", {
        installed: true,
        has_update_available: true,
        installed_version: version("1.0", "2026-11-01"),
        game_updates: [version("1.2", "2026-12-01")],
      }),
    );
    await click("properties-tab-updates");
    expect(text("properties-update-state")).toBe("Update available — v1.2 · installed v1.0");
    await click("properties-policy-high_priority");
    const written = ipc.callsOf("local_store_set").at(-1)!.payload as { store: string; key: string; valueJson: string };
    expect([written.store, written.key]).toEqual(["game-local.json", "games"]);
    expect(JSON.parse(written.valueJson).o1.autoUpdate).toBe("high_priority");
    expect(ipc.callsOf("local_store_save")).toHaveLength(1);

    await click("properties-tab-cloud");
    expect(dialog()!.textContent).toContain("Cloud saves are not available for this game yet.");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await flushPromises();
    expect(dialog()).toBeNull();
    wrapper.unmount();
  });

  it("the cloud tab finds the game's save by its owned entry, the key the library items carry", async () => {
    useFlagsStore().set({ "cloud-saves": true });
    ipc.on("list_save_path_candidates", []);
    const { wrapper, click, text } = await openProperties(owned("o1", "Ember", { installed: true }));
    const cloud = {
      state: "synced",
      subject: "pylora:o1",
      stored_bytes: 2048,
      save_path: "/saves/ember",
      last_backup_at: null,
    } as unknown as LibraryCloud;
    useLibraryItemsStore().items = [{ key: "pylora:o1", source: "pylora", title: "Ember", cloud } as LibraryItem];
    await click("properties-tab-cloud");
    expect(text("properties-cloud-state")).toBe("Synced · 2.0 KB in the cloud");
    await click("properties-cloud-folder");
    expect(useCloudSavesStore().folderFor).toBe("pylora:o1");
    wrapper.unmount();
    useLibraryItemsStore().items = [];
    useFlagsStore().set({ "cloud-saves": false });
  });

  // An owned game with no cloud save yet still has its panel: the state's
  // action settles its folder, and a known folder offers the first backup.
  it.each([
    ["unknown", null, "No save folder yet", "properties-cloud-settle", "Pick it myself", "folderFor"],
    ["observing", null, "Looking for its saves", "properties-cloud-settle", "Pick it myself", "folderFor"],
    ["candidate", "/saves/ember", "Is this the folder?", "properties-cloud-settle", "Check the folder", "confirmFor"],
    ["missing", null, "Save folder has moved", "properties-cloud-settle", "Point at it", "folderFor"],
    ["never", null, "No backup yet", "properties-cloud-backup", "Back up now", "backup"],
  ] as const)(
    "shows an owned game's %s save with its action",
    async (state, candidate, label, button, action, opens) => {
      useFlagsStore().set({ "cloud-saves": true });
      ipc.on("list_save_path_candidates", []).on("backup_save", null).on("get_library_items", []);
      const { wrapper, click, text } = await openProperties(owned("o1", "Ember", { installed: true }));
      const cloud = {
        state,
        subject: "pylora:o1",
        stored_bytes: 0,
        save_path: state === "never" ? "/saves/ember" : null,
        candidate_path: candidate,
        last_backup_at: null,
        head: null,
      } as unknown as LibraryCloud;
      useLibraryItemsStore().items = [{ key: "pylora:o1", source: "pylora", title: "Ember", cloud } as LibraryItem];
      await click("properties-tab-cloud");
      expect(text("properties-cloud-state")).toBe(`${label} · 0 B in the cloud`);
      expect(text("properties-cloud-path")).toContain(candidate ?? (state === "never" ? "/saves/ember" : "No folder"));
      expect(text(button)).toBe(action);
      await click(button);
      const store = useCloudSavesStore();
      if (opens === "backup")
        expect(ipc.callsOf("backup_save").map((c) => c.payload)).toEqual([{ subject: "pylora:o1" }]);
      else expect(store[opens]).toBe("pylora:o1");
      store.folderFor = null;
      store.confirmFor = null;
      wrapper.unmount();
      useLibraryItemsStore().items = [];
      useFlagsStore().set({ "cloud-saves": false });
    },
  );

  it("says an installed game without a waiting update is up to date, and checks its files from the Local Files tab", async () => {
    ipc.on("verify_game_integrity", async () => {
      ipc.emit("verify-progress", { game_id: "g-o1", checked: 2, total: 5, current_path: "a" });
      return { ok: true, checked: 5, failed: 0, missing: 0, bytes_checked: 1 };
    });
    const { wrapper, click, text } = await openProperties(
      owned("o1", "Ember", { installed: true, installed_version: version("2.0", "2026-12-01") }),
    );
    await click("properties-tab-updates");
    expect(text("properties-update-state")).toBe("You're up to date · installed v2.0");
    await click("properties-tab-files");
    expect(text("install-version")).toBe("2.0");
    expect(text("install-path")).toBe("/games/g-o1");
    await click("game-verify");
    expect(text("verify-result")).toBe("All 5 files verified.");
    wrapper.unmount();
  });
});

describe("context menu placement", () => {
  it("moves back inside the window when opened near its corner", async () => {
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: true })]);
    const { wrapper } = await mountLibrary("/", true);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 220, height: 300 } as DOMRect);
    await wrapper
      .get('[data-testid="library-item-o1"]')
      .trigger("contextmenu", { clientX: window.innerWidth - 10, clientY: window.innerHeight - 10 });
    const style = wrapper.get('[data-testid="library-context-menu"]').attributes("style");
    expect(style).toContain(`left: ${window.innerWidth - 228}px`);
    expect(style).toContain(`top: ${window.innerHeight - 308}px`);
    wrapper.unmount();
  });
});
