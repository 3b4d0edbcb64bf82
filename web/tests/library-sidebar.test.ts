import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LibraryCloud, LibraryCollection, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useFlagsStore } from "@/stores/flags";
import { useOwnedLibraryStore } from "@/stores/library";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { mountLibrary } from "./library-fixtures";
import { deferred, freshApp } from "./support";

const owned = (id: string, title: string, installed = false): OwnedGameShort =>
  ({ id, installed, is_favorite: false, game: { id: `g-${id}`, title, main_image: "" } }) as OwnedGameShort;

let ipc: FakeIpc;
let file: Record<string, string>;
beforeEach(() => {
  file = {};
  ipc = freshApp()
    .on("list_downloads", [])
    .on("get_user_library_list", [owned("o1", "Ember", true), owned("o2", "Tides"), owned("o3", "Brass", true)])
    .on("get_library_collections", [])
    .on("get_game_install_path", { path: "/games/g-o2", exists: false })
    .on("get_game_install_size", { bytes: 0, exists: false })
    .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[String(p.key)] ?? null) : null))
    .on("local_store_set", (p) => {
      if (p.store === "library-local.json") file[String(p.key)] = String(p.valueJson);
      return null;
    })
    .on("local_store_save", null);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ downloads: true });
});

async function mountAt(path: string, view: "grid" | "list" | "sidebar") {
  usePreferencesStore().prefs.libraryDefaultView = view;
  return mountLibrary(path);
}

const rowIds = (w: Awaited<ReturnType<typeof mountAt>>["wrapper"]) =>
  w.findAll('[data-testid^="sidebar-item-"]').map((r) => r.attributes("data-testid")!.replace("sidebar-item-", ""));

