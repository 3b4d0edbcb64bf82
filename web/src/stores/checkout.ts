// The steps a store purchase shares between the cart and the edition
// checkout: reading a refused promo code, signing the prepared ownership
// payloads, finishing a paid purchase and abandoning a transaction.
import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { PrepareAssetsResponse } from "@/ipc/types";
import type { CommandResult } from "@/ipc/result";
import { errorCode } from "@/errors/codes";
import { t } from "@/i18n";
import { useAccountKeysStore } from "@/stores/account-keys";
import { useOwnershipStore } from "@/stores/ownership";
import { useSessionStore } from "@/stores/session";
import { useWalletStore } from "@/stores/wallet";

type Unwrapped<F> = F extends (...args: infer A) => Promise<CommandResult<infer R>>
  ? (...args: A) => Promise<R>
  : never;
type Commands = typeof commands;
function unwrapped<K extends keyof Commands>(name: K): Unwrapped<Commands[K]> {
  const call = commands[name] as unknown as (...args: unknown[]) => Promise<CommandResult<unknown>>;
  return (async (...args: unknown[]) => unwrap(await call(...args))) as Unwrapped<Commands[K]>;
}

/** The paying commands, answering their result or throwing their error text. */
export const checkoutApi = {
  buySelf: unwrapped("buySelf"),
  prepareAssets: unwrapped("prepareAssets"),
  previewEditionCheckout: unwrapped("previewEditionCheckout"),
  checkoutEdition: unwrapped("checkoutEdition"),
  prepareEditionCheckout: unwrapped("prepareEditionCheckout"),
  completeWalletPayment: unwrapped("completeWalletPayment"),
  confirmStorePayment: unwrapped("confirmStorePayment"),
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
export class CheckoutStop extends Error {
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
 * Signs and attaches the prepared payloads, when there are any. Throws
 * CheckoutStop with the text to show when the device has no account key or
 * the user gives up.
 */
export async function signPrepared(prepared: PrepareAssetsResponse): Promise<void> {
  const payloads = prepared.payloads ?? [];
  if (!payloads.length) return;
  const keys = useAccountKeysStore();
  const keyId = keys.localKeyId;
  if (!keyId) throw new CheckoutStop(t("checkout.noKey"));
  const lines: string[] = [];
  for (const p of payloads) {
    try {
      lines.push(unwrap(await commands.decodeOwnershipPayload(p.payload_hex)).display || p.display);
    } catch {
      lines.push(p.display);
    }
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

/** Abandons the open transaction; a failure is only logged. */
export async function abandonTransaction(): Promise<void> {
  try {
    unwrap(await commands.deletePaymentTransaction());
  } catch (e) {
    console.warn("[checkout] deleting the payment transaction failed:", e);
  }
}

/** After a purchase completes: the balance and what the user owns are read again. */
export async function afterPurchase(readBalance: boolean): Promise<void> {
  await Promise.all([
    readBalance ? useWalletStore().refresh() : Promise.resolve(),
    useOwnershipStore()
      .refresh()
      .catch((e) => console.warn("[checkout] ownership refresh failed:", e)),
  ]);
}

/** Finalises a card-paid purchase; a failure is logged only, the backend completes it on its own. */
export async function finalizeCardPurchase(transactionId: string, intentId: string): Promise<boolean> {
  try {
    unwrap(await commands.executePurchase(transactionId, intentId));
    return true;
  } catch (e) {
    console.warn("Client finalize failed (webhook may still complete purchase):", e);
    return false;
  }
}
