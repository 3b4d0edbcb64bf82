import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, type VueWrapper } from "@vue/test-utils";
import { FakeIpc, fakeError } from "@/ipc/fake";
import type { LibraryCloud, LibraryItem } from "@/ipc/generated/commands";
import { itemButton, itemPlaytime, itemStep, type ItemButton, type ItemStep } from "@/pages/library/list/card-state";
import { useLibraryItemsStore } from "@/stores/library-items";
import { LIBRARY_SORTS, sortBy, type LibrarySort, type SortFacts } from "@/pages/library/list/sort";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { usePreferencesStore } from "@/stores/preferences";
import { useToastStore } from "@/stores/toasts";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

// The library's cards and rows: each game's button and what it does, the
// sort orders, the group of forgotten games and the panel of the selected one.

function item(key: string, title: string, over: Partial<LibraryItem> = {}): LibraryItem {
  const source = over.source ?? "steam";
  return {
    key,
    source,
    title,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: true,
    install_path: `/games/${title}`,
    hours: null,
    last_played: null,
    rating: null,
    launchable: true,
    pylora: null,
    external: { id: key.replace("external:", ""), source, external_id: title, title, cloud_save_excluded: false },
    cloud: null,
    forgotten_here: false,
    ...over,
  };
}

const cloud = (state: string, over: Partial<LibraryCloud> = {}): LibraryCloud =>
  ({
    state,
    progress: 0,
    message: null,
    subject: "external:x",
    head: null,
    stored_bytes: 0,
    versions_kept: 0,
    excluded: false,
    last_backup_at: null,
    ...over,
  }) as LibraryCloud;

const ownedItem = owned("o1", "Ember");
const emulatorGame = { id: "e1", source: "emulator" as const, external_id: "rom", title: "Rom", emulator_kind: "mgba" };

describe("a card's button", () => {
  // [what the game is, its item, the label, the step with cloud saves on]
  it.each<[string, Partial<LibraryItem>, ItemButton, ItemStep]>([
    ["a launchable game", {}, "play", "launch"],
    ["a forgotten game, even launchable", { forgotten_here: true }, "read_again", "read_again"],
    [
      "an owned store game not installed",
      { source: "pylora", external: null, pylora: ownedItem, installed_here: false, launchable: false },
      "install",
      "open_page",
    ],
    ["an external game here without its app", { launchable: false }, "choose_app", "pick_app"],
    [
      "an emulator title here that cannot start",
      { source: "emulator", launchable: false, external: { ...emulatorGame, cloud_save_excluded: false } },
      "not_here",
      "select",
    ],
    ["a game on another machine", { installed_here: false, launchable: false }, "not_here", "select"],
    ["a game in conflict", { cloud: cloud("conflict") }, "play", "conflict"],
    ["a forgotten game in conflict", { forgotten_here: true, cloud: cloud("conflict") }, "read_again", "read_again"],
  ])("%s", (_what, over, label, step) => {
    const i = item("external:g", "Game", over);
    expect(itemButton(i)).toBe(label);
    expect(itemStep(i, true)).toBe(step);
  });

  it("leaves a conflict alone when cloud saves are off", () => {
    expect(itemStep(item("external:g", "Game", { cloud: cloud("conflict") }), false)).toBe("launch");
  });

  // [what the game is, its item, the label, the step] while the launcher's start of it runs
  it.each<[string, Partial<LibraryItem>, ItemButton, ItemStep]>([
    ["a game that runs", {}, "running", "select"],
    ["a forgotten game", { forgotten_here: true }, "read_again", "read_again"],
    ["a game on another machine", { installed_here: false, launchable: false }, "not_here", "select"],
  ])("running: %s", (_what, over, label, step) => {
    const i = item("external:g", "Game", over);
    expect(itemButton(i, true)).toBe(label);
    expect(itemStep(i, false, true)).toBe(step);
  });
});

