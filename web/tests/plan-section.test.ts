import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import type { FakeIpc } from "@/ipc/fake";
import type { Plan, PlanBilling } from "@/ipc/types";
import PlanFeaturePreview from "@/shell/settings/PlanFeaturePreview.vue";
import PlanPayment from "@/pages/checkout/PlanPayment.vue";
import PlanSection from "@/shell/settings/PlanSection.vue";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { usePlanStore } from "@/stores/plan";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

const billing = (over: Partial<PlanBilling> = {}): PlanBilling => ({
  available: true,
  tier: "plus",
  interval: "month",
  status: "active",
  offers: [{ tier: "plus", interval: "month", unit_amount: 299, currency: "usd", tax_inclusive: true }],
  ...over,
});
const plan = (over: Partial<PlanBilling> = {}): Plan =>
  ({
    plan: "plus",
    quota_bytes: 1,
    max_versions: null,
    retention_days: 30,
    max_devices: null,
    billing: billing(over),
  }) as Plan;

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  ipc.on("get_plan", plan()).on("get_supported_creator", { creator: null });
});
const plugins = () => ({ plugins: [getActivePinia()!, i18n], stubs: { teleport: true } });
const lastToast = () => useToastStore().toasts.at(-1);

describe("a renewal retried from the Plan section", () => {
  it.each<[string, string | null, string, boolean]>([
    ["requires_action", "pi_r_secret_x", "", true],
    ["nothing_due", null, "Nothing to pay", false],
    ["paid", null, "Payment went through", false],
    // A bank confirmation without its secret cannot open the form: it counts as paid.
    ["requires_action", null, "Payment went through", false],
  ])("answer %s (secret %s) gives %s", async (mode, secret, toast, opensForm) => {
    const b = billing({ payment_state: "failed" });
    usePlanStore().apply(plan({ payment_state: "failed" }));
    ipc.on("retry_plan_payment", { mode, client_secret: secret, plan: plan() });
    const w = mount(PlanPayment, { props: { billing: b }, global: plugins(), attachTo: document.body });
    await w.get('[data-testid="plan-retry-payment"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-testid="card-frame"]').exists()).toBe(opensForm);
    if (toast) expect(lastToast()?.title).toBe(toast);
    else expect(useToastStore().toasts).toHaveLength(0);
    // The answered plan replaces the one shown.
    expect(usePlanStore().plan?.billing.payment_state).toBeUndefined();
    w.unmount();
  });
});

describe("a withdrawal from the Plan section", () => {
  it.each<[{ amount: number; currency?: string | null }, string]>([
    [{ amount: 299, currency: "usd" }, "$2.99 will be refunded within 14 days."],
    [{ amount: 0, currency: "usd" }, "Nothing was charged."],
    [{ amount: 299, currency: null }, "Nothing was charged."],
  ])("refund %o reads %s", async (refund, text) => {
    const windowed = plan({ withdrawal: { deadline: "2030-01-14T00:00:00Z", immediate_start: false, trial: false } });
    ipc.on("get_plan", windowed).on("withdraw_premium_plan", { plan: plan(), refund });
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    const confirm = useDialogStore();
    const pending = w.get('[data-testid="plan-withdraw"]').trigger("click");
    await flushPromises();
    confirm.answerConfirm(true);
    await pending;
    await flushPromises();
    expect(lastToast()?.title).toBe("Withdrawal confirmed");
    expect(lastToast()?.status).toBe(text);
    expect(w.find('[data-testid="plan-withdrawal"]').exists()).toBe(false);
    w.unmount();
  });

  it("reads the plan again after a refused withdrawal", async () => {
    const windowed = plan({ withdrawal: { deadline: "2030-01-14T00:00:00Z", immediate_start: false, trial: false } });
    ipc.on("get_plan", windowed).on("withdraw_premium_plan", () => Promise.reject(new Error("window closed")));
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    const pending = w.get('[data-testid="plan-withdraw"]').trigger("click");
    await flushPromises();
    useDialogStore().answerConfirm(true);
    await pending;
    await flushPromises();
    expect(lastToast()?.title).toBe("Could not withdraw from the subscription");
    expect(ipc.callsOf("get_plan")).toHaveLength(2);
    w.unmount();
  });
});

