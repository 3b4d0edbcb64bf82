import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { commands } from "@/ipc/commands";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { BrowseResponse, StoreBrowseGame, WishlistEntry } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import { addDemoStore } from "@/platform/demo-store";
import BrowsePage from "@/pages/store/BrowsePage.vue";
import ForYouPage from "@/pages/store/ForYouPage.vue";
import CardVideoPreview from "@/pages/store/CardVideoPreview.vue";
import FriendAvatars from "@/pages/store/FriendAvatars.vue";
import ReleaseCalendarPage from "@/pages/store/ReleaseCalendarPage.vue";
import StorePage from "@/pages/store/StorePage.vue";
import StoreTopBar from "@/pages/store/StoreTopBar.vue";
import WishlistFilterSidebar from "@/pages/store/WishlistFilterSidebar.vue";
import WishlistPage from "@/pages/store/WishlistPage.vue";
import {
  WISHLIST_VIEW_KEY,
  browseFilters,
  inPriceRange,
  priceLabel,
  priceRange,
  wishlistRows,
  wishlistTitle,
  type BrowseState,
  type WishlistFilter,
} from "@/pages/store/filters";
import { editionInCart, friendMarks, type EditionView } from "@/pages/store/model";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useWalletStore } from "@/stores/wallet";
import { freshApp } from "./support";
import { analytics } from "@/platform/analytics";
import { storeCard } from "./store-fixtures";

const card = storeCard;
const entry = (id: string, over: Partial<WishlistEntry["asset"]> = {}): WishlistEntry => ({
  id: `w-${id}`,
  asset: {
    id,
    title: `Title ${id}`,
    base_us_price: 1000,
    promo: null,
    currency: "usd",
    main_image: `${id}.png`,
    media_path: [],
    publisher: { id: "p", name: "Pub" },
    release_date: "2025-01-01T00:00:00Z",
    positive_count: 1,
    negative_count: 0,
    game: null,
    ...over,
  },
});
const page = (games: StoreBrowseGame[], total = games.length): BrowseResponse => ({
  games,
  total,
  page: 1,
  totalPages: Math.max(1, Math.ceil(total / 20)),
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp()
    .on("get_cart", [])
    .on("get_wishlist", [])
    .on("get_user_library_list", [])
    .on("get_tags_with_counts", [{ name: "RPG", count: 4 }]);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({
    store: true,
    "store-wishlist": true,
    "store-checkout": true,
    "store-release-calendar": true,
    "store-for-you": true,
  });
  window.localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mountAt(component: object, path: string) {
  const router = createAppRouter(true);
  await router.push(path);
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!, i18n, router] } });
  await flushPromises();
  return { wrapper, router };
}
const lastBrowse = () => ipc.callsOf("browse_store").at(-1)!.payload as { page: number; filters: unknown };

