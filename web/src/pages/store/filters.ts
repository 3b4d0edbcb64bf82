// Browse's tabs and filters, the filter sidebar's price range and the
// wishlist's view choice: plain data in, plain data out.
import type { BrowseStoreFilters, WishlistEntry } from "@/ipc/types";
import { priceOf, searchable, type PriceView } from "./model";

export const BROWSE_TABS = [
  "all",
  "new_trending",
  "top_sellers",
  "popular",
  "top_rated",
  "discounted",
  "coming_soon",
  "on_wishlist",
  "upcoming_events",
] as const;
export type BrowseTab = (typeof BROWSE_TABS)[number];

export const BROWSE_SORTS = ["release_date", "price_asc", "price_desc", "rating", "popularity", "title"] as const;
export type BrowseSort = (typeof BROWSE_SORTS)[number];

/** Minimum ratings on the 0 to 5 scale the backend filters by. */
export const RATING_CHOICES = ["4.5", "4", "3.5", "3"] as const;

/** The top categories of browse, six shown at a time. */
export const TOP_CATEGORIES = [
  "action",
  "rpg",
  "free-to-play",
  "anime",
  "coop",
  "racing",
  "strategy",
  "simulation",
] as const;
export const CATEGORIES_SHOWN = 6;

/** The filter sidebar's price range in whole dollars; absent bounds are open. */
export interface PriceRange {
  min?: number;
  max?: number;
}
export const PRICE_FLOOR = 0;
export const PRICE_CEILING = 100;

export interface BrowseState {
  tab: BrowseTab;
  sort: BrowseSort;
  tags: readonly string[];
  price: PriceRange;
  minRating: number | null;
  search: string;
}

/** What a tab sends beside the chosen sort. */
function tabFilters(tab: BrowseTab): { sort?: BrowseSort; discounted?: true; anticipated?: true } {
  switch (tab) {
    case "new_trending":
      return { sort: "release_date" };
    case "top_sellers":
    case "popular":
      return { sort: "popularity" };
    case "top_rated":
      return { sort: "rating" };
    case "discounted":
      return { discounted: true };
    case "coming_soon":
      return { anticipated: true };
    default:
      return {};
  }
}

/** The sort a tab decides for itself, or null where the chosen sort applies. */
export const tabSort = (tab: BrowseTab): BrowseSort | null => tabFilters(tab).sort ?? null;

/**
 * The filters of one browse request, or null when the search is too short to
 * be sent (one trimmed character). Absent values go as null.
 */
export function browseFilters(s: BrowseState): BrowseStoreFilters | null {
  const text = s.search.trim();
  if (text && !searchable(text)) return null;
  const tab = tabFilters(s.tab);
  return {
    tags: s.tags.length ? s.tags.join(",") : null,
    price_min: s.price.min ?? null,
    price_max: s.price.max ?? null,
    min_rating: s.minRating,
    sort_by: tab.sort ?? s.sort,
    only_discounted: tab.discounted ?? null,
    only_anticipated: tab.anticipated ?? null,
    search: text || null,
  };
}

/**
 * The range the two sliders emit: swapped when the minimum passed the
 * maximum, the minimum only above the floor and the maximum only below the
 * ceiling (both bounds inclusive on the backend).
 */
export function priceRange(a: number, b: number): PriceRange {
  const lo = Math.max(PRICE_FLOOR, Math.min(a, b));
  const hi = Math.min(PRICE_CEILING, Math.max(a, b));
  const out: PriceRange = {};
  if (lo > PRICE_FLOOR) out.min = lo;
  if (hi < PRICE_CEILING) out.max = hi;
  return out;
}

/** The range label: a message key of "store.filters" and its values. */
export function priceLabel(r: PriceRange): { key: "anyPrice" | "from" | "between"; min: number; max: number } {
  const min = r.min ?? PRICE_FLOOR;
  const max = r.max ?? PRICE_CEILING;
  if (r.min === undefined && r.max === undefined) return { key: "anyPrice", min, max };
  if (r.max === undefined) return { key: "from", min, max };
  return { key: "between", min, max };
}

