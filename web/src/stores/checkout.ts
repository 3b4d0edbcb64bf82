// A store purchase, the cart's and the edition checkout's alike, as one
// action of the purchase store: open, prepare, sign, then the wallet or the
// card, then finalise or abandon. The pages render its step and its errors.
import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { BuyBody, BuyResponse, HeldPurchase, PrepareAssetsResponse } from "@/ipc/types";
import type { CommandResult } from "@/ipc/result";
import { errorCode, heldElsewhere, paymentOutcomeUnknown } from "@/errors/codes";
import { errorText, humanizeError } from "@/errors/humanize";
import { t } from "@/i18n";
import type { CardOptions } from "@/platform/card-frame";
import { formatMoney, toMinor } from "@/format/money";
import { useAccountKeysStore } from "@/stores/account-keys";
import { useCartStore } from "@/stores/cart";
import { useDialogStore } from "@/stores/dialogs";
import { registerPerUserReset } from "@/stores/generation";
import { useOwnershipStore } from "@/stores/ownership";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { useWalletStore } from "@/stores/wallet";

type Unwrapped<F> = F extends (...args: infer A) => Promise<CommandResult<infer R>>
  ? (...args: A) => Promise<R>
  : never;
type Commands = typeof commands;
function unwrapped<K extends keyof Commands>(name: K): Unwrapped<Commands[K]> {
  const call = commands[name] as unknown as (...args: unknown[]) => Promise<CommandResult<unknown>>;
  return (async (...args: unknown[]) => unwrap(await call(...args))) as Unwrapped<Commands[K]>;
}

/** The purchase's own commands: only the purchase store below calls them. */
const purchaseApi = {
  buySelf: unwrapped("buySelf"),
  prepareAssets: unwrapped("prepareAssets"),
  previewEditionCheckout: unwrapped("previewEditionCheckout"),
  checkoutEdition: unwrapped("checkoutEdition"),
  prepareEditionCheckout: unwrapped("prepareEditionCheckout"),
  completeWalletPayment: unwrapped("completeWalletPayment"),
  confirmStorePayment: unwrapped("confirmStorePayment"),
  executePurchase: unwrapped("executePurchase"),
  deletePaymentTransaction: unwrapped("deletePaymentTransaction"),
  getHeldPurchases: unwrapped("getHeldPurchases"),
};

/** The other paying commands, answering their result or throwing their error text. */
export const checkoutApi = {
  createWalletDeposit: unwrapped("createWalletDeposit"),
  previewActivationCode: unwrapped("previewActivationCode"),
  activateCode: unwrapped("activateCode"),
  previewPlanChange: unwrapped("previewPlanChange"),
  subscribePlan: unwrapped("subscribePlan"),
  cancelPremiumPlan: unwrapped("cancelPremiumPlan"),
  resumePremiumPlan: unwrapped("resumePremiumPlan"),
  cancelScheduledPlanChange: unwrapped("cancelScheduledPlanChange"),
  withdrawPremiumPlan: unwrapped("withdrawPremiumPlan"),
  startPaymentMethodUpdate: unwrapped("startPaymentMethodUpdate"),
  confirmPaymentMethodUpdate: unwrapped("confirmPaymentMethodUpdate"),
  retryPlanPayment: unwrapped("retryPlanPayment"),
  previewPromoCode: unwrapped("previewPromoCode"),
  redeemPromoCode: unwrapped("redeemPromoCode"),
  getSupportedCreator: unwrapped("getSupportedCreator"),
  setSupportedCreator: unwrapped("setSupportedCreator"),
  clearSupportedCreator: unwrapped("clearSupportedCreator"),
  openExternalUrl: unwrapped("openExternalUrl"),
};

export const PROMO_CODES = [
  "invalid_promotion_code",
  "promo_code_expired",
  "promo_code_not_applicable",
  "promo_code_first_time_only",
  "promo_code_used_up",
  "already_subscribed",
  "plan_already_granted",
  "rate_limited",
] as const;

