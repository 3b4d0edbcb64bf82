import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { FakeIpc } from "@/ipc/fake";
import type { LibraryCloud, LibraryItem, LocalStorageSnapshot, OwnedGameShort } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import CollectionEditor from "@/pages/library/collections/CollectionEditor.vue";
import type { EditorGame } from "@/pages/library/collections/collection-editor";
import { unprotectedCount } from "@/pages/library/collections/collection-protection";
import { factsOfItem, factsOfOwned } from "@/pages/library/collections/collection-rules";
import ExternalGameDisk from "@/pages/library/external/ExternalGameDisk.vue";
import ExternalGoneDialog from "@/pages/library/external/ExternalGoneDialog.vue";
import LibraryBanners from "@/pages/library/list/LibraryBanners.vue";
import LibraryContextMenu from "@/pages/library/manage/LibraryContextMenu.vue";
import LibrarySelection from "@/pages/library/list/LibrarySelection.vue";
import OwnedGameJournal from "@/pages/library/game/OwnedGameJournal.vue";
import { journalEntries } from "@/pages/library/game/journal";
import { hasLocalChanges, rowSecondLine } from "@/pages/library/list/row-line";
import { createAppRouter } from "@/router";
import { useFlagsStore } from "@/stores/flags";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useLocalStorageStore } from "@/stores/local-storage";
import { useOwnedLibraryStore } from "@/stores/library";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

// The library rows' second lines and short sync labels, the offline banner's
// waiting count, the owned game's journal and layout, the card menu's links,
// and the ways a game from another launcher leaves or is uninstalled.

const t = (key: string, named?: Record<string, unknown>, plural?: number) =>
  plural === undefined ? i18n.global.t(key, named ?? {}) : i18n.global.t(key, named ?? {}, plural);
const cloud = (state: string, over: Partial<LibraryCloud> = {}): LibraryCloud =>
  ({
    state,
    subject: "external:x",
    stored_bytes: 0,
    versions_kept: 0,
    message: null,
    head: null,
    ...over,
  }) as LibraryCloud;

function item(key: string, over: Partial<LibraryItem> = {}): LibraryItem {
  return {
    key,
    source: "steam",
    title: key,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: true,
    install_path: `C:/Games/${key}`,
    hours: null,
    last_played: null,
    rating: null,
    launchable: true,
    pylora: null,
    external: { id: key, source: "steam", external_id: key, title: key, cloud_save_excluded: false },
    cloud: null,
    forgotten_here: false,
    ...over,
  };
}

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
  ipc.on("local_store_set", null).on("local_store_save", null);
});

