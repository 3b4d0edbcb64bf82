// Money: amounts are integers in minor units beside a lower-case currency code.

const ZERO_DECIMAL = new Set(["jpy", "krw", "inr"]);
const LOCALE: Record<string, string> = {
  usd: "en-US",
  cad: "en-CA",
  gbp: "en-GB",
  aud: "en-AU",
  eur: "de-DE",
  jpy: "ja-JP",
  krw: "ko-KR",
  chf: "de-CH",
  brl: "pt-BR",
  try: "tr-TR",
  inr: "en-IN",
};

/** Formats an amount in minor units ("usd" when no currency is given). */
export function formatMoney(minor: number, currency: string | null | undefined = "usd"): string {
  const code = (currency || "usd").toLowerCase();
  const zero = ZERO_DECIMAL.has(code);
  const value = zero ? minor : minor / 100;
  try {
    return new Intl.NumberFormat(LOCALE[code] ?? "en-US", {
      style: "currency",
      currency: code.toUpperCase(),
      minimumFractionDigits: zero ? 0 : 2,
      maximumFractionDigits: zero ? 0 : 2,
    }).format(value);
  } catch {
    return `${value.toFixed(zero ? 0 : 2)} ${code.toUpperCase()}`;
  }
}

/** A price: "Free" (in the catalogue's words) at 0 or less, else the amount. */
export function formatPrice(minor: number, currency: string | null | undefined, freeText: string): string {
  return minor <= 0 ? freeText : formatMoney(minor, currency);
}

/** The sale price and percentage of a discount fraction `promo` (0..1). */
export function discounted(price: number, promo: number): { price: number; percent: number } {
  return { price: Math.round(price * (1 - promo)), percent: Math.round(promo * 100) };
}
