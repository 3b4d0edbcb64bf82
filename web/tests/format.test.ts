import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { formatBytes } from "@/format/bytes";
import { formatDate, formatRelative } from "@/format/dates";
import {
  galleryStrip,
  isVideoUrl,
  mediaConfig,
  resolveImageUrl,
  resolveVideoUrl,
  type MediaConfig,
} from "@/format/media";
import { discounted, formatMoney, formatPrice } from "@/format/money";
import { pageItems } from "@/format/pager";
import { playerFrameUrl } from "@/format/rich-text";
import { sourceLabel } from "@/format/sources";
import { i18n } from "@/i18n";

// Intl separates currency and amount with narrow or plain no-break spaces.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("money", () => {
  it.each<[number, string | null, string]>([
    [1999, "usd", "$19.99"],
    [1999, null, "$19.99"],
    [500, "eur", "5,00 €"],
    [1500, "jpy", "￥1,500"],
    [1500, "inr", "₹1,500"],
    [12345, "GBP", "£123.45"],
    [250, "chf", "CHF 2.50"],
    [999, "xyz", "XYZ 9.99"],
  ])("%d %s is %j", (minor, currency, text) => {
    expect(plain(formatMoney(minor, currency))).toBe(text);
  });

  it("shows free prices and discounts", () => {
    expect(formatPrice(0, "usd", "Free")).toBe("Free");
    expect(formatPrice(-5, "usd", "Free")).toBe("Free");
    expect(discounted(1999, 0.25)).toEqual({ price: 1499, percent: 25 });
    expect(discounted(1000, 0.333)).toEqual({ price: 667, percent: 33 });
  });
});

