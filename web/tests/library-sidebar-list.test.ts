import { describe, expect, it } from "vitest";
import type { LibraryCollection } from "@/ipc/types";
import type { SidebarSettings } from "@/pages/library/sidebar/library-local";
import {
  attentionCount,
  initialOf,
  sidebarGroups,
  sidebarShown,
  type SidebarGame,
  type SidebarGroupRows,
} from "@/pages/library/sidebar/sidebar";
import { SIDEBAR_SORTS } from "@/pages/library/sidebar/library-local";

// The sidebar's list over games of every kind: what its filters keep, its
// sort orders and its four groupings.

const game = (key: string, title: string, over: Partial<SidebarGame> & { members?: string[] } = {}): SidebarGame => {
  const { members = [], ...rest } = over;
  return {
    key,
    title,
    source: "pylora",
    state: null,
    installed: false,
    forgotten: false,
    inCollection: (c) => members.includes(c.id),
    facts: { title, size: null },
    ...rest,
  };
};
const coll = (id: string, name: string, sort_order: number): LibraryCollection =>
  ({ id, name, kind: "manual", sort_order, manual_items: [], rules: null }) as unknown as LibraryCollection;
const defaults: SidebarSettings = { collapsed: false, group: "collections", sort: "last_played", pinned: null };

// An owned game, two launchers' games, an emulator title, a folder game and
// one forgotten here, with what each sort reads.
const library: SidebarGame[] = [
  game("o1", "Ember", {
    installed: true,
    members: ["fav"],
    facts: { title: "Ember", size: 4e9, hours: 12, lastPlayed: "2026-03-01T10:00:00Z", createdAt: "2025-01-01" },
  }),
  game("external:hl", "Half-Life", {
    source: "steam",
    installed: true,
    state: "error",
    members: ["fav", "late"],
    facts: { title: "Half-Life", size: 9e9, hours: 40, lastPlayed: "2026-02-01 10:00:00", createdAt: "2026-02-01" },
  }),
  game("external:wit", "Witcher", {
    source: "gog",
    state: "synced",
    facts: { title: "Witcher", size: null, hours: 3, createdAt: "2026-03-01" },
  }),
  game("external:rom", "Émeraude", {
    source: "emulator",
    installed: true,
    state: "candidate",
    members: ["late"],
    facts: { title: "Émeraude", size: 2e6, hours: null, lastPlayed: "2026-03-05T00:00:00Z" },
  }),
  game("external:dir", "9 Lives", {
    source: "manual",
    state: "never",
    facts: { title: "9 Lives", size: null, createdAt: "2024-06-01" },
  }),
  game("external:gone", "Gone Home", {
    source: "steam",
    forgotten: true,
    state: "conflict",
    facts: { title: "Gone Home", size: null },
  }),
];
const keys = (gs: SidebarGame[]) => gs.map((g) => g.key);
const all = { q: "", here: false, attention: false };

describe("what the sidebar's filters keep", () => {
  it.each<[string, { q: string; here: boolean; attention: boolean }, string[], string[]]>([
    [
      "nothing set: every game, the forgotten one apart",
      all,
      ["o1", "external:hl", "external:wit", "external:rom", "external:dir"],
      ["external:gone"],
    ],
    ["On this PC", { ...all, here: true }, ["o1", "external:hl", "external:rom"], ["external:gone"]],
    // The attention states, not "never"; the forgotten group follows the search alone.
    ["Attention", { ...all, attention: true }, ["external:hl", "external:rom"], ["external:gone"]],
    ["both", { ...all, here: true, attention: true }, ["external:hl", "external:rom"], ["external:gone"]],
    ["search, case and blanks aside", { ...all, q: "  hALF " }, ["external:hl"], []],
    ["search reaching the forgotten game", { ...all, q: "home" }, [], ["external:gone"]],
    ["search matching nothing", { ...all, q: "zzz" }, [], []],
  ])("%s", (_what, f, rows, forgotten) => {
    const shown = sidebarShown(library, f, "name");
    expect(keys(shown.rows).sort()).toEqual([...rows].sort());
    expect(keys(shown.forgotten)).toEqual(forgotten);
  });

  it("counts the games needing attention among those not forgotten, whatever the filters", () => {
    expect(attentionCount(library)).toBe(2);
    expect(attentionCount(library.filter((g) => g.source === "pylora"))).toBe(0);
  });
});

