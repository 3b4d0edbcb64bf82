import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LibraryCollection } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import { defaultFilter, filterOwned, type LibraryFilter } from "@/pages/library/filters/filters";
import {
  PRESETS,
  filterRules,
  filterTokens,
  presetFilter,
  removeToken,
  savePlan,
  type Preset,
} from "@/pages/library/filters/filter-tokens";
import { useFlagsStore } from "@/stores/flags";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { mountLibrary, owned } from "./library-fixtures";
import { freshApp } from "./support";

const t = (key: string, named?: Record<string, unknown>) => (named ? i18n.global.t(key, named) : i18n.global.t(key));
const f = (over: Partial<LibraryFilter> = {}): LibraryFilter => ({ ...defaultFilter(), ...over });
const picks: LibraryCollection = {
  id: "c1",
  name: "Picks",
  kind: "manual",
  sort_order: 0,
  manual_items: [],
  game_count: 0,
  created_at: "",
  updated_at: "",
};
const labels = (x: LibraryFilter) => filterTokens(x, [picks], t).map((k) => k.label);

describe("presets", () => {
  it.each<[Preset, Partial<LibraryFilter>]>([
    ["attention", { states: ["error", "conflict", "paused", "device_limit", "missing", "candidate"] }],
    ["neverBackedUp", { states: ["never", "unknown", "observing"] }],
    ["cloudOnly", { states: ["cloudonly"] }],
    ["playedMonth", { played: "30" }],
    ["rated4", { rating: 4 }],
    ["heavy", { size: "lg" }],
  ])("%s sets the whole filter, keeping the search text", (preset, want) => {
    expect(presetFilter(preset, "ember")).toEqual(f({ q: "ember", ...want }));
  });

  it("are named as the rail shows them", () => {
    expect(PRESETS.map((p) => t(`library.rail.preset.${p}`))).toEqual([
      "Needs attention",
      "Never backed up",
      "Saved only in the cloud",
      "Played this month",
      "Rated 4 and up",
      "Heavy saves",
    ]);
  });
});

describe("tokens", () => {
  it.each<[string, Partial<LibraryFilter>, string[]]>([
    ["the default filter has none", {}, []],
    ["a blank search has none", { q: "   " }, []],
    ["search text in quotation marks, trimmed", { q: " ember " }, ["“ember”"]],
    ["each state by its label", { states: ["error", "cloudonly"] }, ["Last backup failed", "Saved in the cloud"]],
    ["each source by its label", { sources: ["battlenet", "manual", "pylora"] }, ["Battle.net", "Manual", "Pylora"]],
    ["hours", { minHours: 12 }, ["12 h or more"]],
    ["a known collection by name", { collection: "c1" }, ["Picks"]],
    ["an unknown collection", { collection: "gone" }, ["Collection"]],
    ["forgotten hidden is the default", { forgotten: "hide" }, []],
    [
      "every field at once, in the record's order",
      {
        q: "x",
        states: ["never"],
        sources: ["steam"],
        played: "stale",
        rating: -1,
        minHours: 5,
        size: "none",
        presence: "here",
        forgotten: "only",
        collection: "c1",
      },
      [
        "“x”",
        "No backup yet",
        "Steam",
        "Over 90 days ago",
        "Unrated",
        "5 h or more",
        "No saves",
        "This machine",
        "Forgotten only",
        "Picks",
      ],
    ],
  ])("%s", (_name, over, want) => {
    expect(labels(f(over))).toEqual(want);
  });

  it("every choice of every field has a distinct label", () => {
    const seen = (field: keyof LibraryFilter, values: unknown[]) =>
      new Set(values.map((v) => labels(f({ [field]: v }))[0])).size;
    expect(seen("played", ["7", "30", "90", "stale", "never"])).toBe(5);
    expect(seen("rating", [5, 4, 3, -1])).toBe(4);
    expect(seen("size", ["none", "sm", "md", "lg"])).toBe(4);
    expect(seen("presence", ["here", "cloud"])).toBe(2);
    expect(seen("forgotten", ["show", "only"])).toBe(2);
  });

  it("removing a token resets just its field, or takes out just its state or source", () => {
    const full = f({
      q: "x",
      states: ["never", "error"],
      sources: ["steam", "gog"],
      played: "7",
      rating: 5,
      minHours: 3,
      size: "md",
      presence: "cloud",
      forgotten: "show",
      collection: "c1",
    });
    const tokens = filterTokens(full, [picks], t);
    expect(tokens).toHaveLength(12);
    for (const token of tokens) {
      const after = removeToken(full, token);
      const changed = (Object.keys(full) as (keyof LibraryFilter)[]).filter(
        (k) => JSON.stringify(after[k]) !== JSON.stringify(full[k]),
      );
      expect(changed, token.label).toEqual([token.field]);
      expect(filterTokens(after, [picks], t).map((k) => k.label)).toEqual(
        tokens.filter((k) => k !== token).map((k) => k.label),
      );
    }
    expect(removeToken(full, tokens[1]!).states).toEqual(["error"]);
    expect(
      removeToken(
        full,
        tokens.find((k) => k.field === "q")!,
      ).q,
    ).toBe("");
    expect(
      removeToken(
        full,
        tokens.find((k) => k.field === "collection")!,
      ).collection,
    ).toBeNull();
  });
});

