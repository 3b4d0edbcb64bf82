// The store's view model: prices in whole minor units, the card every game
// record becomes, editions of a game page, review filters and reaction
// toggles. Everything here is plain data in, plain data out.
import { currentLocale } from "@/i18n";
import type {
  GameDetailsResponse,
  StoreBrowseGame,
  StoreEdition,
  StoreGameFriend,
  StoreReview,
  StoreSearchGame,
  WishlistEntry,
} from "@/ipc/types";
import { unwrap, type CommandResult } from "@/ipc/result";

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
  previewVideo?: string | null;
  previewPoster?: string | null;
  /** Friends the home answer lists on the entry, marked by what they do with the game. */
  friends?: FriendMark[];
}

export interface FriendMark {
  id: string;
  pseudo: string;
  avatar: string | null;
  mark: "playing" | "owned" | "wishlisted";
}

/** A friend is "playing" while the friends list shows them in that game, else as the entry says. */
export function friendMarks(
  friends: readonly StoreGameFriend[],
  game: { id: string; title: string },
  live: readonly { id: string; status: string; current_game?: string | null }[],
): FriendMark[] {
  return friends.map((f) => {
    const now = live.find((l) => l.id === f.id);
    const playing = now?.status === "in-game" && (now.current_game === game.id || now.current_game === game.title);
    return {
      id: f.id,
      pseudo: f.pseudo,
      avatar: f.avatar_url ?? null,
      mark: playing ? "playing" : f.status === "wishlisted" ? "wishlisted" : "owned",
    };
  });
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
    previewVideo: browse?.preview_video_url ?? null,
    previewPoster: browse?.preview_poster_url ?? null,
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

/**
 * Whether the cart holds this edition: the not-owned assets of all the
 * game's editions that sit in the cart are exactly this edition's not-owned
 * assets. The base game alone in the cart is the base edition, not also every
 * edition that contains it.
 */
export function editionInCart(
  edition: EditionView,
  editions: readonly EditionView[],
  owned: (id: string) => boolean,
  inCart: (id: string) => boolean,
): boolean {
  const need = new Set(edition.assets.filter((id) => !owned(id)));
  if (need.size === 0) return false;
  const held = new Set(editions.flatMap((e) => e.assets).filter((id) => !owned(id) && inCart(id)));
  return held.size === need.size && [...need].every((id) => held.has(id));
}

// ---- reviews ----

export type Verdict = "all" | "positive" | "negative";
export interface ReviewFilter {
  verdict: Verdict;
  minHours: number;
  sort: "recent" | "helpful";
  /** One game update's id; absent or null for every version. */
  version?: string | null;
}

export function filterReviews(reviews: readonly StoreReview[], f: ReviewFilter): StoreReview[] {
  const kept = reviews.filter(
    (r) =>
      (f.verdict === "all" || r.is_positive === (f.verdict === "positive")) &&
      r.played_time >= f.minHours &&
      (!f.version || r.game_update?.id === f.version),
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

// ---- home: countdowns, offers, workshop, release radar ----

const DAY_MS = 86_400_000;
const two = (n: number) => String(n).padStart(2, "0");

/** "{days}d {hours}h" ("{days} j {hours} h" in French) from a day on, else
 *  "hh:mm:ss"; never below zero. */
export function countdownText(msLeft: number, lang: string = currentLocale()): string {
  const s = Math.max(0, Math.floor(msLeft / 1000));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  if (days >= 1) return lang === "fr" ? `${days} j ${hours} h` : `${days}d ${hours}h`;
  return `${two(hours)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** The moment an event banner counts down to: its end while live, else its start. */
export const eventTarget = (e: { phase: string; starts_at: string; ends_at: string }): string =>
  e.phase === "live" ? e.ends_at : e.starts_at;

/** Sale-price bands of the special offers, by the currency of the first offer. */
export function offerBands(currency: string): number[] {
  switch (currency.toLowerCase()) {
    case "krw":
      return [5000, 10000, 20000];
    case "inr":
      return [400, 800, 1600];
    default:
      return [500, 1000, 2000];
  }
}

export type OfferChip = { kind: "all" } | { kind: "under"; price: number } | { kind: "ending" };

/** The offers a chip keeps: under a band is strictly below; ending soon is within 48 hours. */
export function offersFor<T extends { price: PriceView; endsAt: string | null }>(
  offers: readonly T[],
  chip: OfferChip,
  now: number,
): T[] {
  if (chip.kind === "under") return offers.filter((o) => o.price.sale < chip.price);
  if (chip.kind === "ending")
    return offers.filter((o) => {
      if (!o.endsAt) return false;
      const left = new Date(o.endsAt).getTime() - now;
      return left >= 0 && left <= 48 * 3600 * 1000;
    });
  return [...offers];
}

/** The first letters of the first two words of a studio name. */
export const initials = (name: string): string =>
  name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => w.charAt(0).toUpperCase())
    .join("");

/** A spotlight month ("2026-12" or "2026-12-01") as "December 2026" ("décembre 2026" in French: each
 *  language's own case), read at noon of its first day. */
export function monthLabel(month: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})/.exec(month);
  if (!m) return month;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, 1, 12);
  return new Intl.DateTimeFormat(locale, { month: "long", year: "numeric" }).format(d);
}

/** Local midnight of a day. */
const midnight = (t: Date) => new Date(t.getFullYear(), t.getMonth(), t.getDate()).getTime();

/** Days from today's midnight to a release, rounded up, never below 0. */
export function daysUntil(date: string, now: Date): number {
  const t = new Date(date).getTime();
  if (Number.isNaN(t)) return 0;
  return Math.max(0, Math.ceil((t - midnight(now)) / DAY_MS));
}

/** Calendar days from today to a release's local day (negative when past). */
export function calendarDaysUntil(date: string, now: Date): number {
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return -1;
  return Math.round((midnight(d) - midnight(now)) / DAY_MS);
}

/** Whether a release's local day has come (today or before); an unknown date has not. */
export function isReleased(date: string, now: Date): boolean {
  return !Number.isNaN(new Date(date).getTime()) && calendarDaysUntil(date, now) <= 0;
}

export interface RadarDay {
  day: string;
  days: number;
  games: StoreBrowseGame[];
}

/** Upcoming games releasing 0 to 35 calendar days from today, by date, one group a day. */
export function releaseRadar(games: readonly StoreBrowseGame[], now: Date): RadarDay[] {
  const kept = games
    .map((g) => ({ g, days: calendarDaysUntil(g.release_date, now) }))
    .filter((x) => x.days >= 0 && x.days <= 35)
    .sort((a, b) => new Date(a.g.release_date).getTime() - new Date(b.g.release_date).getTime());
  const out: RadarDay[] = [];
  for (const { g, days } of kept) {
    const day = localDay(g.release_date);
    const last = out[out.length - 1];
    if (last && last.day === day) last.games.push(g);
    else out.push({ day, days, games: [g] });
  }
  return out;
}

/** A date as local "yyyy-mm-dd". */
export function localDay(date: string): string {
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return "";
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// ---- release calendar ----

export type CalendarBadge = "free" | "early-access" | "pre-order" | "upcoming";

export interface CalendarItem {
  id: string;
  title: string;
  dev: string | null;
  releaseDate: string;
  tags: string[];
  price: number;
  currency: string;
  badge: CalendarBadge;
  wishlists: number;
  preorder: boolean;
  wishlisted: boolean;
  /** In the user's library already: never offered as a pre-order. */
  owned: boolean;
  cover: string;
}

export function toCalendarItem(
  g: StoreBrowseGame,
  wishlisted: boolean,
  owned = false,
  now: Date = new Date(),
): CalendarItem {
  const price = priceOf(g);
  // A game out today (or already out) is bought, not pre-ordered.
  const day = localDay(g.release_date);
  const ahead = day === "" || daysUntil(`${day}T00:00:00`, now) > 0;
  const canPreorder = !owned && ahead && (g.allows_preorder ?? false);
  const badge: CalendarBadge =
    price.sale === 0
      ? "free"
      : g.is_early_access
        ? "early-access"
        : canPreorder && g.is_anticipated
          ? "pre-order"
          : "upcoming";
  return {
    id: g.id,
    title: g.title,
    dev: g.publisher?.name || null,
    releaseDate: day,
    tags: g.tags ?? [],
    price: price.sale,
    currency: price.currency,
    badge,
    wishlists: g.positive_count,
    preorder: canPreorder && price.sale > 0,
    wishlisted,
    owned,
    cover: g.main_image,
  };
}

export type Heat = "hot" | "warm" | "cool";
export const heatOf = (days: number): Heat => (days <= 30 ? "hot" : days <= 90 ? "warm" : "cool");

/** The countdown of a calendar item: a message key of "store.calendar" and its count. */
export function calendarCountdown(days: number): { key: "outToday" | "inDays" | "inMonths"; n: number } {
  if (days <= 0) return { key: "outToday", n: 0 };
  if (days < 30) return { key: "inDays", n: days };
  return { key: "inMonths", n: Math.max(1, Math.round(days / 30)) };
}

export type PriceFilter = "all" | "free" | "under20" | "under40" | "over40";
export interface CalendarFilter {
  tags: string[];
  price: PriceFilter;
  badges: string[];
}

export function calendarFilter(items: readonly CalendarItem[], f: CalendarFilter, now: Date): CalendarItem[] {
  const priceOk = (p: number) =>
    f.price === "all" ||
    (f.price === "free" && p === 0) ||
    (f.price === "under20" && p > 0 && p < 2000) ||
    (f.price === "under40" && p > 0 && p < 4000) ||
    (f.price === "over40" && p >= 4000);
  const badgeOk = (i: CalendarItem) =>
    f.badges.length === 0 ||
    f.badges.some((b) => (b === "this-week" ? daysUntil(i.releaseDate + "T00:00:00", now) <= 7 : i.badge === b));
  return items.filter(
    (i) => (f.tags.length === 0 || i.tags.some((t) => f.tags.includes(t))) && priceOk(i.price) && badgeOk(i),
  );
}

/** Tags over all items, most frequent first, then by name. */
export function tagCounts(items: readonly CalendarItem[]): { name: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const i of items) for (const t of i.tags) counts.set(t, (counts.get(t) ?? 0) + 1);
  return [...counts]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
}

/** Month groups ("yyyy-mm") in ascending order. */
export function byMonth(items: readonly CalendarItem[]): { month: string; items: CalendarItem[] }[] {
  const groups = new Map<string, CalendarItem[]>();
  for (const i of [...items].sort((a, b) => a.releaseDate.localeCompare(b.releaseDate))) {
    const m = i.releaseDate.slice(0, 7);
    groups.set(m, [...(groups.get(m) ?? []), i]);
  }
  return [...groups].map(([month, items]) => ({ month, items }));
}

// ---- for you ----

/** The hero (highest discount not owned, else first not owned, else first), the other offers and the rest. */
export function forYouSplit(games: readonly StoreBrowseGame[], owned: (id: string) => boolean) {
  const discounted = games.filter((g) => (g.promo ?? 0) > 0);
  const hero =
    [...discounted].filter((g) => !owned(g.id)).sort((a, b) => (b.promo ?? 0) - (a.promo ?? 0))[0] ??
    games.find((g) => !owned(g.id)) ??
    games[0] ??
    null;
  return {
    hero,
    offers: discounted.filter((g) => g !== hero),
    rest: games.filter((g) => g !== hero && !((g.promo ?? 0) > 0)),
    ownedCount: games.filter((g) => owned(g.id)).length,
  };
}

// ---- reviews ----

/** Whole days until an existing review may be edited (0 once 7 days have passed). */
export function editableInDays(createdAt: string, now: number): number {
  const left = new Date(createdAt).getTime() + 7 * DAY_MS - now;
  return left > 0 ? Math.ceil(left / DAY_MS) : 0;
}

export const MAX_REVIEW = 5000;

/** The review body the form sends; null verdict means the form is not ready. */
export function reviewPayload(
  verdict: boolean | null,
  body: string,
  locale: string,
): { is_positive: boolean; body: string | null; language_code: string } | null {
  if (verdict === null) return null;
  const text = body.trim();
  return { is_positive: verdict, body: text ? text : null, language_code: locale.split("-")[0] || "en" };
}

// ---- game page pieces ----

const ADDON_TYPES = ["base", "expansion", "cosmetics", "content", "bonus", "bundle", "soundtrack"];
/** The label key of an add-on type ("dlc" for anything unknown). */
export const addonType = (t: string | null | undefined): string => {
  const k = (t ?? "").toLowerCase();
  return ADDON_TYPES.includes(k) ? k : "dlc";
};

/** The items an edition includes, in order: the base game, then its feature lines or add-ons. */
export function includedItems(game: GameDetailsResponse, e: StoreEdition | null): string[] {
  if (!e) return [game.title];
  const extra = e.feature_lines?.length ? e.feature_lines : e.dlc.map((d) => d.title);
  return [game.title, ...extra];
}

/** The comparison table: one column per edition, one row per distinct included item. */
export function compareTable(game: GameDetailsResponse): {
  columns: string[];
  rows: { item: string; has: boolean[] }[];
} {
  const cols = [null, ...game.editions];
  const items = cols.map((e) => includedItems(game, e));
  const order: string[] = [];
  for (const list of items) for (const i of list) if (!order.includes(i)) order.push(i);
  return {
    columns: cols.map((e) => (e ? (e.body ?? `${game.title} Edition`) : game.title).replace(/ Edition$/, "")),
    rows: order.map((item) => ({ item, has: items.map((list) => list.includes(item)) })),
  };
}

/** The features shown: the record's, or the derived default set. */
export function gameFeatures(game: GameDetailsResponse): string[] {
  if (game.features?.length) return game.features.map((f) => f.name);
  const out = ["Single Player"];
  if ([...game.tags, ...(game.my_tags ?? [])].some((t) => /multiplayer|co-op|coop|online|mmo|pvp/i.test(t)))
    out.push("Online Co-Op");
  if (game.achievements.length) out.push("Pylora Achievements");
  out.push("Full Controller Support", "Pylora Cloud Save");
  return out;
}

/** A new tag from typed text: spaces collapsed, 32 characters, first letter upper-cased. */
export function newTagName(text: string): string {
  const t = text.replace(/\s+/g, " ").trim().slice(0, 32);
  return t.charAt(0).toUpperCase() + t.slice(1);
}

/** Runs a store query and hands its value on; a failure is only logged under `what`. */
export async function loadInto<T>(
  run: () => Promise<CommandResult<T>>,
  set: (value: T) => void,
  what: string,
): Promise<void> {
  try {
    set(unwrap(await run()));
  } catch (e) {
    console.warn(what, e);
  }
}

/** The version filter's choices: the game's updates that have reviews, newest first, with their counts. */
export function reviewVersions(
  reviews: readonly StoreReview[],
  updates: readonly { id: string; version: string; date: string }[],
): { id: string; version: string; count: number }[] {
  return [...updates]
    .sort((a, b) => b.date.localeCompare(a.date))
    .map((u) => ({ id: u.id, version: u.version, count: reviews.filter((r) => r.game_update?.id === u.id).length }))
    .filter((v) => v.count > 0);
}

export const EARLY_ACCESS_KEYS = [
  "why_early_access",
  "duration",
  "full_version",
  "current_state",
  "price_change",
  "community",
] as const;
/** Early-access answers longer than this fold behind "Read more". */
export const EARLY_ACCESS_FOLD = 320;