describe("a row's second line", () => {
  const now = Date.parse("2026-06-10T12:00:00Z");
  it.each<[string, Partial<LibraryCloud>, string]>([
    ["syncing", {}, "uploading the files that changed"],
    ["syncing", { message: "storage_full" }, "Your cloud save storage is full. Free space to resume syncing."],
    ["never", {}, "played here, nothing saved to the cloud"],
    ["observing", {}, "play it once and Pylora finds the folder"],
    ["unknown", {}, "no save folder known yet"],
    ["candidate", {}, "a folder is waiting for your answer"],
    ["candidate", { candidate_path: "C:/Saves/Hollow" }, "C:/Saves/Hollow"],
    ["missing", {}, "nothing lost, your cloud backup is still there"],
    ["error", {}, "your last good backup is still there"],
    ["error", { message: "device_limit:1" }, "Your plan syncs saves on one machine. Forget it to sync this one."],
    ["conflict", {}, "one here, one from another machine — nothing is deleted"],
    ["paused", {}, "sync paused — nothing has been deleted"],
    ["device_limit", {}, "forget a machine, or go Plus"],
    [
      "cloudonly",
      { last_backup_at: "2026-06-07T12:00:00Z", stored_bytes: 12_000_000 },
      "backed up 3 d ago · 12 MB kept",
    ],
    ["synced", { last_backup_at: "2026-06-10T08:00:00Z", stored_bytes: 2_500_000_000 }, "today · 2.5 GB"],
  ])("%s %j reads %j", (state, over, line) => {
    expect(rowSecondLine({ cloud: cloud(state, over), forgotten_here: false }, t, now)).toBe(line);
  });

  it("says what a forgotten game keeps, and nothing without a cloud state", () => {
    expect(rowSecondLine({ cloud: cloud("synced", { stored_bytes: 40_000_000 }), forgotten_here: true }, t)).toBe(
      "40 MB kept in your cloud library",
    );
    expect(rowSecondLine({ cloud: null, forgotten_here: true }, t)).toBe("kept in your cloud library");
    expect(rowSecondLine({ cloud: null, forgotten_here: false }, t)).toBeNull();
  });

  it("shows each state's short label and its second line in the list view", async () => {
    useFlagsStore().set({ "library-sync": true, "cloud-saves": true, downloads: true });
    usePreferencesStore().$patch((s) => {
      s.loaded = true;
      s.prefs.scannedAccounts = ["ada"];
      s.prefs.libraryDefaultView = "list";
    });
    ipc
      .on("get_user_library_list", [])
      .on("get_cached_user_library_list", [])
      .on("get_library_items", [
        item("external:a", { cloud: cloud("paused") }),
        item("external:b", { cloud: cloud("candidate") }),
        item("external:c", { cloud: cloud("missing") }),
        item("external:d", { cloud: cloud("device_limit") }),
      ]);
    const { wrapper } = await mountLibrary("/");
    const row = (k: string) => wrapper.get(`[data-testid="library-item-external:${k}"]`).text();
    expect(row("a")).toContain("Storage full");
    expect(row("a")).toContain("sync paused — nothing has been deleted");
    expect(row("b")).toContain("Confirm folder");
    expect(row("c")).toContain("Folder moved");
    expect(row("d")).toContain("Machine limit");
    expect(row("d")).toContain("forget a machine, or go Plus");
  });

  it("says a running game is playing now, in its row and on its card", async () => {
    useFlagsStore().set({ "library-sync": true, downloads: true });
    usePreferencesStore().$patch((s) => {
      s.loaded = true;
      s.prefs.scannedAccounts = ["ada"];
      s.prefs.libraryDefaultView = "list";
    });
    const game = owned("o1", "Ember", {
      installed: true,
      last_played: "2025-01-01T00:00:00Z",
    } as Partial<OwnedGameShort>);
    ipc
      .on("get_user_library_list", [game])
      .on("get_cached_user_library_list", [])
      .on("get_library_items", [item("external:a", { last_played: "2025-01-01T00:00:00Z" })]);
    useOwnedLibraryStore().running = new Set(["g-o1"]);
    useLibraryItemsStore().running.add("external:a");
    const { wrapper } = await mountLibrary("/");
    expect(wrapper.get('[data-testid="library-item-external:a"]').text()).toContain("Playing now");
    expect(wrapper.text().match(/Playing now/g)?.length).toBe(2);
    wrapper.unmount();
  });
});

describe("the offline banner", () => {
  it.each<[string, Partial<LibraryItem>, boolean]>([
    ["played after its last backup", { last_played: "2026-06-02 10:00:00" }, true],
    ["played, never backed up", { last_played: "2026-06-02T10:00:00Z", cloud: cloud("never") }, true],
    ["backed up after its last play", { last_played: "2026-05-30T10:00:00Z" }, false],
    ["never played", {}, false],
    [
      "left out of cloud saves",
      { last_played: "2026-06-02T10:00:00Z", cloud: cloud("synced", { excluded: true }) },
      false,
    ],
  ])("a game %s has changes waiting: %s", (_name, over, waiting) => {
    const base = item("external:w", { cloud: cloud("synced", { last_backup_at: "2026-06-01T10:00:00Z" }) });
    expect(hasLocalChanges({ ...base, ...over })).toBe(waiting);
  });

  it("counts the games whose changes wait for the network", async () => {
    useSessionStore().$patch({ offline: true });
    const backedUp = { last_backup_at: "2026-06-01T10:00:00Z" };
    ipc.on("get_library_items", [
      item("external:1", { last_played: "2026-06-02T10:00:00Z", cloud: cloud("synced", backedUp) }),
      item("external:2", { last_played: "2026-06-03T10:00:00Z", cloud: cloud("synced", backedUp) }),
      item("external:3", { last_played: "2026-05-02T10:00:00Z", cloud: cloud("synced", backedUp) }),
    ]);
    await useLibraryItemsStore().refresh(true, false);
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    expect(wrapper.get('[data-testid="library-banner-offline-waiting"]').text()).toBe(
      "2 games have local changes waiting. Pylora resumes on its own once the network is back — nothing is lost in the meantime.",
    );
  });
});

