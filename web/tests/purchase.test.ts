import { mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import { i18n } from "@/i18n";
import OutcomeUnknown from "@/pages/checkout/OutcomeUnknown.vue";
import ErrorDialog from "@/shell/ErrorDialog.vue";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { BuyResponse, PrepareAssetsResponse } from "@/ipc/generated/commands";
import { useAccountKeysStore } from "@/stores/account-keys";
import {
  OUTCOME_CHECK_MS,
  signingLine,
  usePurchaseStore,
  useSignPromptStore,
  type PurchaseOrder,
} from "@/stores/checkout";
import { useDialogStore } from "@/stores/dialogs";
import { resetPerUserStores } from "@/stores/generation";
import { useOwnershipStore } from "@/stores/ownership";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { deferred, flush, freshApp } from "./support";

// The purchase action against the fake IPC, in the forms the native side answers.
const quote = (parts: Partial<BuyResponse> = {}): BuyResponse => ({
  payment_transaction_id: "pt-1",
  payment_intent: null,
  customer_session_client_secret: null,
  billing_details: null,
  gross_amount: 3306,
  net_amount: 2755,
  tax_amount: 551,
  wallet_amount: 3306,
  stripe_amount: 0,
  currency: "usd",
  tax_inclusive_display: true,
  region_code: "FR",
  expected_country: "FR",
  customer_email: "ada@example.test",
  list_amount: null,
  discount_amount: null,
  promotion_code: null,
  ...parts,
});
const prepared = (tx = "pt-1"): PrepareAssetsResponse => ({
  payment_transaction_id: tx,
  assets: [{ id: "ed-1", title: "Deluxe Edition", type: "edition", price: 3306, blockchain_tx_id: "" }],
  payloads: [
    { payload_id: "pl-1", asset_id: "ed-1", license_id: "lic-1", payload_hex: "00ff", signed_hex: "", display: "" },
  ],
});
const edition: PurchaseOrder = {
  kind: "edition",
  editionId: "ed-1",
  useWallet: true,
  promotionCode: null,
  title: "Deluxe Edition",
  assetIds: ["g-1", "d-1"],
  gameId: "g-1",
};
const cartOrder: PurchaseOrder = {
  kind: "cart",
  body: { assets: [{ id: "l-1" }], use_wallet: false, promotion_code: "SPRING" },
  title: "Used Game",
  assetIds: ["g-2"],
  gameId: "g-2",
};

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  ipc
    .on("checkout_edition", quote())
    .on("buy_self", quote())
    .on("prepare_edition_checkout", prepared())
    .on("prepare_assets", prepared())
    .on("decode_ownership_payload", {
      display: "Acquire a game license (33.06 USD). Asset ed-1",
      event_type: "acquire",
      subject_id: "s",
      license_id: "lic-1",
      asset_id: "ed-1",
    })
    .on("sign_ownership_payload", { signature_hex: "5151", display: "", event_type: "acquire" })
    .on("attach_ownership_signatures", { status: "ok" })
    .on("complete_wallet_payment", { status: "completed" })
    .on("execute_purchase", { status: "completed" })
    .on("delete_payment_transaction", { status: "deleted" })
    .on("get_wallet_balance", { balance: 1694, currency: "usd" })
    .on("get_cart", [])
    .on("clear_cart", { status: "ok" });
  useSessionStore().$patch({
    authenticated: true,
    user: { id: "ada", email: "ada@example.test", name: null, pseudo: "ada", avatar_url: null },
  });
  const keys = useAccountKeysStore();
  keys.localKeyId = "key-1";
  keys.trustLevel = "trusted";
  vi.spyOn(useSignPromptStore(), "ask").mockResolvedValue({ pin: "123456" });
  const ownership = useOwnershipStore();
  vi.spyOn(ownership, "refresh").mockResolvedValue();
  vi.spyOn(ownership, "loadDlcs").mockResolvedValue();
});
afterEach(() => {
  usePurchaseStore().reset(); // no check of an unknown outcome left scheduled
  vi.restoreAllMocks();
});

function stepsOf(purchase: ReturnType<typeof usePurchaseStore>): string[] {
  const seen: string[] = [];
  watch(
    () => purchase.step,
    (s) => seen.push(s),
    { flush: "sync" },
  );
  return seen;
}
const commandsCalled = () => ipc.calls.map((c) => c.command);
const LOST =
  "The payment was sent but its answer was lost, and whether it went through is not known yet. " +
  "No other payment starts until it is known.";