describe("sidebar view", () => {
  it("opens by default with its stored settings, an item key opening the game beside the list", async () => {
    file.sidebar = JSON.stringify({ collapsed: false, group: "none", sort: "name", pinned: null });
    const { wrapper } = await mountAt("/?item=pylora:o2", "sidebar");
    expect(wrapper.find('[data-testid="library-items"]').exists()).toBe(false);
    for (const id of ["library-search", "library-sort", "library-scopes", "library-count"]) {
      expect(wrapper.find(`[data-testid="${id}"]`).exists(), id).toBe(false);
    }
    expect((wrapper.get('[data-testid="sidebar-group"]').element as HTMLSelectElement).value).toBe("none");
    expect(rowIds(wrapper)).toEqual(["o3", "o1", "o2"]);
    expect(wrapper.get('[data-testid="sidebar-item-o2"]').attributes("aria-current")).toBe("true");
    expect(wrapper.get('[data-testid="game-primary"]').text()).toBe("Install");
    expect(wrapper.get('[data-testid="sidebar-attention"]').text()).toBe("Attention · 0");
  });

  it("opened with no game chosen, shows the list's first game beside it; a closed panel stays closed", async () => {
    file.sidebar = JSON.stringify({ collapsed: false, group: "none", sort: "name", pinned: null });
    const { wrapper } = await mountAt("/", "sidebar");
    expect(rowIds(wrapper)[0]).toBe("o3");
    expect(wrapper.get('[data-testid="selection-title"]').text()).toBe("Brass");
    expect(wrapper.get('[data-testid="sidebar-item-o3"]').attributes("aria-current")).toBe("true");
    await wrapper.get('[data-testid="selection-close"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="selection-title"]').exists()).toBe(false);
  });

  it("shows the list's first game when a game sorted before it comes later; closed, it stays closed as more come", async () => {
    file.sidebar = JSON.stringify({ collapsed: false, group: "none", sort: "name", pinned: null });
    const later = deferred<OwnedGameShort[]>();
    ipc.on("get_user_library_list", () => later.promise);
    useOwnedLibraryStore().games = [owned("o1", "Ember", true)];
    const { wrapper } = await mountAt("/", "sidebar");
    expect(wrapper.get('[data-testid="selection-title"]').text()).toBe("Ember");
    later.resolve([owned("o1", "Ember", true), owned("o3", "Brass", true)]);
    await flushPromises();
    expect(rowIds(wrapper)[0]).toBe("o3");
    expect(wrapper.get('[data-testid="selection-title"]').text()).toBe("Brass");
    await wrapper.get('[data-testid="selection-close"]').trigger("click");
    await flushPromises();
    useOwnedLibraryStore().games = [owned("o0", "Amber"), ...useOwnedLibraryStore().games];
    await flushPromises();
    expect(wrapper.find('[data-testid="selection-title"]').exists()).toBe(false);
  });

  it("the grid default opens an item key as the full game page instead", async () => {
    const { wrapper } = await mountAt("/?item=pylora:o2", "grid");
    expect(wrapper.find('[data-testid="library-sidebar"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="game-primary"]').text()).toBe("Install");
  });

  it("keeps a stored sync grouping it cannot show, until the user picks another", async () => {
    file.sidebar = JSON.stringify({ group: "sync", sort: "name" });
    const { wrapper } = await mountAt("/", "sidebar");
    expect((wrapper.get('[data-testid="sidebar-group"]').element as HTMLSelectElement).value).toBe("collections");
    await wrapper.get('[data-testid="sidebar-on-this-pc"]').trigger("click");
    expect(rowIds(wrapper)).toEqual(["o3", "o1"]);
    expect(JSON.parse(file.sidebar).group).toBe("sync");
    await wrapper.get('[data-testid="sidebar-group"]').setValue("source");
    expect(JSON.parse(file.sidebar)).toEqual({ collapsed: false, group: "source", sort: "name", pinned: null });
  });

  it("changes made before the stored settings arrive win over them and are written", async () => {
    const before = JSON.stringify({ collapsed: false, group: "none", sort: "name", pinned: ["c1"] });
    file.sidebar = before;
    const stored = deferred<string | null>();
    ipc.on("local_store_get", (p) => (p.store === "library-local.json" && p.key === "sidebar" ? stored.promise : null));
    const { wrapper } = await mountAt("/", "sidebar");
    const select = (id: string) => wrapper.get(`[data-testid="${id}"]`).element as HTMLSelectElement;
    await wrapper.get('[data-testid="sidebar-group"]').setValue("source");
    stored.resolve(before);
    await flushPromises();
    expect(select("sidebar-group").value).toBe("source");
    // Fields left alone take their stored values, in the view and in the file.
    expect(select("sidebar-sort").value).toBe("name");
    expect(JSON.parse(file.sidebar)).toEqual({ collapsed: false, group: "source", sort: "name", pinned: ["c1"] });
  });

  it("pinning before the stored settings arrive toggles against the stored list", async () => {
    const collection = (id: string, sort_order: number): LibraryCollection => ({
      id,
      name: id.toUpperCase(),
      kind: "manual",
      sort_order,
      manual_items: [{ owned_game_id: `o${sort_order + 1}`, role: "include" }],
      game_count: 0,
      created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-01-01T00:00:00Z",
    });
    ipc.on("get_library_collections", [collection("c1", 0), collection("c2", 1), collection("c3", 2)]);
    const before = JSON.stringify({ collapsed: false, group: "collections", sort: "name", pinned: ["c1"] });
    file.sidebar = before;
    const stored = deferred<string | null>();
    ipc.on("local_store_get", (p) => (p.store === "library-local.json" && p.key === "sidebar" ? stored.promise : null));
    const { wrapper } = await mountAt("/", "sidebar");
    // Every collection shows as pinned until the stored list arrives.
    await wrapper.get('[data-testid="sidebar-pin-c2"]').trigger("click");
    stored.resolve(before);
    await flushPromises();
    // c1 stays pinned and c3 stays unpinned: the stored list was read, not replaced.
    expect(JSON.parse(file.sidebar).pinned).toEqual(["c1", "c2"]);
  });

  it("a settings write that fails leaves the view working", async () => {
    ipc.on("local_store_set", () => fakeError("disk full"));
    const { wrapper } = await mountAt("/", "sidebar");
    await wrapper.get('[data-testid="sidebar-collapse"]').trigger("click");
    expect(wrapper.get('[data-testid="library-sidebar"]').attributes("data-collapsed")).toBe("true");
  });
});

// Games of every kind in the sidebar: owned ones beside another launcher's,
// two copies of one game, an emulator title with one of its emulator's own
// entries, a folder game and one forgotten here.
function item(key: string, title: string, over: Partial<LibraryItem> = {}): LibraryItem {
  const source = over.source ?? "steam";
  return {
    key,
    source,
    title,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: false,
    install_path: null,
    hours: null,
    last_played: null,
    rating: null,
    launchable: false,
    pylora: null,
    external: { id: key.replace("external:", ""), source, external_id: title, title, cloud_save_excluded: false },
    cloud: null,
    forgotten_here: false,
    ...over,
  };
}
const cloud = (state: string): LibraryCloud =>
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
  }) as LibraryCloud;
const ext = (id: string, source: LibraryItem["source"], over: Record<string, unknown> = {}) =>
  ({ id, source, external_id: id, title: id, cloud_save_excluded: false, ...over }) as LibraryItem["external"];