describe("a filter as collection rules", () => {
  it.each<[string, Partial<LibraryFilter>, unknown[], string[]]>([
    ["nothing set", {}, [], []],
    ["search text", { q: " ember " }, [{ type: "title", op: "contains", value: "ember" }], []],
    ["states", { states: ["error", "missing"] }, [{ type: "sync_state", values: ["error", "missing"] }], []],
    ["sources", { sources: ["steam"] }, [{ type: "source", values: ["steam"], value: null }], []],
    ...(["7", "30", "90"] as const).map((d): [string, Partial<LibraryFilter>, unknown[], string[]] => [
      `played in ${d} days`,
      { played: d },
      [{ type: "last_played", op: "within_days", days: Number(d), date: null }],
      [],
    ]),
    ["stale cannot be said", { played: "stale" }, [], ["lastPlayed"]],
    ["never played cannot be said", { played: "never" }, [], ["lastPlayed"]],
    ...([5, 4, 3] as const).map((r): [string, Partial<LibraryFilter>, unknown[], string[]] => [
      `${r} stars and up`,
      { rating: r },
      [{ type: "rating", op: "gte", value: r }],
      [],
    ]),
    ["unrated cannot be said", { rating: -1 }, [], ["unrated"]],
    ["hours", { minHours: 20 }, [{ type: "hours", op: "gte", min: 20, max: null }], []],
    ["here", { presence: "here" }, [{ type: "installed", value: true }], []],
    ["not here", { presence: "cloud" }, [{ type: "installed", value: false }], []],
    ["save size", { size: "sm" }, [], ["saveSize"]],
    ["forgotten only", { forgotten: "only" }, [], ["forgotten"]],
    ["a collection", { collection: "c1" }, [], ["collection"]],
    [
      "stale and 5 stars: the rating rule, last played left out",
      { played: "stale", rating: 5 },
      [{ type: "rating", op: "gte", value: 5 }],
      ["lastPlayed"],
    ],
  ])("%s", (_name, over, conditions, leftOut) => {
    const { rules, leftOut: out } = filterRules(f(over));
    expect(rules).toEqual(conditions.length > 0 ? { logic: "and", conditions } : null);
    expect(out).toEqual(leftOut);
  });

  it("joins every rule with and, in the record's order", () => {
    const { rules } = filterRules(f({ q: "a", presence: "here", rating: 4, minHours: 2 }));
    expect(rules?.logic).toBe("and");
    expect(rules?.conditions.map((c) => ("type" in c ? c.type : "group"))).toEqual([
      "title",
      "rating",
      "hours",
      "installed",
    ]);
  });
});

