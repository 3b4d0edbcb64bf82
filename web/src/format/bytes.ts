import { currentLocale } from "@/i18n";

const UNITS: Record<string, string[]> = {
  en: ["B", "KB", "MB", "GB", "TB"],
  // French writes bytes as octets.
  fr: ["o", "Ko", "Mo", "Go", "To"],
};

function numberLocale(lang: string): string {
  return lang === "fr" ? "fr-FR" : "en-US";
}

// A number format is costly to make and sizes are shown by the thousand: one
// is made per locale and number of decimals, and kept.
const formatters = new Map<string, Intl.NumberFormat>();
/** The kept format of a size's number in `locale` with `decimals` decimals, no grouping. */
export function sizeNumberFormat(locale: string, decimals: number): Intl.NumberFormat {
  const key = `${locale}/${decimals}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, {
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
      useGrouping: false,
    });
    formatters.set(key, f);
  }
  return f;
}

/** Byte sizes in powers of 1000, in the UI language: one decimal under 10 of
 *  a unit beyond bytes, none otherwise; "0 B" for zero, "—" for negative or
 *  non-finite. Every size the interface shows goes through here, so a game
 *  reads the same on every page. */
export function formatBytes(bytes: number, lang: string = currentLocale()): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  const units = UNITS[lang] ?? UNITS.en!;
  const number = (value: number, decimals: number) => sizeNumberFormat(numberLocale(lang), decimals).format(value);
  if (bytes === 0) return `0 ${units[0]}`;
  let unit = 0;
  let value = bytes;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} ${units[0]}`;
  // Rounding may carry into the next unit (999.96 KB is 1.0 MB).
  if (Math.round(value) >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 10 ? number(value, 1) : number(Math.round(value), 0)} ${units[unit]}`;
}
