// The card form's frame: its address and origin, and the messages the page
// exchanges with it. The frame lives in an origin of its own, which the
// native side refuses commands from; only messages from that origin and that
// frame's window are read, and every message sent names that origin.
import type { BillingDetails } from "@/ipc/types";

declare global {
  interface Window {
    /** The card frame's origin in a plain browser (tests); the program's is fixed. */
    __pqCardFrameOrigin?: string;
  }
}

export const APP_CARD_FRAME_ORIGIN = "app://card.localhost";
export const CARD_FRAME_PATH = "/card-frame.html";

export function cardFrameOrigin(): string {
  if (location.protocol === "app:") return APP_CARD_FRAME_ORIGIN;
  return window.__pqCardFrameOrigin ?? location.origin;
}

/** The frame's address; in a plain browser it carries the page's origin. */
export function cardFrameUrl(): string {
  const origin = cardFrameOrigin();
  if (origin === APP_CARD_FRAME_ORIGIN) return origin + CARD_FRAME_PATH;
  return `${origin}${CARD_FRAME_PATH}?parent=${encodeURIComponent(location.origin)}`;
}

/** What one card payment needs. */
export interface CardOptions {
  /** The payment's (or card setup's) client secret. */
  clientSecret: string;
  /** "payment" takes money now; "setup" saves a card for later. */
  mode: "payment" | "setup";
  amount: number;
  currency: string;
  amountText: string;
  taxExclusive?: boolean;
  /** A store purchase: the card is confirmed against this transaction. */
  transaction?: string | null;
  email?: string | null;
  expectedCountry?: string | null;
  customerSessionClientSecret?: string | null;
  billingDetails?: BillingDetails | null;
  locale?: string;
  /** The country the form starts on when the billing address names none
   *  (the account's billing country); unlike `expectedCountry` it may be changed. */
  defaultCountry?: string | null;
  /** The form's texts in the interface's language (amounts and country filled in). */
  texts?: CardFormTexts;
  /** The page's theme, which the form follows. */
  theme?: "light" | "dark";
}

/** The card form's texts: its labels, buttons and messages. */
export const CARD_FORM_TEXT_KEYS = [
  "number",
  "expiry",
  "cvc",
  "name",
  "address",
  "city",
  "postal",
  "country",
  "email",
  "pay",
  "payExcl",
  "save",
  "processing",
  "incomplete",
  "countryMismatch",
  "card",
  "testCards",
  "notReady",
  "prepareFailed",
  "bankAsks",
  "bankConfirm",
  "bankRefuse",
] as const;
export type CardFormTexts = Record<(typeof CARD_FORM_TEXT_KEYS)[number], string>;

export type FrameMessage =
  | { type: "ready" }
  | { type: "height"; height: number }
  | { type: "token"; token: string }
  | { type: "confirmed"; intentId: string; status?: string }
  | { type: "action_result"; status?: string; intentId?: string; error?: boolean }
  | { type: "error"; message: string }
  | { type: "provider_failed" };

/** A message from the frame, or null for anything else (another origin, another window, another shape). */
export function readFrameMessage(e: MessageEvent, frame: Window | null, origin: string): FrameMessage | null {
  if (e.origin !== origin || !frame || e.source !== frame) return null;
  const m = e.data as { pq?: unknown; type?: unknown } | null;
  if (!m || m.pq !== "card" || typeof m.type !== "string") return null;
  return m as FrameMessage;
}

export function postToFrame(frame: Window | null, origin: string, message: Record<string, unknown>): void {
  frame?.postMessage({ ...message, pq: "card" }, origin);
}

/** The provider's complaint that the billing details were not finished
 *  reads as what to do about it; other texts stand. */
export function cardErrorText(message: string, billingUnfinished: string): string {
  return /billing[ _](details|address)/i.test(message) && /(finish|incomplete|not (complete|confirmed))/i.test(message)
    ? billingUnfinished
    : message;
}
