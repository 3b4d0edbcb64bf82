import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  errorHas,
  formatLockTime,
  humanizeError,
  pinLockCountdown,
  pinLockSeconds,
  pinLockSentence,
  pinLockUntil,
} from "@/errors/humanize";
import { i18n } from "@/i18n";

const GENERIC = "Something went wrong. Please try again.";
const OFFLINE = "You appear to be offline.";

beforeEach(() => {
  i18n.global.locale.value = "en";
  pinLockUntil.value = null;
});

describe("humanizeError", () => {
  it.each<[string, unknown, string]>([
    ["404 with a JSON message", 'API error 404: {"message":"Game not found"}', "Game not found"],
    ["500 with a null body", "API error 500: null", GENERIC],
    ["known code", "code_invalid", "This code is not valid or has already been used."],
    [
      "known code inside a JSON body",
      'API error 400: {"error":"rate_limited"}',
      "Too many attempts. Please wait a moment and try again.",
    ],
    ["other lone code", "some_internal_code", GENERIC],
    ["offline marker", "Request failed: error sending request for url (https://x) [pylora:offline]", OFFLINE],
    ["fetch failure", new TypeError("Failed to fetch"), OFFLINE],
    ["connection refused", "tcp connect error: Connection refused (os error 111)", OFFLINE],
    ["not signed in", "User not authenticated", OFFLINE],
    [
      "plain sentence",
      "No install folder found for this game at C:\\Games",
      "No install folder found for this game at C:\\Games",
    ],
    ["object with message", { message: "Cart is empty" }, "Cart is empty"],
    ["object with error", { error: "code_expired" }, "This code has expired."],
    ["nothing usable", { foo: 1 }, GENERIC],
    ["empty text", "", GENERIC],
    ["undefined", undefined, GENERIC],
    ["JSON array", '["a","b"]', GENERIC],
    ["empty rest after the prefix", "API error 502: ", GENERIC],
    ["stack trace", "TypeError: x is undefined\n    at foo (app.js:1:2)", GENERIC],
  ])("%s", (_name, input, expected) => {
    expect(humanizeError(input)).toBe(expected);
  });

  // Bare words such as "network" or "offline" inside unrelated errors must
  // not turn them into the offline sentence.
  it.each([
    "Invalid network name",
    "Save is not available offline: folder missing",
    "Failed to save offline queue: disk full",
    'API error 422: {"message":"Social network handle is taken"}',
    "Offline — no cached library on this device. Connect once to sync.",
  ])("keeps the unrelated error %j", (text) => {
    expect(humanizeError(text)).not.toBe(OFFLINE);
  });

  it("answers in the user's language", () => {
    i18n.global.locale.value = "fr";
    expect(humanizeError("code_expired")).toBe("Ce code a expiré.");
    expect(humanizeError("Request failed: timed out [pylora:offline]")).toBe("Vous semblez être hors ligne.");
  });
});

describe("errorHas", () => {
  it.each<[string, unknown, (string | RegExp)[], boolean]>([
    ["an Error's message", new Error("API error 409 Conflict: already in cart"), ["already in cart"], true],
    ["a string", "Signing error: Declined by the user", ["nope", "Declined by the user"], true],
    ["an error record's message", { message: "invalid_parent_email" }, ["invalid_parent_email"], true],
    ["an error record's error", { error: "avatar_too_large" }, ["avatar_too_large"], true],
    ["texts are matched as written", "Wrong pin", ["wrong PIN"], false],
    ["a pattern anchored at the start", "SAVES_NOT_BACKED_UP: locked", [/^SAVES_NOT_BACKED_UP/], true],
    ["the same pattern further in", "x SAVES_NOT_BACKED_UP", [/^SAVES_NOT_BACKED_UP/], false],
    ["no text at all", 42, ["42"], false],
    ["no marker", "anything", [], false],
  ])("%s", (_, value, markers, found) => {
    expect(errorHas(value, ...markers)).toBe(found);
  });

  it("reads the seconds of a PIN lock, whole, from any thrown value", () => {
    expect(
      [
        "PIN_LOCKED retry_after=42: too many wrong PIN attempts",
        new Error("PIN_LOCKED retry_after=12.5"),
        "Decryption failed (wrong PIN?)",
        null,
      ].map(pinLockSeconds),
    ).toEqual([42, 12, null, null]);
  });
});

describe("PIN lock", () => {
  it("starts a countdown and words the remaining time", () => {
    const now = 1_000_000;
    expect(humanizeError("PIN_LOCKED retry_after=90", now)).toBe(
      "Too many wrong PINs. Try again in 1 minute and 30 seconds.",
    );
    expect(pinLockSentence(now + 31_000)).toBe("Too many wrong PINs. Try again in 59 seconds.");
    expect(pinLockSentence(now + 90_000)).toBeNull();
  });

  it.each<[number, string]>([
    [0.2, "1 second"],
    [59.1, "1 minute"],
    [60, "1 minute"],
    [3600, "1 hour"],
    [3725, "1 hour and 2 minutes"],
    [7260, "2 hours and 1 minute"],
  ])("%d s reads %j", (seconds, text) => {
    expect(formatLockTime(seconds)).toBe(text);
  });

  it("words it in French", () => {
    i18n.global.locale.value = "fr";
    expect(formatLockTime(90)).toBe("1 minute et 30 secondes");
  });
});

describe("PIN lock countdown", () => {
  it("ticks every second until the lock ends", () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(0);
      humanizeError("PIN_LOCKED retry_after=3");
      const seen: (string | null)[] = [];
      pinLockCountdown((s) => seen.push(s));
      vi.advanceTimersByTime(5000);
      expect(seen).toEqual([
        "Too many wrong PINs. Try again in 3 seconds.",
        "Too many wrong PINs. Try again in 2 seconds.",
        "Too many wrong PINs. Try again in 1 second.",
        null,
      ]);
      expect(pinLockUntil.value).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
