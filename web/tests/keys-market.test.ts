import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import CallbackPage from "@/pages/CallbackPage.vue";
import ListGameDialog from "@/pages/marketplace/ListGameDialog.vue";
import MarketplacePage from "@/pages/marketplace/MarketplacePage.vue";
import PriceHistoryChart from "@/pages/marketplace/PriceHistoryChart.vue";
import CompleteAccountDialog from "@/shell/CompleteAccountDialog.vue";
import AccountKeysList from "@/shell/settings/AccountKeysList.vue";
import KeySetupDialog from "@/shell/KeySetupDialog.vue";
import { takesMarketSearch } from "@/pages/marketplace/keys";
import { addDemoMarket } from "@/platform/demo-market";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  AccountKeyRow,
  AccountProfile,
  CartEntry,
  MarketPlaceGamePoint,
  MarketplacePaginatedResponse,
} from "@/ipc/generated/commands";
import { chartPoints, trendOf, xTicks, yDomain } from "@/pages/marketplace/chart";
import {
  DECLINED_BY_USER,
  isActiveKey,
  isDeclined,
  pinLockSeconds,
  useAccountKeysStore,
  type KeyDialogs,
} from "@/stores/account-keys";
import { resetPerUserStores } from "@/stores/generation";
import {
  dlcCandidates,
  dlcSavings,
  gameCandidates,
  marketHeat,
  marketQuery,
  defaultFilters,
  rowHeat,
  useMarketplaceStore,
} from "@/stores/marketplace";
import { profileErrorKey, profileRetryDelay, useProfileStore } from "@/stores/profile";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { owned } from "./library-fixtures";
import { deferred, flush, freshApp } from "./support";

const row = (id: string, parts: Partial<AccountKeyRow> = {}): AccountKeyRow => ({
  id,
  key_type: "software_es256",
  trust_level: "trusted",
  public_key_fpr: "ab",
  label: null,
  added_via: "otp",
  created_at: "2026-01-01T00:00:00Z",
  expires_at: null,
  revoked_at: null,
  ...parts,
});
const profile = (parts: Partial<AccountProfile> = {}): AccountProfile => ({
  country: "FR",
  birthdate: null,
  country_changed_at: null,
  country_change_available_at: null,
  parental_consent: null,
  premium_consent: null,
  complete: false,
  ...parts,
});

let ipc: FakeIpc;
const signIn = (id: string) =>
  useSessionStore().$patch({
    authenticated: true,
    user: { id, email: `${id}@x.test`, name: null, pseudo: id, avatar_url: null },
  });
beforeEach(() => {
  ipc = freshApp();
  signIn("ada");
});
afterEach(() => vi.useRealTimers());

describe("marketplace rows", () => {
  it("heat follows copies and savings", () => {
    const cases: [number, number, number, string][] = [
      [1, 0, 100, "in demand"],
      [0, 50, 0, "sold out"],
      [-3, 0, 0, "sold out"],
      [7, 100, 22, "oxidizing"],
      [4, 50, 56, "steady"],
      [1, 150, 60, "in demand"],
    ];
    for (const [copies, savings, value, state] of cases) {
      expect(rowHeat(copies, savings), `${copies}/${savings}`).toMatchObject({ value, state });
    }
    expect(marketHeat([])).toBe(0);
  });

  it("an add-on's savings never go below zero and are zero without a list price", () => {
    expect(dlcSavings(299, 499)).toBe(40);
    expect(dlcSavings(600, 499)).toBe(0);
    expect(dlcSavings(100, 0)).toBe(0);
  });

  it("the query leaves out the 'all' kind, an empty search and no tags", () => {
    expect(marketQuery(defaultFilters())).toEqual({
      tags: null,
      priceMin: null,
      priceMax: null,
      search: null,
      sortBy: "best-deal",
      kind: null,
    });
    expect(
      marketQuery({ ...defaultFilters(), kind: "dlc", tags: ["RPG", "Indie"], search: "ember", priceMin: 10 }),
    ).toMatchObject({ kind: "dlc", tags: "RPG,Indie", search: "ember", priceMin: 10 });
  });

  it("listing candidates leave out listed and resale-excluded copies", () => {
    const owned = [
      { id: "o1", installed: false, game: { id: "g1", title: "One", main_image: "" } },
      { id: "o2", installed: false, game: { id: "g2", title: "Two", main_image: "" }, resale_eligible: false },
      { id: "o3", installed: false, game: { id: "g3", title: "Three", main_image: "" } },
    ];
    expect(gameCandidates(owned as never, (id) => id === "g3").map((c) => c.assetId)).toEqual(["g1"]);
    const dlcGames = [
      {
        game_id: "g1",
        title: "One",
        main_image: "",
        owned_dlcs: [
          { dlc_id: "d1", title: "A", resale_eligible: null },
          { dlc_id: "d2", title: "B", resale_eligible: false },
        ],
      },
    ];
    expect(dlcCandidates(dlcGames as never, () => false)).toEqual([
      { assetId: "d1", title: "A", gameTitle: "One", image: "" },
    ]);
  });

  it("a filter change goes back to page 1, and the shown page follows the answer", async () => {
    ipc.on("get_marketplace", (p) => ({ items: [], total: 0, page: p.page === 5 ? 4 : p.page, totalPages: 4 }));
    const market = useMarketplaceStore();
    await market.goTo(5);
    expect(market.page).toBe(4);
    await market.setFilters({ kind: "games" });
    const last = ipc.callsOf("get_marketplace").at(-1)!.payload;
    expect(last).toMatchObject({ page: 1, limit: 10, kind: "games", sortBy: "best-deal", search: null });
  });

  it("cancelling and listing read the market and the own listings again, also after a failure", async () => {
    ipc
      .on("get_marketplace", { items: [], total: 0, page: 1, totalPages: 0 })
      .on("get_owner_listings", [])
      .on("cancel_listing", fakeError("API error 404 Not Found: gone"))
      .on("list_game", fakeError(DECLINED_BY_USER));
    const market = useMarketplaceStore();
    await expect(market.cancel("l1")).rejects.toThrow("gone");
    await expect(market.list("g1", "123456")).rejects.toSatisfy(isDeclined);
    expect(ipc.callsOf("get_marketplace")).toHaveLength(2);
    expect(ipc.callsOf("get_owner_listings")).toHaveLength(2);
    expect(ipc.callsOf("list_game")[0].payload).toEqual({ assetId: "g1", pin: "123456" });
  });
});

