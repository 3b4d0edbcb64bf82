import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { StoreHomeEditorial } from "@/ipc/generated/commands";
import type { OwnedGameShort } from "@/ipc/types";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import BrowsePage from "@/pages/store/BrowsePage.vue";
import ForYouPage from "@/pages/store/ForYouPage.vue";
import GameStorePage from "@/pages/store/GameStorePage.vue";
import ReleaseCalendarPage from "@/pages/store/ReleaseCalendarPage.vue";
import StorePage from "@/pages/store/StorePage.vue";
import WishlistPage from "@/pages/store/WishlistPage.vue";
import {
  calendarCountdown,
  calendarFilter,
  compareTable,
  countdownText,
  daysUntil,
  editableInDays,
  forYouSplit,
  gameFeatures,
  heatOf,
  initials,
  monthLabel,
  newTagName,
  offerBands,
  offersFor,
  priceOf,
  releaseRadar,
  reviewPayload,
  tagCounts,
  toCalendarItem,
} from "@/pages/store/model";
import { useFlagsStore } from "@/stores/flags";
import { useOwnershipStore } from "@/stores/ownership";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";
import { gameDetails, storeCard } from "./store-fixtures";

const card = storeCard;
const details = gameDetails;
const DAY = 86_400_000;
const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);
const iso = (t: Date) => t.toISOString();

describe("store home helpers", () => {
  it.each([
    [DAY, "1d 0h"],
    [2 * DAY + 5 * 3600_000 + 59_000, "2d 5h"],
    [3661_000, "01:01:01"],
    [DAY - 1000, "23:59:59"],
    [-5000, "00:00:00"],
  ])("counts %i ms down as %s", (ms, text) => expect(countdownText(ms)).toBe(text));
  it("counts days and hours down in French words", () => {
    expect(countdownText(3 * 86_400_000 + 18 * 3_600_000 + 5_000, "fr")).toBe("3 j 18 h");
  });

  it("bands offers by the first offer's currency and counts exactly 48 hours as ending soon", () => {
    expect(offerBands("JPY")).toEqual([500, 1000, 2000]);
    expect(offerBands("krw")).toEqual([5000, 10000, 20000]);
    expect(offerBands("inr")).toEqual([400, 800, 1600]);
    expect(offerBands("eur")).toEqual([500, 1000, 2000]);
    const now = Date.UTC(2026, 0, 1);
    const offer = (id: string, sale: number, endsIn: number | null) => ({
      id,
      price: priceOf({ base_us_price: sale }),
      endsAt: endsIn === null ? null : new Date(now + endsIn).toISOString(),
    });
    const list = [offer("a", 499, 48 * 3600_000), offer("b", 500, 48 * 3600_000 + 1000), offer("c", 1999, null)];
    expect(offersFor(list, { kind: "under", price: 500 }, now).map((o) => o.id)).toEqual(["a"]);
    expect(offersFor(list, { kind: "ending" }, now).map((o) => o.id)).toEqual(["a"]);
    expect(offersFor(list, { kind: "under", price: 400 }, now)).toEqual([]);
  });

  it("reads studio initials and the spotlight month", () => {
    expect(initials("small lantern games")).toBe("SL");
    expect(initials("  Quill ")).toBe("Q");
    expect(monthLabel("2026-12", "en-US")).toBe("December 2026");
    expect(monthLabel("2026-03-01", "fr-FR")).toBe("mars 2026");
  });

  it("keeps releases 0 to 35 calendar days away on the radar, grouped by day", () => {
    const now = at(2026, 3, 10, 15);
    const games = [
      card("later", { release_date: iso(at(2026, 4, 15, 10)) }),
      card("today", { release_date: iso(at(2026, 3, 10, 23)) }),
      card("past", { release_date: iso(at(2026, 3, 9, 23)) }),
      card("edge", { release_date: iso(at(2026, 4, 14, 9)) }),
      card("today2", { release_date: iso(at(2026, 3, 10, 1)) }),
    ];
    const radar = releaseRadar(games, now);
    expect(radar.map((d) => [d.days, d.games.map((g) => g.id)])).toEqual([
      [0, ["today2", "today"]],
      [35, ["edge"]],
    ]);
  });
});

