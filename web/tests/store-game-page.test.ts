import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import type { FakeIpc } from "@/ipc/fake";
import type { InGameStoreCatalog } from "@/ipc/generated/commands";
import type { GameDetailsResponse, StoreEdition, StoreReview } from "@/ipc/types";
import { i18n } from "@/i18n";
import GameStorePage from "@/pages/store/GameStorePage.vue";
import {
  byDate,
  byPatch,
  editionItems,
  editionSubtitle,
  isDemoBundle,
  itemDescription,
  tagChoices,
  visibleTags,
  yTicks,
} from "@/pages/store/game-page";
import { newTagName } from "@/pages/store/model";
import { createAppRouter } from "@/router";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";
import { gameDetails } from "./store-fixtures";

/** An in-game store answer with nothing in it but its switch. */
const inGameStore = (enabled: boolean): InGameStoreCatalog => ({
  soft_currency: { name: "" },
  categories: [],
  items: [],
  packs: [],
  tiers: [],
  enabled,
});

const details = (over: Partial<GameDetailsResponse> = {}): GameDetailsResponse =>
  gameDetails({ tagline: "  A small light   in a big dark. ", ...over });

const edition = (over: Partial<StoreEdition>): StoreEdition => ({
  id: "e1",
  body: null,
  base_us_price: 2999,
  promo: null,
  release_date: null,
  dlc: [],
  ...over,
});
const addon = (id: string, title: string, dlc_type: string | null = "expansion", description = "") => ({
  id,
  title,
  dlc_type,
  description,
});

const review = (id: string, positive: boolean, created: string, update: string | null): StoreReview => ({
  id,
  is_positive: positive,
  body: id,
  played_time: 1,
  purchase_type: "purchase",
  language_code: "en",
  created_at: created,
  updated_at: null,
  helpful_yes_count: 0,
  helpful_no_count: 0,
  funny_count: 0,
  award_count: 0,
  user: { id: `u-${id}`, pseudo: id, logto_id: null },
  game_update: update ? { id: update, version: update } : null,
});

const t = i18n.global.t;
const subtitle = (e: StoreEdition | null) => {
  const s = editionSubtitle(e);
  return "text" in s ? s.text : "n" in s ? t(s.key, { n: s.n }, s.n) : t(s.key);
};

describe("editions", () => {
  it.each<[string, StoreEdition | null, string]>([
    ["the base game", null, "The base game, ready to play."],
    ["an edition of one add-on", edition({ dlc: [addon("a", "Ashes")] }), "Base game plus 1 add-on."],
    [
      "an edition of two add-ons",
      edition({ dlc: [addon("a", "Ashes"), addon("b", "Embers")] }),
      "Base game plus 2 add-ons.",
    ],
    ["a bundle", edition({ is_edition: false, dlc: [addon("a", "Ashes"), addon("b", "Embers")] }), "Ashes · Embers"],
  ])("%s reads %j", (_name, e, text) => {
    expect(subtitle(e)).toBe(text);
  });

  it("lists the base game first, then feature lines paired with the add-on types, else the add-ons", () => {
    const g = details();
    expect(editionItems(g, null)).toEqual([
      { title: "Lantern", type: "base", description: "A small light in a big dark." },
    ]);
    const lines = edition({ feature_lines: ["Soundtrack", "Art book"], dlc: [addon("a", "OST", "soundtrack")] });
    expect(editionItems(g, lines).map((i) => [i.title, i.type])).toEqual([
      ["Lantern", "base"],
      ["Soundtrack", "soundtrack"],
      ["Art book", "dlc"],
    ]);
    const plain = edition({ dlc: [addon("a", "Ashes", "weird", "x".repeat(80))] });
    expect(editionItems(g, plain)[1]).toEqual({ title: "Ashes", type: "dlc", description: "x".repeat(72) + "…" });
  });

  it.each<[string, string]>([
    ["short", "short"],
    ["  two \n lines  ", "two lines"],
    ["y".repeat(72), "y".repeat(72)],
  ])("item description %j reads %j", (text, shown) => {
    expect(itemDescription(text)).toBe(shown);
  });

  it("only a bundle with nothing to pay is a demo bundle", () => {
    expect(isDemoBundle(edition({ is_edition: false, base_us_price: 0 }))).toBe(true);
    expect(isDemoBundle(edition({ is_edition: false, base_us_price: 999 }))).toBe(false);
    expect(isDemoBundle(edition({ base_us_price: 0 }))).toBe(false);
    expect(isDemoBundle(null)).toBe(false);
  });
});

