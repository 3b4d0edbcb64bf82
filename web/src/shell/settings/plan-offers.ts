// What the plan section says beside a tier's prices: what a year saves over
// twelve months.

import type { Plan } from "@/ipc/types";
import { offerOf } from "@/stores/plan";

export type AnnualSaving = { kind: "months"; n: number } | { kind: "percent"; percent: number } | null;

/** Twelve monthly prices against the yearly one: whole free months when the
 *  difference is within 0.05 of a whole number of months, else the percent
 *  saved when it is at least 1 %. */
export function annualSaving(monthly: number, yearly: number): AnnualSaving {
  if (!(monthly > 0) || !(yearly > 0)) return null;
  const saved = 12 * monthly - yearly;
  if (saved <= 0) return null;
  const months = saved / monthly;
  const whole = Math.round(months);
  if (whole >= 1 && Math.abs(months - whole) <= 0.05) return { kind: "months", n: whole };
  const percent = Math.round((saved / (12 * monthly)) * 100);
  return percent >= 1 ? { kind: "percent", percent } : null;
}

/** A tier's saving from its two offers, when both are sold in one currency. */
export function tierSaving(plan: Plan | null, tier: string): AnnualSaving {
  const month = offerOf(plan, tier, "month");
  const year = offerOf(plan, tier, "year");
  if (!month || !year || month.currency !== year.currency) return null;
  return annualSaving(month.unit_amount, year.unit_amount);
}
