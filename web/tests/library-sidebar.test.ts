import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LibraryCollection, OwnedGameShort } from "@/ipc/types";
import { useFlagsStore } from "@/stores/flags";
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