describe("tags", () => {
  it.each<[number, boolean, number, number]>([
    [3, false, 3, 0],
    [5, false, 5, 0],
    [8, false, 5, 3],
    [8, true, 8, 0],
  ])("%d tags (expanded %s) show %d with %d more", (n, expanded, shown, more) => {
    const r = visibleTags(
      Array.from({ length: n }, (_, i) => i),
      expanded,
    );
    expect([r.shown.length, r.more]).toEqual([shown, more]);
  });

  const all = ["Cozy", "Farming", "Co-op", "Puzzle"];
  it.each<[string, string[], string, string[], string | null]>([
    ["nothing typed", ["Cozy"], "", ["Farming", "Co-op", "Puzzle"], null],
    ["a part of a name", [], "co", ["Cozy", "Co-op"], "Co"],
    ["a known name in another case", [], "puzzle", ["Puzzle"], null],
    ["a name already on the game", ["Cozy"], "cozy", [], null],
    ["a new name with blanks", [], "  deck   builder ", [], "Deck builder"],
  ])("%s", (_name, present, text, matches, offer) => {
    expect(tagChoices(all, present, text, (x) => newTagName(x) || null)).toEqual({ matches, offer });
  });
});

describe("review breakdown", () => {
  const reviews = [
    review("a", true, "2025-01-05T00:00:00Z", "u2"),
    review("b", false, "2025-01-20T00:00:00Z", "u2"),
    review("c", true, "2025-03-02T00:00:00Z", "u1"),
    review("d", true, "2025-03-03T00:00:00Z", null),
    review("e", false, "2024-12-31T00:00:00Z", "gone"),
  ];
  const updates = [
    { id: "u2", version: "1.1", date: "2025-06-01" },
    { id: "u1", version: "1.0", date: "2025-01-01" },
    { id: "u3", version: "1.2", date: "2025-09-01" },
  ];

  it("by patch: updates in date order, those without reviews left out, unknown ones under Other last", () => {
    expect(byPatch(reviews, updates, "Other").map((b) => [b.label, b.positive, b.negative])).toEqual([
      ["v1.0", 1, 0],
      ["v1.1", 1, 1],
      ["Other", 1, 1],
    ]);
  });

  it("by date: months in ascending order with their short names", () => {
    expect(byDate(reviews, "en-US").map((b) => [b.label, b.positive, b.negative])).toEqual([
      ["Dec 2024", 0, 1],
      ["Jan 2025", 1, 1],
      ["Mar 2025", 2, 0],
    ]);
  });

  it.each<[number, number[]]>([
    [0, [0]],
    [1, [0, 1]],
    [3, [0, 1, 2, 3]],
    [4, [0, 2, 4]],
    [10, [0, 4, 8, 12]],
    [100, [0, 34, 68, 102]],
  ])("a highest bar of %d gets the ticks %o", (max, ticks) => {
    expect(yTicks(max)).toEqual(ticks);
    expect(ticks.length).toBeLessThanOrEqual(4);
  });
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp()
    .on("get_my_reactions", [])
    .on("is_wishlisted", false)
    .on("get_my_review", { owned: false, review: null })
    .on("get_game_friends", [])
    .on("get_cart", [])
    .on("get_wishlist", [])
    .on("get_user_library_list", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ store: true, "store-reviews": true, "in-game-store": true });
});