describe("release calendar helpers", () => {
  it.each([
    [0, "outToday", 0],
    [1, "inDays", 1],
    [29, "inDays", 29],
    [30, "inMonths", 1],
    [45, "inMonths", 2],
    [100, "inMonths", 3],
  ] as const)("shows %i days as %s %i", (days, key, n) => expect(calendarCountdown(days)).toEqual({ key, n }));

  it("rounds days up from today's midnight and rates the heat", () => {
    const now = at(2026, 3, 10, 18);
    expect(daysUntil(iso(at(2026, 3, 10, 9)), now)).toBe(1);
    expect(daysUntil(iso(at(2026, 3, 10, 0)), now)).toBe(0);
    expect(daysUntil(iso(at(2026, 3, 1)), now)).toBe(0);
    expect([30, 31, 90, 91].map(heatOf)).toEqual(["hot", "warm", "warm", "cool"]);
  });

  it("badges items and filters by any tag, price band and any badge", () => {
    const now = at(2026, 3, 10, 12);
    const items = [
      toCalendarItem(
        card("free", { base_us_price: 0, tags: ["Indie"], release_date: iso(at(2026, 3, 12)) }),
        false,
        false,
        now,
      ),
      toCalendarItem(
        card("ea", { is_early_access: true, base_us_price: 1500, tags: ["RPG"], release_date: iso(at(2026, 5, 1)) }),
        false,
        false,
        now,
      ),
      toCalendarItem(
        card("pre", {
          allows_preorder: true,
          is_anticipated: true,
          base_us_price: 4000,
          tags: ["RPG", "Indie"],
          release_date: iso(at(2026, 6, 1)),
        }),
        true,
        false,
        now,
      ),
      toCalendarItem(
        card("up", { base_us_price: 3999, tags: ["Puzzle"], release_date: iso(at(2026, 7, 1)) }),
        false,
        false,
        now,
      ),
    ];
    expect(items.map((i) => [i.badge, i.preorder])).toEqual([
      ["free", false],
      ["early-access", false],
      ["pre-order", true],
      ["upcoming", false],
    ]);
    const ids = (f: Parameters<typeof calendarFilter>[1]) => calendarFilter(items, f, now).map((i) => i.id);
    expect(ids({ tags: ["Indie", "Puzzle"], price: "all", badges: [] })).toEqual(["free", "pre", "up"]);
    expect(ids({ tags: [], price: "under20", badges: [] })).toEqual(["ea"]);
    expect(ids({ tags: [], price: "under40", badges: [] })).toEqual(["ea", "up"]);
    expect(ids({ tags: [], price: "over40", badges: [] })).toEqual(["pre"]);
    expect(ids({ tags: [], price: "free", badges: [] })).toEqual(["free"]);
    expect(ids({ tags: [], price: "all", badges: ["this-week", "pre-order"] })).toEqual(["free", "pre"]);
    expect(tagCounts(items)).toEqual([
      { name: "Indie", count: 2 },
      { name: "RPG", count: 2 },
      { name: "Puzzle", count: 1 },
    ]);
  });
});

describe("a pre-order on the release calendar", () => {
  it.each<[string, Date, "pre-order" | "upcoming", boolean]>([
    ["released tomorrow", at(2026, 3, 11), "pre-order", true],
    ["released today", at(2026, 3, 10, 9), "upcoming", false],
    ["released last week", at(2026, 3, 3), "upcoming", false],
  ])("%s", (_name, release, badge, preorder) => {
    const game = card("pre", {
      allows_preorder: true,
      is_anticipated: true,
      base_us_price: 4000,
      release_date: iso(release),
    });
    const item = toCalendarItem(game, false, false, at(2026, 3, 10, 12));
    expect([item.badge, item.preorder]).toEqual([badge, preorder]);
  });
});

