import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { i18n } from "@/i18n";
import type { Plan } from "@/ipc/types";
import { historyText, tiersOf, versionsText } from "@/stores/plan-limits";
import PlanCompare from "@/shell/settings/PlanCompare.vue";

const t = i18n.global.t as (key: string, named?: Record<string, unknown>, plural?: number) => string;

describe("the plan tiers' limits", () => {
  it.each<[number | null, string]>([
    [null, "Unlimited"],
    [1, "Latest only"],
    [2, "Latest + 1"],
    [10, "10"],
  ])("versions %s read %s", (n, text) => expect(versionsText(n, t)).toBe(text));

  it.each<[number | null, string]>([
    [null, "No expiry"],
    [0, "None"],
    [365, "12 months"],
    [730, "2 years"],
    [1, "1 day"],
    [30, "30 days"],
  ])("history %s reads %s", (days, text) => expect(historyText(days, t)).toBe(text));

  it("takes the plan record's tiers field by field over the defaults", () => {
    const plan = { tiers: [{ plan: "plus", quota_bytes: 200_000_000_000, max_versions: null }] } as unknown as Plan;
    const [free, plus, pro] = tiersOf(plan);
    expect(free).toMatchObject({ plan: "free", max_versions: 2, retention_days: null });
    expect(plus).toMatchObject({
      quota_bytes: 200_000_000_000,
      max_versions: null,
      retention_days: 30,
      save_sharing: true,
    });
    expect(pro).toMatchObject({ max_versions: null, retention_days: 365 });
  });

  it("the comparison shows each tier's words", async () => {
    const w = mount(PlanCompare, { props: { plan: null }, global: { plugins: [i18n] } });
    await flushPromises();
    expect(w.get('[data-testid="plan-compare-versions-free"]').text()).toBe("Latest + 1");
    expect(w.get('[data-testid="plan-compare-history-free"]').text()).toBe("No expiry");
    expect(w.get('[data-testid="plan-compare-history-pro"]').text()).toBe("12 months");
    expect(w.text()).toContain("bounded by your storage");
  });
});
