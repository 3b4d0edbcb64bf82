import { describe, expect, it } from "vitest";
import {
  PASTED_CODE_MAX,
  codeGroups,
  joinedCode,
  normalizeCode,
  typeIntoGroup,
} from "@/pages/checkout/activation-code";
import { readFrameMessage } from "@/platform/card-frame";
import { parseMajorAmount } from "@/format/money";
import { balanceSplit, balanceUsable, cartRow, cartTotal } from "@/pages/checkout/money";
import type { CartEntry } from "@/ipc/types";
import { errorCode } from "@/errors/codes";

describe("custom deposit amounts", () => {
  it.each<[string, string, number | null]>([
    ["1.005", "usd", 101],
    ["0.99", "usd", 99],
    ["12.5", "usd", 1250],
    ["19,99", "eur", 1999],
    ["100", "jpy", 100],
    ["500", "inr", 500],
    ["100.6", "krw", 101],
    ["", "usd", null],
    ["1e3", "usd", null],
    ["-5", "usd", null],
  ])("%s %s is %s minor units", (text, currency, minor) => {
    expect(parseMajorAmount(text, currency)).toBe(minor);
  });
});

const entry = (
  parts: Partial<CartEntry> & { price?: number; promo?: number | null; used?: number | null },
): CartEntry => ({
  id: "c-1",
  added_at: null,
  listing: parts.listing ?? null,
  asset: {
    id: "g-1",
    title: "Game",
    base_us_price: parts.price ?? 2000,
    promo: parts.promo ?? null,
    main_image: "",
    media_path: [],
    marketplace_price: parts.used ?? null,
    publisher: { id: "p", name: "P" },
    release_date: null,
    positive_count: 3,
    negative_count: 1,
    game: null,
  },
});

describe("cart rows", () => {
  it("prices new, discounted and used copies in whole minor units and sums them as integers", () => {
    const fresh = cartRow(entry({ price: 1999.4 }), () => "");
    // The store's discount fraction, as on the store's cards.
    const promo = cartRow(entry({ price: 2000, promo: 0.25 }), () => "");
    const used = cartRow(
      entry({ price: 2000, used: 1500, listing: { id: "l-1", reserved_until: "2099-01-01T00:00:00Z" } }),
      () => "",
    );
    const dearUsed = cartRow(
      entry({ price: 1000, used: 1200, listing: { id: "l-2", reserved_until: "2099-01-01T00:00:00Z" } }),
      () => "",
    );
    expect([fresh.price, fresh.salePrice]).toEqual([1999, null]);
    expect([promo.salePrice, promo.discountPercent]).toEqual([1500, 25]);
    expect([used.checkoutId, used.source, used.salePrice, used.discountPercent]).toEqual(["l-1", "used", 1500, 25]);
    expect([dearUsed.price, dearUsed.salePrice]).toEqual([1200, null]);
    expect(cartTotal([fresh, promo, used, dearUsed])).toBe(1999 + 1500 + 1500 + 1200);
    expect(fresh.positivePercent).toBe(75);
  });

  it("applies the balance only in the cart's currency and never beyond the total", () => {
    expect(balanceUsable(2450, "USD", "usd")).toBe(true);
    expect(balanceUsable(2450, "eur", "usd")).toBe(false);
    expect(balanceUsable(0, "usd", "usd")).toBe(false);
    expect(balanceSplit(2450, 1999)).toEqual({ applied: 1999, remaining: 0 });
    expect(balanceSplit(1000, 1999)).toEqual({ applied: 1000, remaining: 999 });
  });
});

describe("error codes", () => {
  it.each<[string, string | null]>([
    ['API error 400 Bad Request: {"code":"promo_code_used_up"}', "promo_code_used_up"],
    ['API error 429: {"error":"rate_limited","detail":{"x":1}}', "rate_limited"],
    ["API error 500: upstream {broken", null],
    ["no json here", null],
  ])("%s reads %s", (text, code) => {
    expect(errorCode(text)).toBe(code);
  });
});

describe("activation codes", () => {
  it("maps look-alike letters, drops the rest and flows into the next groups", () => {
    expect(normalizeCode("o1l-i*x")).toBe("0111X");
    const code = typeIntoGroup("", 0, "abcde fghjk");
    expect(codeGroups(code)).toEqual(["ABCDE", "FGHJK", "", "", ""]);
    expect(joinedCode(typeIntoGroup(code, 2, "mnpqrstvwxyz0123"))).toBe("ABCDE-FGHJK-MNPQR-STVWX-YZ012");
  });

  it("a key pasted whole with its dashes fits the first box and keeps every character", () => {
    const pasted = "DEMKY-GAME0-00001-PQ2Y7-R4ZTW";
    // What the box's length limit lets through of the paste.
    const kept = pasted.slice(0, PASTED_CODE_MAX);
    expect(joinedCode(typeIntoGroup("", 0, kept))).toBe(pasted);
  });
});

describe("card frame messages", () => {
  const frame = {} as Window;
  const msg = (origin: string, source: unknown, data: unknown) => ({ origin, source, data }) as MessageEvent;
  it("reads only the frame's own messages from its origin", () => {
    const token = { pq: "card", type: "token", token: "ctok" };
    expect(readFrameMessage(msg("app://card.localhost", frame, token), frame, "app://card.localhost")).toEqual(token);
    expect(readFrameMessage(msg("app://evil.localhost", frame, token), frame, "app://card.localhost")).toBeNull();
    expect(readFrameMessage(msg("app://card.localhost", {}, token), frame, "app://card.localhost")).toBeNull();
    expect(
      readFrameMessage(msg("app://card.localhost", frame, { type: "token" }), frame, "app://card.localhost"),
    ).toBeNull();
  });
});
