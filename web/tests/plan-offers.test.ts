import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import type { FakeIpc } from "@/ipc/fake";
import type { Plan, PlanBilling, PlanPreview } from "@/ipc/types";
import CardPayment from "@/pages/checkout/CardPayment.vue";
import { cardErrorText } from "@/platform/card-frame";
import SavePlanLimits from "@/pages/library/saves/SavePlanLimits.vue";
import PremiumCheckoutDialog from "@/shell/PremiumCheckoutDialog.vue";
import PlanSection from "@/shell/settings/PlanSection.vue";
import { annualSaving } from "@/shell/settings/plan-offers";
import { useDialogStore } from "@/stores/dialogs";
import { usePlanStore } from "@/stores/plan";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";

// The Plan section's offers (price, tax, saving, cancel line), its grace
// line and history; the premium review's discount; the save page's plan
// limits; the card form's provider and billing errors; the user record read
// again after a profile change.

const offer = (tier: string, interval: string, unit_amount: number, tax_inclusive = true) => ({
  tier,
  interval,
  unit_amount,
  currency: "usd",
  tax_inclusive,
});
const billing = (over: Partial<PlanBilling> = {}): PlanBilling => ({
  available: true,
  market_available: true,
  region: "FR",
  offers: [
    offer("plus", "month", 499),
    offer("plus", "year", 4990),
    offer("pro", "month", 1000),
    offer("pro", "year", 9500),
  ],
  ...over,
});
const plan = (over: Partial<PlanBilling> = {}, fields: Partial<Plan> = {}): Plan =>
  ({ plan: "free", quota_bytes: 1, max_versions: 2, retention_days: null, billing: billing(over), ...fields }) as Plan;

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  ipc.on("get_supported_creator", { creator: null }).on("get_plan_history", {
    changes: [
      { id: "c1", from_plan: "free", to_plan: "plus", source: "checkout", created_at: "2026-02-01T10:00:00Z" },
      { id: "c2", from_plan: "plus", to_plan: "free", source: "expiry", created_at: "2026-05-01T10:00:00Z" },
    ],
  });
});
afterEach(() => vi.useRealTimers());
const plugins = () => ({ plugins: [getActivePinia()!, i18n], stubs: { teleport: true } });

describe("a year against twelve months", () => {
  it.each<[number, number, ReturnType<typeof annualSaving>]>([
    [499, 4990, { kind: "months", n: 2 }],
    [1000, 11_000, { kind: "months", n: 1 }],
    // 1.04 months: within 0.05 of one.
    [1000, 10_960, { kind: "months", n: 1 }],
    [1000, 9500, { kind: "percent", percent: 21 }],
    [1000, 11_900, { kind: "percent", percent: 1 }],
    [1000, 11_950, null],
    [1000, 12_000, null],
    [0, 100, null],
  ])("%s a month against %s a year saves %j", (month, year, saving) => {
    expect(annualSaving(month, year)).toEqual(saving);
  });
});

describe("the Plan section's offers", () => {
  const mountPlan = async (p: Plan) => {
    ipc.on("get_plan", p);
    const w = mount(PlanSection, { global: plugins() });
    await flushPromises();
    return w;
  };

  it("prices each tier with its tax, its annual saving and that it can be cancelled", async () => {
    const w = await mountPlan(plan());
    const plus = w.get('[data-testid="plan-tier-plus"]').text();
    expect(plus).toContain("$4.99 / month");
    expect(plus).toContain("Tax included · France");
    expect(plus).toContain("Cancel any time");
    // What a year saves is said beside the yearly offers, not the monthly ones.
    expect(w.find('[data-testid="plan-saving-plus"]').exists()).toBe(false);
    await w.get('[data-testid="plan-annual"]').setValue(true);
    expect(w.get('[data-testid="plan-saving-plus"]').text()).toBe("2 months free");
    expect(w.get('[data-testid="plan-saving-pro"]').text()).toBe("Save 21% with annual billing");
    w.unmount();
  });

  it("a tier without an offer for the interval says its price is unavailable", async () => {
    const w = await mountPlan(plan({ offers: [offer("plus", "month", 499, false)] }));
    expect(w.get('[data-testid="plan-price-pro"]').text()).toBe("Price unavailable");
    expect(w.find('[data-testid="plan-tax-plus"]').exists()).toBe(false);
    expect(w.find('[data-testid="plan-saving-plus"]').exists()).toBe(false);
    w.unmount();
  });

  it("says until when the history is kept after a plan ended, and lists the plan's changes newest first", async () => {
    const w = await mountPlan(plan({ grace_until: "2026-07-01T00:00:00Z" }));
    expect(w.get('[data-testid="plan-grace"]').text()).toMatch(
      /^Your version history is kept until .+2026\. Subscribe again to keep it\.$/,
    );
    const history = w
      .get('[data-testid="plan-history"]')
      .findAll("li")
      .map((li) => li.text());
    expect(history[0]).toMatch(/^Plus → Free · /);
    expect(history[1]).toMatch(/^Free → Plus · /);
    expect(ipc.callsOf("get_plan_history")).toHaveLength(1);
    w.unmount();
  });
});