describe("what saving a filter creates", () => {
  const shown = [{ owned_game_id: "o1" }, { external_game_id: "e1" }, {}, { owned_game_id: null }];
  const plan = (x: LibraryFilter, items = shown) => savePlan(x, filterTokens(x, [picks], t), items, t);

  it("smart when any rule results, named by its tokens", () => {
    expect(plan(f({ played: "stale", rating: 5 }))).toEqual({
      kind: "smart",
      name: "Over 90 days ago · 5 stars",
      rules: { logic: "and", conditions: [{ type: "rating", op: "gte", value: 5 }] },
      leftOut: ["lastPlayed"],
    });
  });

  it("else the shown games with an id, counting those without", () => {
    expect(plan(f({ size: "lg" }))).toEqual({
      kind: "manual",
      name: "Over 200 MB",
      items: [
        { owned_game_id: "o1", role: "include" },
        { external_game_id: "e1", role: "include" },
      ],
      notSynced: 2,
    });
    expect(plan(f())).toMatchObject({ kind: "manual", name: "Saved filter" });
    expect(plan(f(), [{}])).toEqual({ kind: "nothing" });
    expect(plan(f(), [])).toEqual({ kind: "nothing" });
  });

  it("cuts a long name to 60 characters", () => {
    const name = (
      plan(f({ q: "a very long search text that goes on!", states: ["device_limit", "conflict"] })) as {
        name: string;
      }
    ).name;
    expect(name).toBe("“a very long search text that goes on!” · This machine can't");
    expect([...name]).toHaveLength(60);
  });

  it("the not-synced count reads in singular and plural", () => {
    expect(i18n.global.t("library.rail.notSynced", { n: 1 }, 1)).toBe("1 game is not synced yet and were left out");
    expect(i18n.global.t("library.rail.notSynced", { n: 3 }, 3)).toBe("3 games are not synced yet and were left out");
  });
});

describe("owned games under the presets", () => {
  const NOW = Date.parse("2026-06-30T12:00:00Z");
  const ago = (d: number) => new Date(NOW - d * 86_400_000).toISOString();
  const games = [
    owned("recent", "Recent", { last_played: ago(10), installed: true }),
    owned("old", "Old", { last_played: ago(120) }),
    owned("never", "Never", { last_played: null }),
  ];
  const ratings: Record<string, number> = { recent: 3, old: 5 };
  const ids = (p: Preset) =>
    filterOwned(games, presetFilter(p), {
      installed: (g) => g.installed,
      ratingOf: (g) => ratings[g.id] ?? null,
      collections: [],
      now: NOW,
    }).map((g) => g.id);

  it.each<[Preset, string[]]>([
    ["attention", []],
    ["neverBackedUp", []],
    ["cloudOnly", []],
    ["playedMonth", ["recent"]],
    ["rated4", ["old"]],
    ["heavy", []],
  ])("%s keeps %j", (p, want) => {
    expect(ids(p)).toEqual(want);
  });
});