describe("one purchase action", () => {
  it("pays an edition from the balance: open, prepare, sign, wallet, with the item named when signing", async () => {
    const purchase = usePurchaseStore();
    const steps = stepsOf(purchase);
    const ask = vi.mocked(useSignPromptStore().ask);
    const toast = vi.spyOn(useToastStore(), "showPendingLibraryPurchase");

    expect(await purchase.purchase(edition)).toBe("paid");

    expect(steps).toEqual(["opening", "preparing", "signing", "wallet", "idle"]);
    expect(commandsCalled()).not.toContain("delete_payment_transaction");
    expect(ipc.callsOf("checkout_edition")[0].payload).toMatchObject({ editionId: "ed-1", useWallet: true });
    expect(ipc.callsOf("complete_wallet_payment")[0].payload).toEqual({ paymentTransactionId: "pt-1" });
    expect(ipc.callsOf("attach_ownership_signatures")[0].payload).toMatchObject({
      body: { payment_transaction_id: "pt-1", signer_key_id: "key-1", signatures: [{ payload_id: "pl-1" }] },
    });
    expect(ask.mock.calls[0][1]).toEqual(["Deluxe Edition: Acquire a game license (33.06 USD)"]);
    expect(toast).toHaveBeenCalledWith("Deluxe Edition", ["g-1", "d-1"]);
    expect(useOwnershipStore().loadDlcs).toHaveBeenCalledWith("g-1");
    expect(purchase.error).toBeNull();
  });

  it("sends the cart's prepare the body it opened with, then waits on the card and finalises it", async () => {
    ipc.on("buy_self", quote({ stripe_amount: 1360, wallet_amount: 0, payment_intent: "pi_1_secret" }));
    ipc.on("confirm_store_payment", {
      status: "succeeded",
      payment_intent_id: "pi_1",
      client_secret: null,
      expected_country: null,
      card_country: null,
      message: null,
      error: null,
    });
    const purchase = usePurchaseStore();

    expect(await purchase.purchase(cartOrder)).toBe("card");
    expect(purchase.step).toBe("card");
    expect(ipc.callsOf("prepare_assets")[0].payload).toEqual({ assets: cartOrder.kind === "cart" && cartOrder.body });
    expect(purchase.card).toMatchObject({
      amount: 1360,
      amountText: "$13.60",
      transaction: "pt-1",
      expectedCountry: "FR",
    });
    expect(commandsCalled()).not.toContain("complete_wallet_payment");

    expect(await purchase.confirmCard("tok_visa")).toEqual({ kind: "paid", intentId: "pi_1" });
    await purchase.cardPaid("pi_1");
    expect(ipc.callsOf("execute_purchase")[0].payload).toEqual({
      paymentTransactionId: "pt-1",
      paymentProviderId: "pi_1",
    });
    expect(ipc.callsOf("clear_cart")).toHaveLength(1);
    // A finalising call that went through leaves the balance to the backend.
    expect(ipc.callsOf("get_wallet_balance")).toHaveLength(0);
    expect([purchase.step, purchase.card]).toEqual(["idle", null]);
  });

  it("reads the balance again when the card paid but finalising failed, and still shows the purchase", async () => {
    ipc.on("buy_self", quote({ stripe_amount: 1360, payment_intent: "pi_1_secret" }));
    ipc.on("execute_purchase", fakeError("API error 502: bad gateway"));
    const toast = vi.spyOn(useToastStore(), "showPendingLibraryPurchase");
    const purchase = usePurchaseStore();
    await purchase.purchase(cartOrder);
    await purchase.cardPaid("pi_1");
    expect(ipc.callsOf("get_wallet_balance")).toHaveLength(1);
    expect(toast).toHaveBeenCalledOnce();
    expect(commandsCalled()).not.toContain("delete_payment_transaction");
  });

  it.each<[string, () => void, string, string]>([
    [
      "a prepare naming another transaction",
      () => ipc.on("prepare_edition_checkout", prepared("pt-2")),
      "Checkout diverged. Please try again.",
      "preparing",
    ],
    [
      "no account key on this device",
      () => (useAccountKeysStore().localKeyId = null),
      "Add an account key on this device before purchasing.",
      "signing",
    ],
    [
      "a wallet payment the backend refuses",
      () => ipc.on("complete_wallet_payment", fakeError('API error 409: {"code":"insufficient_funds"}')),
      'API error 409: {"code":"insufficient_funds"}',
      "wallet",
    ],
    [
      "a card amount without a payment intent",
      () => ipc.on("checkout_edition", quote({ stripe_amount: 500 })),
      "Missing payment intent for card checkout",
      "signing",
    ],
  ])("stops on %s, reports it and deletes the transaction", async (_, arrange, text, lastStep) => {
    arrange();
    const purchase = usePurchaseStore();
    const steps = stepsOf(purchase);
    const report = vi.spyOn(useDialogStore(), "reportError");

    expect(await purchase.purchase(edition)).toBe("stopped");

    expect(steps.slice(-2)).toEqual([lastStep, "idle"]);
    expect(purchase.error).toBe(text);
    expect(report).toHaveBeenCalledOnce();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    expect(purchase.quote).toBeNull();
  });

  it("keeps the transaction of a wallet payment whose answer was lost and waits for its outcome", async () => {
    ipc.on("complete_wallet_payment", fakeError(LOST));
    const report = vi.spyOn(useDialogStore(), "reportError");
    const toast = vi.spyOn(useToastStore(), "showPendingLibraryPurchase");
    const purchase = usePurchaseStore();
    expect(await purchase.purchase(edition)).toBe("unknown");
    expect(purchase.step).toBe("unknown");
    expect(purchase.unknown).toMatchObject({ checking: false });
    expect(purchase.busy).toBe(false); // the dialog may be closed meanwhile
    expect(report).not.toHaveBeenCalled();
    // Still not known: it keeps waiting. A second purchase does not start.
    await purchase.checkAgain();
    expect(purchase.step).toBe("unknown");
    expect(await purchase.purchase(edition)).toBe("stopped");
    // The native side then answers what the backend's reads show.
    ipc.on("complete_wallet_payment", { status: "completed" });
    await purchase.checkAgain();
    expect(purchase.step).toBe("idle");
    expect(purchase.unknown).toBeNull();
    expect(toast).toHaveBeenCalledWith("Deluxe Edition", ["g-1", "d-1"]);
    expect(ipc.callsOf("complete_wallet_payment").map((c) => c.payload)).toEqual(
      Array(3).fill({ paymentTransactionId: "pt-1" }),
    );
    expect(ipc.callsOf("checkout_edition")).toHaveLength(1);
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(0);
    expect(report).not.toHaveBeenCalled();
  });

  it("asks again on its own schedule until the outcome is known", async () => {
    vi.useFakeTimers();
    try {
      ipc.on("complete_wallet_payment", fakeError(LOST));
      const purchase = usePurchaseStore();
      expect(await purchase.purchase(edition)).toBe("unknown");
      await vi.advanceTimersByTimeAsync(OUTCOME_CHECK_MS);
      expect(ipc.callsOf("complete_wallet_payment")).toHaveLength(2);
      expect(purchase.step).toBe("unknown");
      ipc.on("complete_wallet_payment", { status: "completed" });
      await vi.advanceTimersByTimeAsync(OUTCOME_CHECK_MS);
      expect(purchase.step).toBe("idle");
      await vi.advanceTimersByTimeAsync(3 * OUTCOME_CHECK_MS);
      expect(ipc.callsOf("complete_wallet_payment")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reports a held payment found not to have gone through and deletes its transaction", async () => {
    ipc.on("complete_wallet_payment", fakeError(LOST));
    const report = vi.spyOn(useDialogStore(), "reportError");
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    const refused =
      "The payment did not go through: the store shows it was not carried out, and nothing was charged. It can be " +
      "made again.";
    ipc.on("complete_wallet_payment", fakeError(refused));
    await purchase.checkAgain();
    expect(purchase.step).toBe("idle");
    expect(purchase.error).toBe(refused);
    expect(report).toHaveBeenCalledOnce();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
  });

  // The launcher refuses a payment of what the user did not sign, all of
  // it, for this purchase: the page shows its text and gives the purchase up.
  it.each([
    "Payment refused: the purchase was not signed in the launcher's confirmation window",
    "Payment refused: what was signed does not cover every item of the purchase. Start the purchase again.",
    "Payment refused: the signed amounts (3.49 USD) do not add up to the purchase's total (18.48 USD). Start the " +
      "purchase again.",
    "Payment refused: this is not the purchase open now. Start the purchase again.",
  ])("shows the launcher's refusal %s and deletes the transaction", async (refusal) => {
    ipc.on("complete_wallet_payment", fakeError(refusal));
    const shown = mount(ErrorDialog, { global: { plugins: [getActivePinia()!, i18n] }, attachTo: document.body });
    const purchase = usePurchaseStore();
    expect(await purchase.purchase(edition)).toBe("stopped");
    expect(purchase.step).toBe("idle");
    expect(purchase.error).toBe(refusal);
    await flush();
    expect(document.querySelector('[data-testid="error-message"]')?.textContent).toBe(refusal);
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    shown.unmount();
  });

  it("shows the launcher's refusal of a card confirmation in the card form", async () => {
    const refusal = "Payment refused: this purchase has been paid already.";
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    ipc.on("confirm_store_payment", fakeError(refusal));
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    expect(await purchase.confirmCard("ctok_1")).toEqual({ kind: "failed", message: refusal, code: null });
  });

  it("deletes the transaction without an error when the user closes the PIN prompt", async () => {
    vi.mocked(useSignPromptStore().ask).mockResolvedValue(null);
    const report = vi.spyOn(useDialogStore(), "reportError");
    const purchase = usePurchaseStore();
    expect(await purchase.purchase(edition)).toBe("stopped");
    expect([purchase.error, report.mock.calls.length]).toEqual(["", 0]);
    expect(commandsCalled()).not.toContain("sign_ownership_payload");
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
  });

  it("shows a refused promo code under its field and opens nothing to delete", async () => {
    ipc.on("buy_self", fakeError('API error 400: {"code":"promo_code_used_up"}'));
    const report = vi.spyOn(useDialogStore(), "reportError");
    const purchase = usePurchaseStore();
    expect(await purchase.purchase(cartOrder)).toBe("refused");
    expect(purchase.promoError).toBe("That code has already been used.");
    expect(report).not.toHaveBeenCalled();
    expect(commandsCalled()).not.toContain("prepare_assets");
    expect(commandsCalled()).not.toContain("delete_payment_transaction");
  });

  it("abandons the card step once, and a second purchase cannot start while one is open", async () => {
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    expect(await purchase.purchase(cartOrder)).toBe("stopped");
    expect(ipc.callsOf("buy_self")).toHaveLength(0);

    await purchase.abandon();
    await purchase.abandon();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    expect([purchase.step, purchase.card]).toEqual(["idle", null]);
    // Nothing left to finalise.
    await purchase.cardPaid("pi_late");
    expect(ipc.callsOf("execute_purchase")).toHaveLength(0);
  });

  it("leaves another account's transaction alone when the user changes mid-purchase", async () => {
    const prepare = deferred<PrepareAssetsResponse>();
    ipc.on("prepare_edition_checkout", () => prepare.promise);
    const purchase = usePurchaseStore();
    const running = purchase.purchase(edition);
    await vi.waitFor(() => expect(purchase.step).toBe("preparing"));
    resetPerUserStores();
    prepare.resolve(prepared("pt-other"));
    expect(await running).toBe("stopped");
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(0);
    expect(purchase.step).toBe("idle");
  });

  it("ends the library toast at once for what the library already holds", async () => {
    vi.spyOn(useOwnershipStore(), "isOwnedAsset").mockImplementation((id) => id === "g-1" || id === "d-1");
    const toasts = useToastStore();
    const arrived = vi.spyOn(toasts, "assetPurchased");
    await usePurchaseStore().purchase(edition);
    expect(arrived.mock.calls.map((c) => c[0])).toEqual(["g-1", "d-1"]);
  });
});

describe("signing lines", () => {
  it.each<[string, string, string]>([
    ["Acquire a game license (33.06 USD). Asset ed-1", "ed-1", "Deluxe Edition: Acquire a game license (33.06 USD)"],
    ["Buy a game licence", "ed-1", "Deluxe Edition: Buy a game licence"],
    ["Acquire a game license (1.00 USD). Asset zz", "zz", "Acquire a game license (1.00 USD). Asset zz"],
  ])("%s for %s reads %s", (display, asset, line) => {
    expect(signingLine(display, asset, [{ id: "ed-1", title: "Deluxe Edition" }])).toBe(line);
  });
  it.each<[string, string]>([
    ["Acquire a game license (13.49 USD). Asset ed-1", "Édition Deluxe: Acquérir une licence de jeu (13.49 USD)"],
    ["Acquire a DLC license (2.99 USD). Asset ed-1", "Édition Deluxe: Acquérir une licence de DLC (2.99 USD)"],
  ])("in French %s reads %s", (display, line) => {
    i18n.global.locale.value = "fr";
    expect(signingLine(display, "ed-1", [{ id: "ed-1", title: "Édition Deluxe" }])).toBe(line);
  });
});

describe("card confirmation", () => {
  const answer = (parts: Record<string, unknown>) => ({
    status: "succeeded",
    payment_intent_id: null,
    client_secret: null,
    expected_country: null,
    card_country: null,
    message: null,
    error: null,
    ...parts,
  });
  it.each<[string, unknown, unknown]>([
    [
      "a bank confirmation",
      answer({ status: "requires_action", client_secret: "pi_9_secret" }),
      { kind: "action", clientSecret: "pi_9_secret" },
    ],
    [
      "a processing payment",
      answer({ status: "processing", payment_intent_id: "pi_9" }),
      { kind: "paid", intentId: "pi_9" },
    ],
    [
      "a refusal with its message",
      answer({ status: "failed", message: "Card declined." }),
      { kind: "failed", message: "Card declined.", code: null },
    ],
    [
      "a card of another region answered as an error",
      fakeError('API error 409: {"status":"blocked","error":"region_mismatch","message":"x"}'),
      { kind: "failed", code: "region_mismatch", message: expect.stringContaining("account region") },
    ],
  ])("reads %s", async (_, reply, outcome) => {
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    ipc.on("confirm_store_payment", reply as never);
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    expect(await purchase.confirmCard("ctok_FR_ok_1")).toEqual(outcome);
    expect(ipc.callsOf("confirm_store_payment")[0].payload).toEqual({
      paymentTransactionId: "pt-1",
      confirmationToken: "ctok_FR_ok_1",
    });
  });

  it("waits for a lost confirmation's outcome and ends the purchase once the backend lists it", async () => {
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    ipc.on("confirm_store_payment", fakeError(LOST));
    const toast = vi.spyOn(useToastStore(), "showPendingLibraryPurchase");
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    expect(await purchase.confirmCard("ctok_FR_ok_1")).toEqual({ kind: "unknown" });
    expect(purchase.step).toBe("unknown");
    expect(purchase.card).toBeNull();
    // Found out: the purchase is listed as paid, completed by the backend.
    ipc.on("confirm_store_payment", answer({ status: "succeeded" }));
    await purchase.checkAgain();
    expect(purchase.step).toBe("idle");
    expect(toast).toHaveBeenCalledOnce();
    expect(ipc.callsOf("confirm_store_payment").map((c) => c.payload)).toEqual(
      Array(2).fill({ paymentTransactionId: "pt-1", confirmationToken: "ctok_FR_ok_1" }),
    );
    expect(ipc.callsOf("execute_purchase")).toHaveLength(0);
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(0);
  });

  it("tells what is happening and what to do, and asks again on the user's word", async () => {
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    ipc.on("confirm_store_payment", fakeError(LOST));
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    await purchase.confirmCard("ctok_FR_ok_1");
    const w = mount(OutcomeUnknown, { global: { plugins: [getActivePinia()!, i18n] } });
    expect(w.text()).toContain("Your payment's outcome is not known yet");
    expect(w.text()).toContain("You can close this window.");
    const button = w.get('[data-testid="payment-check-again"]');
    expect(button.text()).toBe("Check again");
    await button.trigger("click");
    await flush();
    expect(ipc.callsOf("confirm_store_payment")).toHaveLength(2);
    expect(purchase.step).toBe("unknown");
    w.unmount();
  });

  it("names the held purchase and gives it up on the user's word: the store deletes it, nothing is confirmed again", async () => {
    ipc.on("checkout_edition", quote({ stripe_amount: 3306, payment_intent: "pi_secret" }));
    ipc.on("confirm_store_payment", fakeError(LOST));
    ipc.on("delete_payment_transaction", { status: "deleted" });
    ipc.on("get_held_purchases", [
      { payment_transaction_id: "pt-1", state: "not_paid", titles: [], amount: null, currency: null },
    ]);
    const purchase = usePurchaseStore();
    await purchase.purchase(edition);
    await purchase.confirmCard("ctok_FR_ok_1");
    const w = mount(OutcomeUnknown, { global: { plugins: [getActivePinia()!, i18n] } });
    expect(w.get('[data-testid="payment-unknown-purchase"]').text()).toBe("The purchase: Deluxe Edition");
    expect(w.text()).toContain("Other purchases go on meanwhile");
    const giveUp = w.get('[data-testid="payment-give-up"]');
    expect(giveUp.text()).toBe("Give up this purchase");
    await giveUp.trigger("click");
    await flush();
    expect(ipc.callsOf("delete_payment_transaction")).toHaveLength(1);
    expect(ipc.callsOf("get_held_purchases")).toHaveLength(1);
    expect(ipc.callsOf("confirm_store_payment")).toHaveLength(1);
    expect(purchase.step).toBe("idle");
    expect(purchase.held).toEqual([]);
    w.unmount();
  });
});
