import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { Plan, PlanPreview } from "@/ipc/types";
import PremiumCheckoutDialog from "@/shell/PremiumCheckoutDialog.vue";
import { useDialogStore } from "@/stores/dialogs";
import { usePlanStore } from "@/stores/plan";
import { freshApp } from "./support";

const preview = (over: Partial<PlanPreview> = {}): PlanPreview => ({
  kind: "new",
  applies: "now",
  currency: "usd",
  amount_due_now: 299,
  proration_credit: 0,
  subtotal: 299,
  tax: 0,
  next_amount: 299,
  next_at: null,
  ...over,
});
const plan = (billing: Partial<Plan["billing"]> = {}): Plan =>
  ({
    plan: "free",
    quota_bytes: 1,
    features: { save_sharing: false },
    billing: {
      available: true,
      offers: [{ tier: "plus", interval: "month", unit_amount: 299, currency: "usd", tax_inclusive: true }],
      ...billing,
    },
  }) as Plan;

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  usePlanStore().apply(plan());
});
const open = async () => {
  useDialogStore().openPremium("plus", "month");
  const w = mount(PremiumCheckoutDialog, {
    global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    attachTo: document.body,
  });
  await flushPromises();
  return w;
};
const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null;

describe("the premium checkout", () => {
  it("offers a free trial: its terms, the card kept for later, and the trial started", async () => {
    ipc
      .on("preview_plan_change", preview({ amount_due_now: 0, trial_days: 14, trial_ends_at: "2030-01-15T00:00:00Z" }))
      .on("subscribe_plan", {
        mode: "setup",
        client_secret: null,
        subscription_id: "s1",
        plan: plan({ tier: "plus", status: "trialing" }),
      } as never);
    const w = await open();
    expect(text("premium-trial")).toBe("14 days free, then $2.99");
    expect(text("premium-trial-terms")).toContain("Start the free trial — $2.99 charged on");
    expect(text("premium-submit")).toBe("Start free trial");
    expect(text("premium-tax-note")).toBe("Tax included.");
    (document.querySelector('[data-testid="premium-submit"]') as HTMLElement).click();
    await flushPromises();
    expect(text("premium-done")).toBe("Your free trial of Plus has started. Your card is charged when it ends.");
    w.unmount();
  });

  it("names the renewal's date, and a period switch says the cycle restarts", async () => {
    usePlanStore().apply(plan({ tier: "plus", interval: "year", status: "active" }));
    ipc.on("preview_plan_change", preview({ kind: "change", next_at: "2030-02-01T00:00:00Z" }));
    const w = await open();
    expect(text("premium-then")).toMatch(/^Then \$2\.99 every month from /);
    expect(text("premium-period-switch")).toBe(
      "Switching billing period restarts your billing cycle today; unused time is credited.",
    );
    w.unmount();
  });

  it("a code is reviewed and sent with the subscription; a refused one is dropped", async () => {
    ipc.on("preview_plan_change", (p) =>
      p.promotionCode === "BAD" ? fakeError('{"error":"invalid_promotion_code"}') : preview(),
    );
    const w = await open();
    const field = () =>
      document.querySelector(
        'input[data-testid="premium-code"], [data-testid="premium-code"] input',
      ) as HTMLInputElement;
    const apply = async (code: string) => {
      field().value = code;
      field().dispatchEvent(new Event("input"));
      await flushPromises();
      (document.querySelector('[data-testid="premium-code-apply"]') as HTMLElement).click();
      await flushPromises();
    };
    await apply("BAD");
    expect(text("premium-error")).toBe("That promotion code is not valid.");
    expect(field()).not.toBeNull();
    await apply("SPRING");
    expect(text("premium-code-applied")).toBe("Code SPRING applied.");
    ipc.on("subscribe_plan", {
      mode: "payment",
      client_secret: null,
      subscription_id: "s",
      plan: plan({ tier: "plus" }),
    } as never);
    (document.querySelector('[data-testid="premium-submit"]') as HTMLElement).click();
    await flushPromises();
    expect(ipc.callsOf("subscribe_plan")[0]!.payload).toMatchObject({
      tier: "plus",
      interval: "month",
      promotionCode: "SPRING",
    });
    w.unmount();
  });
});
