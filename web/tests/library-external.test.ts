import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { fakeError, FakeIpc } from "@/ipc/fake";
import type { LibraryItem, LibraryScanProgress, ScanSummary } from "@/ipc/generated/commands";
import { attentionCounts, externalItems, scanFraction } from "@/pages/library/external/external";
import { groupCopies } from "@/pages/library/external/copy-groups";
import ExternalGamePage from "@/pages/library/external/ExternalGamePage.vue";
import LibraryExternal from "@/pages/library/external/LibraryExternal.vue";
import { useExternalGameManageActions } from "@/pages/library/manage/manage-actions";
import { installDemoLibrary } from "@/platform/demo-library";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useLibraryItemsStore } from "@/stores/library-items";
import { usePreferencesStore } from "@/stores/preferences";
import { useToastStore } from "@/stores/toasts";
import { i18n } from "@/i18n";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
});

function item(
  key: string,
  source: LibraryItem["source"],
  title: string,
  extra: Partial<LibraryItem> = {},
): LibraryItem {
  return {
    key,
    source,
    title,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: true,
    install_path: "/games/" + title,
    hours: null,
    last_played: null,
    rating: null,
    launchable: true,
    pylora: null,
    external:
      source === "pylora"
        ? null
        : { id: key.replace("external:", ""), source, external_id: title, title, cloud_save_excluded: false },
    cloud: null,
    forgotten_here: false,
    ...extra,
  };
}

/** Preferences loaded with these accounts scanned; what the page writes back
 *  is read through `written`. */
function scannedPrefs(accounts: string[]): { written: () => unknown } {
  let stored: unknown = null;
  ipc
    .on("local_store_set", (p) => {
      stored = JSON.parse(String(p.valueJson));
      return null;
    })
    .on("local_store_save", null);
  usePreferencesStore().$patch((s) => {
    s.loaded = true;
    s.prefs.scannedAccounts = accounts;
  });
  return { written: () => stored };
}

const withCloud = (i: LibraryItem, state: string): LibraryItem => ({
  ...i,
  cloud: { ...(i.cloud ?? ({} as NonNullable<LibraryItem["cloud"]>)), state: state as never },
});

describe("the other launchers' road", () => {
  it("takes every other launcher's, emulator's and folder's game, leaving out owned and forgotten games", () => {
    const games = externalItems([
      item("external:3", "itch", "zeta"),
      item("pylora:1", "pylora", "Owned"),
      item("external:1", "steam", "beta"),
      item("external:2", "steam", "Alpha"),
      item("external:4", "epic", "Gone", { forgotten_here: true }),
      item("external:5", "manual", "Folder game"),
    ]);
    expect(games.map((i) => [i.source, i.title])).toEqual([
      ["itch", "zeta"],
      ["steam", "beta"],
      ["steam", "Alpha"],
      ["manual", "Folder game"],
    ]);
  });

  it("counts what needs the user: saves, folders to confirm and installs gone, never forgotten games", () => {
    const counts = attentionCounts([
      withCloud(item("external:1", "steam", "a"), "conflict"),
      withCloud(item("external:2", "steam", "b"), "error"),
      withCloud(item("external:3", "steam", "c"), "candidate"),
      withCloud(item("external:4", "steam", "d"), "synced"),
      item("external:5", "steam", "e", { installed_here: false }),
      withCloud(item("external:6", "steam", "f", { forgotten_here: true, installed_here: false }), "conflict"),
      item("external:7", "steam", "g", { installed_here: false, install_path: null }),
      // Not folders to confirm: a machine limit, a folder gone, an owned
      // game's proposed folder, which its row does not show.
      withCloud(item("external:8", "steam", "h"), "device_limit"),
      withCloud(item("external:9", "steam", "i"), "missing"),
      withCloud(item("pylora:10", "pylora", "j", { pylora: { id: "g" } as LibraryItem["pylora"] }), "candidate"),
    ]);
    expect(counts).toEqual({ saves: 2, waiting: 1, missing: 1 });
  });

  it.each<[LibraryScanProgress | null, number]>([
    [null, 0],
    [{ step: "steam", found: 0, sources: [], done: false }, 0],
    [
      {
        step: "gog",
        found: 2,
        sources: [
          { source: "steam", count: 2 },
          { source: "epic", count: 0 },
        ],
        done: false,
      },
      0.18,
    ],
    [{ step: "syncing", found: 2, sources: [], done: false }, 0.95],
    [{ step: "offline", found: 2, sources: [], done: true }, 1],
  ])("shows the scan's progress %j as %d", (p, fraction) => {
    expect(scanFraction(p, 10)).toBeCloseTo(fraction);
  });
});

