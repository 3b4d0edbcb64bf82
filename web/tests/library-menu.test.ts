import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { DownloadProgressEvent, OwnedGameShort } from "@/ipc/types";
import { i18n } from "@/i18n";
import LibraryPage from "@/pages/library/LibraryPage.vue";
import { menuEntries, menuVerifyMessage } from "@/pages/library/context-menu";
import { createAppRouter } from "@/router";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

const owned = (id: string, title: string, over: Partial<OwnedGameShort> = {}): OwnedGameShort => ({
  id,
  installed: false,
  game: { id: `g-${id}`, title, main_image: "" },
  is_favorite: false,
  ...over,
});

const job = (over: Partial<DownloadProgressEvent> = {}): DownloadProgressEvent => ({
  id: "d1",
  game_id: "g-o1",
  owned_game_id: "o1",
  title: "Ember",
  cover: "",
  status: "downloading",
  progress: 40,
  downloaded_bytes: 400,
  total_bytes: 1000,
  current_speed_bps: 0,
  peak_speed_bps: 0,
  error: null,
  is_update: false,
  ...over,
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp().on("list_downloads", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ downloads: true });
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
    const say = (r: Parameters<typeof menuVerifyMessage>[0]) => {
      const m = menuVerifyMessage(r);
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
    const router = createAppRouter(true);
    await router.push("/");
    const wrapper = mount(LibraryPage, {
      global: { plugins: [getActivePinia()!, i18n, router] },
      attachTo: document.body,
    });
    await flushPromises();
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

  it("uninstalls only after the confirmation, then re-reads the library", async () => {
    ipc.on("uninstall_owned_game", null);
    const { wrapper } = await openMenu([owned("o1", "Ember", { installed: true })], "o1");
    const dialogs = useDialogStore();
    await wrapper.get('[data-testid="menu-uninstall"]').trigger("click");
    await flushPromises();
    expect(dialogs.confirmState?.request.message).toBe(
      "This deletes the game’s files from this PC. Your cloud saves are kept.",
    );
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
