import { dateLocale } from "@/i18n";

type DateInput = string | number | Date | null | undefined;

function toDate(value: DateInput): Date | null {
  if (value === null || value === undefined || value === "") return null;
  // A day without a time is that day here, not midnight in UTC (which is the
  // day before west of Greenwich).
  const day = typeof value === "string" ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value) : null;
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** A date in the UI language ("medium" style by default); "—" when invalid. */
export function formatDate(
  value: DateInput,
  style: Intl.DateTimeFormatOptions["dateStyle"] = "medium",
  locale = dateLocale(),
): string {
  const d = toDate(value);
  return d ? new Intl.DateTimeFormat(locale, { dateStyle: style }).format(d) : "—";
}

/** Day and short month ("5 Mar", "5 mars") in the UI language; "—" when invalid. */
export function formatDayMonth(value: DateInput, locale = dateLocale()): string {
  const d = toDate(value);
  return d ? new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(d) : "—";
}

export function formatNumber(value: number, options: Intl.NumberFormatOptions = {}, locale = dateLocale()): string {
  return new Intl.NumberFormat(locale, options).format(value);
}

const STEPS: [limitSeconds: number, unit: Intl.RelativeTimeFormatUnit, seconds: number][] = [
  [60, "second", 1],
  [3600, "minute", 60],
  [86400, "hour", 3600],
  [7 * 86400, "day", 86400],
  [30.4 * 86400, "week", 7 * 86400],
  [365 * 86400, "month", 30.4 * 86400],
  [Infinity, "year", 365 * 86400],
];

/** "3 hours ago", "yesterday", "in 2 weeks": automatic wording in the UI language. */
export function formatRelative(value: DateInput, now = Date.now(), locale = dateLocale()): string {
  const d = toDate(value);
  if (!d) return "—";
  const diff = (d.getTime() - now) / 1000;
  const abs = Math.abs(diff);
  const [, unit, seconds] = STEPS.find(([limit]) => abs < limit)!;
  const amount = Math.sign(diff) * Math.round(abs / seconds);
  return new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(amount === 0 ? 0 : amount, unit);
}
