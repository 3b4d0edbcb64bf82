import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, type VueWrapper } from "@vue/test-utils";
import type { CollectionManualItem, LibraryCollection } from "@/ipc/types";
import { usePreferencesStore } from "@/stores/preferences";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

// The selection panel beside the grid and the sidebar's collections, over one
// collection list kept by the fake backend as the service would.

let kept: LibraryCollection[];
let file: Record<string, string>;
beforeEach(() => {
  kept = [];
  file = {};
  freshLibraryApp()
    .on("get_user_library_list", [
      owned("o1", "Ember", { installed: true, hours: 12, last_played: new Date().toISOString() }),
      owned("o2", "Tides"),
      owned("o3", "Brass"),
    ])
    .on("get_game_install_path", (p) => ({ path: `/games/${String(p.gameId)}`, exists: p.gameId === "g-o1" }))
    .on("get_game_install_size", { bytes: 0, exists: false })
    .on("get_library_collections", () => kept)
    .on("create_library_collection", (p) => {
      const c = {
        id: `c${kept.length + 1}`,
        name: String(p.name),
        kind: "manual",
        rules: null,
        manual_items: p.manualItems as CollectionManualItem[],
        sort_order: 0,
      } as LibraryCollection;
      kept = [...kept, c];
      return c;
    })
    .on("set_collection_items", (p) => {
      const c = {
        ...kept.find((x) => x.id === p.collectionId)!,
        manual_items: p.manualItems as CollectionManualItem[],
      };
      kept = kept.map((x) => (x.id === c.id ? c : x));
      return c;
    })
    .on("set_library_rating", null)
    .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[String(p.key)] ?? null) : null))
    .on("local_store_set", (p) => {
      if (p.store === "library-local.json") file[String(p.key)] = String(p.valueJson);
      return null;
    })
    .on("local_store_save", null);
});

const ids = (w: VueWrapper) =>
  w.findAll('[data-testid^="library-item-"]').map((r) => r.attributes("data-testid")!.replace("library-item-", ""));

async function click(w: VueWrapper, testId: string): Promise<void> {
  await w.get(`[data-testid="${testId}"]`).trigger("click");
  await flushPromises();
}

describe("selection panel", () => {
  it("a click selects the game beside the grid and names what the library knows; its button opens the page", async () => {
    usePreferencesStore().prefs.libraryDefaultView = "grid";
    const { wrapper: w, router } = await mountLibrary("/", true);
    await click(w, "library-open-o1");
    expect(router.currentRoute.value.query.game).toBeUndefined();
    const panel = w.get('[data-testid="library-selection"]');
    expect(panel.get('[data-testid="selection-title"]').text()).toBe("Ember");
    expect(panel.get('[data-testid="selection-played"]').text()).toBe("today");
    expect(panel.get('[data-testid="selection-hours"]').text()).toBe("12 h");
    expect(panel.get('[data-testid="selection-location"]').text()).toBe("/games/g-o1");
    expect(panel.get('[data-testid="rating-value"]').text()).toBe("unrated");
    expect(panel.get('[data-testid="collections-count"]').text()).toBe("Collections · 0");
    expect(w.get('[data-testid="library-item-o1"] .pq-library-card').attributes("aria-current")).toBe("true");

    await click(w, "library-open-o2");
    expect(w.get('[data-testid="selection-title"]').text()).toBe("Tides");
    expect(w.get('[data-testid="selection-location"]').text()).toBe("Not installed");
    await click(w, "selection-open");
    expect(router.currentRoute.value.query.game).toBe("o2");
    w.unmount();
  });

  it.each(["grid", "list"] as const)(
    "in the %s view, a search that hides the selected game closes its panel; one that keeps it leaves it open",
    async (view) => {
      usePreferencesStore().prefs.libraryDefaultView = view;
      const { wrapper: w } = await mountLibrary("/", true);
      await click(w, "library-open-o1");
      await w.get('[data-testid="library-search"]').setValue("emb");
      await flushPromises();
      expect(w.get('[data-testid="selection-title"]').text()).toBe("Ember");
      await w.get('[data-testid="library-search"]').setValue("tides");
      await flushPromises();
      expect(ids(w)).not.toContain("o1");
      expect(w.find('[data-testid="library-selection"]').exists()).toBe(false);
      w.unmount();
    },
  );

  it("a collection made in the sidebar shows there, gets two games from the panel and filters the grid to them; a rating is found by the rating filter", async () => {
    usePreferencesStore().prefs.libraryDefaultView = "sidebar";
    const { wrapper: w } = await mountLibrary("/", true);
    await click(w, "sidebar-new-collection");
    await w.get('[data-testid="sidebar-collection-name"]').setValue("Co-op nights");
    await w
      .get('[data-testid="sidebar-collection-create"]')
      .element.closest("form")!
      .dispatchEvent(new Event("submit"));
    await flushPromises();
    const group = w.get('[data-testid="sidebar-group-c:c1"]');
    expect(group.text()).toContain("Co-op nights");
    expect(group.text()).toContain("nothing here");

    // Over to the grid: the same list, no second read needed to see it.
    await w
      .findAll(".pq-view-switcher__option")
      .find((b) => b.text() === "Grid")!
      .trigger("click");
    await flushPromises();
    for (const id of ["o1", "o3"]) {
      await click(w, `library-open-${id}`);
      await w.get('[data-testid="collection-member-c1"]').setValue(true);
      await flushPromises();
      expect(w.get('[data-testid="collections-count"]').text()).toBe("Collections · 1");
    }
    expect(kept[0]!.manual_items).toEqual([
      { owned_game_id: "o1", role: "include" },
      { owned_game_id: "o3", role: "include" },
    ]);

    await click(w, "library-filters");
    await w.get('[data-testid="rail-collection"]').setValue("c1");
    await flushPromises();
    expect(ids(w).sort()).toEqual(["o1", "o3"]);
    await w.get('[data-testid="rail-collection"]').setValue("");
    await flushPromises();

    await click(w, "library-open-o2");
    await click(w, "rate-4");
    expect(w.get('[data-testid="rating-value"]').text()).toBe("4/5");
    await w.get('[data-testid="rail-rating"]').setValue("4");
    await flushPromises();
    expect(ids(w)).toEqual(["o2"]);
    w.unmount();
  });
});
