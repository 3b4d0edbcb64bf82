// The cart's rows and the balance's share of a payment, in whole minor units
// (the backend's floats become them once, on arrival, through `toMinor`);
// every sum here is integer arithmetic.
import { discounted, toMinor } from "@/format/money";
import type { CartEntry } from "@/ipc/types";

/** One row of the cart as shown: prices in minor units. */
export interface CartRow {
  entryId: string;
  /** What the checkout sends: the pack, the used listing or the asset. */
  checkoutId: string;
  assetId: string | null;
  title: string;
  type: "game" | "dlc";
  source: "new" | "used";
  price: number;
  salePrice: number | null;
  discountPercent: number | null;
  currency: string;
  positivePercent: number | null;
  reservedUntil: string | null;
  gameId: string | null;
  publisherId: string | null;
  /** An in-game store's pack of its currency, tagged as such in the row. */
  pack?: boolean;
}

export function cartRow(e: CartEntry, packTitle: (amount: number, game: string) => string): CartRow {
  const base = {
    entryId: e.id,
    reservedUntil: e.listing?.reserved_until ?? null,
    positivePercent: null as number | null,
    publisherId: null as string | null,
  };
  if (e.in_game_pack) {
    const p = e.in_game_pack;
    return {
      ...base,
      checkoutId: p.id,
      assetId: null,
      title: packTitle(p.amount, p.game_title),
      type: "game",
      source: "new",
      price: toMinor(p.price_cents),
      salePrice: null,
      discountPercent: null,
      currency: (p.currency || "usd").toLowerCase(),
      gameId: p.game_id,
      pack: true,
    };
  }
  const a = e.asset;
  const list = toMinor(a?.base_us_price);
  let price = list;
  let salePrice: number | null = null;
  let discountPercent: number | null = null;
  if (e.listing) {
    const used = a?.marketplace_price != null ? toMinor(a.marketplace_price) : list;
    if (used < list && list > 0) {
      salePrice = used;
      discountPercent = Math.round(((list - used) / list) * 100);
    } else price = used;
  } else if ((a?.promo ?? 0) > 0 && list > 0) {
    // `promo` is the discount's fraction (0..1), as the store's cards read it.
    const sale = discounted(list, Math.min(1, a?.promo ?? 0));
    salePrice = sale.price;
    discountPercent = sale.percent;
  }
  const pos = a?.positive_count ?? 0;
  const neg = a?.negative_count ?? 0;
  return {
    ...base,
    checkoutId: e.listing?.id ?? a?.id ?? e.id,
    assetId: a?.id ?? null,
    title: a?.title ?? "",
    type: a?.game ? "dlc" : "game",
    source: e.listing ? "used" : "new",
    price,
    salePrice,
    discountPercent,
    currency: (a?.currency || "usd").toLowerCase(),
    positivePercent: pos + neg > 0 ? Math.round((pos / (pos + neg)) * 100) : null,
    gameId: a?.game?.id ?? a?.id ?? null,
    publisherId: a?.publisher?.id ?? null,
  };
}

/** What a row costs now: its sale price, else its price. */
export const rowCost = (r: CartRow) => r.salePrice ?? r.price;

/** The estimated total: an integer sum of what each row costs. */
export const cartTotal = (rows: CartRow[]) => rows.reduce((sum, r) => sum + rowCost(r), 0);

/** The cart's currency: its first row's, else "usd". */
export const cartCurrency = (rows: CartRow[]) => rows[0]?.currency ?? "usd";

/** Whether a balance can pay in `currency`: positive and of that currency. */
export const balanceUsable = (balance: number, walletCurrency: string, currency: string) =>
  balance > 0 && walletCurrency.toLowerCase() === currency.toLowerCase();

/** The part of `total` the balance covers and what is left for the card. */
export function balanceSplit(balance: number, total: number): { applied: number; remaining: number } {
  const applied = Math.max(0, Math.min(balance, total));
  return { applied, remaining: total - applied };
}