describe("cancelling from the Plan section", () => {
  it.each<[string, string | null, string, string | null]>([
    ["a reason and a comment", "too_expensive", "  Too dear for me  ", "Too dear for me"],
    ["no answer at all", null, "   ", null],
  ])("sends %s with the cancel", async (_name, reason, comment, sent) => {
    ipc.on("cancel_premium_plan", plan({ cancel_at_period_end: true }));
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    await w.get('[data-testid="plan-cancel"]').trigger("click");
    const dialog = () => document.querySelector('[data-testid="plan-cancel-dialog"]');
    expect(dialog()?.textContent).toContain("I'm switching to a different service");
    if (reason) (document.querySelector(`[data-testid="plan-cancel-reason-${reason}"]`) as HTMLInputElement).click();
    const text = document.querySelector(
      'textarea[data-testid="plan-cancel-comment"], [data-testid="plan-cancel-comment"] textarea',
    ) as HTMLTextAreaElement;
    text.value = comment;
    text.dispatchEvent(new Event("input"));
    await flushPromises();
    (document.querySelector('[data-testid="plan-cancel-confirm"]') as HTMLElement).click();
    await flushPromises();
    expect(ipc.callsOf("cancel_premium_plan")[0]!.payload).toEqual({ feedback: reason, comment: sent });
    expect(lastToast()?.title).toBe("Subscription canceled");
    expect(dialog()).toBeNull();
    w.unmount();
  });
});

describe("the annual saving and a cancel within the withdrawal window", () => {
  const offers = [
    { tier: "plus", interval: "month", unit_amount: 4.99, currency: "usd", tax_inclusive: true },
    { tier: "plus", interval: "year", unit_amount: 49.9, currency: "usd", tax_inclusive: true },
  ];
  it("says what a year saves beside the yearly offers only", async () => {
    ipc.on("get_plan", plan({ tier: null, status: "none", offers } as Partial<PlanBilling>));
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    expect(w.find('[data-testid="plan-saving-plus"]').exists()).toBe(false);
    await w.get('[data-testid="plan-annual"]').setValue(true);
    await flushPromises();
    expect(w.get('[data-testid="plan-saving-plus"]').text()).toBe("2 months free");
    w.unmount();
  });
  it("offers the withdrawal from the cancel dialog while the window is open, one reason a line", async () => {
    const windowed = plan({ withdrawal: { deadline: "2030-01-14T00:00:00Z", immediate_start: true, trial: false } });
    ipc
      .on("get_plan", windowed)
      .on("withdraw_premium_plan", { plan: plan(), refund: { amount: 299, currency: "usd" } });
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    await w.get('[data-testid="plan-cancel"]').trigger("click");
    const line = document.querySelector('[data-testid="plan-cancel-withdrawal"]');
    expect(line?.textContent).toContain("You can withdraw from this subscription until");
    // Each reason on a line of its own.
    const reasons = document.querySelectorAll(".plan-cancel-reasons > div > label");
    expect(reasons).toHaveLength(8);
    (document.querySelector('[data-testid="plan-cancel-withdraw"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-testid="plan-cancel-dialog"]')).toBeNull();
    useDialogStore().answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("withdraw_premium_plan")).toHaveLength(1);
    expect(lastToast()?.status).toBe("$2.99 will be refunded within 14 days.");
    w.unmount();
  });
});