describe("browse filters", () => {
  const base: BrowseState = { tab: "all", sort: "release_date", tags: [], price: {}, minRating: null, search: "" };
  const none = {
    tags: null,
    price_min: null,
    price_max: null,
    min_rating: null,
    only_discounted: null,
    only_anticipated: null,
    search: null,
  };
  it.each<[string, Partial<BrowseState>, Record<string, unknown>]>([
    ["all keeps the chosen sort", { sort: "title" }, { sort_by: "title" }],
    ["new & trending sorts by release date", { tab: "new_trending", sort: "price_asc" }, { sort_by: "release_date" }],
    ["top sellers sorts by popularity", { tab: "top_sellers", sort: "title" }, { sort_by: "popularity" }],
    ["popular sorts by popularity", { tab: "popular" }, { sort_by: "popularity" }],
    ["top rated sorts by rating", { tab: "top_rated", sort: "price_desc" }, { sort_by: "rating" }],
    [
      "discounted keeps the sort",
      { tab: "discounted", sort: "price_asc" },
      { sort_by: "price_asc", only_discounted: true },
    ],
    [
      "coming soon asks for anticipated games",
      { tab: "coming_soon" },
      { sort_by: "release_date", only_anticipated: true },
    ],
    ["on wishlist changes nothing", { tab: "on_wishlist", sort: "rating" }, { sort_by: "rating" }],
    ["upcoming events changes nothing", { tab: "upcoming_events" }, { sort_by: "release_date" }],
    [
      "tags, price range, rating and a trimmed search go together with a tab",
      { tab: "discounted", tags: ["RPG", "Indie"], price: { min: 10, max: 40 }, minRating: 4, search: "  zel " },
      { tags: "RPG,Indie", price_min: 10, price_max: 40, min_rating: 4, only_discounted: true, search: "zel" },
    ],
    ["an open upper bound is sent as null", { price: { min: 25 } }, { price_min: 25, price_max: null }],
  ])("%s", (_, state, expected) => {
    expect(browseFilters({ ...base, ...state })).toEqual({ ...none, sort_by: "release_date", ...expected });
  });

  it("sends nothing for a one-character search, blank counts as no search", () => {
    expect(browseFilters({ ...base, search: " z " })).toBeNull();
    expect(browseFilters({ ...base, search: "   " })).toMatchObject({ search: null });
  });

  it.each<[number, number, ReturnType<typeof priceRange>, string]>([
    [0, 100, {}, "any price"],
    [20, 100, { min: 20 }, "20 $+"],
    [0, 60, { max: 60 }, "0 – 60 $"],
    [70, 30, { min: 30, max: 70 }, "30 – 70 $"],
    [45, 45, { min: 45, max: 45 }, "45 – 45 $"],
  ])("sliders at %i and %i give %j", (a, b, range, label) => {
    expect(priceRange(a, b)).toEqual(range);
    const l = priceLabel(range);
    expect(i18n.global.t(`store.filters.${l.key}`, { min: l.min, max: l.max })).toBe(label);
  });

  it.each<[number, ReturnType<typeof priceRange>, boolean]>([
    [1000, { min: 10, max: 20 }, true],
    [2000, { min: 10, max: 20 }, true],
    [999, { min: 10, max: 20 }, false],
    [2001, { min: 10, max: 20 }, false],
    [0, {}, true],
    [0, { max: 0 }, true],
  ])("a sale price of %i minor units in %j: %s (both bounds inclusive)", (sale, range, inside) => {
    expect(inPriceRange(sale, range)).toBe(inside);
  });
});

describe("filter sidebar", () => {
  it("sends the price range 300 ms after the last slider move, swapped, and a reset at once", async () => {
    vi.useFakeTimers();
    const w = mount(WishlistFilterSidebar, { global: { plugins: [i18n] } });
    await w.get('[data-testid="price-min"]').setValue("80");
    vi.advanceTimersByTime(200);
    await w.get('[data-testid="price-max"]').setValue("30");
    vi.advanceTimersByTime(299);
    expect(w.emitted("price")).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(w.emitted("price")).toEqual([[{ min: 30, max: 80 }]]);
    expect(w.get('[data-testid="price-label"]').text()).toBe("30 – 80 $");

    await w.get('[data-testid="price-min"]').setValue("10");
    await w.get('[data-testid="price-reset"]').trigger("click");
    expect(w.emitted("price")!.at(-1)).toEqual([{}]);
    vi.advanceTimersByTime(1000);
    expect(w.emitted("price")).toHaveLength(2);
    expect(w.get('[data-testid="price-label"]').text()).toBe("any price");
  });

  it("emits every search input and removes a chip", async () => {
    const w = mount(WishlistFilterSidebar, { props: { chips: ["RPG"] }, global: { plugins: [i18n] } });
    await w.get('[data-testid="filter-search"]').setValue("ab");
    await w.get('[data-testid="filter-search"]').setValue("");
    expect(w.emitted("search")).toEqual([["ab"], [""]]);
    await w.get('[data-testid="filter-chip"]').trigger("click");
    expect(w.emitted("removeChip")).toEqual([["RPG"]]);
  });
});