describe("the demo's other launchers", () => {
  it("answers the first scan with its progress, then lists the PC's games beside the owned ones", async () => {
    const demo = new FakeIpc();
    const library = installDemoLibrary(demo, () => []);
    library.tickMs = 0;
    const steps: string[] = [];
    await demo.listen("library-scan-progress", (payload) => {
      const p = payload as LibraryScanProgress;
      steps.push(`${p.step}${p.done ? "!" : ""}/${p.found}`);
    });
    const summary = await demo.invoke("scan_library", {
      sources: ["steam", "itch"],
      cloudSaves: true,
      emulators: false,
    });
    expect(summary).toEqual({
      step: "done",
      found: 3,
      sources: [
        { source: "steam", count: 2 },
        { source: "itch", count: 1 },
      ],
      done: true,
      cut_short: [],
    });
    expect(steps).toEqual(["steam/0", "itch/2", "syncing/3", "done!/3"]);
    const items = (await demo.invoke("get_library_items", { cloudSaves: true, emulators: false })) as LibraryItem[];
    expect(items.map((i) => i.title)).toEqual(["Half-Life", "Half-Life 2", "Sample Quest"]);
    expect(items[2]!.cloud?.state).toBe("candidate");
  });
});

describe("a launch that fails", () => {
  it("says why in a toast titled with the game, once", async () => {
    const game = item("external:ext-1", "steam", "Half-Life");
    ipc
      .on("get_library_items", [game])
      .on("launch_external_game", fakeError("Failed to open steam://rungameid/70: no program opens Steam links"));
    const { wrapper } = await mountLibrary("/");
    await wrapper.get('[data-testid="library-action-external:ext-1"]').trigger("click");
    await flushPromises();
    const errors = useToastStore().toasts.filter((x) => x.variant === "error");
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatchObject({ title: "Half-Life" });
    expect(errors[0]!.status).toContain("no program opens Steam links");
    expect(ipc.callsOf("launch_external_game")).toHaveLength(1);
    wrapper.unmount();
  });
});

describe("Cloud storage's Manage", () => {
  it("opens the library on that game's save page", async () => {
    const { createAppRouter } = await import("@/router");
    const router = createAppRouter(true);
    await router.push({ name: "library", query: { item: "external:hl", tab: "saves" } });
    const hl = {
      ...item("external:hl", "steam", "Half-Life"),
      cloud: withCloud(item("x", "steam", "x"), "synced").cloud,
    };
    ipc.on("get_library_items", [hl]).on("get_cloud_save_detail", fakeError("offline"));
    const wrapper = mount(LibraryExternal, {
      props: { cloudSaves: true },
      global: { plugins: [i18n, router], stubs: { SavePage: { template: '<div data-testid="save-page" />' } } },
    });
    await flushPromises();
    expect(wrapper.find('[data-testid="save-page"]').exists()).toBe(true);
    wrapper.unmount();
  });
});

describe("scans asked for while one runs", () => {
  it("runs one more scan after the running one, however many were asked for", async () => {
    const answers: (() => void)[] = [];
    const summary: ScanSummary = { step: "done", found: 0, sources: [], done: true, cut_short: [] };
    ipc.on("scan_library", () => new Promise((resolve) => answers.push(() => resolve(summary))));
    ipc.on("get_library_items", []);
    const store = useLibraryItemsStore();
    const first = store.scan(false, true);
    await flushPromises();
    const second = store.scan(false, true);
    const third = store.scan(false, true);
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    answers.shift()!();
    expect(await first).toEqual(summary);
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(2);
    answers.shift()!();
    expect(await second).toEqual(summary);
    expect(await third).toEqual(summary);
    expect(ipc.callsOf("scan_library")).toHaveLength(2);
    expect(store.scanning).toBe(false);
  });
});