describe("an item's play time", () => {
  const game = (playtime_seconds: number | null, hours: number | null) =>
    item("external:g", "Game", {
      hours,
      external: {
        id: "g",
        source: "steam",
        external_id: "1",
        title: "Game",
        cloud_save_excluded: false,
        playtime_seconds,
      },
    });
  // [seconds the item carries, its whole hours, what is shown]
  it.each<[number | null, number | null, string | null]>([
    [130, 0, "library.minutes 2"],
    [59, 0, "library.minutes 0"],
    [3600, 1, "library.hours 1"],
    [5400, 1, "library.hours 1.5"],
    [null, 3, "library.hours 3"],
    [null, null, null],
  ])("%s s, %s h", (secs, hours, shown) => {
    const p = itemPlaytime(game(secs, hours));
    expect(p ? `${p.key} ${p.values.n}` : null).toBe(shown);
  });
});

describe("a launched game of another launcher", () => {
  it("runs while the launcher says so, and its ended session is read at once", async () => {
    const ipc = freshLibraryApp();
    const played = item("external:g", "Game", { last_played: "2026-12-30T10:00:00+00:00" });
    let answers = [item("external:g", "Game")];
    ipc.on("get_library_items", () => answers);
    const store = useLibraryItemsStore();
    await store.refresh(true, true);
    ipc.emit("external-game-running", { key: "external:g", running: true });
    await flushPromises();
    expect([...store.running]).toEqual(["external:g"]);
    expect(ipc.callsOf("get_library_items")).toHaveLength(1);
    answers = [played];
    ipc.emit("external-game-running", { key: "external:g", running: false });
    await flushPromises();
    expect(store.running.size).toBe(0);
    expect(ipc.callsOf("get_library_items")).toHaveLength(2);
    expect(store.items[0]!.last_played).toBe(played.last_played);
  });
});

describe("sort orders", () => {
  const games: (SortFacts & { id: string })[] = [
    { id: "a", title: "amber", size: 5e6, rating: 3, state: "synced", stored: 10, lastPlayed: "2026-01-01 10:00:00" },
    { id: "b", title: "Birch", size: null, rating: 5, state: "error", stored: 0, lastPlayed: "2026-02-01T10:00:00Z" },
    { id: "c", title: "Cobalt", size: null, rating: null, state: null, stored: 900, hours: 50 },
    {
      id: "d",
      title: "Dune",
      size: 9e9,
      rating: 3,
      state: "conflict",
      stored: 900,
      lastPlayed: "2026-03-01T00:00:00Z",
    },
    { id: "e", title: "Elm", size: null, rating: null, state: "never", stored: null },
  ];
  it.each<[LibrarySort, string[]]>([
    ["last_played", ["d", "b", "a", "c", "e"]],
    // Best first; equal stars go to the most recently played; unrated last.
    ["rating", ["b", "d", "a", "c", "e"]],
    // Attention order, no state last, ties by last played.
    ["sync", ["b", "d", "e", "a", "c"]],
    // Stored cloud bytes, largest first, ties by title.
    ["size", ["c", "d", "a", "b", "e"]],
    ["disk_size", ["d", "a", "b", "c", "e"]],
  ])("%s", (sort, ids) => {
    expect(sortBy(games, sort, (g) => g).map((g) => g.id)).toEqual(ids);
  });

  it("offers every order in the sort list", () => {
    expect([...LIBRARY_SORTS]).toEqual([
      "last_played",
      "added",
      "name",
      "playtime",
      "rating",
      "sync",
      "size",
      "disk_size",
    ]);
  });
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp()
    .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
    .on("get_game_install_path", { path: "/games/ember", exists: true })
    .on("get_game_install_size", { bytes: 0, exists: false })
    .on("get_library_collections", [])
    .on("refresh_library_items", null)
    .on("local_store_get", null)
    .on("local_store_set", null)
    .on("local_store_save", null);
  useFlagsStore().set({ downloads: true, "library-sync": true });
  usePreferencesStore().$patch((s) => {
    s.loaded = true;
    s.prefs.scannedAccounts = ["ada"];
    s.prefs.libraryDefaultView = "grid";
  });
});

