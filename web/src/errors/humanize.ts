import { ref } from "vue";
import { t, tc } from "@/i18n";

// Texts that the native side (and a failed fetch) produce when the backend or
// the native side cannot be reached. Matched case-insensitively as
// substrings. Bare words such as "network" or "offline" are not enough: they
// also occur in unrelated errors ("Invalid network name", "Save is not
// available offline: folder missing") which must be shown as they are.
/** The mark the native side puts at the end of the text of a request that
 *  could not reach the backend. */
export const OFFLINE_MARKER = "[pylora:offline]";

const OFFLINE_MARKERS = [
  OFFLINE_MARKER,
  "request failed:",
  "error sending request",
  "failed to fetch",
  "networkerror when attempting to fetch",
  "network error",
  "connection refused",
  "timed out",
  "user not authenticated",
  "couldn't reach",
];

export const KNOWN_CODES = [
  "region_mismatch",
  "code_invalid",
  "code_expired",
  "region_locked",
  "already_owned",
  "rate_limited",
  "resale_warning_not_accepted",
  "resale_not_eligible",
  "test_account_forbidden",
] as const;

/** End of the current PIN lock (ms since the epoch), or null. */
export const pinLockUntil = ref<number | null>(null);

/** Whether the text of a thrown value or an error text (an Error's message,
 *  a string, an error record's message) holds one of the markers: a text
 *  found as written, or a pattern that matches. Every decision on an error's
 *  text goes through here. */
export function errorHas(value: unknown, ...markers: (string | RegExp)[]): boolean {
  const text = textOf(value);
  if (text === null) return false;
  return markers.some((m) => (typeof m === "string" ? text.includes(m) : m.test(text)));
}

const PIN_LOCKED = /PIN_LOCKED retry_after=(\d+(?:\.\d+)?)/;

/** Whole seconds left of a PIN lock named in an error, else null. */
export function pinLockSeconds(value: unknown): number | null {
  const m = PIN_LOCKED.exec(textOf(value) ?? "");
  return m ? Math.floor(Number(m[1])) : null;
}

export function isOfflineText(text: string): boolean {
  const lower = text.toLowerCase();
  return OFFLINE_MARKERS.some((m) => lower.includes(m));
}

/** "1 minute and 30 seconds": hours and minutes, and seconds under an hour. */
export function formatLockTime(totalSeconds: number): string {
  const s = Math.max(1, Math.ceil(totalSeconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  const parts: string[] = [];
  if (hours > 0) parts.push(tc("duration.hours", hours));
  if (minutes > 0) parts.push(tc("duration.minutes", minutes));
  if (hours === 0 && seconds > 0) parts.push(tc("duration.seconds", seconds));
  if (parts.length === 0) parts.push(tc("duration.seconds", 1));
  return parts.reduce((a, b) => t("duration.and", { a, b }));
}

/** The sentence for an active PIN lock, or null when none is running. */
export function pinLockSentence(now = Date.now()): string | null {
  if (pinLockUntil.value === null) return null;
  const remaining = (pinLockUntil.value - now) / 1000;
  if (remaining <= 0) return null;
  return t("errors.pinLocked", { time: formatLockTime(remaining) });
}

function textOf(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (typeof value === "object" && value !== null) {
    const o = value as { message?: unknown; error?: unknown };
    if (typeof o.message === "string" && o.message !== "") return o.message;
    if (typeof o.error === "string" && o.error !== "") return o.error;
  }
  return null;
}

function looksLikeJson(text: string): boolean {
  return (text.startsWith("{") && text.endsWith("}")) || (text.startsWith("[") && text.endsWith("]"));
}

/** Turns any thrown value or error text into one sentence for the user. */
export function humanizeError(value: unknown, now = Date.now()): string {
  return humanized(value, now) ?? t("errors.generic");
}

/** Like `humanizeError`, with the caller's own sentence where that would
 *  answer the generic text (nothing usable, JSON, a stack, a bare code). */
export function humanizeErrorOr(value: unknown, fallback: string, now = Date.now()): string {
  return humanized(value, now) ?? fallback;
}

/** A thrown value's text as it stands: an Error's message, else the value
 *  written as text. */
export function errorText(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

/** An Error's own message, or `fallback` for an empty one or any other value. */
export function errorMessageOr(value: unknown, fallback: string): string {
  return value instanceof Error && value.message !== "" ? value.message : fallback;
}

/** A thrown value's own text as it stands (an Error's message or a string),
 *  or `fallback` when it has none. */
export function errorTextOr(value: unknown, fallback: string): string {
  const text = value instanceof Error ? value.message : typeof value === "string" ? value : "";
  return text !== "" ? text : fallback;
}

/** The sentence for `value`, or null for the generic text. */
function humanized(value: unknown, now: number): string | null {
  const raw = textOf(value);
  if (raw === null || raw.trim() === "") return null;
  let text = raw.trim();

  const lock = PIN_LOCKED.exec(text);
  if (lock) {
    pinLockUntil.value = now + Number(lock[1]) * 1000;
    return t("errors.pinLocked", { time: formatLockTime(Number(lock[1])) });
  }

  if (isOfflineText(text)) return t("errors.offline");

  const open = text.indexOf("{");
  const close = text.lastIndexOf("}");
  if (open !== -1 && close > open) {
    try {
      const inner = textOf(JSON.parse(text.slice(open, close + 1)));
      if (inner !== null && inner.trim() !== "") text = inner.trim();
    } catch {
      // not JSON after all: keep the text
    }
  }

  text = text.replace(/^API error \d+[^:]*:\s*/, "");
  if (text === "" || looksLikeJson(text) || (text.includes("\n") && text.includes(" at "))) return null;

  if ((KNOWN_CODES as readonly string[]).includes(text)) return t(`errors.codes.${text}`);
  if (/^[a-z][a-z0-9_]*$/.test(text)) return null;
  return text;
}

/** The PIN-lock sentence, re-evaluated every second while a lock runs
 *  (null once it ended). Stop the returned timer with `stop`. */
export function pinLockCountdown(onTick: (sentence: string | null) => void): { stop: () => void } {
  const tick = () => {
    const sentence = pinLockSentence();
    onTick(sentence);
    if (sentence === null) {
      clearInterval(timer);
      pinLockUntil.value = null;
    }
  };
  const timer = setInterval(tick, 1000);
  tick();
  return { stop: () => clearInterval(timer) };
}
