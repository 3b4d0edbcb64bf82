import { currentLocale } from "@/i18n";

const UNITS: Record<string, string[]> = {
  en: ["B", "KB", "MB", "GB", "TB"],
  // French writes bytes as octets.
  fr: ["o", "Ko", "Mo", "Go", "To"],
};

function numberLocale(lang: string): string {
  return lang === "fr" ? "fr-FR" : "en-US";
}

/** Byte sizes in powers of 1000, in the UI language: one decimal under 10 of
 *  a unit beyond bytes, none otherwise; "0 B" for zero, "—" for negative or
 *  non-finite. Every size the interface shows goes through here, so a game
 *  reads the same on every page. */
export function formatBytes(bytes: number, lang: string = currentLocale()): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  const units = UNITS[lang] ?? UNITS.en!;
  const number = (value: number, decimals: number) =>
    new Intl.NumberFormat(numberLocale(lang), {
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
      useGrouping: false,
    }).format(value);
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