describe("for you and game page helpers", () => {
  it("picks the owned-aside highest discount as the hero", () => {
    const games = [card("a"), card("b", { promo: 0.5 }), card("c", { promo: 0.7 }), card("d", { promo: 0.2 })];
    const split = forYouSplit(games, (id) => id === "c");
    expect(split.hero?.id).toBe("b");
    expect(split.offers.map((g) => g.id)).toEqual(["c", "d"]);
    expect(split.rest.map((g) => g.id)).toEqual(["a"]);
    expect(split.ownedCount).toBe(1);
    expect(forYouSplit([card("x"), card("y")], (id) => id === "x").hero?.id).toBe("y");
    expect(forYouSplit([card("x")], () => true).hero?.id).toBe("x");
  });

  it("lets a review be edited only once seven days have passed", () => {
    const created = "2026-01-01T00:00:00Z";
    const t0 = Date.parse(created);
    expect(editableInDays(created, t0 + 6 * DAY + 23 * 3600_000)).toBe(1);
    expect(editableInDays(created, t0 + 2 * DAY)).toBe(5);
    expect(editableInDays(created, t0 + 7 * DAY)).toBe(0);
  });

  it("builds the review payload from the verdict, the trimmed body and the language", () => {
    expect(reviewPayload(null, "x", "en")).toBeNull();
    expect(reviewPayload(true, "  ", "fr")).toEqual({ is_positive: true, body: null, language_code: "fr" });
    expect(reviewPayload(false, " meh ", "en-GB")).toEqual({ is_positive: false, body: "meh", language_code: "en" });
  });

  it("compares editions item by item in the order first met", () => {
    const g = details({
      editions: [
        {
          id: "e1",
          body: "Deluxe Edition",
          base_us_price: 2999,
          promo: null,
          release_date: null,
          feature_lines: ["Artbook", "Soundtrack"],
          dlc: [],
        },
        {
          id: "e2",
          body: null,
          base_us_price: 3999,
          promo: null,
          release_date: null,
          dlc: [{ id: "d", title: "Map" }],
        },
      ],
    });
    const table = compareTable(g);
    expect(table.columns).toEqual(["Lantern", "Deluxe", "Lantern"]);
    expect(table.rows).toEqual([
      { item: "Lantern", has: [true, true, true] },
      { item: "Artbook", has: [false, true, false] },
      { item: "Soundtrack", has: [false, true, false] },
      { item: "Map", has: [false, false, true] },
    ]);
  });

  it("derives features when the record has none", () => {
    expect(gameFeatures(details({ tags: ["MMO"], achievements: [{ id: "a", title: "", description: "" }] }))).toEqual([
      "Single Player",
      "Online Co-Op",
      "Pylora Achievements",
      "Full Controller Support",
      "Pylora Cloud Save",
    ]);
    expect(gameFeatures(details({ tags: ["Puzzle"] }))).toEqual([
      "Single Player",
      "Full Controller Support",
      "Pylora Cloud Save",
    ]);
    expect(gameFeatures(details({ features: [{ id: "f", name: "Split screen", icon: "", category: "" }] }))).toEqual([
      "Split screen",
    ]);
  });

  it("makes a new tag of collapsed, cut, capitalised text", () => {
    expect(newTagName("  cozy   farming ")).toBe("Cozy farming");
    expect(newTagName("x".repeat(40))).toBe("X" + "x".repeat(31));
  });
});