const keysIn = (w: VueWrapper, list: string) =>
  w.findAll(`[data-testid="${list}"] > li`).map((li) => li.attributes("data-testid")!.replace("library-item-", ""));

async function click(w: VueWrapper, testId: string): Promise<void> {
  await w.get(`[data-testid="${testId}"]`).trigger("click");
  await flushPromises();
}

describe("the forgotten group", () => {
  const items = () => [
    item("external:hl", "Half-Life"),
    item("external:gone", "Gone Home", { forgotten_here: true, installed_here: false, launchable: false }),
    item("external:old", "Old Quest", { forgotten_here: true, installed_here: false, launchable: false }),
  ];

  it("holds the forgotten games below the list, by the search alone; the scopes and filters move them", async () => {
    ipc.on("get_library_items", items());
    const { wrapper: w } = await mountLibrary("/");
    expect(keysIn(w, "library-items").sort()).toEqual(["external:hl", "o1"]);
    expect(keysIn(w, "library-forgotten-items")).toEqual(["external:gone", "external:old"]);
    const group = w.get('[data-testid="library-forgotten-group"]');
    expect(group.text()).toContain("Forgotten on this machine");
    expect(group.text()).toContain("— still in your library everywhere else, saves untouched");
    const gone = w.get('[data-testid="library-item-external:gone"]');
    expect(gone.text()).toContain("Not read here");
    expect(gone.get('[data-testid="library-action-external:gone"]').text()).toBe("Read again");

    await w.get('[data-testid="library-search"]').setValue("old");
    expect(keysIn(w, "library-forgotten-items")).toEqual(["external:old"]);
    await w.get('[data-testid="library-search"]').setValue("");

    await click(w, "library-scope-forgotten");
    expect(keysIn(w, "library-items")).toEqual(["external:gone", "external:old"]);
    expect(w.find('[data-testid="library-forgotten-group"]').exists()).toBe(false);
    expect(w.get('[data-testid="library-count"]').text()).toContain("2 of 4 titles");
    w.unmount();
  });

  it("reads a game again from its button, then scans; a failure says so and keeps it forgotten", async () => {
    ipc
      .on("get_library_items", items())
      .on("read_game_again", null)
      .on("scan_library", { found: 0, step: "done", sources: [], done: true, cut_short: [] });
    const { wrapper: w } = await mountLibrary("/");
    await click(w, "library-action-external:gone");
    expect(ipc.callsOf("read_game_again").map((c) => c.payload)).toEqual([{ key: "external:gone" }]);
    expect(ipc.callsOf("scan_library")).toHaveLength(1);

    ipc.on("read_game_again", fakeError("read failed"));
    await click(w, "library-action-external:old");
    expect(useToastStore().toasts.find((x) => x.variant === "error")).toMatchObject({
      title: "Old Quest",
      status: "Could not read this game again",
    });
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    w.unmount();
  });

  it("brings a forgotten emulator back with its title", async () => {
    const rom = item("external:e1", "Rom", {
      source: "emulator",
      forgotten_here: true,
      launchable: false,
      external: { ...emulatorGame, cloud_save_excluded: false },
    });
    ipc
      .on("get_library_items", [rom])
      .on("read_game_again", null)
      .on("list_emulator_roots", [])
      .on("list_rom_folders", [])
      .on("list_forgotten_emulators", [{ slug: "mgba", label: "mGBA" }])
      .on("restore_emulator", null)
      .on("scan_library", { found: 1, step: "done", sources: [], done: true, cut_short: [] });
    const { wrapper: w } = await mountLibrary("/");
    await click(w, "library-action-external:e1");
    expect(ipc.callsOf("restore_emulator").map((c) => c.payload)).toEqual([{ emulatorSlug: "mgba" }]);
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    w.unmount();
  });
});