/** The text of a refused promo code, or null when the error is another one. */
export function promoRejection(error: unknown): string | null {
  const code = errorCode(error);
  return code && (PROMO_CODES as readonly string[]).includes(code) ? t(`checkout.promo.errors.${code}`) : null;
}

/** A purchase stopped on this side: its message is the sentence to show,
 *  none when the user stopped it. */
class CheckoutStop extends Error {
  get silent(): boolean {
    return this.message === "";
  }
}

/** What the signing prompt asks: the PIN of this device's key, or the e-mail code of a session key. */
export type SignSecret = { pin: string } | { otpCode: string };

/** The prompt of the purchase signature, shown by the shell's dialog. */
export const useSignPromptStore = defineStore("sign-prompt", () => {
  const open = ref<null | { kind: "pin" | "otp"; email: string; lines: string[] }>(null);
  let answer: ((s: SignSecret | null) => void) | null = null;
  function ask(kind: "pin" | "otp", lines: string[], email: string): Promise<SignSecret | null> {
    answer?.(null);
    return new Promise((resolve) => {
      answer = resolve;
      open.value = { kind, email, lines };
    });
  }
  function reply(secret: SignSecret | null) {
    const done = answer;
    answer = null;
    open.value = null;
    done?.(secret);
  }
  return { open, ask, reply };
});

/**
 * What the signing prompt shows for one payload: the decoded description,
 * naming the item by its title where the prepared assets give one rather
 * than by its id.
 */
export function signingLine(display: string, assetId: string, assets: { id: string; title: string }[]): string {
  display = localDisplay(display);
  const title = assets.find((a) => a.id === assetId)?.title;
  const idTail = `. Asset ${assetId}`;
  if (!title || !assetId) return display;
  return display.endsWith(idTail) ? `${title}: ${display.slice(0, -idTail.length)}` : `${title}: ${display}`;
}

/** An acquisition's description in the interface's language: the decoder
 *  writes it in English ("Acquire a game license (13.49 USD). Asset …"). */
function localDisplay(display: string): string {
  const m = /^Acquire a (game|DLC) license \(([^ ()]+) ([^()]+)\)(\. Asset .*)?$/.exec(display);
  if (!m) return display;
  const what = t(m[1] === "DLC" ? "checkout.sign.acquireDlc" : "checkout.sign.acquireGame", {
    amount: m[2],
    currency: m[3],
  });
  return what + (m[4] ?? "");
}

/**
 * Signs and attaches the prepared payloads, when there are any. Throws
 * CheckoutStop with the text to show when the device has no account key or
 * the user gives up.
 */
async function signPrepared(prepared: PrepareAssetsResponse): Promise<void> {
  const payloads = prepared.payloads ?? [];
  if (!payloads.length) return;
  const keys = useAccountKeysStore();
  const keyId = keys.localKeyId;
  if (!keyId) throw new CheckoutStop(t("checkout.noKey"));
  const lines: string[] = [];
  for (const p of payloads) {
    let display = p.display;
    try {
      display = unwrap(await commands.decodeOwnershipPayload(p.payload_hex)).display || p.display;
    } catch {
      // The backend's own description stands in.
    }
    lines.push(signingLine(display, p.asset_id, prepared.assets ?? []));
  }
  const email = useSessionStore().user?.email ?? "";
  let otp: { code: string; id: string } | null = null;
  let pin: string | null = null;
  if (keys.trustLevel === "ephemeral") {
    const sent = await keys.sendOtp();
    const secret = await useSignPromptStore().ask("otp", lines, email);
    if (!secret || !("otpCode" in secret)) throw new CheckoutStop("");
    otp = { code: secret.otpCode, id: sent.verification_id };
  } else {
    const secret = await useSignPromptStore().ask("pin", lines, email);
    if (!secret || !("pin" in secret)) throw new CheckoutStop("");
    pin = secret.pin;
  }
  const signatures = [];
  for (const p of payloads) {
    const signed = unwrap(await commands.signOwnershipPayload(p.payload_hex, keyId, pin));
    signatures.push({ payload_id: p.payload_id, signature_hex: signed.signature_hex });
  }
  unwrap(
    await commands.attachOwnershipSignatures({
      payment_transaction_id: prepared.payment_transaction_id,
      signer_key_id: keyId,
      signatures,
      otp_code: otp?.code ?? null,
      otp_verification_id: otp?.id ?? null,
    }),
  );
}

