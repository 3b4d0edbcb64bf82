import { beforeEach, describe, expect, it } from "vitest";
import type { FakeIpc } from "@/ipc/fake";
import { fakeError } from "@/ipc/fake";
import type { LibraryCollection } from "@/ipc/generated/commands";
import type { OwnedGameShort } from "@/ipc/types";
import {
  readSidebar,
  sidebarGroups,
  togglePin,
  validateSidebar,
  writeSidebar,
  type SidebarSettings,
} from "@/pages/library/library-local";
import { freshApp } from "./support";

const owned = (id: string, title: string): OwnedGameShort =>
  ({ id, installed: false, game: { id: `g-${id}`, title, main_image: "" } }) as OwnedGameShort;
const coll = (
  id: string,
  name: string,
  sort_order: number,
  ids: string[],
  exclude: string[] = [],
): LibraryCollection => ({
  id,
  name,
  kind: "manual",
  sort_order,
  manual_items: [
    ...ids.map((owned_game_id) => ({ owned_game_id, role: "include" as const })),
    ...exclude.map((owned_game_id) => ({ owned_game_id, role: "exclude" as const })),
  ],
  game_count: ids.length,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
});
const defaults: SidebarSettings = { collapsed: false, group: "collections", sort: "last_played", pinned: null };

describe("sidebar settings record", () => {
  it.each([
    ["nothing stored", null, defaults],
    ["not an object", [1, 2], defaults],
    ["every field wrong", { collapsed: "yes", group: "genre", sort: "rating", pinned: "c1" }, defaults],
    [
      "a valid record",
      { collapsed: true, group: "none", sort: "disk_size", pinned: ["c1", "c2"] },
      { collapsed: true, group: "none", sort: "disk_size", pinned: ["c1", "c2"] },
    ],
    [
      "pinned ids keep strings only, once each",
      { group: "sync", pinned: ["c1", 3, null, "c1", "c2"] },
      { ...defaults, group: "sync", pinned: ["c1", "c2"] },
    ],
  ])("%s", (_name, raw, want) => {
    expect(validateSidebar(raw)).toEqual(want);
  });
});

describe("sidebar settings in library-local.json", () => {
  let ipc: FakeIpc;
  let file: Record<string, string>;
  beforeEach(() => {
    ipc = freshApp();
    file = {};
    ipc
      .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[String(p.key)] ?? null) : null))
      .on("local_store_set", (p) => {
        if (p.store === "library-local.json") file[String(p.key)] = String(p.valueJson);
        return null;
      })
      .on("local_store_save", null);
  });

  it("round-trips the record under the key sidebar and saves the file", async () => {
    await writeSidebar({ collapsed: true, group: "source", sort: "name", pinned: [] });
    expect(JSON.parse(file.sidebar)).toEqual({ collapsed: true, group: "source", sort: "name", pinned: [] });
    expect(ipc.callsOf("local_store_save")[0].payload).toEqual({ store: "library-local.json" });
    expect(await readSidebar()).toEqual({ collapsed: true, group: "source", sort: "name", pinned: [] });
  });

  it("falls back to the defaults on broken JSON or a failed read", async () => {
    file.sidebar = "{not json";
    expect(await readSidebar()).toEqual(defaults);
    ipc.on("local_store_get", () => fakeError("store unavailable"));
    expect(await readSidebar()).toEqual(defaults);
  });

  it("reports a failed write", async () => {
    ipc.on("local_store_set", () => fakeError("disk full"));
    await expect(writeSidebar(defaults)).rejects.toThrow("disk full");
  });
});

describe("pinning collections", () => {
  const all = ["a", "b", "c"];
  it("unpinning out of all-pinned spells out the others; pinning adds back", () => {
    const unpinned = togglePin(defaults, "b", all);
    expect(unpinned).toEqual(["a", "c"]);
    expect(togglePin({ ...defaults, pinned: unpinned }, "b", all)).toEqual(["a", "c", "b"]);
    expect(togglePin({ ...defaults, pinned: [] }, "a", all)).toEqual(["a"]);
  });
});

describe("sidebar groups", () => {
  const games = [
    owned("1", "Ashen Tides"),
    owned("2", "brass Hollow"),
    owned("3", "99 Lanterns"),
    owned("4", "Aurora"),
  ];
  const titles = (gs: OwnedGameShort[]) => gs.map((g) => g.game.title);

  it("A–Z groups by initial letter, case-insensitively, with non-letters last", () => {
    const groups = sidebarGroups(games, "none", [], defaults);
    expect(groups.map((g) => [g.title, titles(g.games)])).toEqual([
      ["A", ["Ashen Tides", "Aurora"]],
      ["B", ["brass Hollow"]],
      ["#", ["99 Lanterns"]],
    ]);
  });

  it("collections: pinned in their order, then the rest, then unpinned ones folded", () => {
    const cs = [
      coll("late", "Later", 2, ["3"]),
      coll("fav", "Favourites", 1, ["1", "2"], ["4"]),
      coll("x", "Old", 3, ["4"]),
    ];
    const groups = sidebarGroups(games, "collections", cs, { ...defaults, pinned: ["fav", "late"] });
    expect(groups.map((g) => [g.title ?? g.label, g.pinned, titles(g.games)])).toEqual([
      ["Favourites", true, ["Ashen Tides", "brass Hollow"]],
      ["Later", true, ["99 Lanterns"]],
      ["other", true, ["Aurora"]],
      ["Old", false, []],
    ]);
  });

  it("an empty pinned collection still shows, so a new one can be seen and filled; the rest follow", () => {
    const groups = sidebarGroups(games, "collections", [coll("e", "Empty", 1, [])], defaults);
    expect(groups.map((g) => [g.title ?? g.label, g.pinned, g.games.length])).toEqual([
      ["Empty", true, 0],
      ["other", true, 4],
    ]);
    const none = sidebarGroups(games, "collections", [coll("e", "Empty", 1, [])], { ...defaults, pinned: [] });
    expect(none.map((g) => [g.title ?? g.label, g.games.length])).toEqual([
      ["all", 4],
      ["Empty", 0],
    ]);
  });

  it("by source: the owned games form one group, none when nothing is shown", () => {
    expect(sidebarGroups(games, "source", [], defaults).map((g) => [g.label, g.games.length])).toEqual([["pylora", 4]]);
    expect(sidebarGroups([], "source", [], defaults)).toEqual([]);
  });
});