describe("the owned game's journal", () => {
  const game = (purchase: string): OwnedGameShort =>
    owned("o1", "Ember", {
      created_at: "2026-01-05T10:00:00Z",
      purchase_type: purchase,
      game_updates: [
        {
          id: "u1",
          game: null,
          date: "2025-12-01T00:00:00Z",
          version: "1.0.0",
          status: "released",
          markdown_zip_path: "",
        },
        {
          id: "u2",
          game: null,
          date: "2026-03-01T00:00:00Z",
          version: "1.1.0",
          status: "released",
          markdown_zip_path: "",
          changelog: "## Fixes\n- Lanterns stay lit",
        },
      ] as unknown as OwnedGameShort["game_updates"],
      installed_version: { id: "u2" } as OwnedGameShort["installed_version"],
    });

  it.each([
    ["GIFTED", "Received as a gift."],
    ["PROMO", "Activated with a code."],
    ["BUYED", "Purchased and added to your library."],
  ])("a copy %s says how it came: %s", async (purchase, line) => {
    const wrapper = mount(OwnedGameJournal, { props: { game: game(purchase) }, global: { plugins: [i18n] } });
    const entries = wrapper.findAll("li").map((li) => li.text());
    expect(entries[0]).toContain("v1.1.0 installed");
    expect(entries[0]).toContain("Fixes: Lanterns stay lit");
    expect(entries[1]).toContain("Added to library");
    expect(entries[1]).toContain(line);
    expect(entries[2]).toContain("v1.0.0 released");
  });

  it("names no way in for a purchase type it does not know", () => {
    const library = journalEntries(game("TEAM")).find((e) => e.kind === "library");
    expect(library?.detail).toBeNull();
  });

  it("leads the page in the journal layout, and follows the overview in the hero layout", async () => {
    ipc
      .on("get_user_library_list", [game("GIFTED")])
      .on("get_cached_user_library_list", [])
      .on("get_user_library", [game("GIFTED")])
      .on("get_owned_game_details", null);
    usePreferencesStore().$patch((s) => {
      s.loaded = true;
      s.prefs.scannedAccounts = ["ada"];
      s.prefs.gamePageLayout = "journal";
    });
    const { wrapper } = await mountLibrary("/?game=o1");
    const page = wrapper.get('[data-testid="owned-game-page"]');
    expect(page.attributes("data-layout")).toBe("journal");
    expect(page.get('[data-testid="game-journal"]').text()).toContain("Received as a gift.");
    expect(ipc.callsOf("get_user_library")).toHaveLength(1);
    // The top bar's switch writes the preference the page follows.
    await wrapper.get('[data-testid="back-to-library"]').trigger("click");
    await flushPromises();
    const hero = wrapper.get('[data-testid="library-layout-switch"]').findAll('[role="radio"]')[0]!;
    expect(hero.text()).toBe("A · key art");
    await hero.trigger("click");
    expect(usePreferencesStore().prefs.gamePageLayout).toBe("hero");
  });

  it("reads the owned add-ons with the list, a failure only logged", async () => {
    ipc
      .on("get_user_library_list", [])
      .on("get_listable_dlc_games", [
        { game_id: "g1", title: "Ember", main_image: "", owned_dlcs: [{ owned_dlc_id: "od1", dlc_id: "d1" } as never] },
      ]);
    const library = useOwnedLibraryStore();
    await library.refresh();
    await flushPromises();
    expect([...library.ownedDlcIds]).toEqual(["d1"]);
  });
});