/** What is bought: the cart's assets, or one edition (or base item) of a game. */
export type PurchaseOrder = {
  /** The toast's title: the single item's, or the count of games. */
  title: string;
  /** The games and add-ons the purchase adds to the library. */
  assetIds: string[];
  /** The game the add-ons belong to, when one game holds them all. */
  gameId: string | null;
} & (
  | { kind: "cart"; body: BuyBody }
  | { kind: "edition"; editionId: string; useWallet: boolean; promotionCode: string | null }
);

/**
 * The purchase's step: "idle" (nothing open), "opening", "preparing",
 * "signing", "wallet" (the balance pays it all), "card" (the card form is
 * shown, the transaction open), "finalising" (the card paid), "unknown"
 * (a payment's answer was lost: its outcome is asked for until known).
 */
export type PurchaseStep = "idle" | "opening" | "preparing" | "signing" | "wallet" | "card" | "finalising" | "unknown";

/** How a purchase call ended: paid, waiting for the card, a refused promo
 *  code, stopped, or a payment whose outcome is not known yet. */
export type PurchaseOutcome = "paid" | "card" | "refused" | "stopped" | "unknown";

/** What the card form's confirmation of a store payment came to. */
export type CardConfirmation =
  | { kind: "paid"; intentId: string }
  | { kind: "action"; clientSecret: string }
  | { kind: "failed"; message: string; code: string | null }
  | { kind: "unknown" };

/** How often a payment whose outcome is not known is asked about again. */
export const OUTCOME_CHECK_MS = 15_000;