describe("byte sizes", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [9_949, "9.9 KB"],
    [15_300_000, "15 MB"],
    [999_960, "1.0 MB"],
    [2_500_000_000, "2.5 GB"],
    [7e15, "7000 TB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Infinity, "—"],
  ])("%d bytes read %j", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("dates", () => {
  it("formats in the UI locale with a dash for invalid dates", () => {
    expect(formatDate("2026-03-05T12:00:00Z", "medium", "en-US")).toBe("Mar 5, 2026");
    expect(formatDate("2026-03-05T12:00:00Z", "medium", "fr-FR")).toBe("5 mars 2026");
    expect(formatDate("not a date", "medium", "en-US")).toBe("—");
    expect(formatDate(null)).toBe("—");
  });

  it("reads a day without a time as that day, also west of Greenwich", () => {
    const tz = process.env.TZ;
    process.env.TZ = "America/New_York";
    try {
      expect(formatDate("2026-12-29", "medium", "en-US")).toBe("Dec 29, 2026");
      expect(formatDate("2026-12-29", "long", "fr-FR")).toBe("29 décembre 2026");
    } finally {
      if (tz === undefined) delete process.env.TZ;
      else process.env.TZ = tz;
    }
  });

  it.each<[number, string]>([
    [-30, "30 seconds ago"],
    [-90, "2 minutes ago"],
    [-3 * 3600, "3 hours ago"],
    [-86400, "yesterday"],
    [-8 * 86400, "last week"],
    [-40 * 86400, "last month"],
    [-400 * 86400, "last year"],
    [2 * 86400, "in 2 days"],
  ])("%d s from now reads %j", (offset, text) => {
    const now = Date.UTC(2026, 0, 1);
    expect(formatRelative(now + offset * 1000, now, "en-US")).toBe(text);
  });
});

describe("pager", () => {
  const render = (items: ReturnType<typeof pageItems>) => items.map((i) => (i === "gap" ? "·" : String(i))).join(" ");
  it.each<[number, number, string]>([
    [1, 20, "1 2 3 4 5 · 20"],
    [3, 20, "1 2 3 4 5 · 20"],
    [4, 20, "1 2 3 4 5 6 · 20"],
    [10, 20, "1 · 8 9 10 11 12 · 20"],
    [18, 20, "1 · 16 17 18 19 20"],
    [20, 20, "1 · 16 17 18 19 20"],
    [4, 7, "1 2 3 4 5 6 7"],
    [1, 1, "1"],
    [1, 0, ""],
  ])("page %d of %d shows %j", (current, total, text) => {
    expect(render(pageItems(current, total))).toBe(text);
  });
});

describe("media addresses", () => {
  const on: MediaConfig = {
    ...mediaConfig,
    mediaBase: "https://media.test",
    transformEnabled: true,
    transformOrigin: "https://img.test",
  };
  const off: MediaConfig = { ...on, transformEnabled: false };

  it("joins relative paths to the media base and falls back to the placeholder", () => {
    expect(resolveImageUrl("/covers/a.jpg", {}, off)).toBe("https://media.test/covers/a.jpg");
    expect(resolveImageUrl("https://cdn.test/x.png", {}, off)).toBe("https://cdn.test/x.png");
    expect(resolveImageUrl("", {}, off)).toBe("https://media.test/assets/placeholder/cover.jpg");
  });

  it("transforms images only when switched on, clamping the options", () => {
    expect(resolveImageUrl("a.jpg", { preset: "hero" }, on)).toBe(
      "https://img.test/cdn-cgi/image/width=1280,format=auto,fit=cover/https://media.test/a.jpg",
    );
    expect(resolveImageUrl("a.jpg", { width: 9000, height: 2, quality: 150 }, on)).toBe(
      "https://img.test/cdn-cgi/image/width=5000,format=auto,height=10,fit=cover,quality=100/https://media.test/a.jpg",
    );
    expect(resolveImageUrl("https://x.test/v.m3u8", {}, on)).toBe("https://x.test/v.m3u8");
    expect(resolveVideoUrl("https://x.test/v.mp4", 4000, on)).toBe(
      "https://img.test/cdn-cgi/media/mode=video,width=2000/https://x.test/v.mp4",
    );
    expect(resolveVideoUrl("https://x.test/v.mp4", 4000, off)).toBe("https://x.test/v.mp4");
  });

  it.each<[string, boolean]>([
    ["https://x.test/clip.MP4?t=1", true],
    ["https://x.test/cdn-cgi/media/foo", true],
    ["https://streamcdn.pylora-quenfel.com/abc", true],
    ["https://eu.streams.pylora-quenfel.com/abc", true],
    ["http://streamcdn.pylora-quenfel.com/abc", false],
    ["https://user:pw@streamcdn.pylora-quenfel.com/abc", false],
    ["https://evilstreamcdn.pylora-quenfel.com.attacker.test/abc", false],
    ["https://x.test/poster.jpg", false],
  ])("%s is a video: %s", (address, video) => {
    expect(isVideoUrl(address)).toBe(video);
  });

  // The players' table the native navigation guard is tested against too
  // (tests/host/shell): its rows are the frame policy's player hosts.
  it("takes for the streaming provider's player exactly the rows of the players' table that say so", () => {
    const table = JSON.parse(readFileSync(resolve(__dirname, "../../tests/host/shell/player_frames.json"), "utf8")) as {
      frames: { address: string; role: string; sub_frame: boolean; streaming_player: boolean }[];
    };
    expect(table.frames.length).toBeGreaterThan(0);
    for (const row of table.frames) {
      expect([isVideoUrl(row.address), playerFrameUrl(row.address) !== null], `${row.address} (${row.role})`).toEqual([
        row.streaming_player,
        row.streaming_player,
      ]);
    }
    // A player the page embeds is one the window lets a frame load, but for
    // the provider's main domain itself, which the frame policy leaves out.
    const refused = table.frames.filter((r) => r.streaming_player && !r.sub_frame).map((r) => r.role);
    expect(refused).toEqual(["the main domain itself"]);
  });

  it("builds a gallery strip of at most four distinct images", () => {
    const strip = galleryStrip(
      [
        "/c.jpg",
        "https://media.test/c.jpg",
        "/h.jpg",
        "/1.jpg",
        "/1.jpg",
        "/v.mp4",
        "/2.jpg",
        "/3.jpg",
        "/4.jpg",
        "/5.jpg",
      ],
      "https://media.test/c.jpg",
      "/h.jpg",
      off,
    );
    expect(strip).toEqual(["/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg"].map((p) => `https://media.test${p}`));
    expect(galleryStrip([], "/c.jpg", null, off)).toEqual(["https://media.test/c.jpg"]);
    expect(galleryStrip([], null, null, off)).toEqual(["https://media.test/assets/placeholder/cover.jpg"]);
  });
});

describe("source names", () => {
  it.each([
    ["steam", "Steam"],
    ["battlenet", "Battle.net"],
    ["manual", "Manual"],
    ["emulator", "Emulator"],
    ["someday", "someday"],
  ])("names %s as %s", (source, label) => {
    i18n.global.locale.value = "en";
    expect(sourceLabel(source, (key) => i18n.global.t(key))).toBe(label);
  });
});