describe("the rail on the library page", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp()
      .on("list_downloads", [])
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true }), owned("o2", "Tides")])
      .on("get_library_collections", [picks])
      .on("local_store_get", null)
      .on("create_library_collection", (p) => ({ ...picks, id: "c2", name: p.name, kind: p.kind }));
    useSessionStore().$patch({
      initialised: true,
      authenticated: true,
      user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
    });
    useFlagsStore().set({});
  });

  async function mountRail() {
    usePreferencesStore().prefs.libraryDefaultView = "grid";
    const { wrapper } = await mountLibrary("/");
    await wrapper.get('[data-testid="library-filters"]').trigger("click");
    return wrapper;
  }
  const rows = (w: Awaited<ReturnType<typeof mountRail>>) =>
    w.findAll('[data-testid^="library-item-"]').map((r) => r.attributes("data-testid"));
  const toast = () => useToastStore().toasts.at(-1);

  it("a control filters the list and shows its token; removing the token restores the list", async () => {
    const w = await mountRail();
    const pressed = () =>
      w.findAll('[data-testid^="rail-preset-"][aria-pressed="true"]').map((b) => b.attributes("data-testid"));
    await w.get('[data-testid="rail-preset-rated4"]').trigger("click");
    expect(pressed()).toEqual(["rail-preset-rated4"]);
    expect((w.get('[data-testid="rail-rating"]').element as HTMLSelectElement).value).toBe("4");
    await w.get('[data-testid="rail-preset-playedMonth"]').trigger("click");
    expect(pressed()).toEqual(["rail-preset-playedMonth"]);
    expect(w.findAll('[data-testid="library-token"]').map((x) => x.text())).toEqual(["Last 30 days"]);
    await w.get('[data-testid="library-token-remove-played"]').trigger("click");
    expect(pressed()).toEqual([]);
    await w.get('[data-testid="rail-hours"]').setValue("12");
    expect(w.findAll('[data-testid="library-token"]').map((x) => x.text())).toEqual(["12 h or more"]);
    expect(rows(w)).toEqual([]);
    await w.get('[data-testid="library-token-remove-minHours"]').trigger("click");
    expect((w.get('[data-testid="rail-hours"]').element as HTMLInputElement).value).toBe("0");
    await w.get('[data-testid="rail-presence"]').setValue("here");
    expect(rows(w)).toEqual(["library-item-o1"]);
    expect(w.findAll('[data-testid="library-token"]').map((x) => x.text())).toEqual(["This machine"]);
    await w.get('[data-testid="library-token-remove-presence"]').trigger("click");
    expect(rows(w)).toHaveLength(2);
    expect(w.find('[data-testid="library-tokens"]').exists()).toBe(false);
  });

  it("saves a filter with rules as a smart collection, naming what was left out", async () => {
    const w = await mountRail();
    await w.get('[data-testid="rail-presence"]').setValue("cloud");
    await w.get('[data-testid="rail-collection"]').setValue("c1");
    await w.get('[data-testid="rail-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("create_library_collection").map((c) => c.payload)).toEqual([
      {
        name: "Not on this machine · Picks",
        kind: "smart",
        rules: { logic: "and", conditions: [{ type: "installed", value: false }] },
        manualItems: [],
        sortOrder: null,
      },
    ]);
    expect(toast()).toMatchObject({
      title: "Smart collection created",
      status: "It follows your filters and updates on its own.",
      detail: "Left out: collection",
    });
    expect((w.get('[data-testid="rail-collection"]').element as HTMLSelectElement).options).toHaveLength(3);
  });

  it("without rules pins the shown games; with none shown there is nothing to save; a failure is told", async () => {
    const w = await mountRail();
    await w.get('[data-testid="rail-size"]').setValue("none");
    await w.get('[data-testid="rail-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("create_library_collection")[0]!.payload).toMatchObject({
      name: "No saves",
      kind: "manual",
      rules: null,
      manualItems: [
        { owned_game_id: "o1", role: "include" },
        { owned_game_id: "o2", role: "include" },
      ],
    });
    expect(toast()).toMatchObject({ title: "Collection created", detail: undefined });

    await w.get('[data-testid="rail-size"]').setValue("lg");
    await w.get('[data-testid="rail-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("create_library_collection")).toHaveLength(1);
    expect(toast()).toMatchObject({
      title: "Nothing to save",
      status: "No game in this view can be pinned into a collection yet.",
    });

    ipc.on("create_library_collection", () => fakeError("boom"));
    await w.get('[data-testid="rail-size"]').setValue("any");
    await w.get('[data-testid="rail-save"]').trigger("click");
    await flushPromises();
    expect(toast()).toMatchObject({ title: "Saved filter", variant: "error", status: "Failed to save collection" });
  });
});