describe("a card's press", () => {
  it("chooses the app of a game that needs one and says what Play starts now", async () => {
    ipc.on("get_library_items", [item("external:q", "Quest", { launchable: false })]).on("pick_external_game_app", {
      install_path: "/games/Quest",
      install_exists: true,
      app: "/games/Quest/quest.exe",
      app_is_override: true,
      launchable: true,
      can_pick_app: true,
      accepts_args: true,
    });
    const { wrapper: w } = await mountLibrary("/");
    const button = w.get('[data-testid="library-action-external:q"]');
    expect(button.text()).toBe("Choose the app");
    await click(w, "library-action-external:q");
    expect(ipc.callsOf("pick_external_game_app").map((c) => c.payload)).toEqual([{ externalGameId: "q" }]);
    expect(useToastStore().toasts.at(-1)).toMatchObject({ title: "App set", status: "Play now starts quest.exe." });
    w.unmount();
  });

  it("launches with the game's launch options, settles a conflict first, and selects a game not on this machine", async () => {
    useFlagsStore().set({ downloads: true, "library-sync": true, "cloud-saves": true });
    ipc
      .on("get_library_items", [
        item("external:hl", "Half-Life"),
        item("external:cf", "Clash", { cloud: cloud("conflict", { subject: "external:cf" }) }),
        item("external:far", "Far Away", { installed_here: false, launchable: false }),
      ])
      .on("launch_external_game", null)
      .on("get_save_sync_usage", null)
      .on("list_cloud_save_shares", []);
    ipc.on("local_store_get", (p) =>
      p.store === "game-local.json" ? JSON.stringify({ "external:hl": { launchOptions: "-novid -w 800" } }) : null,
    );
    const { wrapper: w } = await mountLibrary("/");
    await click(w, "library-action-external:hl");
    expect(ipc.callsOf("launch_external_game").at(-1)!.payload).toEqual({
      externalGameId: "hl",
      extraArgs: ["-novid", "-w", "800"],
    });

    await click(w, "library-action-external:cf");
    expect(useCloudSavesStore().conflictFor?.subject).toBe("external:cf");
    expect(ipc.callsOf("launch_external_game")).toHaveLength(1);

    expect(w.get('[data-testid="library-action-external:far"]').text()).toBe("Not on this machine");
    await click(w, "library-action-external:far");
    expect(w.get('[data-testid="selection-title"]').text()).toBe("Far Away");
    w.unmount();
  });
});

