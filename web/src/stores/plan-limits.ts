import type { Plan, PlanTierLimits } from "@/ipc/types";

// The plan tiers as the comparison shows them: the built-in defaults,
// replaced field by field by what the plan record's `tiers` say.

export interface TierLimits {
  plan: string;
  quota_bytes: number;
  max_versions: number | null;
  retention_days: number | null;
  max_devices: number | null;
  save_sharing: boolean;
}

export const DEFAULT_TIERS: readonly TierLimits[] = [
  {
    plan: "free",
    quota_bytes: 7_000_000_000,
    max_versions: 2,
    retention_days: null,
    max_devices: null,
    save_sharing: false,
  },
  {
    plan: "plus",
    quota_bytes: 100_000_000_000,
    max_versions: 10,
    retention_days: 30,
    max_devices: null,
    save_sharing: true,
  },
  {
    plan: "pro",
    quota_bytes: 500_000_000_000,
    max_versions: null,
    retention_days: 365,
    max_devices: null,
    save_sharing: true,
  },
];

export function tiersOf(plan: Plan | null): TierLimits[] {
  const sent = new Map<string, PlanTierLimits>((plan?.tiers ?? []).map((t) => [t.plan, t]));
  return DEFAULT_TIERS.map((d) => {
    const s = sent.get(d.plan);
    if (!s) return { ...d };
    return {
      plan: d.plan,
      quota_bytes: s.quota_bytes ?? d.quota_bytes,
      max_versions: s.max_versions !== undefined ? s.max_versions : d.max_versions,
      retention_days: s.retention_days !== undefined ? s.retention_days : d.retention_days,
      max_devices: s.max_devices !== undefined ? s.max_devices : d.max_devices,
      save_sharing: s.save_sharing ?? d.save_sharing,
    };
  });
}

type Translate = (key: string, named?: Record<string, unknown>, plural?: number) => string;

/** Versions kept per game: "Unlimited", "Latest only", "Latest + 1", else the number. */
export function versionsText(n: number | null, t: Translate): string {
  if (n === null) return t("checkout.plan.limits.unlimited");
  if (n === 1) return t("checkout.plan.limits.latestOnly");
  if (n === 2) return t("checkout.plan.limits.latestPlusOne");
  return String(n);
}

/** How long versions are kept: "No expiry", "None", "12 months", "{n} years", "{n} days". */
export function historyText(days: number | null, t: Translate): string {
  if (days === null) return t("checkout.plan.limits.noExpiry");
  if (days === 0) return t("checkout.plan.limits.none");
  if (days === 365) return t("checkout.plan.limits.twelveMonths");
  if (days % 365 === 0) return t("checkout.plan.limits.years", { n: days / 365 });
  return t("checkout.plan.limits.days", { n: days }, days);
}

/** Machines that sync: "Unlimited", else the number. */
export function machinesText(n: number | null, t: Translate): string {
  return n === null ? t("checkout.plan.limits.unlimited") : String(n);
}

/** The upgrade prompt's words for the versions the free plan keeps. */
export function freeVersionsPhrase(n: number | null, t: Translate): string {
  if (n === null) return t("checkout.plan.upgrade.everyVersion");
  if (n === 1) return t("checkout.plan.upgrade.latest");
  if (n === 2) return t("checkout.plan.upgrade.latestAndOne");
  return t("checkout.plan.upgrade.latestN", { count: n });
}

/** The upgrade prompt's words for how long a tier keeps its versions. */
export function historyPhrase(days: number | null, t: Translate): string {
  if (days === null) return t("checkout.plan.upgrade.noLimit");
  if (days === 365) return t("checkout.plan.upgrade.fullYear");
  if (days > 0 && days % 365 === 0) return t("checkout.plan.upgrade.years", { n: days / 365 }, days / 365);
  return t("checkout.plan.upgrade.days", { n: days }, days);
}