// ---- pages ----

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp().on("get_cart", []).on("get_wishlist", []).on("get_user_library_list", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({
    store: true,
    "store-wishlist": true,
    "store-checkout": true,
    "store-reviews": true,
    friends: true,
    "store-release-calendar": true,
    "store-for-you": true,
  });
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

describe("store home sections", () => {
  it("shows the editorial, personal and radar blocks and opens their targets", async () => {
    const soon = new Date(Date.now() + 3 * DAY).toISOString();
    const editorial: StoreHomeEditorial = {
      event: {
        id: "ev",
        slug: "winter",
        title: "Winter fest",
        headline: "Cold nights",
        body: null,
        banner_url: null,
        phase: "live",
        teaser_starts_at: null,
        starts_at: "2026-01-01T00:00:00Z",
        ends_at: new Date(Date.now() + 2 * DAY + 3 * 3600_000 + 30_000).toISOString(),
        day: 1,
        days: 7,
        games_on_sale: 12,
        max_discount_percent: 80,
        cta_collection_slug: "winter-sale",
      },
      happenings: [
        {
          id: "h1",
          kind: "free_weekend",
          title: "Free!",
          subtitle: null,
          game: card("hg"),
          link_kind: null,
          link_id: null,
          cta_label: null,
          starts_at: "",
          ends_at: "",
        },
        {
          id: "h2",
          kind: "tournament",
          title: "Cup",
          subtitle: null,
          game: null,
          link_kind: null,
          link_id: null,
          cta_label: null,
          starts_at: "",
          ends_at: "",
        },
      ],
      collections: {
        moods: [{ slug: "cozy", kind: "mood", title: "Cozy", subtitle: null, cover_url: null, game_count: 3 }],
      },
      creator_shelves: [
        {
          id: "s1",
          creator: { id: "c", display_name: "Mira" },
          code: "MIRA",
          discount: { percent_off: 15 },
          games: [card("cg")],
        },
      ],
      spotlight: {
        month: "2026-12",
        game: card("spot", { positive_count: 3, negative_count: 1 }),
        studio: { name: "small lantern", team_size: 1, location: "Lyon", first_game: true },
      },
    };
    ipc
      .on("get_store_home", {})
      .on("get_store_home_editorial", editorial)
      .on("get_store_home_me", {
        circle: [
          { kind: "playing", friend: { id: "f", pseudo: "Bo" }, game: card("cp") },
          { kind: "owns", friend_count: 2, game: card("co", { tags: ["RPG"] }) },
        ],
        // The second pre-order came out yesterday: it reads as out.
        wishlist_watch: [
          { kind: "preorder", game: card("w", { release_date: "2027-02-03T12:00:00Z" }) },
          { kind: "preorder", game: card("w2", { release_date: new Date(Date.now() - 86_400_000).toISOString() }) },
        ],
      })
      .on("get_upcoming_releases", { games: [card("r1", { release_date: soon })] });
    const { wrapper, router } = await mountAt(StorePage, "/store");
    expect(wrapper.get('[data-testid="event-banner"]').text()).toMatch(/ends in\s+2d 3h/);
    expect(wrapper.findAll('[data-testid="happening"]').map((h) => h.find(".badge").text())).toEqual([
      "Free weekend",
      "tournament",
    ]);
    expect(wrapper.findAll('[data-testid="circle-line"]').map((c) => c.text())).toEqual([
      expect.stringMatching(/Bo is playing Game cp\s*playing right now/),
      expect.stringMatching(/2 friends own Game co\s*RPG/),
    ]);
    const watch = wrapper.findAll('[data-testid="watch-line"]').map((w) => w.text());
    expect(watch[0]).toContain("Pre-order · out Feb 3, 2027");
    expect(watch[1]).toMatch(/Game w2\s*Out [A-Z][a-z]{2} \d{1,2}, \d{4}$/);
    expect(wrapper.get('[data-testid="workshop-month"]').text()).toBe("December 2026");
    expect(wrapper.get('[data-testid="studio-initials"]').text()).toBe("SL");
    expect(wrapper.get('[data-testid="studio-facts"]').text()).toBe("1 person · Lyon · first game");
    expect(wrapper.get('[data-testid="workshop"]').text()).toContain("75% positive");
    expect(wrapper.get('[data-testid="shelf-discount"]').text()).toBe("−15% on these");
    expect(wrapper.get('[data-testid="radar-label"]').text()).toBe("In 3 days");
    expect(ipc.callsOf("get_upcoming_releases")[0]!.payload).toEqual({ limit: 60 });
    // Each section is named for the page-left record's sections viewed.
    const sections = wrapper.findAll("[data-store-section]").map((e) => e.attributes("data-store-section"));
    for (const name of ["event_banner", "happenings", "circle", "wishlist_watch", "workshop", "creator_shelves"])
      expect(sections).toContain(name);
    await wrapper.get('[data-testid="event-cta"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/browse?collection=winter-sale");
  });

  it("asks for no personal blocks offline and hides them", async () => {
    useSessionStore().$patch({ offline: true });
    ipc.on("get_store_home", {}).on("get_store_home_editorial", {}).on("get_upcoming_releases", { games: [] });
    const { wrapper } = await mountAt(StorePage, "/store");
    expect(ipc.callsOf("get_store_home_me")).toHaveLength(0);
    expect(wrapper.find('[data-testid="circle"]').exists()).toBe(false);
  });

  it("filters special offers by band and says when a band is empty", async () => {
    const offers = [card("o1", { base_us_price: 1999, promo: 0.5 }), card("o2", { base_us_price: 2999, promo: 0.1 })];
    ipc
      .on("get_store_home", {
        SPECIAL_OFFERS: offers.map((game) => ({
          store_section: "SPECIAL_OFFERS",
          position: null,
          expires_at: "",
          game,
          tags: [],
        })),
      })
      .on("get_store_home_editorial", {})
      .on("get_upcoming_releases", { games: [] });
    const { wrapper } = await mountAt(StorePage, "/store");
    const chips = wrapper.get('[data-testid="offer-chips"]').findAll("button");
    expect(chips.map((c) => c.text())).toEqual(["All", "Under $5.00", "Under $10.00", "Under $20.00", "Ending soon"]);
    await chips[1]!.trigger("click");
    expect(wrapper.get('[data-testid="offers-empty"]').text()).toBe("no offers in this price band");
    await chips[3]!.trigger("click");
    expect(wrapper.get('[data-testid="special-offers"]').findAll('[data-testid="game-card"]')).toHaveLength(1);
  });
});

describe("for you, calendar and collections", () => {
  it("puts the best offer not owned first and adds it to the cart", async () => {
    ipc
      .on("get_user_library_list", [
        { id: "og", installed: false, game: { id: "b", title: "B", main_image: "" }, is_favorite: null },
      ])
      .on("get_store_for_you", { games: [card("a", { promo: 0.2 }), card("b", { promo: 0.9 }), card("c")] })
      .on("add_to_cart", null);
    const { wrapper } = await mountAt(ForYouPage, "/store/for-you");
    expect(ipc.callsOf("get_store_for_you")[0]!.payload).toEqual({ limit: 20 });
    expect(wrapper.get('[data-testid="for-you-hero"]').text()).toContain("Game a");
    expect(wrapper.get('[data-testid="for-you-owned"]').text()).toBe("1 / 3 suggested titles owned");
    await wrapper.get('[data-testid="hero-add"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("add_to_cart").map((c) => c.payload)).toEqual([{ id: "a" }]);
  });

  it.each([
    {
      name: "a discounted hero with tags",
      hero: { promo: 0.5, tags: ["RPG", "Co-op", "Indie", "Puzzle"], tagline: "Sail the glass sea." },
      reason: ["Promo", "RPG", "Co-op", "Indie"],
      line: "Sail the glass sea.",
    },
    {
      name: "a full-price hero without tagline",
      hero: { promo: null, tags: [], tagline: null, description: "A quiet game. It has two sentences." },
      reason: [],
      line: "A quiet game.",
    },
  ])("lays the hero out with its picture, reason, title, line and buttons: $name", async ({ hero, reason, line }) => {
    ipc.on("get_store_for_you", { games: [card("a", hero)] });
    const { wrapper, router } = await mountAt(ForYouPage, "/store/for-you");
    const h = wrapper.get('[data-testid="for-you-hero"]');
    expect(h.find("img").exists()).toBe(true);
    const chips = h
      .get('[data-testid="for-you-reason"]')
      .findAll(".pq-badge, .pq-chip")
      .map((c) => c.text());
    expect(chips).toEqual(reason);
    expect(h.get('[data-testid="for-you-hero-title"]').text()).toBe("Game a");
    expect(h.get(".hero__blurb").text()).toBe(line);
    expect(h.find('[data-testid="hero-buy"]').exists()).toBe(true);
    await h.get('[data-testid="for-you-hero-title"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.params).toMatchObject({ gameId: "a" });
  });

  it("groups upcoming releases by month and filters them", async () => {
    const inDays = (n: number) => new Date(Date.now() + n * DAY).toISOString();
    ipc.on("get_upcoming_releases", {
      games: [
        card("soon", { release_date: inDays(2), base_us_price: 0 }),
        card("far", { release_date: inDays(200), base_us_price: 4999 }),
      ],
    });
    const { wrapper } = await mountAt(ReleaseCalendarPage, "/store/coming-soon");
    expect(wrapper.findAll('[data-testid="calendar-month"]')).toHaveLength(2);
    expect(wrapper.findAll('[data-testid="calendar-countdown"]').map((c) => c.text())).toEqual([
      "in 2 days",
      "in about 7 months",
    ]);
    await wrapper.get('[data-testid="price-over40"]').trigger("click");
    expect(wrapper.findAll('[data-testid="calendar-item"]').map((c) => c.find("strong").text())).toEqual(["Game far"]);
    await wrapper.get('[data-testid="price-over40"]').trigger("click");
    expect(wrapper.findAll('[data-testid="calendar-item"]')).toHaveLength(2);
  });

  it("words a release's date in the interface language, not as its raw day", async () => {
    ipc.on("get_upcoming_releases", {
      games: [card("dated", { release_date: iso(at(2031, 12, 29)), publisher: { id: "p", name: "Studio" } })],
    });
    const { wrapper } = await mountAt(ReleaseCalendarPage, "/store/coming-soon");
    expect(wrapper.get(".calendar-item__meta").text()).toBe("Studio · Dec 29, 2031");
  });

  it("pages a collection by 24 and says when it is gone", async () => {
    ipc.on("get_tags_with_counts", []).on("get_store_collection", (p) =>
      p.slug === "cozy"
        ? {
            collection: { slug: "cozy", kind: "mood", title: "Cozy", subtitle: null, cover_url: null, game_count: 30 },
            games: [card("c1")],
            total: 30,
          }
        : fakeError("API error 404 Not Found: gone"),
    );
    const { wrapper, router } = await mountAt(BrowsePage, "/browse?collection=cozy");
    expect(ipc.callsOf("get_store_collection")[0]!.payload).toEqual({ slug: "cozy", limit: 24, offset: 0 });
    expect(ipc.callsOf("browse_store")).toHaveLength(0);
    expect(wrapper.findAll('[data-testid="pager-page"]').map((b) => b.text())).toEqual(["1", "2"]);
    await wrapper.findAll('[data-testid="pager-page"]')[1]!.trigger("click");
    await flushPromises();
    expect(ipc.callsOf("get_store_collection")[1]!.payload).toEqual({ slug: "cozy", limit: 24, offset: 24 });
    await router.push("/browse?collection=gone");
    await flushPromises();
    expect(wrapper.get('[data-testid="collection-gone"]').text()).toBe("this collection is no longer available");
  });
});

describe("game page sections", () => {
  it("reads everything again when the route moves to another game", async () => {
    ipc
      .on("get_game_details", (p) => details({ id: p.gameId, title: `Title ${p.gameId}` }))
      .on("get_my_reactions", [])
      .on("is_wishlisted", false)
      .on("get_my_review", { owned: false, review: null });
    const { wrapper, router } = await mountAt(GameStorePage, "/store/game/g1");
    expect(wrapper.get('[data-testid="game-title"]').text()).toBe("Title g1");
    await router.push("/store/game/g2");
    await flushPromises();
    expect(wrapper.get('[data-testid="game-title"]').text()).toBe("Title g2");
    for (const command of ["get_game_details", "get_my_review", "get_my_reactions", "is_wishlisted"])
      expect(ipc.callsOf(command).map((c) => Object.values(c.payload)[0])).toEqual(["g1", "g2"]);
  });

  it("filters reviews by game version and folds long early-access answers", async () => {
    const rv = (id: string, update: string | null) => ({
      id,
      is_positive: true,
      body: id,
      played_time: 1,
      purchase_type: "purchase",
      language_code: "en",
      created_at: "2025-01-01T00:00:00Z",
      updated_at: null,
      helpful_yes_count: 0,
      helpful_no_count: 0,
      funny_count: 0,
      award_count: 0,
      user: { id: `u-${id}`, pseudo: id, logto_id: null },
      game_update: update ? { id: update, version: update } : null,
    });
    ipc
      .on(
        "get_game_details",
        details({
          reviews: [rv("a", "u1"), rv("b", "u2"), rv("c", "u2"), rv("d", null)],
          game_updates: [
            { id: "u1", version: "1.0", date: "2025-01-01" },
            { id: "u2", version: "1.1", date: "2025-06-01" },
            { id: "u3", version: "1.2", date: "2025-09-01" },
          ],
          is_early_access: true,
          early_access_answers: { duration: "x".repeat(321), community: "  ", price_change: "No." },
        }),
      )
      .on("get_my_reactions", [])
      .on("is_wishlisted", false)
      .on("get_my_review", { owned: false, review: null });
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    const select = wrapper.get('[data-testid="review-version"]');
    expect(select.findAll("option").map((o) => o.text())).toEqual(["All versions", "v1.1 (2)", "v1.0 (1)"]);
    await select.setValue("u2");
    expect(wrapper.findAll('[data-testid="review"]').map((r) => r.find("p").text())).toEqual(["b", "c"]);
    const answers = wrapper.findAll('[data-testid="early-access-answer"]');
    expect(answers.map((a) => a.find("h3").text())).toEqual([
      "How long will it stay in early access?",
      "Will the price change?",
    ]);
    expect(answers[0]!.find("p").text()).toHaveLength(321);
    await answers[0]!.get('[data-testid="early-access-fold"]').trigger("click");
    expect(answers[0]!.find("p").text()).toBe("x".repeat(321));
    expect(answers[0]!.get('[data-testid="early-access-fold"]').text()).toBe("Show less");
  });

  it("links the game's other pages whose features are on and lists friends who play", async () => {
    useFlagsStore().set({ forum: true, guides: false, "game-news": true, "game-updates": false, marketplace: true });
    ipc
      .on("get_game_details", details())
      .on("get_my_reactions", [])
      .on("is_wishlisted", false)
      .on("get_my_review", { owned: false, review: null })
      .on("get_game_friends", [{ id: "f1", pseudo: "Bo", status: "online", hours_played: 12.4 }]);
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    expect(wrapper.findAll('[data-testid="side-links"] a').map((a) => [a.text(), a.attributes("href")])).toEqual([
      ["Forum", "/forum/game/g1"],
      ["News", "/store/game/g1/news"],
      ["Resale market", "/marketplace"],
    ]);
    expect(wrapper.get('[data-testid="game-friend"]').text()).toBe("Bo 12 h played");
    expect(ipc.callsOf("get_game_friends")[0]!.payload).toEqual({ gameId: "g1" });
  });

  it("lets an owner post a review only with a verdict", async () => {
    ipc
      .on("get_game_details", details())
      .on("get_my_reactions", [])
      .on("is_wishlisted", false)
      .on("get_my_review", { owned: true, review: null })
      .on("submit_review", { id: "rv" });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    expect(wrapper.find('[data-testid="review-score"]').exists()).toBe(false);
    await wrapper.get('[data-testid="review-body"]').setValue("  lovely  ");
    await wrapper.get("form").trigger("submit");
    expect(wrapper.get('[data-testid="review-error"]').text()).toBe("Please select Recommended or Not Recommended.");
    expect(ipc.callsOf("submit_review")).toHaveLength(0);
    await wrapper.get('[data-testid="review-yes"]').trigger("click");
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(ipc.callsOf("submit_review")[0]!.payload).toEqual({
      gameId: "g1",
      payload: { is_positive: true, body: "lovely", language_code: "en" },
    });
  });

  it("shows an existing review as editable only after seven days and saves an edit", async () => {
    const review = (daysAgo: number) => ({
      owned: true,
      review: {
        id: "rv",
        is_positive: false,
        body: "meh",
        played_time: 1,
        purchase_type: "purchase",
        language_code: "en",
        created_at: new Date(Date.now() - daysAgo * DAY).toISOString(),
        updated_at: null,
      },
    });
    ipc.on("get_game_details", details()).on("get_my_reactions", []).on("is_wishlisted", false);
    ipc.on("get_my_review", review(2));
    const first = await mountAt(GameStorePage, "/store/game/g1");
    expect(first.wrapper.get('[data-testid="editable-in"]').text()).toBe("editable in 5 days");
    first.wrapper.unmount();
    ipc.on("get_my_review", review(8)).on("update_review", { id: "rv" });
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    await wrapper.get('[data-testid="review-edit"]').trigger("click");
    expect((wrapper.get('[data-testid="review-body"]').element as HTMLTextAreaElement).value).toBe("meh");
    await wrapper.get('[data-testid="review-yes"]').trigger("click");
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(ipc.callsOf("update_review")[0]!.payload).toEqual({
      gameId: "g1",
      payload: { is_positive: true, body: "meh", language_code: "en" },
    });
  });

  it("shows owned editions as in the library and adds only what is missing", async () => {
    ipc
      .on("get_user_library_list", [
        { id: "og", installed: false, game: { id: "g1", title: "L", main_image: "" }, is_favorite: null },
      ])
      .on("get_owned_game_details", {
        id: "og",
        installed: false,
        hours: 0,
        last_played: null,
        game: { id: "g1", title: "L", main_image: "" },
        owned_dlc: [],
      })
      .on(
        "get_game_details",
        details({
          positive_count: 3,
          negative_count: 1,
          dlcs: [
            {
              id: "d1",
              title: "Map",
              base_us_price: 500,
              promo: null,
              marketplace_price: null,
              description: "",
              main_image: "",
              dlc_type: "EXPANSION",
              is_buyable: true,
            },
          ],
          editions: [
            {
              id: "e1",
              body: "Deluxe Edition",
              base_us_price: 2499,
              promo: null,
              release_date: null,
              dlc: [{ id: "d1", title: "Map" }],
            },
          ],
          languages: Array.from({ length: 7 }, (_, i) => ({
            name: `L${i}`,
            interface: true,
            subtitles: false,
            full_audio: false,
          })),
        }),
      )
      .on("get_my_reactions", [])
      .on("is_wishlisted", false)
      .on("get_my_review", { owned: true, review: null })
      .on("add_to_cart", null);
    const { wrapper } = await mountAt(GameStorePage, "/store/game/g1");
    const editions = wrapper.findAll('[data-testid="edition"]');
    expect(editions[0]!.find('[data-testid="edition-owned"]').text()).toBe("In your library");
    expect(editions[1]!.find('[data-testid="edition-owned"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="review-score"]').text()).toBe("75% positive");
    expect(wrapper.get('[data-testid="wishlist-toggle"]').attributes("disabled")).toBeDefined();
    expect(wrapper.get('[data-testid="addon-summary"]').text()).toContain("1 add-on · $5.00");
    expect(wrapper.findAll('[data-testid="compare-row"]').map((r) => r.text())).toEqual(["Lantern✓✓", "Map✓"]);
    expect(wrapper.get('[data-testid="languages"]').findAll('[data-testid="language-row"]')).toHaveLength(5);
    // The rest in the searchable list: a dialog that Escape closes.
    await wrapper.get('[data-testid="languages-more"]').trigger("click");
    const dialog = () => document.body.querySelector<HTMLElement>('[data-testid="languages-dialog"]');
    expect(dialog()?.getAttribute("role")).toBe("dialog");
    const search = dialog()!.querySelector("input")!;
    search.value = "l6";
    search.dispatchEvent(new Event("input"));
    await flushPromises();
    expect([...dialog()!.querySelectorAll("p")].map((p) => p.textContent)).toEqual(["L6"]);
    dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flushPromises();
    expect(dialog()).toBeNull();
    await editions[1]!.get('[data-testid="add-to-cart"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("add_to_cart").map((c) => c.payload)).toEqual([{ id: "d1" }]);
  });
});

describe("ownership", () => {
  const owned = (id: string, gameId: string, extra: Partial<OwnedGameShort> = {}): OwnedGameShort => ({
    id,
    installed: false,
    game: { id: gameId, title: gameId, main_image: "" },
    is_favorite: null,
    ...extra,
  });

  it("answers games from the owned list and add-ons from the owned details, and reads both again", async () => {
    let dlcs = ["d1"];
    ipc
      .on("get_user_library_list", [owned("og1", "g1"), owned("og2", "alias", { game_id: "g2" })])
      .on("get_owned_game_details", (p) => ({
        id: p.gameId,
        installed: false,
        hours: 0,
        last_played: null,
        game: { id: "g1", title: "g1", main_image: "" },
        owned_dlc: dlcs.map((dlc_id) => ({
          id: `o-${dlc_id}`,
          installed: false,
          enabled: true,
          hours: 0,
          last_played: null,
          dlc_id,
        })),
      }));
    const ownership = useOwnershipStore();
    await ownership.loadDlcs("g1");
    await ownership.loadDlcs("not-owned");
    expect(ipc.callsOf("get_owned_game_details").map((c) => c.payload)).toEqual([{ gameId: "og1" }]);
    expect(["g1", "g2", "g3"].map(ownership.isOwned)).toEqual([true, true, false]);
    expect(["d1", "d2"].map(ownership.isOwnedAsset)).toEqual([true, false]);
    dlcs = ["d1", "d2"];
    await ownership.refresh();
    expect(ownership.isOwnedDlc("d2")).toBe(true);
    expect(ipc.callsOf("get_user_library_list")).toHaveLength(2);
  });

  it("shows owned games as owned in browse and offers no cart button for them on the wishlist", async () => {
    ipc
      .on("get_user_library_list", [owned("og1", "a")])
      .on("get_tags_with_counts", [])
      .on("browse_store", { games: [card("a"), card("b")], total: 2, page: 1, totalPages: 1 });
    const { wrapper } = await mountAt(BrowsePage, "/browse");
    const cards = wrapper.findAll('[data-testid="game-card"]');
    expect(cards.map((c) => c.find('[data-testid="price-tag"]').text())).toEqual(["owned", "$19.99"]);
    expect(cards[0]!.find('[data-testid="owned-badge"]').text()).toBe("in your library");
    wrapper.unmount();
    ipc.on("get_wishlist", [
      { id: "w1", asset: { ...card("a"), game: null } },
      { id: "w2", asset: { ...card("b"), game: null } },
    ]);
    const list = await mountAt(WishlistPage, "/wishlist");
    expect(
      list.wrapper.findAll('[data-testid="wishlist-row"]').map((r) => r.find('[data-testid="wishlist-add"]').exists()),
    ).toEqual([false, true]);
  });
});