/** Whether a sale price in minor units lies in a dollar range, both ends included. */
export const inPriceRange = (saleMinor: number, r: PriceRange): boolean =>
  (r.min === undefined || saleMinor >= r.min * 100) && (r.max === undefined || saleMinor <= r.max * 100);

// ---- the wishlist ----

export const WISHLIST_SORTS = [
  "date_added",
  "your_rank",
  "name",
  "price",
  "discount",
  "top_selling",
  "release_date",
  "review_score",
] as const;
export type WishlistSort = (typeof WISHLIST_SORTS)[number];

export type WishlistView = "list" | "grid";
export const WISHLIST_VIEW_KEY = "pq.store.wishlist.view";

/** The remembered list / grid choice; list unless grid was chosen. */
export const readWishlistView = (storage: Pick<Storage, "getItem"> | null): WishlistView =>
  storage?.getItem(WISHLIST_VIEW_KEY) === "grid" ? "grid" : "list";

/** An entry's card title: an add-on reads "{game} - {add-on}", except one
 *  whose own title already starts with its game's, which reads as it is. */
export function wishlistTitle(e: WishlistEntry): string {
  const game = e.asset.game?.title;
  if (!game) return e.asset.title;
  const own = e.asset.title;
  const named =
    own.toLocaleLowerCase().startsWith(game.toLocaleLowerCase()) && !/^[\p{L}\p{N}]/u.test(own.slice(game.length));
  return named ? own : `${game} - ${own}`;
}

export type WishlistType = "all" | "games" | "addons";
export interface WishlistFilter {
  sort: WishlistSort;
  type: WishlistType;
  onSale: boolean;
  price: PriceRange;
}

export interface WishlistRow {
  entry: WishlistEntry;
  title: string;
  isDlc: boolean;
  price: PriceView;
  positive: number;
  negative: number;
}

const reviewScore = (r: WishlistRow) => {
  const total = r.positive + r.negative;
  return total ? r.positive / total : -1;
};
const released = (r: WishlistRow) => {
  const t = r.entry.asset.release_date ? new Date(r.entry.asset.release_date).getTime() : NaN;
  return Number.isNaN(t) ? Infinity : t;
};

/**
 * The wishlist as shown: filtered by type, sale and price range (both ends
 * included), then sorted. The orders the answer already carries (date added,
 * rank, top selling) keep the answer's order; every sort is stable.
 */
export function wishlistRows(entries: readonly WishlistEntry[], f: WishlistFilter): WishlistRow[] {
  const rows = entries
    .map((entry) => ({
      entry,
      title: wishlistTitle(entry),
      isDlc: !!entry.asset.game,
      price: priceOf(entry.asset),
      positive: entry.asset.positive_count ?? 0,
      negative: entry.asset.negative_count ?? 0,
    }))
    .filter(
      (r) =>
        (f.type === "all" || r.isDlc === (f.type === "addons")) &&
        (!f.onSale || r.price.discountPercent !== null) &&
        inPriceRange(r.price.sale, f.price),
    );
  const by: Partial<Record<WishlistSort, (a: WishlistRow, b: WishlistRow) => number>> = {
    name: (a, b) => a.title.localeCompare(b.title),
    price: (a, b) => a.price.sale - b.price.sale,
    discount: (a, b) => (b.price.discountPercent ?? 0) - (a.price.discountPercent ?? 0),
    release_date: (a, b) => (released(a) === released(b) ? 0 : released(a) < released(b) ? -1 : 1),
    review_score: (a, b) => reviewScore(b) - reviewScore(a),
  };
  const cmp = by[f.sort];
  return cmp ? rows.sort(cmp) : rows;
}