const mixed = (): LibraryItem[] => [
  item("external:hl", "Half-Life", {
    installed_here: true,
    launchable: true,
    hours: 10,
    cloud: cloud("error"),
    external: ext("hl", "steam", { identity_id: "id-hl" }),
  }),
  item("external:hl-itch", "Half-Life", {
    source: "itch",
    hours: 2.5,
    external: ext("hl-itch", "itch", { identity_id: "id-hl" }),
  }),
  item("external:rom", "Pocket Quest", {
    source: "emulator",
    installed_here: true,
    cloud: cloud("candidate"),
    external: ext("rom", "emulator", { emulator_key: "mgba/pocket-quest", emulator_kind: "mgba" }),
  }),
  item("external:card", "Memory card", {
    source: "emulator",
    external: ext("card", "emulator", { emulator_key: "pcsx2/memcard" }),
  }),
  item("external:dir", "Zed Folder", { source: "manual", cloud: cloud("synced"), external: ext("dir", "manual") }),
  item("external:gone", "Gone Home", { forgotten_here: true, external: ext("gone", "steam") }),
];

describe("sidebar view over every kind of game", () => {
  beforeEach(() => {
    useFlagsStore().set({ downloads: true, "library-sync": true, "cloud-saves": true });
    usePreferencesStore().$patch((s) => {
      s.loaded = true;
      s.prefs.scannedAccounts = ["ada"];
    });
    ipc
      .on("get_library_items", mixed())
      .on("refresh_library_items", null)
      .on("get_save_sync_usage", null)
      .on("list_cloud_save_shares", []);
  });

  const groupKeys = (w: Awaited<ReturnType<typeof mountAt>>["wrapper"]) =>
    w
      .findAll('[data-testid^="sidebar-group-"]')
      .map((g) => [
        g.attributes("data-testid")!.replace("sidebar-group-", ""),
        g
          .findAll('[data-testid^="sidebar-item-"]')
          .map((r) => r.attributes("data-testid")!.replace("sidebar-item-", "")),
      ]);

  it("lists owned and other games once each, copies as one, the forgotten one apart; counts and filters them", async () => {
    file.sidebar = JSON.stringify({ group: "collections", sort: "name" });
    const { wrapper: w } = await mountAt("/", "sidebar");
    // Three owned, the two copies of Half-Life as one, the emulator title and
    // the folder game; the memory card is the emulator's own; Gone Home apart.
    expect(groupKeys(w)).toEqual([
      ["rest", ["o3", "o1", "external:hl", "external:rom", "o2", "external:dir"]],
      ["forgotten", ["external:gone"]],
    ]);
    expect(w.get('[data-testid="sidebar-group-rest"]').text()).toContain("All games");
    expect(w.get('[data-testid="sidebar-group-forgotten"]').text()).toContain("Forgotten on this machine");
    expect(w.get('[data-testid="sidebar-search"]').attributes("placeholder")).toBe("Search 7 games");
    expect(w.get('[data-testid="sidebar-attention"]').text()).toBe("Attention · 2");
    expect(w.get('[data-testid="sidebar-item-external:hl"]').text()).toContain("Steam");

    await w.get('[data-testid="sidebar-attention"]').trigger("click");
    expect(rowIds(w)).toEqual(["external:hl", "external:rom", "external:gone"]);
    await w.get('[data-testid="sidebar-on-this-pc"]').trigger("click");
    await w.get('[data-testid="sidebar-attention"]').trigger("click");
    expect(rowIds(w)).toEqual(["o3", "o1", "external:hl", "external:rom", "external:gone"]);
    await w.get('[data-testid="sidebar-search"]').setValue("nothing like it");
    expect(w.get('[data-testid="sidebar-empty"]').text()).toContain("No game matches");
    await w.get('[data-testid="sidebar-clear"]').trigger("click");
    expect(rowIds(w)).toHaveLength(7);
    w.unmount();
  });

  it.each([
    [
      "source",
      [
        ["source:pylora", ["o3", "o1", "o2"]],
        ["source:steam", ["external:hl"]],
        ["source:manual", ["external:dir"]],
        ["source:emulator", ["external:rom"]],
        ["forgotten", ["external:gone"]],
      ],
      ["Pylora Quenfel", "Steam", "Manual", "Emulator"],
    ],
    [
      "sync",
      [
        ["sync:error", ["external:hl"]],
        ["sync:candidate", ["external:rom"]],
        ["sync:synced", ["external:dir"]],
        ["sync:none", ["o3", "o1", "o2"]],
        ["forgotten", ["external:gone"]],
      ],
      ["Last backup failed", "Is this the folder?", "Synced", "No cloud state"],
    ],
    [
      "none",
      [
        ["letter:B", ["o3"]],
        ["letter:E", ["o1"]],
        ["letter:H", ["external:hl"]],
        ["letter:P", ["external:rom"]],
        ["letter:T", ["o2"]],
        ["letter:Z", ["external:dir"]],
        ["forgotten", ["external:gone"]],
      ],
      ["B", "E", "H", "P", "T", "Z"],
    ],
  ])("grouped by %s, the choice kept in library-local.json", async (group, want, headings) => {
    file.sidebar = JSON.stringify({ sort: "name" });
    const { wrapper: w } = await mountAt("/", "sidebar");
    await w.get('[data-testid="sidebar-group"]').setValue(group);
    expect(groupKeys(w)).toEqual(want);
    const titles = w.findAll(".pq-sidebar__heading > span:first-child").map((h) => h.text());
    expect(titles.slice(0, headings.length)).toEqual(headings);
    expect(JSON.parse(file.sidebar)).toEqual({ collapsed: false, group, sort: "name", pinned: null });
    w.unmount();
    // Read back on the next visit.
    const again = await mountAt("/", "sidebar");
    expect((again.wrapper.get('[data-testid="sidebar-group"]').element as HTMLSelectElement).value).toBe(group);
    again.wrapper.unmount();
  });

  it("a sort change reorders every kind together and is kept", async () => {
    const hours: Record<string, number> = { "external:dir": 30, "external:hl": 10, "external:hl-itch": 50 };
    ipc.on(
      "get_library_items",
      mixed().map((i) => ({ ...i, hours: hours[i.key] ?? null })),
    );
    const { wrapper: w } = await mountAt("/", "sidebar");
    await w.get('[data-testid="sidebar-sort"]').setValue("playtime");
    // Half-Life's two copies count 60 h together; ties go by title.
    expect(rowIds(w)).toEqual(["external:hl", "external:dir", "o3", "o1", "external:rom", "o2", "external:gone"]);
    expect(JSON.parse(file.sidebar).sort).toBe("playtime");
    w.unmount();
  });

  it.each([
    ["an owned game", "o1", "Ember", "Pylora Quenfel"],
    ["another launcher's game (its copies as one)", "external:hl", "Half-Life", "Steam"],
    ["an emulator title", "external:rom", "Pocket Quest", "Emulator"],
    ["a folder game", "external:dir", "Zed Folder", "Manual"],
    ["a game forgotten here", "external:gone", "Gone Home", "Steam"],
  ])("selecting %s opens the selection panel beside the list", async (_what, key, title, source) => {
    const { wrapper: w, router } = await mountAt("/", "sidebar");
    // Before any click the panel shows the list's first game.
    const first = w.get('[data-testid^="sidebar-item-"]').attributes("data-testid");
    expect(w.get(`[data-testid="${first}"]`).attributes("aria-current")).toBe("true");
    expect(w.find('[data-testid="library-selection"]').exists()).toBe(true);
    await w.get(`[data-testid="sidebar-item-${key}"]`).trigger("click");
    await flushPromises();
    const panel = w.get('[data-testid="library-selection"]');
    expect(panel.get('[data-testid="selection-title"]').text()).toBe(title);
    expect(panel.get('[data-testid="selection-source"]').text()).toBe(source);
    expect(w.get(`[data-testid="sidebar-item-${key}"]`).attributes("aria-current")).toBe("true");
    expect(router.currentRoute.value.query).toEqual({});
    w.unmount();
  });

  it("the panel opens the game's page beside the list; a row then opens its panel in the page's place", async () => {
    ipc.on("get_external_game_launch", fakeError("not found")).on("list_cloud_save_machines", []);
    const { wrapper: w, router } = await mountAt("/", "sidebar");
    await w.get('[data-testid="sidebar-item-external:hl"]').trigger("click");
    await flushPromises();
    await w.get('[data-testid="selection-open"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query.item).toBe("external:hl");
    expect(w.find('[data-testid="library-sidebar"]').exists()).toBe(true);
    expect(w.find('[data-testid="library-selection"]').exists()).toBe(false);
    expect(w.find('[data-testid="external-page-back"]').exists()).toBe(true);
    expect(w.get('[data-testid="sidebar-item-external:hl"]').attributes("aria-current")).toBe("true");

    await w.get('[data-testid="sidebar-item-o2"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query.item).toBeUndefined();
    expect(w.get('[data-testid="selection-title"]').text()).toBe("Tides");
    w.unmount();
  });
});

describe("collection link", () => {
  it("filters the grid to the collection's included games", async () => {
    ipc.on("get_library_collections", [
      {
        id: "c1",
        name: "Picks",
        kind: "manual",
        sort_order: 0,
        manual_items: [
          { owned_game_id: "o3", role: "include" },
          { owned_game_id: "o1", role: "exclude" },
        ],
        game_count: 1,
        created_at: "",
        updated_at: "",
      },
    ]);
    const { wrapper } = await mountAt("/?collection=c1", "grid");
    const ids = wrapper
      .findAll('[data-testid^="library-item-"]')
      .map((r) => r.attributes("data-testid")!.replace("library-item-", ""));
    expect(ids).toEqual(["o3"]);
    expect(wrapper.get('[data-testid="library-count"]').text()).toContain("1 of 3 titles");
  });
});
