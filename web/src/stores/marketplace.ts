import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import type {
  ListableDlcGame,
  MarketPlaceGamePoint,
  MarketPlaceGamePrediction,
  MarketplaceGroupedItem,
  MarketplacePaginatedResponse,
  MyListing,
  OwnedGameShort,
  TagCount,
} from "@/ipc/generated/commands";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";

// The used-game marketplace: one page of grouped listings with its filters,
// the tags, the user's own listings, cancelling and listing; each listing
// change reads the market and the own listings again.

export const MARKET_PAGE_SIZE = 10;
export type MarketKind = "all" | "games" | "dlc";
export type MarketSort = "best-deal" | "price-asc" | "price-desc" | "most-available";

export interface MarketFilters {
  kind: MarketKind;
  sortBy: MarketSort;
  search: string;
  tags: string[];
  priceMin: number | null;
  priceMax: number | null;
}

export const defaultFilters = (): MarketFilters => ({
  kind: "all",
  sortBy: "best-deal",
  search: "",
  tags: [],
  priceMin: null,
  priceMax: null,
});

/** The arguments of get_marketplace after `page` and `limit`. */
export function marketQuery(f: MarketFilters) {
  return {
    tags: f.tags.length ? f.tags.join(",") : null,
    priceMin: f.priceMin,
    priceMax: f.priceMax,
    search: f.search === "" ? null : f.search,
    sortBy: f.sortBy,
    kind: f.kind === "all" ? null : f.kind,
  };
}

/** The tags after choosing one: a chosen tag chosen again is dropped. */
export const toggledTags = (tags: readonly string[], name: string): string[] =>
  tags.includes(name) ? tags.filter((t) => t !== name) : [...tags, name];

/** The sidebar's price range in whole dollars; an absent bound is open. */
export interface MarketPriceRange {
  min?: number;
  max?: number;
}

export type HeatState = "sold out" | "oxidizing" | "steady" | "in demand";
export interface Heat {
  value: number;
  state: HeatState;
  copies: number;
}

/** What the listing dialogs offer: an owned game or add-on not listed yet and
 *  not excluded from resale. */
export interface ListCandidate {
  assetId: string;
  title: string;
  gameTitle: string | null;
  image: string;
}

export function gameCandidates(owned: OwnedGameShort[], listed: (id: string) => boolean): ListCandidate[] {
  return owned
    .filter((g) => g.resale_eligible !== false && !listed(g.game.id))
    .map((g) => ({ assetId: g.game.id, title: g.game.title, gameTitle: null, image: g.game.main_image }));
}

/** The titles of the games that own add-ons, every one of them listed already. */
export function gamesAllDlcsListed(games: ListableDlcGame[], listed: (id: string) => boolean): string[] {
  return games
    .filter((g) => g.owned_dlcs.length > 0 && g.owned_dlcs.every((d) => listed(d.dlc_id)))
    .map((g) => g.title);
}

export function dlcCandidates(games: ListableDlcGame[], listed: (id: string) => boolean): ListCandidate[] {
  return games.flatMap((g) =>
    g.owned_dlcs
      .filter((d) => d.resale_eligible !== false && !listed(d.dlc_id))
      .map((d) => ({ assetId: d.dlc_id, title: d.title, gameTitle: g.title, image: d.main_image || g.main_image })),
  );
}

/** A row's heat from its copies on sale and its savings. */
export function rowHeat(availableCopies: number, savingsPercent: number): Heat {
  const copies = Math.max(0, availableCopies);
  if (copies === 0) return { value: 0, state: "sold out", copies };
  const availability = 100 * Math.exp(-(copies - 1) / 6);
  const pressure = Math.min(100, Math.max(0, 100 - savingsPercent));
  const value = Math.round(0.6 * availability + 0.4 * pressure);
  const state: HeatState = value < 25 ? "oxidizing" : value < 60 ? "steady" : "in demand";
  return { value, state, copies };
}

/** The page's heat: the rounded mean of its rows. */
export function marketHeat(items: MarketplaceGroupedItem[]): number {
  if (items.length === 0) return 0;
  const sum = items.reduce((s, i) => s + rowHeat(i.available_copies, i.savings_percent).value, 0);
  return Math.round(sum / items.length);
}