describe("browse page", () => {
  it("combines a tab, a price range, a rating and the sort, back on page 1 each time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("browse_store", (p): BrowseResponse => ({ ...page([card(`p${p.page}`)], 200), page: p.page }));
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    await wrapper.findAll('[data-testid="pager-page"]')[2]!.trigger("click");
    await flushPromises();
    expect(lastBrowse().page).toBe(3);

    await wrapper.get('[data-testid="browse-tab-discounted"]').trigger("click");
    await flushPromises();
    expect(lastBrowse()).toMatchObject({ page: 1, filters: { only_discounted: true } });

    await wrapper.get('[data-testid="price-min"]').setValue("15");
    await wrapper.get('[data-testid="price-max"]').setValue("40");
    vi.advanceTimersByTime(300);
    await flushPromises();
    const rating = wrapper.get('[data-testid="filter-section-rating"]').findAll("input");
    await rating[1]!.setValue(true);
    await wrapper.get('[data-testid="browse-sort"]').setValue("title");
    await flushPromises();
    expect(lastBrowse()).toEqual({
      page: 1,
      limit: 20,
      filters: {
        tags: null,
        price_min: 15,
        price_max: 40,
        min_rating: 4,
        sort_by: "title",
        only_discounted: true,
        only_anticipated: null,
        search: null,
      },
    });
    expect(wrapper.get('[data-testid="browse-count"]').text()).toBe("200 titles · sorted by title");
    // Choosing the chosen rating again clears it.
    await wrapper.get('[data-testid="filter-section-rating"]').findAll("input")[1]!.setValue(false);
    await flushPromises();
    expect(lastBrowse().filters).toMatchObject({ min_rating: null });
  });

  it.each([
    ["top_rated", "rating", "200 titles · sorted by rating"],
    ["top_sellers", "popularity", "200 titles · sorted by popularity"],
    ["new_trending", "release_date", "200 titles · sorted by release date"],
  ])(
    "a %s tab's own order shows in the result line and the sort, which waits for another tab",
    async (tab, by, line) => {
      ipc.on("browse_store", (p): BrowseResponse => ({ ...page([card("a")], 200), page: p.page }));
      const { wrapper } = await mountAt(BrowsePage, "/browse");
      await wrapper.get('[data-testid="browse-sort"]').setValue("title");
      await wrapper.get(`[data-testid="browse-tab-${tab}"]`).trigger("click");
      await flushPromises();
      expect(lastBrowse().filters).toMatchObject({ sort_by: by });
      expect(wrapper.get('[data-testid="browse-count"]').text()).toBe(line);
      const select = wrapper.get<HTMLSelectElement>('[data-testid="browse-sort"]');
      expect(select.element.value).toBe(by);
      expect(select.element.disabled).toBe(true);
      // Back on "all", the chosen sort applies again.
      await wrapper.get('[data-testid="browse-tab-all"]').trigger("click");
      await flushPromises();
      expect(lastBrowse().filters).toMatchObject({ sort_by: "title" });
      expect(wrapper.get('[data-testid="browse-count"]').text()).toBe("200 titles · sorted by title");
      expect(select.element.disabled).toBe(false);
    },
  );

  it.each([
    ["en", ["4.5 stars and up", "4 stars and up", "3.5 stars and up", "3 stars and up"]],
    ["fr", ["4,5 étoiles et plus", "4 étoiles et plus", "3,5 étoiles et plus", "3 étoiles et plus"]],
  ])("names the minimum ratings with the figures of %s", async (lang, labels) => {
    ipc.on("browse_store", page([card("a")]));
    i18n.global.locale.value = lang as "en" | "fr";
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    expect(
      wrapper
        .get('[data-testid="filter-section-rating"]')
        .findAll("label")
        .map((l) => l.text()),
    ).toEqual(labels);
  });

  it("applies the sidebar search through the route 300 ms after the last keystroke", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("browse_store", page([card("a")]));
    const { wrapper, router } = await mountAt(BrowsePage, "/browse");
    const before = ipc.callsOf("browse_store").length;
    await wrapper.get('[data-testid="filter-search"]').setValue("lan");
    await flushPromises();
    expect(router.currentRoute.value.query.q).toBe("lan");
    vi.advanceTimersByTime(299);
    await flushPromises();
    expect(ipc.callsOf("browse_store")).toHaveLength(before);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(lastBrowse().filters).toMatchObject({ search: "lan" });
    await wrapper.get('[data-testid="filter-search"]').setValue("  ");
    await flushPromises();
    expect(router.currentRoute.value.query).not.toHaveProperty("q");
  });

  it("says when filters match nothing, and retries after a failure", async () => {
    ipc.on("browse_store", fakeError("API error 500: down"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    expect(wrapper.get('[data-testid="browse-error"]').text()).toContain("Could not load the games.");
    ipc.on("browse_store", page([]));
    await wrapper.get('[data-testid="browse-retry"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="browse-error"]').exists()).toBe(false);
    await wrapper.get('[data-testid="filter-option-tags"]').setValue(true);
    await flushPromises();
    expect(wrapper.get('[data-testid="browse-empty"]').text()).toContain("no games match these filters");
  });

  it("a result card's click names the grid and its place", async () => {
    ipc.on("browse_store", page([card("a"), card("b"), card("c")]));
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    await wrapper.findAll('[data-testid="game-card"]')[1]!.trigger("click");
    await flushPromises();
    expect(capture).toHaveBeenCalledWith(
      "store_game_card_clicked",
      expect.objectContaining({ game_id: "b", surface: "store_browse", section: "browse_grid", position: 2 }),
    );
    expect(wrapper.find('[data-store-section="browse_grid"]').exists()).toBe(true);
  });

  it("shows six top categories at a time and marks wishlisted cards", async () => {
    ipc.on("get_wishlist", [entry("b")]).on("browse_store", page([card("a"), card("b")]));
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    const names = () => wrapper.findAll('[data-testid="top-category"]').map((c) => c.text());
    expect(names()).toEqual(["Action", "RPG", "Free to play", "Anime", "Co-op", "Racing"]);
    await wrapper.get('[data-testid="categories-next"]').trigger("click");
    await wrapper.get('[data-testid="categories-next"]').trigger("click");
    expect(names()).toEqual(["Free to play", "Anime", "Co-op", "Racing", "Strategy", "Simulation"]);
    expect(wrapper.get('[data-testid="categories-next"]').attributes("disabled")).toBeDefined();
    expect(wrapper.findAll('[data-testid="card-wishlist"]').map((b) => b.attributes("aria-pressed"))).toEqual([
      "false",
      "true",
    ]);
  });
});