export const usePurchaseStore = defineStore("purchase", () => {
  const step = ref<PurchaseStep>("idle");
  const order = ref<PurchaseOrder | null>(null);
  /** The opening answer: the amounts, the transaction, the card's client secret. */
  const quote = ref<BuyResponse | null>(null);
  /** The last failure's text, also handed to the error reporter; "" when the user gave up. */
  const error = ref<string | null>(null);
  /** A refused promo code's text, shown under the code field. */
  const promoError = ref<string | null>(null);
  /** While the step is "unknown": whether it is being asked about now, and when it last was. */
  const unknown = ref<{ checking: boolean; checkedAt: number } | null>(null);
  const busy = computed(() => step.value !== "idle" && step.value !== "card" && step.value !== "unknown");
  /** The purchases whose payment's outcome is not known yet, as the native
   *  side holds them (also those of an earlier run), and whether they are
   *  being asked about or given up now. */
  const held = ref<HeldPurchase[]>([]);
  const heldBusy = ref(false);
  /** The card form's options while the card step is open: the card amount is the one to pay. */
  const card = computed<CardOptions | null>(() => {
    const q = quote.value;
    if (step.value !== "card" || !q?.payment_intent) return null;
    const amount = toMinor(q.stripe_amount);
    return {
      clientSecret: q.payment_intent,
      mode: "payment",
      amount,
      currency: q.currency,
      amountText: formatMoney(amount, q.currency),
      taxExclusive: q.tax_inclusive_display === false,
      transaction: q.payment_transaction_id,
      email: q.customer_email || useSessionStore().user?.email || null,
      expectedCountry: q.expected_country || null,
      customerSessionClientSecret: q.customer_session_client_secret ?? null,
      billingDetails: q.billing_details ?? null,
    };
  });
  let generation = 0;
  /** The equal payment call that asks about the unknown outcome (the
   *  native side answers what the backend's reads show, sending nothing
   *  again), with what follows once it is known. */
  let askAgain: (() => Promise<void>) | null = null;
  let checkTimer: ReturnType<typeof setTimeout> | null = null;

  function stopChecking(): void {
    if (checkTimer) clearTimeout(checkTimer);
    checkTimer = null;
    askAgain = null;
    unknown.value = null;
  }

  function scheduleCheck(): void {
    if (checkTimer) clearTimeout(checkTimer);
    checkTimer = setTimeout(() => void checkAgain(), OUTCOME_CHECK_MS);
  }

  /** A payment's answer was lost: the purchase waits for its outcome, asked
   *  for on a schedule and by "Check again". Its transaction stays open. */
  function awaitOutcome(ask: () => Promise<void>): void {
    step.value = "unknown";
    error.value = null;
    askAgain = ask;
    unknown.value = { checking: false, checkedAt: Date.now() };
    scheduleCheck();
  }

  /** Asks again whether the payment went through ("Check again", and the schedule). */
  async function checkAgain(): Promise<void> {
    const ask = askAgain;
    if (step.value !== "unknown" || !ask || unknown.value?.checking) return;
    const mine = generation;
    if (checkTimer) clearTimeout(checkTimer);
    checkTimer = null;
    unknown.value = { checking: true, checkedAt: unknown.value?.checkedAt ?? Date.now() };
    try {
      await ask();
    } catch (e) {
      if (mine !== generation) return;
      if (paymentOutcomeUnknown(e)) {
        unknown.value = { checking: false, checkedAt: Date.now() };
        scheduleCheck();
        return;
      }
      // Known now: it did not go through.
      stopChecking();
      fail(e);
      await deleteTransaction();
      clear();
    }
  }

  function fail(e: unknown): void {
    error.value = e instanceof CheckoutStop && e.silent ? "" : errorText(e);
    if (error.value) useDialogStore().reportError(e);
  }

  function clear(): void {
    step.value = "idle";
    order.value = null;
    quote.value = null;
  }

  /** Deletes the open transaction; a failure is only logged. */
  async function deleteTransaction(): Promise<void> {
    try {
      await purchaseApi.deletePaymentTransaction();
    } catch (e) {
      console.warn("[checkout] deleting the payment transaction failed:", e);
    }
  }

  /** The purchase is paid: the toast waits for the library, the cart lets
   *  the items go, the balance (when asked) and what the user owns are read again. */
  async function settle(o: PurchaseOrder, readBalance: boolean): Promise<void> {
    const toasts = useToastStore();
    const ownership = useOwnershipStore();
    toasts.showPendingLibraryPurchase(o.title, o.assetIds);
    const cart = useCartStore();
    await (o.kind === "cart" ? cart.clear() : cart.removePurchased(o.assetIds)).catch((e) =>
      console.warn("[cart] clearing after purchase failed:", e),
    );
    await Promise.all([
      readBalance ? useWalletStore().refresh() : Promise.resolve(),
      ownership
        .refresh()
        .then(() => (o.gameId ? ownership.loadDlcs(o.gameId) : undefined))
        .catch((e) => console.warn("[checkout] ownership refresh failed:", e)),
    ]);
    // What the library already holds needs no real-time word to end the toast.
    for (const id of o.assetIds) if (ownership.isOwnedAsset(id)) toasts.assetPurchased(id);
  }

  /**
   * Runs a purchase from its opening to the wallet's payment or to the card
   * step. Every path that stops after the opening deletes the transaction.
   */
  async function purchase(o: PurchaseOrder): Promise<PurchaseOutcome> {
    if (step.value !== "idle") return "stopped";
    const mine = ++generation;
    order.value = o;
    quote.value = null;
    error.value = null;
    promoError.value = null;
    let opened = false;
    try {
      step.value = "opening";
      let q: BuyResponse;
      try {
        q =
          o.kind === "cart"
            ? await purchaseApi.buySelf(o.body)
            : await purchaseApi.checkoutEdition(o.editionId, o.useWallet, o.promotionCode);
      } catch (e) {
        const refused = promoRejection(e);
        if (!refused) throw e;
        promoError.value = refused;
        clear();
        return "refused";
      }
      opened = true;
      quote.value = q;
      step.value = "preparing";
      const prepared =
        o.kind === "cart"
          ? await purchaseApi.prepareAssets(o.body)
          : await purchaseApi.prepareEditionCheckout(o.editionId);
      if (prepared.payment_transaction_id !== q.payment_transaction_id)
        throw new CheckoutStop(t(o.kind === "cart" ? "checkout.interrupted" : "checkout.diverged"));
      step.value = "signing";
      await signPrepared(prepared);
      if (toMinor(q.stripe_amount) === 0) {
        step.value = "wallet";
        const pay = async () => {
          await purchaseApi.completeWalletPayment(q.payment_transaction_id);
          if (mine !== generation) return;
          stopChecking();
          clear();
          await settle(o, true);
        };
        try {
          await pay();
        } catch (e) {
          if (!paymentOutcomeUnknown(e) || mine !== generation) throw e;
          awaitOutcome(pay);
          return "unknown";
        }
        opened = false;
        return "paid";
      }
      if (!q.payment_intent)
        throw new CheckoutStop(t(o.kind === "cart" ? "checkout.noIntent" : "checkout.noIntentEdition"));
      step.value = "card";
      return "card";
    } catch (e) {
      // After a change of user the open transaction is another account's:
      // deleting "the open one" would then act for the new user.
      if (mine !== generation) return "stopped";
      fail(e);
      // Held up by an earlier purchase of the same items: the page names it.
      if (heldElsewhere(e)) void loadHeld();
      // A payment whose answer was lost may have gone through: its
      // transaction stays until the backend's reads tell.
      if (opened && !paymentOutcomeUnknown(e)) await deleteTransaction();
      clear();
      return "stopped";
    }
  }

  /** The card form's token confirmed against the open transaction. */
  async function confirmCard(token: string): Promise<CardConfirmation> {
    const q = quote.value;
    if (step.value !== "card" || !q) return { kind: "failed", message: t("checkout.card.notReady"), code: null };
    let answer;
    try {
      answer = await purchaseApi.confirmStorePayment(q.payment_transaction_id, token);
    } catch (e) {
      if (paymentOutcomeUnknown(e)) {
        awaitCardOutcome(q.payment_transaction_id, token);
        return { kind: "unknown" };
      }
      // The backend may refuse a card of another region with an error answer.
      if (errorCode(e) === "region_mismatch")
        return { kind: "failed", message: t("checkout.card.regionMismatch"), code: "region_mismatch" };
      return { kind: "failed", message: humanizeError(e), code: null };
    }
    const status = answer.status ?? "";
    if (status === "region_mismatch" || answer.error === "region_mismatch")
      return { kind: "failed", message: answer.message || t("checkout.card.regionMismatch"), code: "region_mismatch" };
    if (status === "requires_action" && answer.client_secret)
      return { kind: "action", clientSecret: answer.client_secret };
    if ((status === "succeeded" || status === "processing") && answer.payment_intent_id)
      return { kind: "paid", intentId: answer.payment_intent_id };
    return { kind: "failed", message: answer.message || t("checkout.card.confirmFailed"), code: null };
  }

  /**
   * A card confirmation whose answer was lost: the same confirmation asks
   * again (the native side sends nothing twice). Once the backend lists the
   * purchase it was completed there (the answer names no payment intent);
   * with the intent it is finalised as usual.
   */
  function awaitCardOutcome(transaction: string, token: string): void {
    const mine = generation;
    awaitOutcome(async () => {
      const answer = await purchaseApi.confirmStorePayment(transaction, token);
      if (mine !== generation) return;
      const o = order.value;
      const status = answer.status ?? "";
      stopChecking();
      if ((status === "succeeded" || status === "processing") && o) {
        if (answer.payment_intent_id) {
          step.value = "card";
          await cardPaid(answer.payment_intent_id);
        } else {
          clear();
          await settle(o, true);
        }
        return;
      }
      // Not paid: the card form opens again.
      step.value = "card";
      error.value = answer.message || t("checkout.card.confirmFailed");
    });
  }

  /**
   * The card paid: the purchase is finalised. A failed finalising call is
   * only logged (the backend completes the purchase on its own) and the
   * balance is then read again.
   */
  async function cardPaid(intentId: string): Promise<void> {
    const q = quote.value;
    const o = order.value;
    if (step.value !== "card" || !q || !o) return;
    step.value = "finalising";
    let finalized = true;
    try {
      await purchaseApi.executePurchase(q.payment_transaction_id, intentId);
    } catch (e) {
      console.warn("Client finalize failed (webhook may still complete purchase):", e);
      finalized = false;
    }
    clear();
    await settle(o, !finalized);
  }

  /** What the native side found of the held purchases: the ended ones are
   *  told once (paid: the library and the balance are read again). */
  function takeHeld(found: HeldPurchase[]): void {
    const toasts = useToastStore();
    for (const h of found) {
      if (h.state === "paid") {
        toasts.show({ title: t("checkout.held.paidTitle"), status: t("checkout.held.paid") });
        void useOwnershipStore()
          .refresh()
          .catch((e) => console.warn("[checkout] ownership refresh failed:", e));
        void useWalletStore()
          .refresh()
          .catch((e) => console.warn("[wallet] refresh failed:", e));
      } else if (h.state === "not_paid") {
        toasts.show({ title: t("checkout.held.notPaidTitle"), status: t("checkout.held.notPaid") });
      }
    }
    held.value = found.filter((h) => h.state === "held");
  }

  /** "Check again" for the held purchases: the native side asks the store's reads first. */
  async function loadHeld(): Promise<void> {
    if (heldBusy.value) return;
    heldBusy.value = true;
    try {
      takeHeld(await purchaseApi.getHeldPurchases());
    } catch (e) {
      console.warn("[checkout] held purchases could not be read:", e);
    } finally {
      heldBusy.value = false;
    }
  }

  /** "Give up this purchase": the store deletes the open transaction; once
   *  it says so, its hold ends as not paid. */
  async function giveUpHeld(): Promise<void> {
    if (heldBusy.value) return;
    heldBusy.value = true;
    try {
      await purchaseApi.deletePaymentTransaction();
      takeHeld(await purchaseApi.getHeldPurchases());
    } catch (e) {
      useDialogStore().reportError(e);
    } finally {
      heldBusy.value = false;
    }
  }

  /** Gives up the purchase whose outcome this run waits for. */
  async function giveUp(): Promise<void> {
    if (step.value !== "unknown") return;
    generation++;
    stopChecking();
    clear();
    await giveUpHeld();
  }

  /** Gives the purchase up: the card step's open transaction is deleted. */
  async function abandon(): Promise<void> {
    if (step.value !== "card") return;
    clear();
    await deleteTransaction();
  }

  /** The edition's price for this user; a refused promo code answers null and sets its text. */
  async function previewEdition(editionId: string, promotionCode: string | null) {
    promoError.value = null;
    try {
      return await purchaseApi.previewEditionCheckout(editionId, promotionCode);
    } catch (e) {
      const refused = promoRejection(e);
      if (!refused) throw e;
      promoError.value = refused;
      return null;
    }
  }

  /**
   * A cart's promo code checked when it is applied: the cart's opening is
   * asked with the code, and the transaction it opened is deleted again.
   * Answers the discount in minor units (0 when the quote names none), or
   * null when the code was refused (its text set) or a checkout runs.
   */
  async function checkCartCode(body: BuyBody): Promise<number | null> {
    if (step.value !== "idle") return null;
    promoError.value = null;
    let q: BuyResponse;
    try {
      q = await purchaseApi.buySelf({ ...body, use_wallet: false });
    } catch (e) {
      const refused = promoRejection(e);
      if (!refused) throw e;
      promoError.value = refused;
      return null;
    }
    await deleteTransaction();
    return q.discount_amount != null ? toMinor(q.discount_amount) : 0;
  }

  function reset(): void {
    generation++;
    stopChecking();
    clear();
    held.value = [];
    error.value = null;
    promoError.value = null;
  }
  registerPerUserReset("purchase", reset);

  return {
    step,
    order,
    quote,
    error,
    promoError,
    busy,
    card,
    unknown,
    held,
    heldBusy,
    loadHeld,
    giveUpHeld,
    giveUp,
    purchase,
    confirmCard,
    checkAgain,
    cardPaid,
    abandon,
    previewEdition,
    checkCartCode,
    reset,
  };
});