describe("the premium review", () => {
  const preview = (discount: PlanPreview["discount"]): PlanPreview => ({
    kind: "new",
    applies: "now",
    currency: "usd",
    amount_due_now: 399,
    proration_credit: 0,
    subtotal: 499,
    tax: 0,
    next_amount: 499,
    next_at: null,
    discount,
  });
  it.each<[PlanPreview["discount"], string | null]>([
    [{ code: "SPRING", percent_off: 20 }, "SPRING · 20% off"],
    [{ code: "TAKE1", amount_off: 100, currency: "usd" }, "TAKE1 · $1.00 off"],
    [null, null],
  ])("names the discount %j as %j", async (discount, line) => {
    usePlanStore().apply(plan());
    ipc.on("preview_plan_change", preview(discount));
    useDialogStore().openPremium("plus", "month");
    const w = mount(PremiumCheckoutDialog, { global: plugins(), attachTo: document.body });
    await flushPromises();
    (document.querySelector('[data-testid="premium-choose-continue"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-testid="premium-discount"]')?.textContent?.trim() ?? null).toBe(line);
    w.unmount();
  });
});

describe("the save page's plan limits", () => {
  it.each<[Partial<Plan>, string, string]>([
    [{ plan: "free", max_versions: 2, retention_days: null }, "Latest + 1", "No expiry"],
    [{ plan: "plus", max_versions: 10, retention_days: 30 }, "10", "30 days"],
    [{ plan: "pro", max_versions: null, retention_days: 365 }, "Unlimited", "12 months"],
  ])("on %j keeps %s versions for %s", async (fields, versions, history) => {
    usePlanStore().apply(plan({}, fields));
    const w = mount(SavePlanLimits, { global: plugins() });
    expect(w.get('[data-testid="save-side-versions"]').text()).toBe(versions);
    expect(w.get('[data-testid="save-side-history"]').text()).toBe(history);
    expect(w.text()).toContain("Versions per save");
  });
});

describe("the card form", () => {
  it.each([
    ["billing_details incomplete", "Click Update under your billing address to confirm it, then pay again."],
    [
      "The billing address is not confirmed yet.",
      "Click Update under your billing address to confirm it, then pay again.",
    ],
    ["Please complete your billing address.", "Please complete your billing address."],
    ["Your card was declined.", "Your card was declined."],
  ])("words %j as %j", (raw, shown) => {
    expect(cardErrorText(raw, i18n.global.t("checkout.card.billingUnfinished"))).toBe(shown);
  });

  it("says the payment provider failed to load when the form never answers", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const w = mount(CardPayment, {
      props: {
        options: { clientSecret: "pi_1_secret_x", mode: "payment", amount: 100, currency: "usd", amountText: "$1" },
      },
      global: plugins(),
    });
    expect(w.find('[data-testid="card-provider-failed"]').exists()).toBe(false);
    vi.advanceTimersByTime(15_000);
    await flushPromises();
    expect(w.get('[data-testid="card-provider-failed"]').text()).toBe("Failed to load payment provider.");
    expect(w.emitted("failed")?.[0]).toEqual(["Failed to load payment provider.", null]);
    w.unmount();
  });
});

describe("the user record", () => {
  it("is read again after a change, the changed fields kept, another user's answer dropped", async () => {
    const session = useSessionStore();
    session.$patch({
      authenticated: true,
      user: { id: "ada", email: null, name: "A", pseudo: "ada", avatar_url: null },
    });
    ipc.on("get_current_user", { id: "ada", email: "ada@x.test", name: "Ada", pseudo: "ada", avatar_url: "old.png" });
    await session.refreshUser({ avatar_url: "new.png" });
    expect(session.user).toEqual({ id: "ada", email: "ada@x.test", name: "Ada", pseudo: "ada", avatar_url: "new.png" });
    ipc.on("get_current_user", { id: "bob", email: null, name: "Bob", pseudo: "bob", avatar_url: null });
    await session.refreshUser();
    expect(session.user?.id).toBe("ada");
  });
});