describe("store top bar", () => {
  it.each([
    ["/store", "store"],
    ["/browse", "browse"],
    ["/store/coming-soon", "store-release-calendar"],
    ["/wishlist", null],
    ["/store/game/g1", null],
  ])("on %s lights the tab %s only", async (path, tab) => {
    const { wrapper } = await mountAt(StoreTopBar, path);
    const lit = wrapper
      .findAll('[data-testid^="store-tab-"][aria-current="page"]')
      .map((a) => a.attributes("data-testid"));
    expect(lit).toEqual(tab ? [`store-tab-${tab}`] : []);
  });

  it("shows the balance and the gated buttons, and the banner of a closed market", async () => {
    ipc.on("get_wallet_balance", { balance: 1250, currency: "usd" });
    useFlagsStore().set({ wallet: true, "store-checkout": false });
    const { wrapper } = await mountAt(StoreTopBar, "/store");
    expect(wrapper.get('[data-testid="store-balance"]').text()).toBe("$12.50");
    expect(wrapper.find('[data-testid="cart-link"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="wishlist-link"]').exists()).toBe(true);
    expect(wrapper.find('[data-testid="market-banner"]').exists()).toBe(false);
    useWalletStore().market = { available: false, currency: "usd", region: "us", tax_mode: "exclusive", reason: "" };
    await flushPromises();
    expect(wrapper.get('[data-testid="market-banner"]').text()).toBe(
      "The Pylora store is not available in your country yet — you can browse, play and redeem codes as usual.",
    );
  });

  it("shows a dash for the balance until a read answers, and keeps the last balance when a later read fails", async () => {
    useFlagsStore().set({ wallet: true });
    ipc.on("get_wallet_balance", fakeError("API error 503 Service Unavailable"));
    const first = await mountAt(StoreTopBar, "/store");
    expect(first.wrapper.get('[data-testid="store-balance"]').text()).toBe("—");
    first.wrapper.unmount();

    ipc.on("get_wallet_balance", { balance: 1250, currency: "usd" });
    const second = await mountAt(StoreTopBar, "/store");
    expect(second.wrapper.get('[data-testid="store-balance"]').text()).toBe("$12.50");
    second.wrapper.unmount();

    ipc.on("get_wallet_balance", fakeError("API error 503 Service Unavailable"));
    const third = await mountAt(StoreTopBar, "/store");
    expect(third.wrapper.get('[data-testid="store-balance"]').text()).toBe("$12.50");
  });

  it("disables every buy button of For You where the store does not sell", async () => {
    ipc.on("get_store_for_you", { games: [card("a", { promo: 0.5 }), card("b")] });
    useWalletStore().market = { available: false, currency: "usd", region: "us", tax_mode: "exclusive", reason: "" };
    const { wrapper } = await mountAt(ForYouPage, "/store/for-you");
    const buttons = wrapper.findAll('[data-testid="hero-buy"], [data-testid="hero-add"], [data-testid="rec-add"]');
    expect(buttons.length).toBe(3);
    for (const b of buttons) {
      expect(b.attributes("disabled")).toBeDefined();
      expect(b.attributes("title")).toBe("The Pylora store is not available in your country yet");
    }
  });

  it("opens browse with the query from the dropdown's last line", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("search_store", [{ ...card("a"), title: "Lantern" }]);
    const { wrapper, router } = await mountAt(StoreTopBar, "/store");
    const field = wrapper.get('[data-testid="store-search"]');
    await field.trigger("focus");
    await field.setValue(" lan ");
    vi.advanceTimersByTime(300);
    await flushPromises();
    expect(wrapper.get('[data-testid="search-see-all"]').text()).toBe("see all results in browse →");
    await wrapper.get('[data-testid="search-see-all"]').trigger("mousedown");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/browse?q=lan");
  });
});