async function mountGame(game: GameDetailsResponse) {
  ipc.on("get_game_details", game);
  const router = createAppRouter(true);
  await router.push("/store/game/g1");
  const wrapper = mount(GameStorePage, {
    global: { plugins: [getActivePinia()!, i18n, router] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

describe("game page", () => {
  it("shows five tags and the rest behind a count; the dropdown reads every tag once and adds on Enter", async () => {
    ipc
      .on("get_in_game_store", inGameStore(false))
      .on("get_all_tags", ["Cozy", "Farming", "Co-op"])
      .on("add_tag_to_game", { status: "ok" });
    const w = await mountGame(details({ tags: ["A", "B", "C", "D", "E", "F", "G"] }));
    expect(w.findAll('[data-testid="tag"]')).toHaveLength(5);
    await w.get('[data-testid="more-tags"]').trigger("click");
    expect(w.findAll('[data-testid="tag"]')).toHaveLength(7);
    expect(ipc.callsOf("get_all_tags")).toHaveLength(0);
    await w.get('[data-testid="tag-dropdown"]').trigger("click");
    await flushPromises();
    await w.get('[data-testid="tag-search"]').setValue("far");
    expect(w.findAll('[data-testid="tag-choice"]').map((c) => c.text())).toEqual(["Farming"]);
    expect(w.get('[data-testid="tag-offer"]').text()).toBe("Add “Far”");
    await w.get('[data-testid="tag-search"]').setValue("farming");
    await w.get('[data-testid="tag-search"]').trigger("keydown", { key: "Enter" });
    await flushPromises();
    expect(ipc.callsOf("add_tag_to_game")[0]!.payload).toEqual({ gameId: "g1", tagName: "Farming" });
    await w.get('[data-testid="tag-dropdown"]').trigger("click");
    expect(ipc.callsOf("get_all_tags")).toHaveLength(1);
    w.unmount();
  });

  it.each<[string, boolean, boolean, boolean]>([
    ["enabled with its flag", true, true, true],
    ["enabled without its flag", true, false, false],
    ["not enabled", false, true, false],
  ])("the in-game store link, %s", async (_name, enabled, flag, shown) => {
    useFlagsStore().set({ "in-game-store": flag });
    ipc.on("get_in_game_store", inGameStore(enabled));
    const w = await mountGame(details());
    expect(w.find('[data-testid="in-game-store-link"]').exists()).toBe(shown);
    w.unmount();
  });

  it.each<[string, boolean, string, boolean]>([
    ["a wishlisted game not owned", false, "On your wishlist", false],
    ["an owned game still on the wishlist", true, "Add to wishlist", true],
  ])("the wishlist toggle of %s", async (_name, owned, label, disabled) => {
    useFlagsStore().set({ "store-wishlist": true });
    ipc
      .on("get_in_game_store", inGameStore(false))
      .on("is_wishlisted", true)
      .on("get_my_review", { owned, review: null });
    const w = await mountGame(details());
    const toggle = w.get('[data-testid="wishlist-toggle"]');
    expect(toggle.text()).toBe(label);
    expect(toggle.attributes("disabled") !== undefined).toBe(disabled);
    w.unmount();
  });

  it("renders the description as store text, raw HTML escaped and unsafe links shown as text", async () => {
    ipc.on("get_in_game_store", inGameStore(false));
    const w = await mountGame(
      details({
        description:
          "## About\n**Bold** <img src=x onerror=alert(1)> [run](javascript:alert(1))\n\n@[video](https://c.test/t.mp4)",
      }),
    );
    const about = w.get('[data-testid="about-text"]');
    expect(about.find("h2").text()).toBe("About");
    expect(about.find("strong").text()).toBe("Bold");
    expect(about.find("img").exists()).toBe(false);
    expect(about.text()).toContain("<img src=x onerror=alert(1)>");
    expect(about.find("a").exists()).toBe(false);
    expect(about.find("video").attributes("src")).toBe("https://c.test/t.mp4");
    w.unmount();
  });

  it("editions read their subtitles and a demo bundle offers no checkout", async () => {
    ipc.on("get_in_game_store", inGameStore(false));
    const w = await mountGame(
      details({
        editions: [
          edition({ id: "e1", dlc: [addon("a", "Ashes")] }),
          edition({ id: "e2", is_edition: false, base_us_price: 0, dlc: [addon("d", "Demo")] }),
        ],
      }),
    );
    expect(w.findAll('[data-testid="edition-subtitle"]').map((e) => e.text())).toEqual([
      "The base game, ready to play.",
      "Base game plus 1 add-on.",
      "Demo",
    ]);
    const cards = w.findAll('[data-testid="edition"]');
    expect(cards[2]!.get('[data-testid="demo-bundle"]').text()).toBe("Demo bundle — checkout coming soon");
    expect(cards[2]!.find('[data-testid="add-to-cart"]').exists()).toBe(false);
    w.unmount();
  });

  // A game nobody could review yet (one not out) shows no review section.
  it.each<[string, number, boolean, boolean]>([
    ["with a review and its flag", 1, true, true],
    ["with a review, without its flag", 1, false, false],
    ["with no review (not out yet)", 0, true, false],
  ])("the user reviews, %s", async (_name, count, flag, shown) => {
    useFlagsStore().set({ "store-reviews": flag });
    ipc.on("get_in_game_store", inGameStore(false));
    const all = [review("a", true, "2025-01-05T00:00:00Z", null)];
    const w = await mountGame(details({ reviews: all.slice(0, count), release_date: "2027-03-01T00:00:00Z" }));
    expect(w.find('[data-testid="reviews"]').exists()).toBe(shown);
    w.unmount();
  });

  it("with five reviews draws the breakdown by patch, then by date", async () => {
    ipc.on("get_in_game_store", inGameStore(false));
    const w = await mountGame(
      details({
        reviews: [
          review("a", true, "2025-01-05T00:00:00Z", "u1"),
          review("b", false, "2025-01-20T00:00:00Z", "u1"),
          review("c", true, "2025-03-02T00:00:00Z", null),
          review("d", true, "2025-03-03T00:00:00Z", "u1"),
          review("e", true, "2025-03-04T00:00:00Z", "u1"),
        ],
        game_updates: [{ id: "u1", version: "1.0", date: "2025-01-01" }],
      }),
    );
    const labels = () => w.findAll('[data-testid="breakdown-label"]').map((l) => l.text());
    expect(labels()).toEqual(["v1.0", "Other"]);
    await w.findAll('[data-testid="breakdown-group"]')[0]!.trigger("pointerenter");
    expect(w.get('[data-testid="breakdown-tip"]').text()).toContain("75% positive · 4 total");
    await w.get('[data-testid="breakdown-date"]').trigger("click");
    expect(labels()).toEqual(["Jan 2025", "Mar 2025"]);
    w.unmount();
  });
});