/** An add-on's savings against its list price, whole percent, at least 0. */
export function dlcSavings(lowest: number, list: number): number {
  if (list === 0) return 0;
  return Math.max(0, Math.round((1 - lowest / list) * 100));
}

export const useMarketplaceStore = defineStore("marketplace", () => {
  const generation = createGeneration();
  const filters = ref<MarketFilters>(defaultFilters());
  const page = ref(1);
  const data = ref<MarketplacePaginatedResponse | null>(null);
  const loading = ref(false);
  const tags = ref<TagCount[]>([]);
  const listings = ref<MyListing[]>([]);

  // Every filter change reads again, so answers can cross: only the latest
  // read of the current user lands, and a superseded one fails silently.
  let latest = 0;
  async function load(): Promise<void> {
    const started = generation.value;
    const mine = ++latest;
    const current = () => started === generation.value && mine === latest;
    const q = marketQuery(filters.value);
    loading.value = true;
    try {
      const r = unwrap(
        await commands.getMarketplace(
          page.value,
          MARKET_PAGE_SIZE,
          q.tags,
          q.priceMin,
          q.priceMax,
          q.search,
          q.sortBy,
          q.kind,
        ),
      );
      if (!current()) return;
      data.value = r;
      page.value = r.page;
    } catch (e) {
      if (current()) throw e;
    } finally {
      if (current()) loading.value = false;
    }
  }

  /** Any change of the filters goes back to the first page. */
  function setFilters(change: Partial<MarketFilters>): Promise<void> {
    filters.value = { ...filters.value, ...change };
    page.value = 1;
    return load();
  }
  const toggleTag = (name: string) => setFilters({ tags: toggledTags(filters.value.tags, name) });
  const setPrice = (r: MarketPriceRange) => setFilters({ priceMin: r.min ?? null, priceMax: r.max ?? null });
  function goTo(n: number): Promise<void> {
    page.value = n;
    return load();
  }

  async function loadTags(): Promise<void> {
    try {
      tags.value = unwrap(await commands.getMarketplaceTagsWithCounts()).filter((t) => t.count > 0);
    } catch (e) {
      console.warn("Failed to load marketplace tag filters:", e);
    }
  }

  async function loadListings(): Promise<void> {
    const started = generation.value;
    try {
      const r = unwrap(await commands.getOwnerListings());
      if (started === generation.value) listings.value = r;
    } catch (e) {
      console.warn("Failed to load own listings:", e);
    }
  }

  const isListed = (assetId: string) => listings.value.some((l) => l.asset.id === assetId);

  async function settle(): Promise<void> {
    await Promise.allSettled([load(), loadListings()]);
  }

  async function cancel(listingId: string): Promise<void> {
    try {
      unwrap(await commands.cancelListing(listingId));
    } finally {
      await settle();
    }
  }

  async function list(assetId: string, pin: string): Promise<void> {
    try {
      unwrap(await commands.listGame(assetId, pin));
    } finally {
      await settle();
    }
  }

  async function prediction(gameId: string): Promise<MarketPlaceGamePrediction> {
    return unwrap(await commands.getGamePrediction(gameId));
  }
  async function history(gameId: string): Promise<MarketPlaceGamePoint[]> {
    return unwrap(await commands.getGameHistory(gameId));
  }

  /** The listing dialog's candidates, read afresh. */
  async function candidates(kind: "game" | "dlc"): Promise<ListCandidate[]> {
    await loadListings();
    if (kind === "game") return gameCandidates(unwrap(await commands.getOwnedGamesPicker()), isListed);
    const games = unwrap(await commands.getListableDlcGames());
    allDlcsListed.value = gamesAllDlcsListed(games, isListed);
    return dlcCandidates(games, isListed);
  }
  /** The games the add-on dialog found with every add-on listed. */
  const allDlcsListed = ref<string[]>([]);

  function reset(): void {
    generation.bump();
    listings.value = [];
    data.value = null;
    loading.value = false;
    allDlcsListed.value = [];
  }
  registerPerUserReset("marketplace", reset);

  return {
    allDlcsListed,
    filters,
    page,
    data,
    loading,
    tags,
    listings,
    load,
    setFilters,
    toggleTag,
    setPrice,
    goTo,
    loadTags,
    loadListings,
    isListed,
    cancel,
    list,
    candidates,
    prediction,
    history,
    reset,
  };
});