describe("the sidebar's sort orders over mixed games", () => {
  it.each<[SidebarSettings["sort"], string[]]>([
    // Never played last, then by title.
    ["last_played", ["external:rom", "o1", "external:hl", "external:dir", "external:wit"]],
    // Titles compare as they are spelled: an accented initial sorts after z.
    ["name", ["external:dir", "o1", "external:hl", "external:wit", "external:rom"]],
    ["playtime", ["external:hl", "o1", "external:wit", "external:dir", "external:rom"]],
    ["added", ["external:wit", "external:hl", "o1", "external:dir", "external:rom"]],
    ["disk_size", ["external:hl", "o1", "external:rom", "external:dir", "external:wit"]],
  ])("%s", (sort, want) => {
    expect(keys(sidebarShown(library, all, sort).rows)).toEqual(want);
  });

  it("offers the five orders of its settings record", () => {
    expect([...SIDEBAR_SORTS]).toEqual(["last_played", "name", "playtime", "added", "disk_size"]);
  });
});

describe("the sidebar's groups", () => {
  const rows = sidebarShown(library, all, "name").rows;
  const shape = (gs: SidebarGroupRows[]) =>
    gs.map((g) => [g.title ?? (g.label && ("key" in g.label ? g.label.key : g.label.value)), g.pinned, keys(g.games)]);
  const collections = [coll("late", "Later", 2), coll("fav", "Favourites", 1), coll("old", "Old", 3)];

  it("by source: one group a source in the library's order, each in the sort order", () => {
    expect(shape(sidebarGroups(rows, "source", [], defaults))).toEqual([
      ["pylora", true, ["o1"]],
      ["steam", true, ["external:hl"]],
      ["gog", true, ["external:wit"]],
      ["manual", true, ["external:dir"]],
      ["emulator", true, ["external:rom"]],
    ]);
  });

  it("by sync state: most urgent first, the games without a state last", () => {
    expect(shape(sidebarGroups(rows, "sync", [], defaults))).toEqual([
      ["error", true, ["external:hl"]],
      ["never", true, ["external:dir"]],
      ["candidate", true, ["external:rom"]],
      ["synced", true, ["external:wit"]],
      ["nostate", true, ["o1"]],
    ]);
  });

  it("A–Z: by initial without accents, case aside, anything else under # last", () => {
    expect(shape(sidebarGroups(rows, "none", [], defaults))).toEqual([
      ["E", true, ["o1", "external:rom"]],
      ["H", true, ["external:hl"]],
      ["W", true, ["external:wit"]],
      ["#", true, ["external:dir"]],
    ]);
    expect(["ångström", "brass", " zed", "·dot", "42"].map(initialOf)).toEqual(["A", "B", "Z", "#", "#"]);
  });

  it("by collection: pinned ones in their order with every member of any kind, then the rest, then unpinned ones folded", () => {
    expect(shape(sidebarGroups(rows, "collections", collections, { ...defaults, pinned: ["fav", "late"] }))).toEqual([
      ["Favourites", true, ["o1", "external:hl"]],
      ["Later", true, ["external:hl", "external:rom"]],
      ["other", true, ["external:dir", "external:wit"]],
      ["Old", false, []],
    ]);
    // All pinned: an empty collection still shows, to be filled.
    expect(shape(sidebarGroups(rows, "collections", collections, defaults)).map((g) => [g[0], g[2]])).toEqual([
      ["Favourites", ["o1", "external:hl"]],
      ["Later", ["external:hl", "external:rom"]],
      ["Old", []],
      ["other", ["external:dir", "external:wit"]],
    ]);
    // None pinned: every game under "All games".
    expect(
      shape(sidebarGroups(rows, "collections", collections, { ...defaults, pinned: [] })).map((g) => g[0]),
    ).toEqual(["all", "Favourites", "Later", "Old"]);
  });

  it("leaves out empty groups but for collections", () => {
    for (const group of ["source", "sync", "none"] as const)
      expect(sidebarGroups([], group, collections, defaults)).toEqual([]);
    expect(sidebarGroups([], "collections", [], defaults)).toEqual([]);
  });
});