describe("wishlist", () => {
  const rows = (f: Partial<WishlistFilter>, list: WishlistEntry[]) =>
    wishlistRows(list, { sort: "date_added", type: "all", onSale: false, price: {}, ...f }).map((r) => r.entry.id);
  const list = [
    entry("a", { title: "Cobalt", base_us_price: 3000, release_date: "2026-05-01T00:00:00Z" }),
    entry("b", { title: "Amber", base_us_price: 1000, promo: 0.5, release_date: null, positive_count: 0 }),
    entry("c", {
      title: "Map",
      base_us_price: 500,
      promo: 0.2,
      release_date: "2024-01-01T00:00:00Z",
      positive_count: 9,
      negative_count: 1,
      game: { id: "a", title: "Cobalt" },
    }),
  ];
  it.each<[string, Partial<WishlistFilter>, string[]]>([
    ["keeps the answer's order by date added", {}, ["w-a", "w-b", "w-c"]],
    ["sorts by name, add-ons by their full title", { sort: "name" }, ["w-b", "w-a", "w-c"]],
    ["sorts by sale price", { sort: "price" }, ["w-c", "w-b", "w-a"]],
    ["sorts by discount, largest first", { sort: "discount" }, ["w-b", "w-c", "w-a"]],
    ["sorts by release date, unknown last", { sort: "release_date" }, ["w-c", "w-a", "w-b"]],
    ["keeps add-ons only", { type: "addons" }, ["w-c"]],
    ["keeps games on sale, sorted by name", { type: "games", onSale: true, sort: "name" }, ["w-b"]],
    ["keeps prices inside an inclusive range", { price: { min: 4, max: 5 } }, ["w-b", "w-c"]],
  ])("%s", (_, f, ids) => expect(rows(f, list)).toEqual(ids));

  it("titles the page by the user, counts the titles and names add-ons after their game", async () => {
    ipc.on("get_wishlist", list);
    const { wrapper } = await mountAt(WishlistPage, "/wishlist");
    expect(wrapper.get('[data-testid="wishlist-title"]').text()).toBe("ada's wishlist");
    // The display name wins over the username, as in the account menu.
    useSessionStore().$patch({ user: { ...useSessionStore().user!, name: "Ada Lovelace" } });
    await flushPromises();
    expect(wrapper.get('[data-testid="wishlist-title"]').text()).toBe("Ada Lovelace's wishlist");
    expect(wrapper.get('[data-testid="wishlist-count"]').text()).toBe("3 titles kept warm");
    expect(wrapper.findAll('[data-testid="wishlist-row"] h3').map((h) => h.text())).toEqual([
      "Cobalt",
      "Amber",
      "Cobalt - Map",
    ]);
    // Adding to the cart is a real button, not a line of text.
    expect(wrapper.get('[data-testid="wishlist-add"]').classes()).toContain("pq-button--copper");
  });

  it.each([
    ["Map", "Cobalt - Map"],
    ["Cobalt: Soundtrack", "Cobalt: Soundtrack"],
    ["cobalt - deluxe map", "cobalt - deluxe map"],
    ["Cobaltine Skins", "Cobalt - Cobaltine Skins"],
    ["Skins of Cobalt", "Cobalt - Skins of Cobalt"],
  ])("an add-on titled %j reads %j, its game's title never twice", (title, shown) => {
    const addon = entry("x", { title, game: { id: "a", title: "Cobalt" } });
    expect(wishlistTitle(addon)).toBe(shown);
  });

  it("searches the store with the whole query typed in its sidebar, once the typing pauses", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("get_wishlist", list);
    const { wrapper, router } = await mountAt(WishlistPage, "/wishlist");
    const field = wrapper.get('[data-testid="filter-search"]');
    for (const typed of ["e", "em", "emb", "embe", "ember "]) {
      await field.setValue(typed);
      vi.advanceTimersByTime(100);
      await flushPromises();
      expect(router.currentRoute.value.name, `after ${typed}`).toBe("wishlist");
    }
    vi.advanceTimersByTime(500);
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/browse?q=ember");
  });

  it("opens nothing for a query cleared before the pause", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc.on("get_wishlist", list);
    const { wrapper, router } = await mountAt(WishlistPage, "/wishlist");
    const field = wrapper.get('[data-testid="filter-search"]');
    await field.setValue("e");
    await field.setValue("  ");
    vi.advanceTimersByTime(1000);
    await flushPromises();
    expect(router.currentRoute.value.name).toBe("wishlist");
  });

  it("says when nothing is wishlisted", async () => {
    useSessionStore().$patch({ user: null });
    const { wrapper } = await mountAt(WishlistPage, "/wishlist");
    expect(wrapper.get('[data-testid="wishlist-title"]').text()).toBe("Your wishlist");
    expect(wrapper.get('[data-testid="wishlist-empty"]').text()).toContain("nothing wishlisted yet");
    expect(wrapper.get('[data-testid="wishlist-empty"]').text()).toContain(
      "browse the store and keep a few titles warm",
    );
  });

  it("remembers the grid for the next visit and disables buying where the store does not sell", async () => {
    ipc.on("get_wishlist", list);
    const first = await mountAt(WishlistPage, "/wishlist");
    expect(first.wrapper.findAll(".pq-list-card")).toHaveLength(3);
    await first.wrapper.get('[data-testid="wishlist-view"]').findAll("button")[1]!.trigger("click");
    expect(first.wrapper.findAll('[data-testid="game-card"]')).toHaveLength(3);
    expect(window.localStorage.getItem(WISHLIST_VIEW_KEY)).toBe("grid");
    first.wrapper.unmount();

    useWalletStore().market = { available: false, currency: "usd", region: "us", tax_mode: "exclusive", reason: "" };
    const again = await mountAt(WishlistPage, "/wishlist");
    expect(again.wrapper.findAll('[data-testid="game-card"]')).toHaveLength(3);
    const add = again.wrapper.get('[data-testid="wishlist-add"]');
    expect(add.attributes("disabled")).toBeDefined();
    expect(add.attributes("title")).toBe("The Pylora store is not available in your country yet");
  });
});