describe("the current plan in French", () => {
  it("names the free tier and a coming renewal from the French catalogue", async () => {
    i18n.global.locale.value = "fr";
    ipc.on("get_plan", {
      ...plan({ tier: null, status: "none", current_period_end: "2030-01-14T00:00:00Z" } as Partial<PlanBilling>),
      plan: "free",
    });
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    const current = w.get('[data-testid="plan-current"]').text();
    expect(current).toContain("Actuelle · Gratuit");
    expect(current).toContain("Se renouvelle le");
    w.unmount();
  });
});

describe("the features in preview", () => {
  it("locks what the free plan lacks, opens the preview otherwise, and reports a save problem from it", async () => {
    useFlagsStore().set({ "save-sharing": true, emulators: true });
    const mountPreview = (tier: string) =>
      mount(PlanFeaturePreview, {
        props: { plan: { ...plan(), plan: tier } as Plan, interval: "year" },
        global: plugins(),
        attachTo: document.body,
      });
    let w = mountPreview("free");
    expect(w.findAll('[data-testid^="plan-preview-lock-"]').map((e) => e.attributes("data-testid"))).toEqual([
      "plan-preview-lock-sharing",
      "plan-preview-lock-early",
    ]);
    expect(w.get('[data-testid="plan-preview-states"]').text()).toContain("Battery saves and states, per emulator");
    // The list and its last entry both read "Preview of new features", as the plan section words them.
    expect(w.get('[data-testid="plan-preview"] h4').text()).toBe("Preview of new features");
    expect(w.findAll('[data-testid^="plan-preview-"] strong').map((e) => e.text())).toEqual([
      "Save sharing",
      "Emulator save states",
      "Preview of new features",
    ]);
    await w.get('[data-testid="plan-preview-early"]').trigger("click");
    // Locked: the upgrade prompt, in the plan's own figures, leads to a tier's checkout.
    expect(w.get('[data-testid="upgrade-body"]').text()).toBe(
      "Free keeps the latest version and the one before it of every save and 1 B of storage. Plus keeps 100 GB and 30 days of versions to roll back to; Pro keeps 500 GB and a full year. Both unlock sending a save to a friend.",
    );
    await w.get('[data-testid="upgrade-go-plus"]').trigger("click");
    expect(useDialogStore().premium).toEqual({ tier: "plus", interval: "year" });
    expect(w.find('[data-testid="upgrade-prompt"]').exists()).toBe(false);
    w.unmount();

    w = mountPreview("plus");
    await w.get('[data-testid="plan-preview-early"]').trigger("click");
    expect(w.get('[data-testid="plan-preview-dialog"]').text()).toContain("You are on the early track");
    await w.get('[data-testid="plan-preview-report"]').trigger("click");
    expect(useDialogStore().saveReport).toEqual({ subject: null });
    expect(w.find('[data-testid="plan-preview-dialog"]').exists()).toBe(false);
    w.unmount();
  });
});

describe("the tiers of a granted plan", () => {
  it.each<[string, boolean, string, boolean, string, boolean]>([
    ["granted Plus", true, "Current · Plus", true, "Go Pro", false],
    ["a free account", false, "Go Plus", false, "Go Pro", false],
  ])("%s", async (_name, comped, plusLabel, plusDisabled, proLabel, proDisabled) => {
    const answer = comped
      ? plan({ tier: null, status: null, comped: true, comped_until: "2027-03-01T00:00:00Z" })
      : { ...plan({ tier: null, status: null }), plan: "free" };
    ipc.on("get_plan", answer);
    const w = mount(PlanSection, { global: plugins(), attachTo: document.body });
    await flushPromises();
    const plus = w.get('[data-testid="plan-go-plus"]');
    const pro = w.get('[data-testid="plan-go-pro"]');
    expect([plus.text(), plus.attributes("disabled") !== undefined]).toEqual([plusLabel, plusDisabled]);
    expect([pro.text(), pro.attributes("disabled") !== undefined]).toEqual([proLabel, proDisabled]);
    w.unmount();
  });
});
