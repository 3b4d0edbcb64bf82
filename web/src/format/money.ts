// Money: amounts are integers in minor units beside a lower-case currency code.
// The backend's floats become whole minor units once, on arrival (`toMinor`).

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

/** Whether the currency's minor unit is the unit itself (no decimals). */
export const zeroDecimal = (currency: string | null | undefined) => ZERO_DECIMAL.has((currency || "").toLowerCase());

/** A backend amount in minor units, rounded once to a whole number. */
export function toMinor(value: number | null | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.round(value) : 0;
}

/**
 * A typed amount in major units ("12.5", "1.005", "100") as whole minor
 * units, read from its decimal text rather than multiplied as a float: the
 * digits after the last kept decimal round half up. Null for anything that
 * is not a plain non-negative decimal number.
 */
export function parseMajorAmount(text: string, currency: string | null | undefined): number | null {
  const m = /^\s*(\d*)(?:[.,](\d*))?\s*$/.exec(text);
  if (!m || (!m[1] && !m[2])) return null;
  const whole = m[1] || "0";
  const fraction = m[2] ?? "";
  const places = zeroDecimal(currency) ? 0 : 2;
  const kept = fraction.slice(0, places).padEnd(places, "0");
  const rest = fraction.slice(places);
  let minor = Number(whole + kept);
  if (!Number.isSafeInteger(minor)) return null;
  if (rest && rest[0] >= "5") minor += 1;
  return minor;
}

/** Formats an amount in minor units ("usd" when no currency is given). */
export function formatMoney(minor: number, currency: string | null | undefined = "usd"): string {
  const code = (currency || "usd").toLowerCase();
  const zero = zeroDecimal(code);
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