describe("the selection panel of another launcher's game", () => {
  it("opens on a click, names what the library knows, rates it, forgets it here and opens its page; a second click closes it", async () => {
    const steamGame = item("external:hl", "Half-Life", {
      hours: 12,
      rating: null,
      external: {
        id: "hl",
        source: "steam",
        external_id: "70",
        title: "Half-Life",
        cloud_save_excluded: false,
        installs: [
          { user_device_id: "d1", device_id: "d1", installed: true },
          { user_device_id: "d2", device_id: "d2", installed: false },
        ] as never,
      },
    });
    ipc.on("get_library_items", [steamGame]).on("set_library_rating", null).on("forget_game_here", null);
    const { wrapper: w, router } = await mountLibrary("/", true);
    await click(w, "library-open-external:hl");
    expect(router.currentRoute.value.query.item).toBeUndefined();
    const panel = w.get('[data-testid="library-selection"]');
    expect(panel.get('[data-testid="selection-title"]').text()).toBe("Half-Life");
    expect(panel.get('[data-testid="selection-hours"]').text()).toBe("12 h");
    expect(panel.get('[data-testid="selection-source"]').text()).toBe("Steam");
    expect(panel.get('[data-testid="selection-location"]').text()).toBe("/games/Half-Life");
    expect(panel.get('[data-testid="selection-machines"]').text()).toContain("where Pylora sees this game");
    expect(panel.get('[data-testid="selection-machines"]').text()).toContain("Installed on 1 of 2");
    expect(w.get('[data-testid="library-item-external:hl"] .pq-library-card').attributes("aria-current")).toBe("true");

    await click(w, "rate-4");
    expect(ipc.callsOf("set_library_rating").at(-1)!.payload).toEqual({ key: "external:hl", rating: 4 });
    expect(w.get('[data-testid="rating-value"]').text()).toBe("4/5");

    await click(w, "selection-forget");
    useDialogStore().answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("forget_game_here").map((c) => c.payload)).toEqual([{ key: "external:hl", title: "Half-Life" }]);

    await click(w, "selection-open");
    expect(router.currentRoute.value.query.item).toBe("external:hl");
    await router.push("/");
    await flushPromises();

    await click(w, "library-open-external:hl");
    expect(w.find('[data-testid="library-selection"]').exists()).toBe(false);
    w.unmount();
  });

  it("puts a failed rating back", async () => {
    ipc
      .on("get_library_items", [item("external:hl", "Half-Life", { rating: 2 })])
      .on("set_library_rating", fakeError("offline"));
    const { wrapper: w } = await mountLibrary("/", true);
    await click(w, "library-open-external:hl");
    expect(w.get('[data-testid="rating-value"]').text()).toBe("2/5");
    await click(w, "rate-5");
    expect(w.get('[data-testid="rating-value"]').text()).toBe("2/5");
    expect(useToastStore().toasts.at(-1)).toMatchObject({ title: "Half-Life", variant: "error" });
    w.unmount();
  });

  it("shows the cloud rows and the save actions with cloud saves on, and opens the card menu", async () => {
    useFlagsStore().set({ downloads: true, "library-sync": true, "cloud-saves": true });
    ipc
      .on("get_library_items", [
        item("external:hl", "Half-Life", {
          cloud: cloud("synced", { subject: "external:hl", stored_bytes: 52_000_000, versions_kept: 3 }),
        }),
      ])
      .on("get_save_sync_usage", null)
      .on("list_cloud_save_shares", []);
    const { wrapper: w } = await mountLibrary("/", true);
    await click(w, "library-open-external:hl");
    expect(w.get('[data-testid="selection-versions"]').text()).toBe("3");
    expect(w.get('[data-testid="selection-backup"]').text()).toBe("never");
    expect(w.find('[data-testid="selection-saves"]').exists()).toBe(true);
    await click(w, "selection-more");
    expect(w.find('[data-testid="library-context-menu"]').exists()).toBe(true);
    w.unmount();
  });
});

describe("an owned game forgotten on this machine", () => {
  const ownedAsItem = (g: ReturnType<typeof owned>, over: Partial<LibraryItem> = {}) =>
    item(`pylora:${g.id}`, g.game.title, { source: "pylora", pylora: g, external: null, ...over });

  it("sits in the forgotten group, its button and its menu read it again; another's menu forgets it here", async () => {
    const ember = owned("o1", "Ember", { installed: true });
    const tides = owned("o2", "Tides", { installed: true });
    ipc
      .on("get_user_library_list", [ember, tides])
      .on("get_library_items", [
        ownedAsItem(ember, { forgotten_here: true, installed_here: false, launchable: false }),
        ownedAsItem(tides),
      ])
      .on("read_game_again", null)
      .on("forget_game_here", null)
      .on("scan_library", { found: 0, step: "done", sources: [], done: true, cut_short: [] });
    const { wrapper: w } = await mountLibrary("/", true);
    expect(keysIn(w, "library-items")).toEqual(["o2"]);
    expect(keysIn(w, "library-forgotten-items")).toEqual(["o1"]);
    expect(w.get('[data-testid="library-action-o1"]').text()).toBe("Read again");
    await click(w, "library-action-o1");
    expect(ipc.callsOf("read_game_again").map((c) => c.payload)).toEqual([{ key: "pylora:o1" }]);

    await w.get('[data-testid="library-item-o1"]').trigger("contextmenu", { clientX: 5, clientY: 5 });
    await click(w, "menu-read-again");
    expect(ipc.callsOf("read_game_again")).toHaveLength(2);

    await w.get('[data-testid="library-item-o2"]').trigger("contextmenu", { clientX: 5, clientY: 5 });
    expect(w.get('[data-testid="menu-forget"]').text()).toBe("Forget on this machine");
    await click(w, "menu-forget");
    useDialogStore().answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("forget_game_here").map((c) => c.payload)).toEqual([{ key: "pylora:o2", title: "Tides" }]);
    w.unmount();
  });
});
