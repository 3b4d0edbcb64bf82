import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { BuyResponse, CartEntry, EditionCheckoutPreviewResponse, HeldPurchase } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import CardPayment from "@/pages/checkout/CardPayment.vue";
import CartPage from "@/pages/checkout/CartPage.vue";
import EditionCheckoutModal from "@/pages/checkout/EditionCheckoutModal.vue";
import { useDialogStore } from "@/stores/dialogs";
import { useSessionStore } from "@/stores/session";
import { useWalletStore } from "@/stores/wallet";
import { deferred, freshApp } from "./support";

// The cart and the edition checkout as the page shows them, against the
// answers the native side gives.
const game: CartEntry = {
  id: "c-1",
  added_at: null,
  listing: null,
  asset: {
    id: "g-1",
    title: "Silent Circuit",
    base_us_price: 2999,
    promo: null,
    main_image: "",
    media_path: [],
    marketplace_price: null,
    publisher: { id: "p", name: "P" },
    release_date: null,
    positive_count: null,
    negative_count: null,
    game: null,
  },
};
const quote = (parts: Partial<BuyResponse>): BuyResponse => ({
  payment_transaction_id: "pt-1",
  payment_intent: null,
  customer_session_client_secret: null,
  billing_details: null,
  gross_amount: 2699,
  net_amount: 2249,
  tax_amount: 450,
  wallet_amount: 0,
  stripe_amount: 2699,
  currency: "usd",
  tax_inclusive_display: true,
  region_code: "US",
  expected_country: "US",
  customer_email: "ada@example.test",
  list_amount: 2999,
  discount_amount: null,
  promotion_code: null,
  ...parts,
});

let ipc: FakeIpc;
let wrapper: VueWrapper | null = null;
beforeEach(() => {
  ipc = freshApp();
  const ada = { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null };
  ipc
    .on("restore_session", { restored: true, offline: false })
    .on("auth_snapshot", { authenticated: true, offline: false, user: ada })
    .on("get_cart", [game])
    .on("get_wallet_balance", { balance: 0, currency: "usd" })
    .on("get_store_market", { available: true, currency: "usd", region: "us", tax_mode: "inclusive", reason: "" })
    .on("delete_payment_transaction", { status: "ok" })
    .on("get_held_purchases", []);
  useSessionStore().$patch({ authenticated: true, user: ada });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
});

