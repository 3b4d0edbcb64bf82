import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { AccountProfile, ParentalConsent } from "@/ipc/generated/commands";
import type { Plan, PlanPreview } from "@/ipc/types";
import PremiumCheckoutDialog from "@/shell/PremiumCheckoutDialog.vue";
import { useDialogStore } from "@/stores/dialogs";
import { usePlanStore } from "@/stores/plan";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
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
  // The checkout opens on the choice of a tier; the review follows.
  (document.querySelector('[data-testid="premium-choose-continue"]') as HTMLElement).click();
  await flushPromises();
  return w;
};
const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null;

describe("the premium checkout", () => {
  it("opens on the choice: each paid tier's room, history, both prices and what a year saves", async () => {
    usePlanStore().apply(
      plan({
        offers: [
          { tier: "plus", interval: "month", unit_amount: 299, currency: "usd", tax_inclusive: true },
          { tier: "plus", interval: "year", unit_amount: 2990, currency: "usd", tax_inclusive: true },
          { tier: "pro", interval: "month", unit_amount: 799, currency: "usd", tax_inclusive: true },
        ],
      } as Partial<Plan["billing"]>),
    );
    ipc.on("preview_plan_change", preview());
    useDialogStore().openPremium("plus", "month");
    const w = mount(PremiumCheckoutDialog, {
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
      attachTo: document.body,
    });
    await flushPromises();
    // Nothing is reviewed before the user goes on.
    expect(ipc.callsOf("preview_plan_change")).toHaveLength(0);
    const card = (tier: string) => document.querySelector(`[data-testid="premium-tier-${tier}"]`)!;
    expect(card("plus").querySelector('[data-testid="premium-tier-limits"]')?.textContent?.trim()).toBe(
      "100 GB · 30 days of history",
    );
    expect(card("pro").querySelector('[data-testid="premium-tier-limits"]')?.textContent?.trim()).toBe(
      "500 GB · 12 months of history",
    );
    expect(text("premium-pick-plus-month")).toBe("$2.99 per month");
    expect(text("premium-pick-plus-year")).toBe("$29.90 per year");
    expect(card("plus").querySelector('[data-testid="premium-tier-saving"]')?.textContent?.trim()).toBe(
      "2 months free",
    );
    // Pro has no yearly offer: no price, no saving, not to be picked.
    expect(text("premium-pick-pro-year")).toBe("Price unavailable");
    expect(card("pro").querySelector('[data-testid="premium-tier-saving"]')).toBeNull();
    (document.querySelector('[data-testid="premium-pick-plus-year"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-testid="premium-pick-plus-year"]')?.getAttribute("aria-pressed")).toBe("true");
    (document.querySelector('[data-testid="premium-choose-continue"]') as HTMLElement).click();
    await flushPromises();
    expect(ipc.callsOf("preview_plan_change").map((c) => c.payload)).toEqual([
      { tier: "plus", interval: "year", promotionCode: null },
    ]);
    expect(text("premium-due")).toBe("$2.99");
    w.unmount();
  });

  it("offers a free trial: its terms, the card kept for later, and the trial started", async () => {
    ipc
      .on("preview_plan_change", preview({ amount_due_now: 0, trial_days: 14, trial_ends_at: "2030-01-15T00:00:00Z" }))
      .on("subscribe_plan", {
        mode: "setup",
        client_secret: null,
        subscription_id: "s1",
        plan: { ...plan({ tier: "plus", status: "trialing" }), plan: "plus" },
      } as never);
    const w = await open();
    expect(text("premium-trial")).toBe("14 days free, then $2.99");
    expect(text("premium-trial-terms")).toContain("Start the free trial — $2.99 charged on");
    expect(text("premium-submit")).toBe("Start free trial");
    expect(text("premium-tax-note")).toBe("Tax included.");
    (document.querySelector('[data-testid="premium-submit"]') as HTMLElement).click();
    await flushPromises();
    expect(text("premium-done")).toBe("Your free trial of Plus has started. Your card is charged when it ends.");
    // A first paid plan: the shell's toast welcomes the user to it.
    expect(useToastStore().toasts.at(-1)).toMatchObject({
      title: "Plus is on",
      status: "Welcome",
      detail: "More cloud storage, longer history and save sharing are unlocked.",
    });
    w.unmount();
  });

  it("a paid plan changed: its toast says the new price comes with the renewal", async () => {
    usePlanStore().apply({ ...plan({ tier: "plus", interval: "month", status: "active" }), plan: "plus" });
    ipc.on("preview_plan_change", preview({ kind: "change" })).on("subscribe_plan", {
      mode: "payment",
      client_secret: null,
      subscription_id: "s2",
      plan: { ...plan({ tier: "pro", interval: "month", status: "active" }), plan: "pro" },
    } as never);
    useDialogStore().openPremium("pro", "month");
    const w = mount(PremiumCheckoutDialog, {
      global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
      attachTo: document.body,
    });
    await flushPromises();
    (document.querySelector('[data-testid="premium-choose-continue"]') as HTMLElement).click();
    await flushPromises();
    (document.querySelector('[data-testid="premium-submit"]') as HTMLElement).click();
    await flushPromises();
    expect(text("premium-done")).toBe("Pro is active on your account.");
    expect(useToastStore().toasts.at(-1)).toMatchObject({
      title: "You are on Pro",
      status: "Pro",
      detail: "The new price applies on your next renewal.",
    });
    w.unmount();
  });

  it("the card form can be left with Cancel, which closes the checkout", async () => {
    ipc.on("preview_plan_change", preview()).on("subscribe_plan", {
      mode: "payment",
      client_secret: "pi_x_secret_y",
      subscription_id: "s1",
      plan: plan(),
    } as never);
    const w = await open();
    (document.querySelector('[data-testid="premium-submit"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-testid="card-frame"]')).not.toBeNull();
    const cancel = document.querySelector('[data-testid="premium-card-cancel"]') as HTMLButtonElement;
    expect(cancel.textContent?.trim()).toBe("Cancel");
    cancel.click();
    await flushPromises();
    expect(useDialogStore().premium).toBeNull();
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

describe("a minor's premium checkout", () => {
  const consent = (state: string, over: Partial<ParentalConsent> = {}): ParentalConsent => ({
    required: true,
    state,
    parent_email: null,
    requested_at: null,
    expires_at: null,
    confirmed_at: null,
    ...over,
  });
  const profile = (premium: ParentalConsent | null): AccountProfile => ({
    country: "FR",
    birthdate: "2012-04-02",
    country_changed_at: null,
    country_change_available_at: null,
    parental_consent: null,
    premium_consent: premium,
    complete: true,
  });
  const click = async (id: string) => {
    (document.querySelector(`[data-testid="${id}"]`) as HTMLElement).click();
    await flushPromises();
  };
  const type = async (id: string, value: string) => {
    const input = document.querySelector(`input[data-testid="${id}"], [data-testid="${id}"] input`) as HTMLInputElement;
    input.value = value;
    input.dispatchEvent(new Event("input"));
    await flushPromises();
  };
  const tick = async (id: string) => {
    const box = document.querySelector(`input[data-testid="${id}"], [data-testid="${id}"] input`) as HTMLInputElement;
    box.click();
    await flushPromises();
  };

  beforeEach(() => {
    useSessionStore().$patch({
      initialised: true,
      authenticated: true,
      user: { id: "kid", email: "kid@x.test", name: null, pseudo: "kid", avatar_url: null },
    });
    ipc.on("preview_plan_change", preview());
  });

  it("asks a parent first, waits for the agreement, then subscribes once it is given", async () => {
    let current = profile(consent("required"));
    ipc.on("get_account_profile", () => current);
    ipc.on("request_parental_consent", (p) => {
      current = profile(consent("pending", { parent_email: p.parentEmail, expires_at: "2030-01-08T12:00:00Z" }));
      return current;
    });
    const w = await open();
    expect(document.querySelector('[data-testid="premium-parent"] h3')?.textContent).toBe(
      "Ask a parent to allow Premium",
    );
    expect(document.querySelector('[data-testid="premium-submit"]')).toBeNull();
    expect(text("premium-due")).toBe("$2.99");

    await type("premium-parent-email", "  mum@x.test ");
    // Drawn as a field before it is clicked: the paying dialogs' field box.
    expect(document.querySelector('input[data-testid="premium-parent-email"]')!.classList).toContain("pq-field");
    expect((document.querySelector('[data-testid="premium-parent-send"]') as HTMLButtonElement).disabled).toBe(true);
    await tick("premium-parent-agree");
    await click("premium-parent-send");
    expect(ipc.callsOf("request_parental_consent")[0]!.payload).toEqual({
      purpose: "premium",
      parentEmail: "mum@x.test",
      minorConsented: true,
    });
    expect(text("premium-parent-waiting")).toMatch(/^We sent a link to mum@x\.test\. It stays valid until .*2030.*\.$/);
    expect(document.querySelector('[data-testid="premium-submit"]')).toBeNull();

    // Not yet: "Check now" reads the profile again and still waits.
    await click("premium-parent-check");
    expect(text("premium-parent-waiting")).not.toBeNull();
    current = profile(consent("confirmed", { parent_email: "mum@x.test" }));
    await click("premium-parent-check");
    expect(document.querySelector('[data-testid="premium-parent"]')).toBeNull();
    // Then the same payment step as anyone's: the card form, Plus once paid.
    ipc.on("subscribe_plan", {
      mode: "payment",
      client_secret: "pi_kid_secret_x",
      subscription_id: "s",
      plan: plan(),
    } as never);
    await click("premium-submit");
    expect(document.querySelector('[data-testid="card-frame"]')).not.toBeNull();
    expect(text("premium-done")).toBeNull();
    w.unmount();
  });

  it("never says a plan is active that took no payment and is not on the tier", async () => {
    ipc.on("get_account_profile", profile(consent("confirmed")));
    const answers: [string, Plan, string][] = [
      // A service that changed nothing, or turned the tier on unbilled.
      ["changed", plan(), "Nothing was charged. Check again in a moment — your plan is unchanged."],
      [
        "changed",
        { ...plan(), plan: "plus" },
        "Nothing was charged. Check again in a moment — your plan is unchanged.",
      ],
      ["changed", { ...plan({ tier: "plus", status: "active" }), plan: "plus" }, "Plus is active on your account."],
    ];
    for (const [mode, answer, shown] of answers) {
      ipc.on("subscribe_plan", { mode, client_secret: null, subscription_id: "s", plan: answer } as never);
      const w = await open();
      await click("premium-submit");
      expect([mode, answer.plan, text("premium-done") ?? text("premium-error")]).toEqual([mode, answer.plan, shown]);
      w.unmount();
      usePlanStore().apply(plan());
    }
  });

  it("sends again to another address, and names a refused request", async () => {
    let current = profile(consent("pending", { parent_email: "me@x.test", expires_at: "2030-01-08T12:00:00Z" }));
    ipc.on("get_account_profile", () => current);
    ipc.on("request_parental_consent", (p) =>
      p.parentEmail === "kid@x.test"
        ? fakeError('API error 400 Bad Request: {"code":"parent_email_is_own"}')
        : (current = profile(consent("pending", { parent_email: p.parentEmail }))),
    );
    const w = await open();
    await click("premium-parent-again");
    const field = document.querySelector(
      '[data-testid="premium-parent-email"] input, input[data-testid="premium-parent-email"]',
    ) as HTMLInputElement;
    expect(field.value).toBe("me@x.test");
    await type("premium-parent-email", "kid@x.test");
    await tick("premium-parent-agree");
    await click("premium-parent-send");
    expect(text("premium-parent-error")).toBe("Enter the email address of a parent, not your own.");
    await type("premium-parent-email", "dad@x.test");
    await click("premium-parent-send");
    expect(text("premium-parent-waiting")).toMatch(/^We sent a link to dad@x\.test\./);
    w.unmount();
  });

  it("a subscription refused for want of consent says so and shows the request", async () => {
    let current = profile(null);
    ipc.on("get_account_profile", () => current);
    ipc.on("subscribe_plan", () => {
      current = profile(consent("required"));
      return fakeError('API error 403 Forbidden: {"code":"premium_parental_consent_required"}');
    });
    const w = await open();
    await click("premium-submit");
    expect(text("premium-error")).toBe("A parent has to allow Premium first.");
    expect(document.querySelector('[data-testid="premium-parent"]')).not.toBeNull();
    w.unmount();
  });
});