describe("fixes on the store pages", () => {
  const ed = (id: string, assets: string[]): EditionView => ({
    id,
    kind: id === "base" ? "base" : "edition",
    title: id,
    popular: false,
    price: { original: 0, sale: 0, discountPercent: null, currency: "usd" },
    assets,
  });
  const base = ed("base", ["g"]);
  const deluxe = ed("deluxe", ["g", "d1"]);
  const ultimate = ed("ultimate", ["g", "d1", "d2"]);
  const all = [base, deluxe, ultimate];
  it.each<[string[], string[], string[]]>([
    [["g"], [], ["base"]],
    [["g", "d1"], [], ["deluxe"]],
    [["g", "d1", "d2"], [], ["ultimate"]],
    [[], [], []],
    [["d1"], ["g"], ["deluxe"]],
    [["d1", "d2"], ["g"], ["ultimate"]],
  ])("a cart of %j with %j owned holds the editions %j", (cart, owned, held) => {
    const inCart = (id: string) => cart.includes(id);
    const own = (id: string) => owned.includes(id);
    expect(all.filter((e) => editionInCart(e, all, own, inCart)).map((e) => e.id)).toEqual(held);
  });

  it("gives a happening's call to action a button of its own", async () => {
    ipc.on("get_store_home", {}).on("get_store_home_editorial", {
      happenings: [
        {
          id: "h",
          kind: "demo",
          title: "Try it",
          subtitle: null,
          starts_at: "",
          ends_at: "",
          link_kind: null,
          link_id: null,
          cta_label: null,
          game: card("a"),
        },
      ],
    });
    const { wrapper } = await mountAt(StorePage, "/store");
    const cta = wrapper.get('[data-testid="happening-cta"]');
    expect(cta.text()).toBe("Open");
    expect(cta.classes()).toEqual(expect.arrayContaining(["pq-button", "pq-button--ghost", "happening-cta"]));
  });

  it("offers a retry when the store home cannot be reached, and shows the shelves after it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    ipc.on("get_store_home", fakeError("API error 503: down")).on("get_store_home_editorial", fakeError("down"));
    const { wrapper } = await mountAt(StorePage, "/store");
    expect(wrapper.get('[data-testid="store-error"]').text()).toContain("Could not load the store.");
    ipc.on("get_store_home", { FEATURED: [] }).on("get_store_home_editorial", {});
    await wrapper.get('[data-testid="store-retry"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="store-error"]').exists()).toBe(false);
  });

  it("offers no pre-order of a game already in the library", async () => {
    const inDays = (n: number) => new Date(Date.now() + n * 86_400_000).toISOString();
    ipc
      .on("get_user_library_list", [
        { id: "og", installed: true, game: { id: "mine", title: "Mine", main_image: "" }, is_favorite: null },
      ])
      .on("get_upcoming_releases", {
        games: ["mine", "other"].map((id) =>
          card(id, { release_date: inDays(10), is_anticipated: true, allows_preorder: true }),
        ),
      });
    const { wrapper } = await mountAt(ReleaseCalendarPage, "/store/coming-soon");
    const items = wrapper.findAll('[data-testid="calendar-item"]');
    expect(items[0]!.get('[data-testid="calendar-owned"]').text()).toBe("in your library");
    expect(items[0]!.find('[data-testid="calendar-badge"]').exists()).toBe(false);
    expect(items[0]!.find('[data-testid="calendar-wishlist"]').exists()).toBe(false);
    expect(items[1]!.get('[data-testid="calendar-badge"]').text()).toBe("Pre-order");
  });

  it("writes the demo store's taglines with the right article", async () => {
    addDemoStore(ipc);
    const r = await commands.browseStore(1, 60, null);
    if (r.status !== "ok") throw new Error(r.error);
    const lines = r.data.games.map((g) => g.tagline ?? "");
    expect(lines.some((l) => l.startsWith("An "))).toBe(true);
    for (const l of lines) expect(l).toMatch(/^(An [aeiou]|A [^aeiou])/i);
  });
});

