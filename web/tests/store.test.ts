import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  BrowseResponse,
  GameDetailsResponse,
  StoreBrowseGame,
  StoreHomeEntry,
  StoreReview,
} from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import BrowsePage from "@/pages/store/BrowsePage.vue";
import GameStorePage from "@/pages/store/GameStorePage.vue";
import StorePage from "@/pages/store/StorePage.vue";
import { editionsOf, filterReviews, priceOf, toggleReaction, type ReactionType } from "@/pages/store/model";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useWishlistStore } from "@/stores/wishlist";
import { freshApp } from "./support";
import { storeCard } from "./store-fixtures";

const card = (id: string, over: Partial<StoreBrowseGame> = {}): StoreBrowseGame =>
  storeCard(id, { release_date: "2024-01-01", ...over });
const entry = (section: string, id: string): StoreHomeEntry => ({
  store_section: section,
  position: null,
  expires_at: "",
  game: card(id),
  tags: [],
});
const review = (id: string, over: Partial<StoreReview> = {}): StoreReview => ({
  id,
  is_positive: true,
  body: `review ${id}`,
  played_time: 5,
  purchase_type: "purchase",
  language_code: "en",
  created_at: "2025-01-01T00:00:00Z",
  updated_at: null,
  helpful_yes_count: 3,
  helpful_no_count: 1,
  funny_count: 0,
  award_count: 0,
  user: { id: `u-${id}`, pseudo: `user ${id}`, logto_id: null },
  ...over,
});
const game = (over: Partial<GameDetailsResponse> = {}): GameDetailsResponse => ({
  id: "g1",
  title: "Lantern",
  description: "",
  base_us_price: 1999.4,
  promo: 0.25,
  marketplace_price: null,
  main_image: "g1.png",
  media_path: [],
  markdown_zip_path: "",
  release_date: "2024-01-01",
  is_anticipated: false,
  positive_count: 2,
  negative_count: 0,
  approval_rate: null,
  publisher: { id: "p", name: "Pub" },
  developer: { id: "p", name: "Pub" },
  game_requirements: [],
  achievements: [],
  reviews: [review("r1"), review("r2", { is_positive: false, created_at: "2025-02-01T00:00:00Z" })],
  dlcs: [],
  editions: [
    {
      id: "e1",
      body: "Deluxe Edition",
      base_us_price: 2999,
      promo: null,
      release_date: null,
      popular: true,
      dlc: [{ id: "d1", title: "Artbook" }],
    },
  ],
  tags: ["RPG", "Co-op"],
  my_tags: ["Cozy"],
  ...over,
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp().on("get_cart", []).on("get_wishlist", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ store: true, "store-wishlist": true, "store-checkout": true, "store-reviews": true });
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

describe("store model", () => {
  it("rounds prices to whole minor units before any sum or comparison", () => {
    expect(priceOf({ base_us_price: 1999.4, promo: 0.25, currency: "" })).toEqual({
      original: 1999,
      sale: 1499,
      discountPercent: 25,
      currency: "usd",
    });
    expect(priceOf({ base_us_price: 500, promo: 0, currency: "EUR" })).toEqual({
      original: 500,
      sale: 500,
      discountPercent: null,
      currency: "eur",
    });
  });

  it("makes the base game the first edition and bundles of offers that are not editions", () => {
    const g = game({
      editions: [...game().editions, { ...game().editions[0]!, id: "b1", is_edition: false, body: null }],
    });
    expect(editionsOf(g).map((e) => [e.kind, e.title, e.assets])).toEqual([
      ["base", "Lantern", ["g1"]],
      ["edition", "Deluxe Edition", ["g1", "d1"]],
      ["bundle", "Lantern Edition", ["g1", "d1"]],
    ]);
  });

  it("toggles reactions with the two helpfulness votes excluding each other", () => {
    type Counts = [yes: number, no: number, funny: number];
    const cases: [ReactionType[], Counts, ReactionType, ReactionType[], Counts][] = [
      [[], [3, 1, 0], "HELPFUL_YES", ["HELPFUL_YES"], [4, 1, 0]],
      [["HELPFUL_YES"], [3, 1, 0], "HELPFUL_YES", [], [2, 1, 0]],
      [["HELPFUL_YES"], [3, 1, 0], "HELPFUL_NO", ["HELPFUL_NO"], [2, 2, 0]],
      [["HELPFUL_NO", "FUNNY"], [3, 1, 1], "FUNNY", ["HELPFUL_NO"], [3, 1, 0]],
      [["HELPFUL_NO"], [3, 1, 0], "FUNNY", ["FUNNY", "HELPFUL_NO"], [3, 1, 1]],
    ];
    for (const [mine, [yes, no, funny], type, after, counts] of cases) {
      const start = review("r", { helpful_yes_count: yes, helpful_no_count: no, funny_count: funny });
      const next = toggleReaction(new Set(mine), start, type);
      expect([...next.mine].sort()).toEqual([...after].sort());
      expect([next.review.helpful_yes_count, next.review.helpful_no_count, next.review.funny_count]).toEqual(counts);
      expect(start.helpful_yes_count).toBe(yes);
    }
  });

  it("filters reviews by verdict and playtime and sorts them", () => {
    const list = [
      review("a", { played_time: 0.5, helpful_yes_count: 9 }),
      review("b", { played_time: 20, created_at: "2025-03-01" }),
      review("c", { is_positive: false, played_time: 200 }),
    ];
    const ids = (f: Parameters<typeof filterReviews>[1]) => filterReviews(list, f).map((r) => r.id);
    expect(ids({ verdict: "all", minHours: 0, sort: "recent" })).toEqual(["b", "a", "c"]);
    expect(ids({ verdict: "positive", minHours: 1, sort: "recent" })).toEqual(["b"]);
    expect(ids({ verdict: "negative", minHours: 100, sort: "helpful" })).toEqual(["c"]);
    expect(ids({ verdict: "all", minHours: 0, sort: "helpful" })[0]).toBe("a");
  });
});

describe("store home", () => {
  it("shows the featured carousel, offers and charts from the home sections", async () => {
    ipc
      .on("get_store_home", {
        FEATURED: [entry("FEATURED", "f1"), entry("FEATURED", "f2")],
        SPECIAL_OFFERS: ["o1", "o2", "o3", "o4", "o5"].map((id) => entry("SPECIAL_OFFERS", id)),
        TOP_SELLERS: [entry("TOP_SELLERS", "t1")],
      })
      .on("get_store_home_editorial", {});
    const { wrapper, router } = await mountAt(StorePage, "/store");
    expect(wrapper.get('[data-testid="featured-note"]').text()).toBe("1 / 2");
    await wrapper.get('[data-testid="featured-prev"]').trigger("click");
    expect(wrapper.get('[data-testid="featured-note"]').text()).toBe("2 / 2");
    expect(wrapper.get('[data-testid="featured"]').text()).toContain("Game f2");
    expect(wrapper.get('[data-testid="special-offers"]').findAll('[data-testid="game-card"]')).toHaveLength(4);
    expect(wrapper.get('[data-testid="charts"]').text()).toContain("Top sellers");
    expect(wrapper.get('[data-testid="charts"]').text()).not.toContain("Most played");
    await wrapper.get('[data-testid="featured"] [data-testid="game-card"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/store/game/f2");
  });

  it("searches only from two characters, after the pause, with at most 8 results", async () => {
    vi.useFakeTimers();
    ipc
      .on("get_store_home", {})
      .on("get_store_home_editorial", {})
      .on("search_store", (p) => [{ ...card("s1"), title: `hit for ${p.query}` }]);
    const { wrapper } = await mountAt(StorePage, "/store");
    const field = wrapper.get('[data-testid="store-search"]');
    await field.setValue("h");
    await vi.advanceTimersByTimeAsync(400);
    expect(ipc.callsOf("search_store")).toHaveLength(0);
    expect(wrapper.get('[data-testid="store-search-dropdown"]').text()).toBe("type at least 2 characters");
    await field.setValue(" ha ");
    await vi.advanceTimersByTimeAsync(200);
    expect(ipc.callsOf("search_store")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    await flushPromises();
    expect(ipc.callsOf("search_store")[0]!.payload).toEqual({ query: "ha", limit: 8 });
    expect(wrapper.findAll('[data-testid="search-result"]').map((b) => b.text())).toEqual(["hit for ha"]);
  });
});

describe("browse", () => {
  it("sends the chosen filters, resets the page on a change and pages through the answer", async () => {
    ipc
      .on("get_tags_with_counts", [
        { name: "RPG", count: 3 },
        { name: "Empty", count: 0 },
      ])
      .on("browse_store", (p): BrowseResponse => ({
        games: [card(`p${p.page}`)],
        total: 400,
        page: p.page,
        totalPages: 20,
      }));
    const { wrapper } = await mountAt(BrowsePage, "/browse?q=zelda");
    expect(wrapper.get('[data-testid="browse-filters"]').text()).not.toContain("Empty");
    expect(ipc.callsOf("browse_store").at(-1)!.payload).toEqual({
      page: 1,
      limit: 20,
      filters: {
        tags: null,
        price_min: null,
        price_max: null,
        min_rating: null,
        sort_by: "release_date",
        only_discounted: null,
        only_anticipated: null,
        search: "zelda",
      },
    });
    const pages = () => wrapper.findAll('[data-testid="pager-page"]').map((b) => b.text());
    expect(pages()).toEqual(["1", "2", "3", "4", "5", "20"]);
    await wrapper.findAll('[data-testid="pager-page"]').at(-1)!.trigger("click");
    await flushPromises();
    expect(ipc.callsOf("browse_store").at(-1)!.payload.page).toBe(20);
    await wrapper.get('input[type="checkbox"]').setValue(true);
    await flushPromises();
    const last = ipc.callsOf("browse_store").at(-1)!.payload as { page: number; filters: { tags: string } };
    expect([last.page, last.filters.tags]).toEqual([1, "RPG"]);
  });

  it("sends no request for a one-character search", async () => {
    ipc.on("get_tags_with_counts", []).on("browse_store", { games: [], total: 0, page: 1, totalPages: 0 });
    await mountAt(BrowsePage, "/browse?q=z");
    expect(ipc.callsOf("browse_store")).toHaveLength(0);
  });
});

describe("game page", () => {
  beforeEach(() => {
    ipc
      .on("get_game_details", game())
      .on("get_my_reactions", [{ review: { id: "r1" }, reaction_type: "HELPFUL_YES" }])
      .on("is_wishlisted", false);
  });

  it("adds the assets of an edition that are not yet in the cart", async () => {
    ipc.on("add_to_cart", null);
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    const editions = wrapper.findAll('[data-testid="edition"]');
    expect(editions.map((e) => e.find("h2").text())).toEqual(["Lantern", "Deluxe Edition"]);
    expect(editions[0]!.text()).toContain("$14.99");
    expect(ipc.callsOf("get_game_details")[0]!.payload).toEqual({ gameId: "g1" });
    await editions[1]!.get('[data-testid="add-to-cart"]').trigger("click");
    await flushPromises();
    expect(
      ipc
        .callsOf("add_to_cart")
        .map((c) => c.payload.id)
        .sort(),
    ).toEqual(["d1", "g1"]);
  });

  it("puts a failed wishlist toggle back and reports it", async () => {
    ipc.on("add_to_wishlist", fakeError("API error 500 Internal Server Error: down"));
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    const toggle = wrapper.get('[data-testid="wishlist-toggle"]');
    expect(toggle.text()).toBe("Add to wishlist");
    const clicking = toggle.trigger("click");
    await wrapper.vm.$nextTick();
    expect(useWishlistStore().isWishlisted("g1")).toBe(true);
    await clicking;
    await flushPromises();
    expect(useWishlistStore().isWishlisted("g1")).toBe(false);
    expect(toggle.text()).toBe("Add to wishlist");
    expect(useDialogStore().errorText).toBeTruthy();
  });

  it("filters reviews and rolls back a failed reaction", async () => {
    ipc.on("react_to_review", fakeError("API error 500 Internal Server Error: down"));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    expect(wrapper.findAll('[data-testid="review"]')).toHaveLength(2);
    await wrapper.get('[data-testid="review-verdict"]').setValue("negative");
    expect(wrapper.findAll('[data-testid="review"]').map((r) => r.text())).toEqual([
      expect.stringContaining("user r2"),
    ]);
    await wrapper.get('[data-testid="review-verdict"]').setValue("all");
    const first = () => wrapper.findAll('[data-testid="review"]').find((r) => r.text().includes("user r1"))!;
    expect(first().get('[data-testid="react-HELPFUL_YES"]').classes()).toContain("on");
    await first().get('[data-testid="react-HELPFUL_NO"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("react_to_review")[0]!.payload).toEqual({
      reviewId: "r1",
      payload: { reaction_type: "HELPFUL_NO" },
    });
    expect(first().get('[data-testid="react-HELPFUL_YES"]').classes()).toContain("on");
    expect(first().get('[data-testid="react-HELPFUL_YES"]').text()).toContain("3");
  });

  it("shows the user's own tags after the game's and removes one", async () => {
    ipc.on("remove_tag_from_game", { status: "ok" });
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    expect(wrapper.get('[data-testid="tags"]').text()).toMatch(/RPG.*Co-op.*Cozy/s);
    await wrapper.get('[data-testid="remove-tag"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("remove_tag_from_game")[0]!.payload).toEqual({ gameId: "g1", tagName: "Cozy" });
    expect(ipc.callsOf("get_game_details")).toHaveLength(2);
  });
});