describe("an external game's manage actions", () => {
  it("renames, forgets here after asking, removes everywhere with its saves, and reports failures", async () => {
    const library = installDemoLibrary(ipc, () => []);
    library.tickMs = 0;
    const store = useLibraryItemsStore();
    await store.scan(false, false);
    const key = "external:ext-steam-220";
    let last = store.items.find((i) => i.key === key)!;
    const target = () => (last = store.items.find((i) => i.key === key) ?? last);
    const lines: [string, boolean][] = [];
    const act = useExternalGameManageActions(
      target,
      (t, e) => lines.push([t, e]),
      () => store.refresh(false, false),
    );

    await act.rename("  Mine ");
    expect(ipc.callsOf("rename_external_game")[0]!.payload).toEqual({ itemKey: target().key, title: "Mine" });
    expect(target().title).toBe("Mine");

    const dialogs = useDialogStore();
    const forgetting = act.forgetHere();
    await flushPromises();
    dialogs.answerConfirm(true);
    await forgetting;
    expect(store.items.find((i) => i.key === "external:ext-steam-220")?.forgotten_here).toBe(true);

    await act.forgetEverywhere(true);
    expect(ipc.callsOf("forget_external_game")[0]!.payload).toEqual({
      externalGameId: "ext-steam-220",
      deleteSaves: true,
    });
    expect(store.items.some((i) => i.key === "external:ext-steam-220")).toBe(false);

    ipc.on("reveal_external_game_folder", fakeError("Pylora does not know where this game is installed."));
    await act.reveal();
    expect(lines.at(-1)).toEqual(["Pylora does not know where this game is installed.", true]);
  });

  it("shows the scan screen first, then the found games as cards of the grid, counted in the total, each with its badge, sync mark and card menu", async () => {
    const library = installDemoLibrary(ipc, () => []);
    library.tickMs = 0;
    useFlagsStore().set({ "cloud-saves": true });
    ipc.on("get_user_library_list", [owned("o1", "Ember")]);
    const { wrapper } = await mountLibrary("/", true);
    expect(wrapper.find('[data-testid="library-scan-screen"]').exists()).toBe(true);
    await wrapper.find('[data-testid="library-scan-start"]').trigger("click");
    await vi.waitFor(() => expect(wrapper.find('[data-testid="library-scan-screen"]').exists()).toBe(false));
    await flushPromises();
    const cards = wrapper.findAll('[data-testid="library-items"] > li').map((li) => li.attributes("data-testid"));
    // The demo's Sample Game is there twice, from Epic and from a folder: one card.
    const found = groupCopies(useLibraryItemsStore().items.filter((i) => !i.pylora)).map((g) => g.shown);
    expect(found.length).toBeGreaterThan(1);
    expect(found.length).toBeLessThan(useLibraryItemsStore().items.filter((i) => !i.pylora).length);
    expect([...cards].sort()).toEqual(["library-item-o1", ...found.map((i) => `library-item-${i.key}`)].sort());
    const n = found.length + 1;
    expect(wrapper.get('[data-testid="library-count"]').text()).toContain(`${n} of ${n} titles`);
    expect(wrapper.find('[data-testid="library-external"]').findAll("li")).toHaveLength(0);
    expect(wrapper.find('[data-testid="library-attention-waiting"]').text()).toContain("1");

    const quest = wrapper.get('[data-testid="library-item-external:ext-itch-41"]');
    expect(quest.find(".pq-source-badge").text()).toBe("itch");
    expect(quest.find('[data-testid="library-sync-external:ext-itch-41"]').exists()).toBe(true);
    expect(quest.findAll("button").map((b) => b.text())).toEqual([expect.any(String), "Play"]);
    await quest.trigger("contextmenu", { clientX: 10, clientY: 10 });
    const menu = wrapper.get('[data-testid="library-context-menu"]');
    expect(menu.findAll('[role="menuitem"]').map((b) => b.text())).toEqual([
      "Play",
      "Check the folder",
      "Don't ask again",
      expect.any(String),
      "Game info",
      "Rename",
      "Choose program",
      "Show folder",
      "Forget on this PC",
      "Delete from my library",
    ]);
    await menu.get('[data-testid="library-rename-external:ext-itch-41"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="library-context-menu"]').exists()).toBe(false);
    expect(document.querySelector('[data-testid="library-rename-dialog"]')).not.toBeNull();
    wrapper.unmount();
  });

  it("says in which folder a scan stopped looking, so games missing there are explained", async () => {
    const game = item("external:ext-emu-1", "emulator", "Game");
    ipc
      .on("get_library_items", [game])
      .on("scan_library", {
        step: "done",
        found: 1,
        sources: [{ source: "emulator", count: 1 }],
        done: true,
        cut_short: ["/roms/big"],
      })
      .on("local_store_set", null)
      .on("local_store_save", null);
    const store = useLibraryItemsStore();
    const wrapper = mount(LibraryExternal, { global: { plugins: [i18n] } });
    await flushPromises();
    expect(wrapper.find('[data-testid="library-scan-cut-short"]').exists()).toBe(false);
    await store.scan(false, true);
    await flushPromises();
    const banners = wrapper.findAll('[data-testid="library-scan-cut-short"]');
    expect(banners).toHaveLength(1);
    expect(banners[0].text()).toContain("/roms/big");
    expect(banners[0].text()).toContain("20,000");
    wrapper.unmount();
  });
});