describe("card pieces", () => {
  const preview = () =>
    mount(CardVideoPreview, { props: { cover: "c.png", alt: "A", video: "v.mp4" }, global: { plugins: [i18n] } });
  const plays = (w: ReturnType<typeof preview>) => w.find('[data-testid="card-preview-video"]').exists();

  it("starts a small preview 350 ms after the pointer enters, one at a time, and stops on leave", async () => {
    vi.useFakeTimers();
    const a = preview();
    const b = preview();
    await a.trigger("pointerenter");
    vi.advanceTimersByTime(349);
    await a.vm.$nextTick();
    expect(plays(a)).toBe(false);
    vi.advanceTimersByTime(1);
    await a.vm.$nextTick();
    expect(plays(a)).toBe(true);
    expect(a.get('[data-testid="card-preview-mute"]').text()).toBe("Unmute preview");
    await a.get('[data-testid="card-preview-mute"]').trigger("click");
    expect(a.get('[data-testid="card-preview-mute"]').text()).toBe("Mute preview");

    await b.trigger("pointerenter");
    vi.advanceTimersByTime(350);
    await b.vm.$nextTick();
    expect([plays(a), plays(b)]).toEqual([false, true]);
    await b.trigger("pointerleave");
    expect(plays(b)).toBe(false);
    // Leaving before the delay never starts it.
    await a.trigger("pointerenter");
    await a.trigger("pointerleave");
    vi.advanceTimersByTime(1000);
    await a.vm.$nextTick();
    expect(plays(a)).toBe(false);
  });

  it("plays nothing when the system asks for reduced motion", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce"), addEventListener() {} }));
    try {
      const a = preview();
      await a.trigger("pointerenter");
      vi.advanceTimersByTime(1000);
      await a.vm.$nextTick();
      expect(plays(a)).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("marks friends by what they do with the game and shows three, then the rest as a count", () => {
    const friends = ["a", "b", "c", "d", "e"].map((id, i) => ({
      id,
      pseudo: id.toUpperCase(),
      status: i === 1 ? "wishlisted" : "owned",
      hours_played: null,
    }));
    const live = [
      { id: "a", status: "in-game", current_game: "Lantern" },
      { id: "c", status: "in-game", current_game: "Other" },
    ];
    const marks = friendMarks(friends, { id: "g", title: "Lantern" }, live);
    expect(marks.map((m) => m.mark)).toEqual(["playing", "wishlisted", "owned", "owned", "owned"]);
    const w = mount(FriendAvatars, { props: { friends: marks }, global: { plugins: [i18n] } });
    expect(w.findAll('[data-testid="friend-avatar"]').map((a) => a.attributes("title"))).toEqual([
      "A · playing",
      "B · wishlisted",
      "C · owns it",
    ]);
    expect(w.get('[data-testid="friend-more"]').text()).toBe("+2");
  });
});