describe("the owned game's card menu", () => {
  it("links to the add-ons and to each page whose feature is on", async () => {
    useFlagsStore().set({ guides: true, mods: true, store: true, forum: false, support: true });
    const router = createAppRouter(true);
    await router.push("/");
    const wrapper = mount(LibraryContextMenu, {
      props: { game: owned("o1", "Ember"), x: 0, y: 0 },
      global: { plugins: [i18n, router] },
    });
    const links = ["dlc", "guides", "mods", "store", "forums", "support"]
      .filter((k) => wrapper.find(`[data-testid="menu-${k}"]`).exists())
      .map((k) => wrapper.get(`[data-testid="menu-${k}"]`).text());
    expect(links).toEqual(["DLC", "Guides", "Mods", "Store page", "Support"]);
    await wrapper.get('[data-testid="menu-dlc"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query).toEqual({ game: "o1", tab: "dlc" });
  });

  it("offers neither Play nor the uninstall while the game runs", async () => {
    const router = createAppRouter(true);
    await router.push("/");
    const game = owned("o1", "Ember", { installed: true });
    const wrapper = mount(LibraryContextMenu, { props: { game, x: 0, y: 0 }, global: { plugins: [i18n, router] } });
    const state = () =>
      ["menu-primary", "menu-uninstall"].map((id) => {
        const b = wrapper.get(`[data-testid="${id}"]`);
        return `${b.text()}${b.attributes("disabled") !== undefined ? " (off)" : ""}`;
      });
    expect(state()).toEqual(["Play", "Uninstall from this PC"]);
    useOwnedLibraryStore().running = new Set(["g-o1"]);
    await flushPromises();
    expect(state()).toEqual(["Running (off)", "Uninstall from this PC (off)"]);
    await wrapper.get('[data-testid="menu-uninstall"]').trigger("click");
    expect(ipc.callsOf("uninstall_owned_game")).toHaveLength(0);
  });
});

describe("a game from another launcher leaving", () => {
  const installs = [
    { user_device_id: "ud-2", device_id: "dev-other", installed: true, last_seen_at: "2026-06-01T10:00:00Z" },
    { user_device_id: "ud-1", device_id: "dev-here", installed: true, last_seen_at: null },
  ];
  const game = item("external:quest", {
    title: "Quest",
    external: { ...item("x").external!, installs } as LibraryItem["external"],
  });

  it.each<[string, typeof installs, string]>([
    ["one other machine", installs, "The game in your library on your 1 other machine"],
    ["two other machines", [...installs, { ...installs[0]!, user_device_id: "ud-3" }], "your 2 other machines"],
    ["no other machine", [installs[1]!], "The game in your library on your other machines"],
  ])("forgetting here keeps it on %s", (_name, list, text) => {
    const subject = { ...game, external: { ...game.external!, installs: list } as LibraryItem["external"] };
    const wrapper = mount(ExternalGoneDialog, {
      props: { item: subject, mode: "forget", deviceId: "dev-here", busy: false },
      global: { plugins: [i18n] },
      attachTo: document.body,
    });
    expect(document.querySelector('[data-testid="external-forget-machines"]')?.textContent).toContain(text);
    wrapper.unmount();
  });

  it("deleting lists the machines it goes away on, this one first, and the shares that stop", () => {
    const wrapper = mount(ExternalGoneDialog, {
      props: { item: game, mode: "delete", deviceId: "dev-here", busy: false },
      global: { plugins: [i18n] },
      attachTo: document.body,
    });
    const lines = [...document.querySelectorAll('[data-testid="external-delete-machines"] li')].map((l) =>
      l.textContent?.trim(),
    );
    expect(lines[0]).toBe("This device — the one you are on");
    expect(lines[1]).toMatch(/^Unknown machine — \d+ (d|mo) ago$/);
    const dialog = document.querySelector('[data-testid="external-delete-dialog"]')!.textContent!;
    expect(dialog).toContain("It goes away on");
    expect(dialog).toContain("Versions of it you shared stop working for the people you sent them to");
    wrapper.unmount();
  });

  it("without a known machine, it goes away on every machine it syncs on", () => {
    const lone = { ...game, external: { ...game.external!, installs: [] } as LibraryItem["external"] };
    const wrapper = mount(ExternalGoneDialog, {
      props: { item: lone, mode: "delete", deviceId: null, busy: false },
      global: { plugins: [i18n] },
      attachTo: document.body,
    });
    expect(document.querySelector('[data-testid="external-delete-machines"]')?.textContent).toContain(
      "Every machine you sync it on",
    );
    wrapper.unmount();
  });
});

describe("the external game on this PC", () => {
  const snapshot = (over: Partial<LocalStorageSnapshot["games"][number]>): LocalStorageSnapshot =>
    ({
      games: [
        {
          key: "external:quest",
          title: "Quest",
          source: "steam",
          install_path: "C:/Games/Quest",
          size_bytes: 3_200_000_000,
          size_source: null,
          measured_at: "2026-06-01T10:00:00Z",
          measuring: false,
          last_played: null,
          disk_mount: "C:",
          uninstall: "registry",
          uninstall_target: null,
          saves_inside: false,
          ...over,
        },
      ],
      disks: [
        {
          mount: "C:",
          name: "",
          is_system: true,
          total_bytes: 100_000_000_000,
          free_bytes: 40_000_000_000,
          games_bytes: 3_200_000_000,
          almost_full: false,
        },
      ],
      worker: { phase: "idle" },
      os: "windows",
    }) as unknown as LocalStorageSnapshot;

  it.each<[string, Partial<LocalStorageSnapshot["games"][number]>, Partial<LibraryItem>, string[], string[]]>([
    [
      "an uninstaller, saves elsewhere",
      {},
      {},
      ["3.2 GB", "3%", "40 GB free of 100 GB", "Uninstall"],
      ["external-page-saves-inside", "external-page-refused"],
    ],
    [
      "saves inside, backed up",
      { saves_inside: true },
      { cloud: cloud("synced", { versions_kept: 2 }) },
      ["Your saves are inside this folder, and they are backed up to the cloud."],
      ["external-page-refused"],
    ],
    [
      "saves inside, not backed up, no uninstaller",
      { saves_inside: true, uninstall: "delete" },
      { cloud: cloud("never") },
      ["Your saves are inside this folder and are not backed up yet.", "Pylora does not delete it"],
      ["external-page-uninstall"],
    ],
  ])("with %s", async (_name, game, over, shows, absent) => {
    useLocalStorageStore().$patch({ snapshot: snapshot(game) });
    const wrapper = mount(ExternalGameDisk, {
      props: { item: item("external:quest", over) },
      global: { plugins: [i18n] },
    });
    await flushPromises();
    const text = wrapper.text();
    for (const s of shows) expect(text).toContain(s);
    for (const id of absent) expect(wrapper.find(`[data-testid="${id}"]`).exists()).toBe(false);
  });

  it("measures again on asking", async () => {
    ipc.on("measure_local_install", null).on("get_local_storage", snapshot({}));
    useLocalStorageStore().$patch({ snapshot: snapshot({}) });
    const wrapper = mount(ExternalGameDisk, { props: { item: item("external:quest") }, global: { plugins: [i18n] } });
    await wrapper.get('[data-testid="external-page-measure"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("measure_local_install")[0]?.payload).toEqual({ key: "external:quest" });
  });
});

describe("a running game's side panel", () => {
  it("says it is playing now rather than when it was last played", async () => {
    const game = owned("o1", "Ember", { last_played: "2025-01-01T00:00:00Z" } as Partial<OwnedGameShort>);
    const wrapper = mount(LibrarySelection, {
      props: { game, installed: true, size: null },
      global: { plugins: [i18n, createAppRouter(true)], stubs: { teleport: true } },
    });
    expect(wrapper.get('[data-testid="selection-played"]').text()).not.toBe("Playing now");
    useOwnedLibraryStore().running = new Set(["g-o1"]);
    await flushPromises();
    expect(wrapper.get('[data-testid="selection-played"]').text()).toBe("Playing now");
    wrapper.unmount();
  });
});

describe("a double click on a grid card", () => {
  it("opens the card its first click picked, even when the grid moved under the pointer", async () => {
    usePreferencesStore().$patch((s) => {
      s.loaded = true;
      s.prefs.scannedAccounts = ["ada"];
      s.prefs.libraryDefaultView = "grid";
    });
    ipc
      .on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Quest")])
      .on("get_cached_user_library_list", [])
      .on("get_library_items", []);
    const { wrapper, router } = await mountLibrary("/");
    // The first click picks Ember (its panel opens and the grid reflows); the
    // second click and the double click land on Quest.
    await wrapper.get('[data-testid="library-open-o1"]').trigger("click", { detail: 1 });
    await wrapper.get('[data-testid="library-open-o2"]').trigger("click", { detail: 2 });
    await wrapper.get('[data-testid="library-open-o2"]').trigger("dblclick", { detail: 2 });
    await flushPromises();
    expect(router.currentRoute.value.query.game).toBe("o1");
    wrapper.unmount();
  });
});

describe("a collection's protection", () => {
  const m = (syncState: string | null, hasCloudSave: boolean) => ({ facts: { syncState, hasCloudSave } });
  it.each<[string, ReturnType<typeof m>[], number | null]>([
    ["every member backed up", [m("synced", true), m("cloudonly", true)], 0],
    ["a member never backed up beside a backed-up one", [m("synced", true), m("candidate", false)], 1],
    ["errors, missing folders and never", [m("error", true), m("missing", true), m("never", false)], 3],
    ["no member followed", [m(null, false)], null],
  ])("%s", (_name, members, count) => {
    expect(unprotectedCount(members)).toBe(count);
  });
});

describe("the collection editor's manual picker", () => {
  it("draws only the pinned game as pinned", async () => {
    const games: EditorGame[] = [
      { key: "o1", title: "Ember", cover: null, facts: factsOfOwned(owned("o1", "Ember"), false, null) },
      { key: "o2", title: "Quest", cover: null, facts: factsOfOwned(owned("o2", "Quest"), false, null) },
    ];
    const wrapper = mount(CollectionEditor, {
      props: { collection: null, games, choices: { fields: ["title"], values: {} } },
      global: { plugins: [i18n], stubs: { teleport: true } },
    });
    await wrapper.get('[data-testid="collection-editor-kind-manual"]').setValue(true);
    await wrapper.get('[data-testid="collection-editor-pin-o1"]').trigger("click");
    const looks = (key: string) => {
      const b = wrapper.get(`[data-testid="collection-editor-pin-${key}"]`);
      return [b.attributes("aria-pressed"), b.classes("pq-button--ghost") ? "outlined" : "filled"];
    };
    expect([looks("o1"), looks("o2")]).toEqual([
      ["true", "filled"],
      ["false", "outlined"],
    ]);
    expect(wrapper.get('[data-testid="collection-editor-summary"]').text()).toBe("1 pinned · 0 excluded");
    wrapper.unmount();
  });
});

describe("the collection editor's count", () => {
  it("takes the owned games' count from the service and counts the others here", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("preview_library_collection", { count: 5, sample: [] });
    const games: EditorGame[] = [
      { key: "o1", title: "Ember", cover: null, facts: factsOfOwned(owned("o1", "Ember"), false, null) },
      { key: "external:q", title: "Quest", cover: null, facts: factsOfItem(item("external:q", { title: "Quest" })) },
    ];
    const wrapper = mount(CollectionEditor, {
      props: { collection: null, games, choices: { fields: ["title"], values: {} } },
      global: { plugins: [i18n], stubs: { teleport: true } },
    });
    const count = () => wrapper.get('[data-testid="collection-editor-count"]').text();
    // An empty rule group matches nothing here until the service has answered.
    expect(count()).toBe("0 titles match right now");
    vi.advanceTimersByTime(300);
    await flushPromises();
    expect(ipc.callsOf("preview_library_collection")[0]?.payload).toEqual({
      kind: "smart",
      rules: { logic: "and", conditions: [] },
      manualItems: [],
    });
    expect(count()).toBe("5 titles match right now");
    wrapper.unmount();
    vi.useRealTimers();
  });
});
