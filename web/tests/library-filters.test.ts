import { describe, expect, it } from "vitest";
import type { LibraryCollection } from "@/ipc/generated/commands";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";
import {
  defaultFilter,
  filterItems,
  filterOwned,
  scopeFilter,
  scopeOf,
  type LibraryFilter,
  type OwnedFacts,
} from "@/pages/library/filters/filters";

const NOW = Date.parse("2026-06-30T12:00:00Z");
const daysAgo = (d: number) => new Date(NOW - d * 86_400_000).toISOString().replace("T", " ").slice(0, 19);
const owned = (id: string, title: string, over: Partial<OwnedGameShort> = {}): OwnedGameShort =>
  ({ id, installed: false, game: { id: `g-${id}`, title, main_image: "" }, ...over }) as OwnedGameShort;

const games = [
  owned("fresh", "Fresh Start", { last_played: daysAgo(3), hours: 2, installed: true }),
  owned("month", "Month Old", { last_played: daysAgo(20), hours: 40 }),
  owned("season", "Season Pass", { last_played: daysAgo(80), hours: 12.5, installed: true }),
  owned("stale", "Stale Bread", { last_played: daysAgo(200), hours: 200 }),
  owned("never", "Never Opened", { last_played: null, hours: null }),
];
const ratings: Record<string, number> = { fresh: 5, month: 4, season: 3, stale: 1 };
const collection: LibraryCollection = {
  id: "c1",
  name: "Picks",
  kind: "manual",
  sort_order: 0,
  manual_items: [
    { owned_game_id: "month", role: "include" },
    { owned_game_id: "never", role: "include" },
    { owned_game_id: "stale", role: "exclude" },
  ],
  game_count: 2,
  created_at: "",
  updated_at: "",
};
const facts: OwnedFacts = {
  installed: (g) => g.installed,
  ratingOf: (g) => ratings[g.id] ?? null,
  collections: [collection],
  now: NOW,
};
const ids = (f: Partial<LibraryFilter>) => filterOwned(games, { ...defaultFilter(), ...f }, facts).map((g) => g.id);

describe("filtering owned games", () => {
  it.each<[string, Partial<LibraryFilter>, string[]]>([
    ["no filter keeps all", {}, ["fresh", "month", "season", "stale", "never"]],
    ["title text, case-insensitive and trimmed", { q: "  sEaSoN " }, ["season"]],
    ["played in 7 days", { played: "7" }, ["fresh"]],
    ["played in 30 days", { played: "30" }, ["fresh", "month"]],
    ["played in 90 days", { played: "90" }, ["fresh", "month", "season"]],
    ["stale: over 90 days, never-played excluded", { played: "stale" }, ["stale"]],
    ["never played", { played: "never" }, ["never"]],
    ["rated 4 and up", { rating: 4 }, ["fresh", "month"]],
    ["rated 3 and up", { rating: 3 }, ["fresh", "month", "season"]],
    ["unrated only", { rating: -1 }, ["never"]],
    ["hours or more, unknown hours counting as none", { minHours: 12.5 }, ["month", "season", "stale"]],
    ["on this machine", { presence: "here" }, ["fresh", "season"]],
    ["not on this machine", { presence: "cloud" }, ["month", "stale", "never"]],
    ["a collection's included games only", { collection: "c1" }, ["month", "never"]],
    ["an unknown collection matches nothing", { collection: "gone" }, []],
    [
      "owned games come from the store's own source",
      { sources: ["pylora"] },
      ["fresh", "month", "season", "stale", "never"],
    ],
    ["another source excludes them", { sources: ["steam"] }, []],
    ["owned games have no sync state to match", { states: ["synced"] }, []],
    ["nothing is forgotten: only-forgotten is empty", { forgotten: "only" }, []],
    [
      "no stored cloud bytes: none matches, heavy does not",
      { size: "none" },
      ["fresh", "month", "season", "stale", "never"],
    ],
    ["heavy saves", { size: "lg" }, []],
    ["filters combine", { presence: "here", rating: 4 }, ["fresh"]],
  ])("%s", (_name, f, want) => {
    expect(ids(f)).toEqual(want);
  });
});

const item = (key: string, over: Partial<LibraryItem>): LibraryItem =>
  ({
    key,
    source: "steam",
    title: key,
    installed_here: true,
    hours: null,
    last_played: null,
    rating: null,
    cloud: null,
    external: null,
    pylora: null,
    forgotten_here: false,
    ...over,
  }) as LibraryItem;
const cloud = (state: string, stored_bytes = 0) => ({ state, stored_bytes }) as unknown as LibraryItem["cloud"];
const items = [
  item("hl", { title: "Half-Life", cloud: cloud("synced", 300e6), last_played: daysAgo(2), hours: 30, rating: 5 }),
  item("quest", { source: "itch", title: "Sample Quest", cloud: cloud("candidate"), installed_here: false }),
  item("rom", { source: "emulator", title: "Star Courier", last_played: daysAgo(120) }),
  item("gone", { source: "epic", title: "Gone Home", forgotten_here: true }),
];
const itemKeys = (f: Partial<LibraryFilter>) =>
  filterItems(items, { ...defaultFilter(), ...f }, [collection], NOW).map((i) => i.key);

describe("filtering the games of other launchers, emulators and folders", () => {
  it.each<[string, Partial<LibraryFilter>, string[]]>([
    ["forgotten ones are hidden by default", {}, ["hl", "quest", "rom"]],
    ["forgotten only", { forgotten: "only" }, ["gone"]],
    ["title text", { q: "quest" }, ["quest"]],
    ["by source", { sources: ["itch", "emulator"] }, ["quest", "rom"]],
    ["the owned source leaves them out", { sources: ["pylora"] }, []],
    ["needs attention: their own sync state", scopeFilter("attention"), ["quest"]],
    ["not on this machine", { presence: "cloud" }, ["quest"]],
    ["heavy saves: stored cloud bytes", { size: "lg" }, ["hl"]],
    ["stale", { played: "stale" }, ["rom"]],
    ["rated 4 and up", { rating: 4 }, ["hl"]],
    ["a collection that pins none of them", { collection: "c1" }, []],
  ])("%s", (_name, f, want) => {
    expect(itemKeys(f)).toEqual(want);
  });
});

describe("scopes", () => {
  it("each scope sets the whole filter, and every scope but forgotten hides forgotten items", () => {
    const narrowed = { ...defaultFilter(), q: "x", rating: 5 as const };
    expect(scopeFilter("everything")).toEqual(defaultFilter());
    expect(scopeFilter("attention")).toEqual({
      ...defaultFilter(),
      states: ["error", "conflict", "paused", "device_limit", "missing", "candidate"],
    });
    expect(scopeFilter("cloud")).toEqual({ ...defaultFilter(), presence: "cloud" });
    expect(scopeFilter("forgotten")).toEqual({ ...defaultFilter(), forgotten: "only" });
    expect(["everything", "attention", "cloud"].map((s) => scopeFilter(s as "cloud").forgotten)).toEqual([
      "hide",
      "hide",
      "hide",
    ]);
    expect(scopeOf(narrowed)).toBeNull();
    expect(scopeOf(scopeFilter("cloud"))).toBe("cloud");
  });

  it("on the owned road: attention finds nothing, not-on-this-machine the uninstalled games", () => {
    expect(filterOwned(games, scopeFilter("attention"), facts)).toEqual([]);
    expect(filterOwned(games, scopeFilter("cloud"), facts).map((g) => g.id)).toEqual(["month", "stale", "never"]);
  });
});