async function mountPage(component: object, path = "/cart") {
  const router = createAppRouter(true);
  await router.push(path);
  wrapper = mount(component, { global: { plugins: [getActivePinia()!, i18n, router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}
const byTestId = (id: string) => document.body.querySelector(`[data-testid="${id}"]`);

async function applyCode(code: string) {
  const field = document.body.querySelector<HTMLInputElement>('[data-testid="promo"] input')!;
  field.value = code;
  field.dispatchEvent(new Event("input"));
  (byTestId("promo-apply") as HTMLButtonElement).click();
  await flushPromises();
}

describe("the cart's promo code", () => {
  it("is checked at Apply: an accepted code shows its discount and the new total, its check opens nothing", async () => {
    ipc.on("buy_self", (p) =>
      (p.assets as { promotion_code: string | null }).promotion_code === "SPRING"
        ? quote({ discount_amount: 300, promotion_code: "SPRING" })
        : quote({}),
    );
    await mountPage(CartPage);
    expect(byTestId("cart-total")!.textContent).toBe("$29.99");
    await applyCode("spring");
    expect(byTestId("promo-applied")!.textContent!.trim()).toBe("Code SPRING applied: $3.00 off.");
    expect(byTestId("cart-total")!.textContent).toBe("$26.99");
    expect(ipc.callsOf("buy_self")[0]!.payload).toEqual({
      assets: { assets: [{ id: "g-1" }], use_wallet: false, promotion_code: "SPRING" },
    });
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    expect(ipc.callsOf("prepare_assets")).toHaveLength(0);
  });

  it("refuses an unknown code at Apply with its text, and applies nothing", async () => {
    ipc.on("buy_self", fakeError('API error 400 Bad Request: {"code":"invalid_promotion_code"}'));
    const report = vi.spyOn(useDialogStore(), "reportError");
    await mountPage(CartPage);
    await applyCode("135790");
    expect(byTestId("promo-error")!.textContent).toBe("That code doesn't exist.");
    expect(byTestId("promo-applied")).toBeNull();
    expect(byTestId("cart-total")!.textContent).toBe("$29.99");
    expect(report).not.toHaveBeenCalled();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(0);
  });
});

describe("the cart's Check out while the purchase opens", () => {
  it("keeps the keyboard as it turns into progress, and a second press opens nothing more", async () => {
    const opened = deferred<BuyResponse>();
    ipc.on("buy_self", () => opened.promise);
    await mountPage(CartPage);
    const button = byTestId("cart-checkout") as HTMLButtonElement;
    button.focus();
    button.click();
    await flushPromises();
    expect(button.textContent).toContain("Processing");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(button);
    button.click();
    await flushPromises();
    expect(ipc.callsOf("buy_self")).toHaveLength(1);
  });
});

describe("the edition checkout with a code", () => {
  it("names the item at its price before the code and the discount once, on its own line", async () => {
    const preview = (code: string | null): EditionCheckoutPreviewResponse => ({
      edition_id: "ed-1",
      missing_asset_ids: ["ed-1"],
      owned_asset_ids: [],
      package_price: 2999,
      missing_sum: 2999,
      total_price: code ? 2699 : 2999,
      list_price: code ? 2999 : null,
      discount_amount: code ? 300 : null,
      promotion_code: code,
      currency: "usd",
      tax_inclusive_display: true,
      region_code: "US",
      assets: [{ id: "ed-1", title: "Silent Circuit", price: code ? 2699 : 2999, list_price: code ? 2999 : null }],
    });
    ipc.on("preview_edition_checkout", (p) => preview((p.promotionCode as string | null) ?? null));
    await mountPage(EditionCheckoutModal, "/store");
    useDialogStore().openEdition("ed-1", "Silent Circuit", "game", "g-1");
    await flushPromises();
    await applyCode("SPRING");
    expect(byTestId("edition-paying")!.textContent).toBe("Silent Circuit$29.99");
    expect(byTestId("edition-total")!.textContent).toBe("$26.99");
    expect(document.body.textContent).toContain("−$3.00");
    // The discount is said once: the field under the summary does not repeat it.
    expect(document.body.textContent!.split("$3.00")).toHaveLength(2);
    expect(byTestId("promo-remove")).not.toBeNull();
  });
});

describe("the cart and the card form in the interface's language", () => {
  it("words a row's kind and source in French", async () => {
    i18n.global.locale.value = "fr";
    await mountPage(CartPage);
    expect(document.body.querySelector('[data-testid="cart-row"] small')!.textContent).toBe("édition standard · neuf");
  });

  // The form's frame gets its texts with each payment, finished for it, and
  // the country it starts on: the one the price was set for, else the
  // account's market country (a deposit names none).
  const initOf = async (options: Record<string, unknown>) => {
    wrapper = mount(CardPayment, {
      props: {
        options: {
          clientSecret: "cs",
          mode: "payment",
          amount: 2500,
          currency: "usd",
          amountText: "25,00 $US",
          ...options,
        },
      },
      global: { plugins: [getActivePinia()!, i18n] },
      attachTo: document.body,
    });
    const frame = document.body.querySelector<HTMLIFrameElement>('[data-testid="card-frame"]')!;
    const posted = vi.spyOn(frame.contentWindow!, "postMessage");
    window.dispatchEvent(
      new MessageEvent("message", {
        origin: location.origin,
        source: frame.contentWindow,
        data: { pq: "card", type: "ready" },
      }),
    );
    await flushPromises();
    const init = posted.mock.calls
      .map((c) => c[0] as { type: string; options: Record<string, unknown> })
      .find((m) => m.type === "init");
    wrapper.unmount();
    wrapper = null;
    return init!.options as { texts: Record<string, string>; defaultCountry: string | null };
  };

  it.each([
    {
      locale: "fr",
      options: { expectedCountry: "FR" },
      market: "DE",
      country: "FR",
      number: "Numéro de carte",
      pay: "Payer 25,00 $US",
      mismatch: "Le pays de facturation doit être FR pour correspondre à la région de votre compte.",
    },
    {
      locale: "en",
      options: {},
      market: "FR",
      country: "FR",
      number: "Card number",
      pay: "Pay 25,00 $US",
      mismatch: null,
    },
    {
      locale: "en",
      options: {},
      market: null,
      country: null,
      number: "Card number",
      pay: "Pay 25,00 $US",
      mismatch: null,
    },
  ])(
    "hands the frame its $locale texts and starts on $country",
    async ({ locale, options, market, country, number, pay, mismatch }) => {
      i18n.global.locale.value = locale as "en" | "fr";
      useWalletStore().market = market
        ? { available: true, country: market, region: "eu", currency: "usd", tax_mode: "inclusive", reason: "" }
        : null;
      const init = await initOf(options);
      expect(init.defaultCountry).toBe(country);
      expect(init.texts.number).toBe(number);
      expect(init.texts.pay).toBe(pay);
      if (mismatch) expect(init.texts.countryMismatch).toBe(mismatch);
    },
  );
});

describe("a held purchase on the cart page", () => {
  const heldOne: HeldPurchase = {
    payment_transaction_id: "pt-9",
    state: "held",
    titles: ["Silent Circuit"],
    amount: 2699,
    currency: "usd",
  };

  it("is named with its price, with Check again and Give up this purchase", async () => {
    let answers = [[heldOne], [heldOne]];
    ipc.on("get_held_purchases", () => answers.shift() ?? []);
    await mountPage(CartPage);
    expect(byTestId("held-purchase-name")!.textContent).toBe("Silent Circuit · $26.99");
    expect(byTestId("held-check-again")!.textContent!.trim()).toBe("Check again");
    expect(byTestId("held-give-up")!.textContent!.trim()).toBe("Give up this purchase");
    // Checking again asks the native side; still held, still shown.
    (byTestId("held-check-again") as HTMLButtonElement).click();
    await flushPromises();
    expect(ipc.callsOf("get_held_purchases")).toHaveLength(2);
    expect(byTestId("held-purchases")).not.toBeNull();
    // Giving up deletes the open transaction; the hold ended as not paid.
    answers = [[{ ...heldOne, state: "not_paid", titles: [], amount: null, currency: null }]];
    ipc.on("delete_payment_transaction", { status: "deleted" });
    (byTestId("held-give-up") as HTMLButtonElement).click();
    await flushPromises();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    expect(byTestId("held-purchases")).toBeNull();
  });

  it("names a purchase the store no longer describes by its transaction", async () => {
    ipc.on("get_held_purchases", [{ ...heldOne, titles: [], amount: null, currency: null }]);
    await mountPage(CartPage);
    expect(byTestId("held-purchase-name")!.textContent).toBe("Purchase pt-9");
  });
});