describe("marketplace filters", () => {
  const lastMarket = () => ipc.callsOf("get_marketplace").at(-1)!.payload;

  it("Mod+F takes the market's search anywhere, a bare F only outside text fields", () => {
    const on = (tag: string) => document.createElement(tag);
    const cases: [string, { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }, string, boolean][] = [
      ["f", { ctrlKey: true }, "input", true],
      ["F", { metaKey: true }, "textarea", true],
      ["f", {}, "div", true],
      ["F", {}, "button", true],
      ["f", {}, "input", false],
      ["f", {}, "textarea", false],
      ["f", {}, "select", false],
      ["f", { altKey: true }, "div", false],
      ["f", { ctrlKey: true, altKey: true }, "div", false],
      ["g", { ctrlKey: true }, "div", false],
    ];
    for (const [key, mods, tag, takes] of cases) {
      const e = { key, ctrlKey: false, metaKey: false, altKey: false, ...mods, target: on(tag) };
      expect(takesMarketSearch(e), JSON.stringify([key, mods, tag])).toBe(takes);
    }
  });

  it("tags and price bounds reach get_marketplace and each change goes back to page 1", async () => {
    ipc.on("get_marketplace", (p) => ({ items: [], total: 0, page: p.page, totalPages: 5 }));
    const market = useMarketplaceStore();
    const steps: [() => Promise<void>, Record<string, unknown>][] = [
      [() => market.toggleTag("RPG"), { tags: "RPG", priceMin: null, priceMax: null }],
      [() => market.toggleTag("Indie"), { tags: "RPG,Indie" }],
      [() => market.toggleTag("RPG"), { tags: "Indie" }],
      [() => market.setPrice({ min: 10 }), { tags: "Indie", priceMin: 10, priceMax: null }],
      [() => market.setPrice({ max: 40 }), { priceMin: null, priceMax: 40 }],
      [() => market.setPrice({ min: 5, max: 40 }), { priceMin: 5, priceMax: 40 }],
      [() => market.setPrice({}), { priceMin: null, priceMax: null }],
      [() => market.toggleTag("Indie"), { tags: null }],
    ];
    for (const [act, sent] of steps) {
      await market.goTo(3);
      await act();
      expect(lastMarket(), JSON.stringify(sent)).toMatchObject({ page: 1, limit: 10, ...sent });
      expect(market.page).toBe(1);
    }
  });

  it("answers that cross keep the latest read, and a superseded failure is dropped", async () => {
    const page = (total: number): MarketplacePaginatedResponse => ({ items: [], total, page: 1, totalPages: 1 });
    const cases: ["answer" | "fail", number][] = [
      ["answer", 2],
      ["fail", 2],
    ];
    for (const [first, shown] of cases) {
      const answers = [deferred<unknown>(), deferred<unknown>()];
      let n = 0;
      ipc.on("get_marketplace", () => answers[n++]!.promise as never);
      const market = useMarketplaceStore();
      const older = market.setFilters({ search: "lan" });
      const newer = market.setFilters({ search: "lantern" });
      answers[1]!.resolve(page(2));
      await newer;
      if (first === "answer") answers[0]!.resolve(page(1));
      else answers[0]!.resolve(fakeError("API error 500 Internal Server Error: slow"));
      await expect(older, first).resolves.toBeUndefined();
      expect([market.data?.total, market.loading], first).toEqual([shown, false]);
    }
  });

  async function mountMarket() {
    addDemoMarket(ipc, () => []);
    const router = createAppRouter(true);
    await router.push("/marketplace");
    const wrapper = mount(MarketplacePage, {
      attachTo: document.body,
      global: { plugins: [getActivePinia()!, i18n, router] },
    });
    await flushPromises();
    return wrapper;
  }

  it("a row's add-ons open under it; the chosen ones go into the cart with the used game", async () => {
    const w = await mountMarket();
    ipc.on("add_to_cart_used", null as never).on("get_cart", []);
    const toggle = w.get('[data-testid="market-dlcs-g-market-3"]');
    expect(toggle.text()).toBe("2 DLCs used");
    expect(w.find('[data-testid="market-dlc-g-market-3-dlc-1"]').exists()).toBe(false);
    await toggle.trigger("click");
    await w
      .get(
        '[data-testid="market-dlc-choose-g-market-3-dlc-2"] input, input[data-testid="market-dlc-choose-g-market-3-dlc-2"]',
      )
      .setValue(true);
    expect(w.get('[data-testid="buy-used-g-market-3"]').text()).toBe("Buy used +1");
    await w.get('[data-testid="buy-used-g-market-3"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("add_to_cart_used").map((c) => c.payload.id)).toEqual(["g-market-3", "g-market-3-dlc-2"]);
    expect(w.get('[data-testid="buy-used-g-market-3"]').text()).toBe("Buy used");
    expect(w.get('[data-testid="market-dlcs-g-market-1"]').text()).toBe("1 DLC used");
    w.unmount();
  });

  it("the listing dialog says why there is nothing to list, and what a sale credits", async () => {
    const mountList = async (kind: "game" | "dlc") => {
      const w = mount(ListGameDialog, {
        props: { open: true, kind },
        attachTo: document.body,
        global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
      });
      await flushPromises();
      return w;
    };
    addDemoMarket(ipc, () => []);
    let w = await mountList("game");
    expect(w.get('[data-testid="list-nothing"]').text()).toBe("Your library is empty");
    w.unmount();
    w = await mountList("dlc");
    expect(w.get('[data-testid="list-nothing"]').text()).toBe("You don't own any DLCs yet");
    w.unmount();

    addDemoMarket(ipc, () => [owned("o1", "Ember")]);
    w = await mountList("game");
    await w.get('[data-testid="list-search"] input, input[data-testid="list-search"]').setValue("zzz");
    expect(w.get('[data-testid="list-no-match"]').text()).toBe("No games found Try a different search");
    await w.get('[data-testid="list-search"] input, input[data-testid="list-search"]').setValue("");
    await w.get('[data-testid="list-option-g-o1"]').trigger("click");
    await flushPromises();
    expect(w.text()).toContain("Fees & Your Earnings");
    expect(w.text()).toContain("Credited to your Pylora balance");
    w.unmount();
  });

  it.each([
    ["saved, the sale goes on at the PIN with the same game", true],
    ["given up, the listing closes", false],
  ])("a first sale asks for the recovery phrase; %s", async (_, saved) => {
    addDemoMarket(ipc, () => [owned("o1", "Ember")]);
    const keysAnswer = (recovery: boolean) => ({
      keys: [],
      log_subject_id: "s",
      has_recovery_key: recovery,
      is_test_account: false,
    });
    ipc.on("list_account_keys", keysAnswer(false));
    const w = mount(ListGameDialog, {
      props: { open: true, kind: "game" },
      attachTo: document.body,
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    });
    await flushPromises();
    await w.get('[data-testid="list-option-g-o1"]').trigger("click");
    await flushPromises();
    await w.get('[data-testid="list-submit"]').trigger("click");
    await flushPromises();
    await w.get('[data-testid="confirm-accept"]').trigger("click");
    await flushPromises();
    const keys = useAccountKeysStore();
    expect(keys.dialog).toBe("recovery");
    expect(w.emitted("close")).toBeUndefined();
    // The phrase dialog ends, with the phrase saved or not.
    ipc.on("list_account_keys", keysAnswer(saved));
    keys.dialog = null;
    await flushPromises();
    if (saved) {
      expect(w.emitted("close")).toBeUndefined();
      expect(w.find('[data-testid="pin-input"]').exists()).toBe(true);
      await w.get('[data-testid="pin-input"] input, input[data-testid="pin-input"]').setValue("123456");
      await w.get('[data-testid="pin-unlock"]').trigger("click");
      await flushPromises();
      expect(ipc.callsOf("list_game").map((c) => c.payload)).toEqual([
        expect.objectContaining({ assetId: "g-o1", pin: "123456" }),
      ]);
    } else {
      expect(w.emitted("close")).toHaveLength(1);
    }
    w.unmount();
  });

  it("the add-on dialog says when the game searched for has every add-on listed already", async () => {
    const state = addDemoMarket(ipc, () => []);
    const dlc = (id: string, title: string) =>
      ({
        owned_dlc_id: `o-${id}`,
        dlc_id: id,
        title,
        dlc_type: "expansion",
        main_image: "",
        base_us_price: 1,
      }) as never;
    ipc.on("get_listable_dlc_games", [
      { game_id: "g1", title: "Ember", main_image: "", owned_dlcs: [dlc("d1", "Ashes")] },
      { game_id: "g2", title: "Tides", main_image: "", owned_dlcs: [dlc("d2", "Depths")] },
    ]);
    state.listings.push({
      id: "l1",
      date: "2026-01-01T00:00:00Z",
      asset: {
        id: "d1",
        title: "Ashes",
        main_image: "",
        marketplace_price: 1,
        base_us_price: 1,
        publisher: { name: "P" },
        game: null,
        dlc_type: "expansion",
      },
      current_price: 1,
      currency: "usd",
    } as never);
    const w = mount(ListGameDialog, {
      props: { open: true, kind: "dlc" },
      attachTo: document.body,
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    });
    await flushPromises();
    const search = () => w.get('[data-testid="list-search"] input, input[data-testid="list-search"]');
    await search().setValue("ember");
    expect(w.get('[data-testid="list-game-all-listed"]').text()).toBe("All DLCs for this game are already listed");
    await search().setValue("zzz");
    expect(w.find('[data-testid="list-game-all-listed"]').exists()).toBe(false);
    expect(w.find('[data-testid="list-no-match"]').exists()).toBe(true);
    w.unmount();
  });

  it("the sidebar offers the market's tags with copies, and its choices filter the market", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const w = await mountMarket();
    const section = w.get('[data-testid="filter-section-tags"]');
    expect(section.text()).toContain("Tags");
    expect(section.findAll("label").map((l) => l.text())).toEqual(["RPG6", "Indie8"]);

    await section.findAll("input")[0]!.setValue(true);
    await flushPromises();
    expect(lastMarket()).toMatchObject({ page: 1, tags: "RPG" });
    expect(w.findAll('[data-testid="filter-chip"]').map((c) => c.text())).toEqual(["RPG ×"]);
    // Choosing the chosen tag again clears it, as the chip does.
    await section.findAll("input")[0]!.trigger("change");
    await flushPromises();
    expect(lastMarket()).toMatchObject({ tags: null });

    await w.get('[data-testid="price-min"]').setValue("20");
    await w.get('[data-testid="price-max"]').setValue("5");
    const before = ipc.callsOf("get_marketplace").length;
    vi.advanceTimersByTime(300);
    await flushPromises();
    expect(ipc.callsOf("get_marketplace")).toHaveLength(before + 1);
    expect(lastMarket()).toMatchObject({ page: 1, priceMin: 5, priceMax: 20 });
    await w.get('[data-testid="price-reset"]').trigger("click");
    await flushPromises();
    expect(lastMarket()).toMatchObject({ priceMin: null, priceMax: null });
    w.unmount();
  });

  it("the top bar's cart button shows the cart's count while checkout is on, and follows a used copy", async () => {
    const inCart: CartEntry[] = [];
    ipc
      .on("get_cart", () => inCart)
      .on("add_to_cart_used", (p) => {
        inCart.push({ id: `c-${p.id}`, added_at: null, listing: { id: p.id, reserved_until: "2026-01-01T00:10:00Z" } });
        return null;
      });
    useFlagsStore().set({ "store-checkout": false });
    let w = await mountMarket();
    expect(w.find('[data-testid="cart-link"]').exists()).toBe(false);
    w.unmount();

    useFlagsStore().set({ "store-checkout": true });
    w = await mountMarket();
    const button = w.get('[data-testid="cart-link"]');
    expect([button.text(), button.attributes("href")]).toEqual(["Cart (0)", "/cart"]);
    await w.get('[data-testid="buy-used-g-market-1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("add_to_cart_used").map((c) => c.payload)).toEqual([{ id: "g-market-1" }]);
    expect(w.get('[data-testid="cart-link"]').text()).toBe("Cart (1)");
    w.unmount();
  });

  it("the sidebar's search and the top bar's are one search", async () => {
    const w = await mountMarket();
    await w.get('[data-testid="filter-search"]').setValue("lantern");
    await flushPromises();
    expect(lastMarket()).toMatchObject({ page: 1, search: "lantern" });
    expect((w.get('[data-testid="market-search"]').element as HTMLInputElement).value).toBe("lantern");
    await w.get('[data-testid="market-search"]').setValue("");
    await flushPromises();
    expect(lastMarket()).toMatchObject({ search: null });
    expect((w.get('[data-testid="filter-search"]').element as HTMLInputElement).value).toBe("");
    w.unmount();
  });

  it("Mod+F and F focus the market's search; F typed in another field stays there", async () => {
    const w = await mountMarket();
    const search = w.get('[data-testid="market-search"]').element;
    const find = w.get('[data-testid="my-listings-find"]').element as HTMLInputElement;
    const press = (target: EventTarget, init: KeyboardEventInit) => {
      const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    find.focus();
    expect(press(find, { key: "f" })).toBe(false);
    expect(document.activeElement).toBe(find);
    expect(press(find, { key: "f", ctrlKey: true })).toBe(true);
    expect(document.activeElement).toBe(search);
    (search as HTMLInputElement).blur();
    expect(press(document.body, { key: "F" })).toBe(true);
    expect(document.activeElement).toBe(search);
    w.unmount();
    // Gone with the page: the key does nothing once it is left.
    expect(press(document.body, { key: "f", ctrlKey: true })).toBe(false);
  });

  it("the own-listings tabs show sell listings, then the empty buy orders and history", async () => {
    const w = await mountMarket();
    const cases: [string, string, string][] = [
      ["buy", "my-buy-orders-empty", "No buy orders"],
      ["history", "my-history-empty", "No market history"],
      ["sell", "my-listings-empty", "No active listings"],
    ];
    expect(w.findAll('[data-testid="my-listings-tabs"] button').map((b) => b.text())).toEqual([
      "Active sell listings",
      "Active buy orders",
      "Market history",
    ]);
    for (const [tab, shown, text] of cases) {
      await w.get(`[data-testid="my-listings-tab-${tab}"]`).trigger("click");
      expect(w.get(`[data-testid="${shown}"]`).text(), tab).toContain(text);
      expect(w.find('[data-testid="my-listings-find"]').exists(), tab).toBe(tab === "sell");
    }
    w.unmount();
  });
});

describe("price history chart", () => {
  const points = (prices: number[]): MarketPlaceGamePoint[] =>
    prices.map((p, i) => ({ computed_price: p, computed_at: new Date(Date.UTC(2026, 0, 10 - i)).toISOString() }));
  it("orders by date, reads major units and finds the trend of the second half", () => {
    const data = chartPoints(points([100, 200, 300, 400]), () => "");
    expect(data.map((p) => p.price)).toEqual([4, 3, 2, 1]);
    expect(trendOf(data)).toBe("down");
    expect(trendOf(chartPoints(points([100]), () => ""))).toBe("flat");
    expect(yDomain(chartPoints(points([250, 250]), () => ""))).toEqual([1, 4]);
    expect(xTicks(4)).toEqual([0, 1, 2, 3]);
    expect(xTicks(20)).toEqual([0, 4, 8, 11, 15, 19]);
  });

  it.each<["en" | "fr", string[]]>([
    ["en", ["Jan 8", "Jan 9", "Jan 10"]],
    ["fr", ["8 janv.", "9 janv.", "10 janv."]],
  ])("names its days in the page's language (%s), whatever the system's", (locale, days) => {
    i18n.global.locale.value = locale;
    try {
      const w = mount(PriceHistoryChart, { props: { points: points([300, 200, 100]) }, global: { plugins: [i18n] } });
      expect(w.findAll("text").map((e) => e.text())).toEqual(expect.arrayContaining(days));
      w.unmount();
    } finally {
      i18n.global.locale.value = "en";
    }
  });
});

describe("account keys", () => {
  const script = (keys: AccountKeyRow[], localKeyId: string | null, extra: { recovery?: boolean } = {}) =>
    ipc
      .on("list_account_keys", {
        keys,
        log_subject_id: "s",
        has_recovery_key: extra.recovery ?? false,
        is_test_account: false,
      })
      .on("get_local_account_key_info", {
        key_id: localKeyId,
        key_type: "software_es256",
        trust_level: "trusted",
        public_key_fpr_hex: null,
        public_key_spki_hex: null,
        has_software_key: localKeyId !== null,
        has_ephemeral_key: false,
        ephemeral_expires_at_unix: null,
      })
      .on("local_store_get", (p) => (p.key === "playOnly:ada" && playOnly ? "true" : null))
      .on("local_store_set", null)
      .on("local_store_delete", true);
  let playOnly = false;
  beforeEach(() => (playOnly = false));

  it("the bootstrap tells first-time, registered and new devices apart, and opens only the dialogs it may", async () => {
    const revoked = row("k1", { revoked_at: "2026-02-01T00:00:00Z" });
    // keys, local key, play-only, dialogs allowed -> status, dialog
    const cases: [AccountKeyRow[], string | null, boolean, KeyDialogs, string, string | null][] = [
      // Only a sign-in offers the first-login setup; a start does not.
      [[], null, false, "first_login", "first_time", "first_login"],
      [[], null, false, "device", "first_time", null],
      [[], null, true, "device", "first_time", null],
      [[row("k1")], "k1", false, "first_login", "registered", null],
      [[revoked], "k1", false, "device", "new_device", "device_verification"],
      [[row("k1")], null, false, "device", "new_device", "device_verification"],
      [[row("k1")], null, false, "first_login", "new_device", "device_verification"],
      [[row("k1")], null, true, "device", "new_device", null],
      [[row("k1")], null, false, "none", "new_device", null],
    ];
    for (const [keys, local, onlyPlay, dialogs, status, dialog] of cases) {
      playOnly = onlyPlay;
      script(keys, local);
      const store = useAccountKeysStore();
      store.reset();
      await store.bootstrap(dialogs);
      expect([store.walletStatus, store.dialog], JSON.stringify([keys.length, local, onlyPlay, dialogs])).toEqual([
        status,
        dialog,
      ]);
    }
  });

  it("'Play only for now' holds across starts: only the next sign-in offers the key setup again", async () => {
    // The stored preferences outlive the page, as "wallet-prefs.json" does.
    const prefs = new Map<string, string>();
    const scriptPrefs = () =>
      ipc
        .on("local_store_get", (p) => prefs.get(p.key as string) ?? null)
        .on("local_store_set", (p) => void prefs.set(p.key as string, p.valueJson as string))
        .on("local_store_delete", (p) => prefs.delete(p.key as string));
    const signedInCallback = () =>
      ipc.on("handle_callback", {
        success: true,
        error: null,
        error_code: null,
        user: { id: "ada", email: "ada@x.test", name: null, pseudo: "ada", avatar_url: null },
        offline: false,
      });
    script([], null);
    scriptPrefs();
    signedInCallback().on("list_remembered_accounts", { active: null, accounts: [] });
    useFlagsStore().set({ "account-keys": true });
    const router = createAppRouter(true);
    await router.push("/callback?code=c&state=s");
    const page = mount(CallbackPage, { global: { plugins: [getActivePinia()!, i18n, router] } });
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe("/"), { timeout: 15000 });
    page.unmount();
    expect(useAccountKeysStore().dialog).toBe("first_login");
    ipc.on("get_account_profile", profile({ birthdate: "2001-02-03", complete: true }));
    await useProfileStore().load();
    const dialog = mount(KeySetupDialog, { attachTo: document.body, global: { plugins: [getActivePinia()!, i18n] } });
    await flushPromises();
    expect(document.body.querySelector('[data-testid="key-setup-dialog"]')?.textContent).toContain("Play only for now");
    (document.body.querySelector('[data-testid="key-setup-play-only"]') as HTMLButtonElement).click();
    await flushPromises();
    expect(useAccountKeysStore().dialog).toBeNull();
    expect([...prefs]).toEqual([["playOnly:ada", "true"]]);
    dialog.unmount();

    // The next start: the kept session reads the keys again, and asks nothing.
    ipc = freshApp();
    signIn("ada");
    script([], null);
    scriptPrefs();
    const store = useAccountKeysStore();
    await store.bootstrap();
    expect([store.walletStatus, store.dialog, store.playOnly]).toEqual(["first_time", null, true]);
  }, 20000);

  it("can sell only when registered with a recovery key and not play-only", async () => {
    script([row("k1"), row("r1", { key_type: "recovery_ed25519" })], "k1", { recovery: true });
    const store = useAccountKeysStore();
    await store.bootstrap();
    expect([store.canPurchase, store.canSell]).toEqual([true, true]);
    await store.setPlayOnly(true);
    expect([store.canPurchase, store.canSell]).toEqual([false, false]);
  });

  it.each<[string, AccountKeyRow[], string | null, boolean, string, string]>([
    ["play-only", [row("k1")], "k1", true, "keys-enable-purchases", "Enable purchases"],
    ["new device", [row("k1")], null, false, "keys-add-here", "Add a key on this device"],
  ])("a %s device offers its key action", async (_name, keys, local, onlyPlay, id, label) => {
    playOnly = onlyPlay;
    script(keys, local);
    await useAccountKeysStore().bootstrap("none");
    const w = mount(AccountKeysList, { global: { plugins: [i18n] } });
    await flushPromises();
    expect(w.get(`[data-testid="${id}"]`).text()).toBe(label);
    await w.get(`[data-testid="${id}"]`).trigger("click");
    await flushPromises();
    expect(useAccountKeysStore().playOnly).toBe(false);
    expect(useAccountKeysStore().dialog).toBe(onlyPlay && local ? null : "device_verification");
    w.unmount();
  });

  it("the first-login set-up asks for an e-mail code to authorise this machine when the service wants one", async () => {
    useSessionStore().$patch({ user: { id: "ada", email: "ada@x.test", name: null, pseudo: "ada", avatar_url: null } });
    ipc
      .on("create_ephemeral_account_key", { key_id: "e1", public_key_spki_hex: "00", expires_at_unix: 1 } as never)
      .on("prepare_account_key", fakeError("otp_required"))
      .on("send_account_key_otp", { verification_id: "v1" } as never)
      .on("get_account_profile", profile({ birthdate: "2001-02-03", complete: true }));
    await useProfileStore().load();
    useAccountKeysStore().dialog = "first_login";
    const dialog = mount(KeySetupDialog, { attachTo: document.body, global: { plugins: [getActivePinia()!, i18n] } });
    await flushPromises();
    (document.body.querySelector('[data-testid="key-setup-session"]') as HTMLButtonElement).click();
    await flushPromises();
    const box = document.body.querySelector('[data-testid="key-setup-dialog"]')!;
    expect(box.querySelector("h2")?.textContent?.trim()).toBe("Email verification");
    expect(box.querySelector('[data-testid="otp-sent"]')?.textContent?.trim()).toBe(
      "We sent a code to ada@x.test to authorise this machine.",
    );
    dialog.unmount();
  });

  it("names each key by its kind, a key of another kind a hardware key, and notes the device PIN", async () => {
    script(
      [
        row("k1"),
        row("r1", { key_type: "recovery_ed25519" }),
        row("s1", { trust_level: "ephemeral" }),
        row("h1", { key_type: "webauthn_es256" }),
      ],
      "k1",
      { recovery: true },
    );
    await useAccountKeysStore().bootstrap();
    const w = mount(AccountKeysList, { global: { plugins: [i18n] } });
    await flushPromises();
    for (const [id, kind] of [
      ["k1", "This computer"],
      ["r1", "Recovery phrase"],
      ["s1", "Session key"],
      ["h1", "Hardware key"],
    ])
      expect(w.get(`[data-testid="account-key-${id}"]`).text()).toContain(kind);
    expect(w.get('[data-testid="keys-pin-note"]').text()).toContain("Device PIN");
    w.unmount();
  });

  it("drops the answers of a user who is no longer signed in", async () => {
    script([row("k1")], "k1");
    const gate = deferred<void>();
    ipc.on("list_account_keys", async () => {
      await gate.promise;
      return { keys: [row("k1")], log_subject_id: null, has_recovery_key: true, is_test_account: false };
    });
    const store = useAccountKeysStore();
    const run = store.bootstrap();
    await flush();
    resetPerUserStores();
    signIn("bob");
    gate.resolve();
    await run;
    expect([store.walletStatus, store.hasRecoveryKey]).toEqual(["unknown", false]);
  });

  it("reads the PIN lock and the user's refusal from native texts", () => {
    expect(pinLockSeconds("PIN_LOCKED retry_after=42: too many wrong PIN attempts, try again in 42 seconds")).toBe(42);
    expect(pinLockSeconds("Decryption failed (wrong PIN?)")).toBeNull();
    expect(isDeclined(new Error(DECLINED_BY_USER))).toBe(true);
    expect(isActiveKey(row("x", { expires_at: "2000-01-01T00:00:00Z" }))).toBe(false);
  });
});

describe("account profile", () => {
  it("retries a failed load after 15 s, doubling up to 300 s, and a success resets it", async () => {
    expect([1, 2, 3, 4, 5, 6, 7].map(profileRetryDelay)).toEqual([
      15_000, 30_000, 60_000, 120_000, 240_000, 300_000, 300_000,
    ]);
    vi.useFakeTimers();
    let fail = 3;
    ipc.on("get_account_profile", () => (fail-- > 0 ? fakeError("Request failed: offline") : profile()));
    const store = useProfileStore();
    await store.load();
    expect(ipc.callsOf("get_account_profile")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(ipc.callsOf("get_account_profile")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.callsOf("get_account_profile")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ipc.callsOf("get_account_profile")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ipc.callsOf("get_account_profile")).toHaveLength(4);
    expect([store.failures, store.incomplete]).toEqual([0, true]);
  });

  it("a save keeps the answer unless the user changed meanwhile", async () => {
    const gate = deferred<void>();
    ipc.on("get_account_profile", profile()).on("update_account_profile", async () => {
      await gate.promise;
      return profile({ birthdate: "2001-02-03", complete: true });
    });
    const store = useProfileStore();
    const saving = store.save(null, "2001-02-03");
    resetPerUserStores();
    gate.resolve();
    expect(await saving).toBeNull();
    expect(store.profile).toBeNull();
    expect(ipc.callsOf("update_account_profile")[0].payload).toEqual({ country: null, birthdate: "2001-02-03" });
  });

  it("opens the real-time connection again once a parent's agreement is confirmed, and only then", async () => {
    const consent = (state: string) => ({
      required: true,
      state,
      parent_email: "mum@x.test",
      requested_at: null,
      expires_at: null,
      confirmed_at: null,
    });
    let state = "pending";
    ipc
      .on("get_account_profile", () => profile({ birthdate: "2014-01-01", parental_consent: consent(state) }))
      .on("ws_connect", null);
    const store = useProfileStore();
    await store.load();
    await store.load();
    expect(ipc.callsOf("ws_connect")).toHaveLength(0);
    state = "confirmed";
    await store.load();
    await flushPromises();
    expect(ipc.callsOf("ws_connect")).toHaveLength(1);
    await store.load();
    await flushPromises();
    expect(ipc.callsOf("ws_connect")).toHaveLength(1);
  });

  it("maps the backend's codes to texts", () => {
    expect(profileErrorKey(new Error('API error 400 Bad Request: {"code":"birthdate_already_set"}'))).toBe(
      "profile.errors.birthdate_already_set",
    );
    expect(profileErrorKey("Request failed: timeout")).toBe("profile.errors.generic");
  });
});

describe("first sign-in dialogs", () => {
  const shown = () => ({
    profile: document.body.querySelector('[data-testid="complete-account"]') !== null,
    keys: document.body.querySelector('[data-testid="key-setup-dialog"]') !== null,
  });
  async function mountDialogs() {
    const router = createAppRouter(true);
    await router.push("/");
    const both = defineComponent({ render: () => [h(KeySetupDialog), h(CompleteAccountDialog)] });
    return mount(both, { attachTo: document.body, global: { plugins: [getActivePinia()!, i18n, router] } });
  }

  it("completing the account comes first, the key setup after it", async () => {
    const gate = deferred<void>();
    ipc
      .on("get_account_profile", async () => {
        await gate.promise;
        return profile({ birthdate: null });
      })
      .on("update_account_profile", profile({ birthdate: "2001-02-03", complete: true }));
    const w = await mountDialogs();
    useAccountKeysStore().dialog = "first_login";
    const loading = useProfileStore().load();
    await flushPromises();
    // Nothing before the profile is read: the key setup must not open under it.
    expect(shown()).toEqual({ profile: false, keys: false });
    gate.resolve();
    await loading;
    await flushPromises();
    expect(shown()).toEqual({ profile: true, keys: false });

    ipc.on("get_account_profile", profile({ birthdate: "2001-02-03", complete: true }));
    const find = (id: string) => document.body.querySelector(`[data-testid="${id}"]`) as HTMLSelectElement;
    for (const [id, value] of [
      ["profile-day", "3"],
      ["profile-month", "2"],
      ["profile-year", "2001"],
    ]) {
      find(id).value = value;
      find(id).dispatchEvent(new Event("change"));
    }
    await flushPromises();
    (find("profile-continue") as unknown as HTMLButtonElement).click();
    await flushPromises();
    expect(ipc.callsOf("update_account_profile")[0].payload).toEqual({ country: null, birthdate: "2001-02-03" });
    expect(shown()).toEqual({ profile: false, keys: true });
    w.unmount();
  });

  it("while waiting for a parent, the request can be sent again to another address", async () => {
    const waiting = profile({
      birthdate: "2014-01-01",
      parental_consent: {
        required: true,
        state: "pending",
        parent_email: "mum@x.test",
        requested_at: null,
        expires_at: "2030-01-08T00:00:00Z",
        confirmed_at: null,
      },
    });
    ipc.on("get_account_profile", waiting).on("request_parental_consent", waiting);
    const w = await mountDialogs();
    await useProfileStore().load();
    await flushPromises();
    expect(document.body.querySelector('[data-testid="parent-waiting"]')?.textContent).toContain("mum@x.test");
    (document.body.querySelector('[data-testid="parent-again"]') as HTMLButtonElement).click();
    await flushPromises();
    const field = document.body.querySelector(
      'input[data-testid="parent-email"], [data-testid="parent-email"] input',
    ) as HTMLInputElement;
    expect(field.value).toBe("mum@x.test");
    expect(field.classList).toContain("pq-field");
    field.value = "dad@x.test";
    field.dispatchEvent(new Event("input"));
    (
      document.body.querySelector(
        'input[data-testid="parent-agree"], [data-testid="parent-agree"] input',
      ) as HTMLInputElement
    ).click();
    await flushPromises();
    (document.body.querySelector('[data-testid="parent-send"]') as HTMLButtonElement).click();
    await flushPromises();
    expect(ipc.callsOf("request_parental_consent")[0].payload).toEqual({
      purpose: "account",
      parentEmail: "dad@x.test",
      minorConsented: true,
    });
    expect(document.body.querySelector('[data-testid="parent-waiting"]')).not.toBeNull();
    w.unmount();
  });

  it("another account starts from an empty form, whatever the one before had typed", async () => {
    ipc.on("get_account_profile", profile({ country: null, birthdate: null }));
    const w = await mountDialogs();
    await useProfileStore().load();
    await flushPromises();
    const find = (id: string) => document.body.querySelector(`[data-testid="${id}"]`) as HTMLSelectElement;
    const typed: [string, string][] = [
      ["profile-country", "FR"],
      ["profile-day", "10"],
      ["profile-month", "4"],
      ["profile-year", "1990"],
    ];
    for (const [id, value] of typed) {
      find(id).value = value;
      find(id).dispatchEvent(new Event("change"));
    }
    await flushPromises();
    // The next account is added: the per-user stores go, its own profile is read.
    resetPerUserStores();
    signIn("grace");
    await useProfileStore().load();
    await flushPromises();
    for (const [id] of typed) expect([id, find(id).value]).toEqual([id, ""]);
    (find("profile-continue") as unknown as HTMLButtonElement).click();
    await flushPromises();
    expect(ipc.callsOf("update_account_profile")).toHaveLength(0);
    w.unmount();
  });

  it("the dialogs opened for one account close when the account changes", async () => {
    const dialogs = useDialogStore();
    dialogs.openPremium("plus", "month");
    dialogs.openDeposit();
    dialogs.openRedeem();
    dialogs.openEdition("ed-1", "Deluxe");
    dialogs.openSaveReport("game:1");
    const asked = dialogs.confirm({ title: "Launch Hidden Frontier?", message: "" });
    resetPerUserStores();
    expect(await asked).toBe(false);
    expect([dialogs.premium, dialogs.depositOpen, dialogs.redeemOpen, dialogs.edition, dialogs.saveReport]).toEqual([
      null,
      false,
      false,
      null,
      null,
    ]);
  });

  it("a complete profile or a failed read lets the key setup open at once", async () => {
    for (const answer of [profile({ birthdate: "2001-02-03", complete: true }), fakeError("Request failed: offline")]) {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      ipc.on("get_account_profile", answer);
      useProfileStore().reset();
      const w = await mountDialogs();
      useAccountKeysStore().dialog = "device_verification";
      await useProfileStore().load();
      await flushPromises();
      expect(shown()).toEqual({ profile: false, keys: true });
      w.unmount();
      vi.useRealTimers();
    }
  });
});