describe("the library's folders and banners", () => {
  const mountExternal = async (props: Record<string, unknown> = {}) => {
    const wrapper = mount(LibraryExternal, { props, global: { plugins: [i18n] } });
    await flushPromises();
    return wrapper;
  };
  const scanned = () => scannedPrefs(["ada"]);

  it("reads the other launchers again after the first read: at once when empty, later when listed", async () => {
    vi.useFakeTimers();
    try {
      ipc.on("get_library_items", []).on("refresh_library_items", null);
      const empty = await mountExternal({ cloudSaves: true });
      expect(ipc.callsOf("refresh_library_items").map((c) => c.payload)).toEqual([{ cloudSaves: true }]);
      empty.unmount();

      useLibraryItemsStore().reset();
      ipc.on("get_library_items", [item("external:1", "steam", "Portal")]);
      const listed = await mountExternal();
      expect(ipc.callsOf("refresh_library_items")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1500);
      expect(ipc.callsOf("refresh_library_items")).toHaveLength(2);
      expect(ipc.callsOf("get_library_items").length).toBeGreaterThanOrEqual(4);
      listed.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it("one refresh at a time: asked twice while one runs, it runs once more after it", async () => {
    let release: () => void = () => {};
    ipc.on("get_library_items", []).on("refresh_library_items", () => new Promise((r) => (release = () => r(null))));
    const store = useLibraryItemsStore();
    const a = store.refreshAll(false, false);
    const b = store.refreshAll(false, false);
    const c = store.refreshAll(false, false);
    await flushPromises();
    expect(ipc.callsOf("refresh_library_items")).toHaveLength(1);
    release();
    await flushPromises();
    release();
    await Promise.all([a, b, c]);
    expect(ipc.callsOf("refresh_library_items")).toHaveLength(2);
  });

  // A read asked for while one runs is not sent beside it: it follows once,
  // with the switches of the last ask, and whoever asked meanwhile waits for
  // that one; a new user's read does not wait for the last user's.
  it("one read of the items at a time: asks while one runs share one read after it", async () => {
    const answers: ((list: LibraryItem[]) => void)[] = [];
    ipc.on("get_library_items", () => new Promise<LibraryItem[]>((r) => answers.push(r)));
    const store = useLibraryItemsStore();
    const first = store.refresh(false, false);
    const asks = [store.refresh(true, false), store.refresh(false, true), store.refresh(true, true)];
    await flushPromises();
    expect(ipc.callsOf("get_library_items").map((c) => c.payload)).toEqual([{ cloudSaves: false, emulators: false }]);
    answers[0]!([item("external:1", "steam", "Portal")]);
    await first;
    expect(store.items.map((i) => i.title)).toEqual(["Portal"]);
    await flushPromises();
    expect(ipc.callsOf("get_library_items").map((c) => c.payload)).toEqual([
      { cloudSaves: false, emulators: false },
      { cloudSaves: true, emulators: true },
    ]);
    answers[1]!([item("external:2", "epic", "Tidewater")]);
    await Promise.all(asks);
    expect(store.items.map((i) => i.title)).toEqual(["Tidewater"]);
    expect(ipc.callsOf("get_library_items")).toHaveLength(2);

    // Signed out while a read runs: the next user's read goes at once.
    const stale = store.refresh(false, false);
    store.reset();
    const next = store.refresh(false, false);
    await flushPromises();
    expect(ipc.callsOf("get_library_items")).toHaveLength(4);
    answers[3]!([item("external:3", "gog", "Glass Orchard")]);
    await next;
    answers[2]!([item("external:1", "steam", "Portal")]);
    await stale;
    await flushPromises();
    expect(store.items.map((i) => i.title)).toEqual(["Glass Orchard"]);
  });

  it("scans a picked folder and names what it added; a failure says so", async () => {
    scanned();
    const library = installDemoLibrary(ipc, () => []);
    library.tickMs = 0;
    const toasts = useToastStore();
    const wrapper = await mountExternal();
    await wrapper.find('[data-testid="library-scan-start"]').trigger("click");
    await vi.waitFor(() => expect(wrapper.find('[data-testid="library-scan-folder"]').exists()).toBe(true));
    await wrapper.find('[data-testid="library-scan-folder"]').trigger("click");
    await flushPromises();
    expect(toasts.toasts.at(-1)).toMatchObject({
      title: "Folder scan",
      status: "2 games added",
      detail: "Tidewater, Glass Orchard",
    });
    expect(useLibraryItemsStore().items.map((i) => i.title)).toContain("Glass Orchard");

    ipc.on("scan_folder_for_games", fakeError("Access denied"));
    await wrapper.find('[data-testid="library-scan-folder"]').trigger("click");
    await flushPromises();
    expect(toasts.toasts.at(-1)).toMatchObject({
      title: "Folder scan",
      status: "Could not scan that folder",
      variant: "error",
    });
  });

  it.each([
    [1, "1 game found"],
    [4, "4 games found"],
  ])("a later scan says what it found in a toast: %i", async (found, status) => {
    ipc.on("get_library_items", [item("external:1", "steam", "Portal")]).on("refresh_library_items", null);
    ipc.on("scan_library", { step: "done", found, sources: [], done: true, cut_short: [] });
    const wrapper = await mountExternal();
    await wrapper.get('[data-testid="library-rescan"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    expect(useToastStore().toasts.at(-1)).toMatchObject({ title: "Library scan", status });
    wrapper.unmount();
  });

  it("with nothing listed, offers a scan and a folder added by hand", async () => {
    ipc.on("get_library_items", []).on("refresh_library_items", null);
    const game = item("external:ext-manual-x", "manual", "Ember Hollow");
    ipc.on("add_manual_game_folder", game);
    const wrapper = await mountExternal();
    expect(wrapper.find('[data-testid="library-scan-screen"]').text()).toContain("No games found on this machine yet");
    ipc.on("get_library_items", [game]);
    await wrapper.find('[data-testid="library-add-folder"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("add_manual_game_folder")).toHaveLength(1);
    expect(useLibraryItemsStore().items.some((i) => i.key === "external:ext-manual-x")).toBe(true);
    expect(wrapper.find('[data-testid="library-scan-screen"]').exists()).toBe(false);
  });
});

describe("another launcher's game page", () => {
  it("shows the rating the native side keeps when the item carries none", async () => {
    ipc
      .on("local_store_get", null)
      .on("get_library_rating", (p) => (p.key === "external:r" ? 4 : null))
      .on("get_library_collections", [])
      .on("get_external_game_launch", fakeError("no"))
      .on("get_device_id", "device-1");
    const page = mount(ExternalGamePage, {
      props: { item: item("external:r", "steam", "Rated") },
      global: { plugins: [i18n] },
    });
    await flushPromises();
    expect(ipc.callsOf("get_library_rating").map((c) => c.payload)).toEqual([{ key: "external:r" }]);
    const stars = page.findAll('.pq-external-page__star[role="radio"]');
    expect(stars.map((s) => s.attributes("aria-checked"))).toEqual(["false", "false", "false", "true", "false"]);
    // An item that carries its rating is not read again.
    const rated = mount(ExternalGamePage, {
      props: { item: item("external:s", "steam", "Known", { rating: 2 }) },
      global: { plugins: [i18n] },
    });
    await flushPromises();
    expect(ipc.callsOf("get_library_rating")).toHaveLength(1);
    rated.unmount();
    page.unmount();
  });
});
