// The store's view model: prices in whole minor units, the card every game
// record becomes, editions of a game page, review filters and reaction
// toggles. Everything here is plain data in, plain data out.
import type {
  GameDetailsResponse,
  StoreBrowseGame,
  StoreEdition,
  StoreReview,
  StoreSearchGame,
  WishlistEntry,
} from "@/ipc/generated/commands";

/** Backend prices are doubles; sums and comparisons use whole minor units. */
export const minorUnits = (price: number | null | undefined): number => Math.round(price ?? 0);

export interface Priced {
  base_us_price: number;
  promo?: number | null;
  currency?: string | null;
}

export interface PriceView {
  original: number;
  sale: number;
  discountPercent: number | null;
  currency: string;
}

export function priceOf(p: Priced): PriceView {
  const original = minorUnits(p.base_us_price);
  const currency = p.currency && p.currency.trim() ? p.currency.toLowerCase() : "usd";
  const promo = p.promo ?? 0;
  if (promo > 0)
    return { original, sale: Math.round(original * (1 - promo)), discountPercent: Math.round(promo * 100), currency };
  return { original, sale: original, discountPercent: null, currency };
}

export interface StoreCard {
  id: string;
  title: string;
  cover: string;
  tags: string[];
  publisher: string;
  developer: string | null;
  price: PriceView;
  comingSoon: boolean;
  positive: number;
  negative: number;
  wishlisted: boolean;
}

export function toCard(g: StoreBrowseGame | StoreSearchGame, wishlist: ReadonlySet<string> = new Set()): StoreCard {
  const browse = "description" in g ? g : null;
  return {
    id: g.id,
    title: g.title,
    cover: g.main_image,
    tags: browse?.tags ?? [],
    publisher: g.publisher.name,
    developer: browse?.developer?.name ?? null,
    price: priceOf(g),
    comingSoon: browse?.is_anticipated ?? false,
    positive: g.positive_count,
    negative: g.negative_count,
    wishlisted: wishlist.has(g.id),
  };
}

/** "1.2k" style counts: thousands without decimals from 1000 on. */
export const reviewCount = (n: number): string => (n >= 1000 ? `${Math.floor(n / 1000)}k` : String(n));

export const wishlistIds = (entries: readonly WishlistEntry[]): Set<string> => new Set(entries.map((e) => e.asset.id));

/** A search query runs only from 2 trimmed characters on. */
export const MIN_SEARCH = 2;
export const searchable = (query: string): string | null => {
  const q = query.trim();
  return q.length >= MIN_SEARCH ? q : null;
};

// ---- editions ----

export interface EditionView {
  id: string;
  kind: "base" | "edition" | "bundle";
  title: string;
  popular: boolean;
  price: PriceView;
  /** The assets the edition buys: the game, then its add-ons. */
  assets: string[];
}

export function editionsOf(game: GameDetailsResponse): EditionView[] {
  const base: EditionView = {
    id: game.id,
    kind: "base",
    title: game.title,
    popular: false,
    price: priceOf(game),
    assets: [game.id],
  };
  return [
    base,
    ...game.editions.map((e: StoreEdition) => ({
      id: e.id,
      kind: e.is_edition === false ? ("bundle" as const) : ("edition" as const),
      title: e.body ?? `${game.title} Edition`,
      popular: e.popular ?? false,
      price: priceOf(e),
      assets: [game.id, ...e.dlc.map((d) => d.id)],
    })),
  ];
}

/** What "Add to cart" adds: the assets neither owned nor already in the cart. */
export const assetsToAdd = (
  edition: EditionView,
  owned: (id: string) => boolean,
  inCart: (id: string) => boolean,
): string[] => edition.assets.filter((id) => !owned(id) && !inCart(id));

// ---- reviews ----

export type Verdict = "all" | "positive" | "negative";
export interface ReviewFilter {
  verdict: Verdict;
  minHours: number;
  sort: "recent" | "helpful";
}

export function filterReviews(reviews: readonly StoreReview[], f: ReviewFilter): StoreReview[] {
  const kept = reviews.filter(
    (r) => (f.verdict === "all" || r.is_positive === (f.verdict === "positive")) && r.played_time >= f.minHours,
  );
  return kept.sort((a, b) =>
    f.sort === "helpful" ? b.helpful_yes_count - a.helpful_yes_count : b.created_at.localeCompare(a.created_at),
  );
}

export type ReactionType = "HELPFUL_YES" | "HELPFUL_NO" | "FUNNY" | "AWARD";
const COUNT: Record<ReactionType, keyof StoreReview> = {
  HELPFUL_YES: "helpful_yes_count",
  HELPFUL_NO: "helpful_no_count",
  FUNNY: "funny_count",
  AWARD: "award_count",
};

/**
 * The user's reactions and the review's counts after toggling `type`: a set
 * reaction is taken back, an unset one is added, and the two helpfulness
 * votes exclude each other.
 */
export function toggleReaction(
  mine: ReadonlySet<ReactionType>,
  review: StoreReview,
  type: ReactionType,
): { mine: Set<ReactionType>; review: StoreReview } {
  const next = new Set(mine);
  const counts = { ...review };
  const bump = (t: ReactionType, by: number) => {
    const key = COUNT[t];
    (counts[key] as number) = Math.max(0, (counts[key] as number) + by);
  };
  if (next.has(type)) {
    next.delete(type);
    bump(type, -1);
  } else {
    const other: ReactionType | null =
      type === "HELPFUL_YES" ? "HELPFUL_NO" : type === "HELPFUL_NO" ? "HELPFUL_YES" : null;
    if (other && next.has(other)) {
      next.delete(other);
      bump(other, -1);
    }
    next.add(type);
    bump(type, 1);
  }
  return { mine: next, review: counts };
}
