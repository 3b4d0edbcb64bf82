// The library at scale: the list made once per change and narrowed key by
// key shows exactly what filtering and sorting the whole library anew would.
import { mount } from "@vue/test-utils";
import fc from "fast-check";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h, ref, type Ref } from "vue";
import { useLibraryItemState } from "@/composables/useLibraryItemState";
import { i18n } from "@/i18n";
import type { DownloadProgressEvent, LibraryItem, LocalStorageSnapshot, OwnedGameShort } from "@/ipc/types";
import { keptOrder, useLibraryEntries, type LibraryRow } from "@/pages/library/list/entries";
import {
  defaultFilter,
  filterItems,
  filterOwned,
  forgottenGroupKeeps,
  type LibraryFilter,
} from "@/pages/library/filters/filters";
import { LIBRARY_SORTS, sortBy, type LibrarySort, type SortFacts } from "@/pages/library/list/sort";
import { useDownloadsStore } from "@/stores/downloads";
import { useGamePrefsStore } from "@/stores/game-prefs";
import { keepUnchanged, useOwnedLibraryStore } from "@/stores/library";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useLocalStorageStore } from "@/stores/local-storage";
import { deferred, flush, freshApp } from "./support";

const WORDS = ["ember", "tide", "Émber", "brass", "EM", "lantern", "e", "mbe"];
const STATES = ["error", "conflict", "never", "synced", "candidate", "unknown", "cloudonly"];
const SOURCES = ["steam", "epic", "gog", "itch"];
const when = fc.option(
  fc.integer({ min: 0, max: 400 }).map((d) => new Date(Date.now() - d * 86_400_000 - 3_600_000).toISOString()),
  { nil: null },
);
const title = fc.array(fc.constantFrom(...WORDS), { minLength: 1, maxLength: 3 }).map((w) => w.join(" "));

const ownedArb = fc.record({
  title,
  installed: fc.boolean(),
  hours: fc.option(fc.integer({ min: 0, max: 300 }), { nil: null }),
  last_played: when,
  created_at: when,
  rating: fc.option(fc.integer({ min: 1, max: 5 }), { nil: null }),
  cloud: fc.option(fc.constantFrom(...STATES), { nil: null }),
  forgotten: fc.boolean(),
});
const externalArb = fc.record({
  title,
  source: fc.constantFrom(...SOURCES),
  installed_here: fc.boolean(),
  hours: fc.option(fc.integer({ min: 0, max: 300 }), { nil: null }),
  last_played: when,
  rating: fc.option(fc.integer({ min: 1, max: 5 }), { nil: null }),
  cloud: fc.option(fc.constantFrom(...STATES), { nil: null }),
  stored: fc.integer({ min: 0, max: 400_000_000 }),
  forgotten_here: fc.boolean(),
});
const filterArb = fc.record({
  states: fc.subarray(STATES, { maxLength: 2 }),
  sources: fc.subarray(["pylora", ...SOURCES], { maxLength: 2 }),
  played: fc.constantFrom("any", "7", "30", "90", "stale", "never"),
  rating: fc.constantFrom(0, 5, 4, 3, -1),
  minHours: fc.constantFrom(0, 10, 100),
  size: fc.constantFrom("any", "none", "sm", "md", "lg"),
  presence: fc.constantFrom("any", "here", "cloud"),
  forgotten: fc.constantFrom("hide", "show", "only"),
}) as fc.Arbitrary<Omit<LibraryFilter, "q" | "collection">>;
// The usual filter half the time: only what to do with the forgotten games.
const usualFilterArb = fc.oneof(
  filterArb,
  fc.constantFrom("hide", "show", "only").map((forgotten) => {
    const { q: _q, collection: _c, ...rest } = defaultFilter();
    return { ...rest, forgotten } as Omit<LibraryFilter, "q" | "collection">;
  }),
);
// Typing a word key by key, then other texts: each the search box's content.
const queriesArb = fc
  .tuple(fc.constantFrom(...WORDS), fc.array(fc.constantFrom("", ...WORDS, " Em ", "x")))
  .map(([w, rest]) => [...Array.from({ length: w.length }, (_, i) => w.slice(0, i + 1)), ...rest, ""]);

/** A component that makes the library's lists, handed to `take` with the
 *  games' states they read. */
const mountLists = (
  filter: Ref<LibraryFilter>,
  sort: Ref<LibrarySort>,
  take: (lists: ReturnType<typeof useLibraryEntries>, state: ReturnType<typeof useLibraryItemState>) => void,
) =>
  mount(
    defineComponent({
      setup() {
        const state = useLibraryItemState();
        take(useLibraryEntries(filter, sort, state), state);
        return () => h("div");
      },
    }),
    { global: { plugins: [i18n] } },
  );

const cloudOf = (subject: string, state: string | null, stored = 0) =>
  state === null ? null : ({ subject, state, stored_bytes: stored } as unknown as LibraryItem["cloud"]);

// A sort that takes its last order again when the rows agree where it looks:
// one fact of one row changed (a new facts object, as a row made again has),
// whichever fact and sort, it answers what sorting anew answers.
describe("the order kept", () => {
  const text = fc.option(fc.constantFrom("", "a", "b", "zz", "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z"));
  const num = fc.option(fc.constantFrom(-1, 0, 1, 2, 5, 1e12));
  const title = fc.constantFrom("a", "b", "c");
  const FACTS = {
    title,
    titleKey: title,
    playedAt: num,
    lastPlayed: text,
    createdAt: text,
    hours: num,
    size: num,
    rating: num,
    state: fc.option(fc.constantFrom("error", "conflict", "synced", "cloudonly")),
    stored: num,
  };
  const factsArb = fc.record(FACTS);
  const change = fc.oneof(
    ...Object.entries(FACTS).map(([field, value]) =>
      fc.record({ field: fc.constant(field), value: value as fc.Arbitrary<unknown> }),
    ),
  );
  it("answers what sorting anew answers, whichever fact of a row changes", () => {
    fc.assert(
      fc.property(
        fc.array(factsArb, { minLength: 1, maxLength: 6 }),
        fc.constantFrom(...LIBRARY_SORTS),
        fc.nat(),
        change,
        (facts, sort, at, { field, value }) => {
          const rowsOf = (fs: SortFacts[]) => fs.map((f) => ({ facts: f }) as unknown as LibraryRow);
          const order = keptOrder();
          const rows = rowsOf(facts);
          order(rows, sort);
          const next = rows.map((r, i) => (i === at % rows.length ? { facts: { ...r.facts, [field]: value } } : r));
          const anew = sortBy(next, sort, (r) => r.facts);
          expect(order(next as LibraryRow[], sort)).toEqual(anew);
        },
      ),
      { numRuns: 2000 },
    );
  });
});

describe("a library read again", () => {
  const game = (id: string, title: string, hours = 1) =>
    ({ id, installed: false, hours, game: { id: `g-${id}`, title, tags: ["a"] } }) as unknown as OwnedGameShort;
  const shown = [game("a", "Ember"), game("b", "Tide"), game("c", "Brass")];
  const copy = () => JSON.parse(JSON.stringify(shown)) as OwnedGameShort[];

  it.each<[string, () => OwnedGameShort[], (out: OwnedGameShort[]) => void]>([
    ["unchanged: the list shown itself", copy, (out) => expect(out).toBe(shown)],
    [
      "one game changed: it alone anew",
      () => copy().map((g) => (g.id === "b" ? { ...g, hours: 9 } : g)),
      (out) => expect(out.map((g, i) => g === shown[i])).toEqual([true, false, true]),
    ],
    [
      "a nested value changed: that game anew",
      () =>
        copy().map((g) =>
          g.id === "c" ? ({ ...g, game: { ...g.game, tags: ["b"] } } as unknown as OwnedGameShort) : g,
        ),
      (out) => expect(out.map((g, i) => g === shown[i])).toEqual([true, true, false]),
    ],
    [
      "the same values, their keys in another order: the list shown itself",
      () =>
        copy().map(
          (g) =>
            ({
              game: Object.fromEntries(Object.entries(g.game).reverse()),
              hours: g.hours,
              installed: g.installed,
              id: g.id,
            }) as unknown as OwnedGameShort,
        ),
      (out) => expect(out).toBe(shown),
    ],
    [
      "a key in place of another, as many keys: that game anew",
      () =>
        copy().map((g) => {
          if (g.id !== "a") return g;
          const { hours, ...rest } = g;
          return { ...rest, rating: hours } as unknown as OwnedGameShort;
        }),
      (out) => expect(out.map((g, i) => g === shown[i])).toEqual([false, true, true]),
    ],
    [
      "another order: the games kept, a new list",
      () => copy().reverse(),
      (out) => {
        expect(out).not.toBe(shown);
        expect(out).toEqual([shown[2], shown[1], shown[0]]);
        expect(out[0]).toBe(shown[2]);
      },
    ],
    [
      "a game gone and one come: the rest kept",
      () => [...copy().slice(1), game("d", "Iron")],
      (out) => expect(out.map((g) => shown.includes(g))).toEqual([true, true, false]),
    ],
  ])("%s", (_, fresh, check) => check(keepUnchanged(shown, fresh())));

  // The fresh list after the cached one: the images at the backend's
  // addresses where the cache showed their local copies.
  const withImages = (g: OwnedGameShort, images: Record<string, unknown>) =>
    ({ ...g, game: { ...g.game, ...images } }) as unknown as OwnedGameShort;
  it.each<[string, (g: OwnedGameShort) => OwnedGameShort, boolean]>([
    ["the cover changed", (g) => withImages(g, { main_image: "https://cdn.example/a.png" }), true],
    ["the icon changed", (g) => withImages(g, { icon: "https://cdn.example/a-icon.png" }), true],
    [
      "both changed, the cover null before",
      (g) => withImages(g, { main_image: "https://cdn.example/a.png", icon: "https://cdn.example/i.png" }),
      true,
    ],
    ["the cover and the hours changed", (g) => ({ ...withImages(g, { main_image: "x.png" }), hours: 5 }), false],
    ["the cover and the title changed", (g) => withImages(g, { main_image: "x.png", title: "Ember II" }), false],
    ["a value beside the images added", (g) => withImages(g, { main_image: "x.png", developer: "Iron" }), false],
    ["the cover changed and the tags dropped", (g) => withImages(g, { tags: undefined, main_image: "x.png" }), false],
  ])("a game whose %s: anew, told as changed only in its images: %s", (_, change, told) => {
    const fresh = copy().map((g) => (g.id === "a" ? change(g) : g));
    const seen: [string, OwnedGameShort][] = [];
    const out = keepUnchanged(shown, fresh, (g, old) => seen.push([g.id, old]));
    expect(out[0]).toBe(fresh[0]);
    expect(out.slice(1).map((g, i) => g === shown[i + 1])).toEqual([true, true]);
    expect(seen).toEqual(told ? [["a", shown[0]]] : []);
  });
});

describe("the owned list at sign-in", () => {
  const game = (id: string, title: string) =>
    ({ id, installed: false, hours: 1, game: { id: `g-${id}`, title } }) as unknown as OwnedGameShort;
  const list = (titles: string[]) => titles.map((t, i) => game(`o${i}`, t));

  it("keeps the cached list shown when the fresh one is the same, and follows the fresh one when not", async () => {
    const ipc = freshApp();
    let fresh = deferred<OwnedGameShort[]>();
    ipc
      .on("get_cached_user_library_list", () => list(["Ember", "Tide", "Brass"]))
      .on("get_user_library_list", () => fresh.promise)
      .on("get_listable_dlc_games", []);
    const store = useOwnedLibraryStore();
    const signedIn = store.ensure();
    while (store.games.length === 0) await flush();
    const shown = store.games;
    fresh.resolve(list(["Ember", "Tide", "Brass"]));
    await signedIn;
    expect(store.games).toBe(shown);
    // Read again with one game renamed: that game anew, the others kept.
    fresh = deferred();
    fresh.resolve(list(["Ember", "Tide", "Brass Lantern"]));
    await store.refresh();
    expect(store.games.map((g) => g.game.title)).toEqual(["Ember", "Tide", "Brass Lantern"]);
    expect(store.games.map((g, i) => g === shown[i])).toEqual([true, true, false]);
    // And back: what the fresh list says, not the list read before it.
    fresh = deferred();
    fresh.resolve(list(["Ember", "Tide", "Brass"]));
    await store.refresh();
    expect(store.games.map((g) => g.game.title)).toEqual(["Ember", "Tide", "Brass"]);
  });
});

describe("the library's list at scale", () => {
  let app: ReturnType<typeof mount> | null = null;
  afterEach(() => app?.unmount());

  it("keeps its list when the items road is read again unchanged, and shows a state that changed", async () => {
    freshApp();
    const games = ["Ember", "Tide", "Brass"].map(
      (title, i) =>
        ({
          id: `o${i}`,
          installed: true,
          hours: i,
          last_played: null,
          created_at: null,
          game: { id: `g${i}`, title, main_image: null },
        }) as unknown as OwnedGameShort,
    );
    const itemsOf = (states: string[]) =>
      games.map(
        (g, i) =>
          ({
            key: `pylora:${g.id}`,
            source: "pylora",
            title: g.game.title,
            pylora: g,
            external: null,
            installed_here: true,
            forgotten_here: false,
            cloud: cloudOf(`pylora:${g.id}`, states[i]!),
            rating: null,
          }) as unknown as LibraryItem,
      );
    useOwnedLibraryStore().games = games;
    const items = useLibraryItemsStore();
    items.items = itemsOf(["synced", "error", "error"]);
    let lists: ReturnType<typeof useLibraryEntries> | null = null;
    app = mountLists(ref(defaultFilter()), ref<LibrarySort>("sync"), (l) => (lists = l));
    const first = lists!.entries.value;
    expect(first.map((e) => e.key)).toEqual(["o2", "o1", "o0"]);
    // Read again, the same: the same list, nothing sorted or drawn anew.
    items.items = JSON.parse(JSON.stringify(items.items)) as LibraryItem[];
    expect(lists!.entries.value).toBe(first);
    // One game's save backed up since: its row is made again.
    items.items = itemsOf(["synced", "synced", "error"]);
    expect(lists!.entries.value.map((e) => e.key)).toEqual(["o2", "o0", "o1"]);
    expect(lists!.cloudCounts.value).toEqual({ backedUp: 2, cloudOnly: 0 });
  });

  it("makes no row anew for a change of the jobs or of the other launchers' games that leaves what they give as it was", () => {
    freshApp();
    useOwnedLibraryStore().games = [
      { id: "o1", installed: false, hours: 1, game: { id: "g1", title: "Ember" } } as unknown as OwnedGameShort,
    ];
    const steam = {
      key: "steam:1",
      source: "steam",
      title: "Tide",
      pylora: null,
      external: { id: "e1", source: "steam", external_id: "1" },
      installed_here: true,
      forgotten_here: false,
      cloud: null,
    } as unknown as LibraryItem;
    const items = useLibraryItemsStore();
    items.items = [steam];
    let lists: ReturnType<typeof useLibraryEntries> | null = null;
    let state: ReturnType<typeof useLibraryItemState> | null = null;
    app = mountLists(ref(defaultFilter()), ref<LibrarySort>("name"), (l, st) => {
      lists = l;
      state = st;
    });
    const before = {
      completed: state!.completed.value,
      externals: lists!.externals.value,
      entries: lists!.entries.value,
    };
    // A download listed that completes nothing, and the same games read again.
    useDownloadsStore().jobs = [{ id: "d1", game_id: "g1", status: "downloading" } as unknown as DownloadProgressEvent];
    items.items = [steam];
    expect(state!.completed.value).toBe(before.completed);
    expect(lists!.externals.value).toBe(before.externals);
    expect(lists!.entries.value).toBe(before.entries);
    expect(lists!.entries.value.map((e) => e.key)).toEqual(["o1", "steam:1"]);
  });

  it("shows a game installed as soon as its install completes, before the list is read again", async () => {
    const ipc = freshApp();
    const game = {
      id: "o1",
      installed: false,
      hours: 1,
      last_played: null,
      created_at: null,
      game: { id: "g1", title: "Ember", main_image: null },
    } as unknown as OwnedGameShort;
    const reading = deferred<OwnedGameShort[]>();
    ipc
      .on("get_cached_user_library_list", [])
      .on("get_user_library_list", () => [game])
      .on("get_listable_dlc_games", [])
      .on("list_downloads", []);
    const library = useOwnedLibraryStore();
    await library.ensure();
    const read = library.games[0];
    let lists: ReturnType<typeof useLibraryEntries> | null = null;
    app = mountLists(ref(defaultFilter()), ref<LibrarySort>("name"), (l) => (lists = l));
    const installed = () => lists!.sidebarGames.value.map((g) => [g.key, g.installed]);
    expect(installed()).toEqual([["o1", false]]);
    ipc.on("get_user_library_list", () => reading.promise);
    const downloads = useDownloadsStore();
    const job = { id: "d1", game_id: "g1", status: "downloading" } as unknown as DownloadProgressEvent;
    downloads.upsert(job);
    downloads.upsert({ ...job, status: "completed" });
    // The same record, its finished job read beside it.
    expect(library.games[0]).toBe(read);
    expect(installed()).toEqual([["o1", true]]);
    reading.resolve([{ ...game, installed: true }]);
    await flush();
    expect(installed()).toEqual([["o1", true]]);
  });

  it("keeps every row when the preferences are read again with the same ratings, and tells a rating changed to another", () => {
    freshApp();
    const owned = (id: string) =>
      ({ id, installed: false, hours: 0, game: { id: `g-${id}`, title: id } }) as unknown as OwnedGameShort;
    useOwnedLibraryStore().games = [owned("o1"), owned("o2"), owned("o3")];
    const prefs = useGamePrefsStore();
    const rated = (o1: number, o2: number): Record<string, object> => ({
      o1: { rating: o1, launchOptions: "" },
      o2: { rating: o2, launchOptions: "" },
      o3: {},
    });
    prefs.games = rated(3, 4) as never;
    let lists: ReturnType<typeof useLibraryEntries> | null = null;
    app = mountLists(ref(defaultFilter()), ref<LibrarySort>("rating"), (l) => (lists = l));
    const order = () => lists!.entries.value.map((e) => e.key);
    expect(order()).toEqual(["o2", "o1", "o3"]);
    const before = lists!.entries.value;
    // Read again: a new object, the same ratings (o3 still unrated).
    prefs.games = { ...rated(3, 4), o3: { rating: null, launchOptions: "" } } as never;
    expect(lists!.entries.value).toBe(before);
    // As many ratings, one of them another.
    prefs.games = rated(5, 4) as never;
    expect(order()).toEqual(["o1", "o2", "o3"]);
  });

  it("counts on this PC each measured game once: an owned one while installed, every other one", () => {
    freshApp();
    const owned = (id: string, installed: boolean) =>
      ({ id, installed, hours: 0, game: { id: `g-${id}`, title: id } }) as unknown as OwnedGameShort;
    useOwnedLibraryStore().games = [owned("o1", true), owned("o2", false), owned("o3", true)];
    useLocalStorageStore().snapshot = {
      games: [
        { key: "pylora:o1", size_bytes: 2e9 },
        // Measured before it was uninstalled: not counted.
        { key: "pylora:o2", size_bytes: 5e8 },
        // A game of this account no more (sold, say): counted as any other.
        { key: "pylora:o9", size_bytes: 1e9 },
        { key: "external:steam-1", size_bytes: 3e9 },
      ],
      disks: [],
    } as unknown as LocalStorageSnapshot;
    let lists: ReturnType<typeof useLibraryEntries> | null = null;
    app = mountLists(ref(defaultFilter()), ref<LibrarySort>("name"), (l) => (lists = l));
    // o3 is installed and measured by nobody: its folder is read, nothing yet.
    expect(lists!.diskUse.value).toBe("6.0 GB on this PC");
    // The list read again: the same games as new records, then as many games
    // with o2 given up for another, then o2 gone: o2's figure is any other's.
    const library = useOwnedLibraryStore();
    library.games = [owned("o1", true), owned("o2", false), owned("o3", true)];
    expect(lists!.diskUse.value).toBe("6.0 GB on this PC");
    library.games = [owned("o1", true), owned("o4", false), owned("o3", true)];
    expect(lists!.diskUse.value).toBe("6.5 GB on this PC");
    library.games = [owned("o1", true), owned("o2", false), owned("o3", true)];
    expect(lists!.diskUse.value).toBe("6.0 GB on this PC");
    library.games = [owned("o1", true), owned("o3", true)];
    expect(lists!.diskUse.value).toBe("6.5 GB on this PC");
  });

  it("shows exactly the entries, in the order, a naive filter and sort of the whole library would", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(ownedArb, { maxLength: 25 }),
        fc.array(externalArb, { maxLength: 25 }),
        usualFilterArb,
        fc.constantFrom(...LIBRARY_SORTS),
        queriesArb,
        // The items road read again after some query (new records, the same
        // states), one owned game's cloud state and its saves' size changed or not.
        fc.option(
          fc.record({
            at: fc.nat(),
            game: fc.nat(),
            state: fc.constantFrom(null, ...STATES),
            stored: fc.constantFrom(0, 5_000_000, 900_000_000),
          }),
          {
            nil: null,
          },
        ),
        // The sort chosen again halfway through the queries.
        fc.constantFrom(...LIBRARY_SORTS),
        // The owned list read again after some query, as the fresh list after
        // the cached one: every game's images at the backend's address in
        // place of their local copies, one game changed besides or not; half
        // the time together with the items road's read, before the list is
        // made again.
        fc.option(
          fc.record({
            together: fc.boolean(),
            at: fc.nat(),
            game: fc.nat(),
            change: fc.constantFrom("none", "hours", "title", "played", "installed"),
          }),
          { nil: null },
        ),
        // One owned game rated anew after some query: alone, or in the same
        // moment as the owned list's or the items road's read.
        fc.option(
          fc.record({
            at: fc.nat(),
            game: fc.nat(),
            rating: fc.option(fc.integer({ min: 1, max: 5 }), { nil: null }),
          }),
          { nil: null },
        ),
        // The disk measuring's figure for one owned game after some query.
        fc.option(fc.record({ at: fc.nat(), game: fc.nat(), size: fc.constantFrom(0, 600_000_000, 9_000_000_000) }), {
          nil: null,
        }),
        async (ownedSpecs, externalSpecs, rest, sortName, queries, reread, sortLater, refetch, rerate, measured) => {
          const ipc = freshApp();
          const games0 = ownedSpecs.map(
            (o, i) =>
              ({
                id: `o${i}`,
                installed: o.installed,
                hours: o.hours,
                last_played: o.last_played,
                created_at: o.created_at,
                game: { id: `g${i}`, title: o.title, main_image: `asset://localhost/media/${i}.png`, icon: null },
              }) as unknown as OwnedGameShort,
          );
          let games = games0;
          // The items road: one item per owned game (its cloud state, forgotten
          // here or not), and the other launchers' games.
          let ownedItems = ownedSpecs.map(
            (o, i) =>
              ({
                key: `pylora:o${i}`,
                source: "pylora",
                title: o.title,
                pylora: games0[i],
                external: null,
                installed_here: o.installed,
                forgotten_here: o.forgotten,
                cloud: cloudOf(`pylora:o${i}`, o.cloud),
                rating: null,
              }) as unknown as LibraryItem,
          );
          let externals = externalSpecs.map(
            (x, i) =>
              ({
                key: `external:x${i}`,
                source: x.source,
                title: x.title,
                pylora: null,
                external: { id: `x${i}`, identity_id: null, created_at: null },
                installed_here: x.installed_here,
                launchable: x.installed_here,
                forgotten_here: x.forgotten_here,
                hours: x.hours,
                last_played: x.last_played,
                rating: x.rating,
                cloud: cloudOf(`external:x${i}`, x.cloud, x.stored),
              }) as unknown as LibraryItem,
          );
          const library = useOwnedLibraryStore();
          library.games = games;
          useLibraryItemsStore().items = [...ownedItems, ...externals];
          useGamePrefsStore().games = Object.fromEntries(
            ownedSpecs.map((o, i) => [`o${i}`, { rating: o.rating, launchOptions: "" }]),
          ) as never;

          const filter = ref<LibraryFilter>({ ...defaultFilter(), ...rest, q: "" });
          const sort = ref<LibrarySort>(sortName) as Ref<LibrarySort>;
          let lists: ReturnType<typeof useLibraryEntries> | null = null;
          app = mountLists(filter, sort, (l) => (lists = l));

          // The naive answer: the whole library filtered, then sorted.
          const HIDDEN = new Set(["unknown", "observing", "candidate", "missing"]);
          const ownedCloud = (g: OwnedGameShort) => {
            const c = ownedItems.find((i) => i.key === `pylora:${g.id}`)?.cloud ?? null;
            return c && !HIDDEN.has(c.state) ? c : null;
          };
          const forgottenOwned = (g: OwnedGameShort) =>
            ownedItems.find((i) => i.key === `pylora:${g.id}`)!.forgotten_here;
          const ratings = ownedSpecs.map((o) => o.rating);
          const sizes = new Map<string, number>();
          const ratingOf = (g: OwnedGameShort) => ratings[Number(g.id.slice(1))]!;
          type E = { key: string; facts: SortFacts };
          const ownedEntry = (g: OwnedGameShort): E => ({
            key: g.id,
            facts: {
              title: g.game.title,
              lastPlayed: g.last_played,
              createdAt: g.created_at,
              hours: g.hours,
              size: sizes.get(g.id) || null,
              rating: ratingOf(g),
              state: ownedCloud(g)?.state ?? null,
              stored: ownedCloud(g)?.stored_bytes ?? null,
            },
          });
          const itemEntry = (i: LibraryItem): E => ({
            key: i.key,
            facts: {
              title: i.title,
              lastPlayed: i.last_played,
              createdAt: null,
              hours: i.hours,
              size: null,
              rating: i.rating,
              state: i.cloud?.state ?? null,
              stored: i.cloud?.stored_bytes ?? null,
            },
          });
          let shownOthers = externals.filter((i) => !i.forgotten_here);
          let forgottenOthers = externals.filter((i) => i.forgotten_here);
          for (const [n, q] of queries.entries()) {
            if (reread && reread.at % queries.length === n) {
              const copy = <T>(x: T): T => JSON.parse(JSON.stringify(x)) as T;
              ownedItems = copy(ownedItems);
              externals = copy(externals);
              const changed = ownedItems[reread.game % Math.max(1, ownedItems.length)];
              if (changed) changed.cloud = cloudOf(changed.key, reread.state, reread.stored);
              useLibraryItemsStore().items = [...ownedItems, ...externals];
              shownOthers = externals.filter((i) => !i.forgotten_here);
              forgottenOthers = externals.filter((i) => i.forgotten_here);
            }
            if (rerate && ratings.length > 0 && rerate.at % queries.length === n) {
              const i = rerate.game % ratings.length;
              ratings[i] = rerate.rating;
              const prefs = useGamePrefsStore();
              prefs.games = { ...prefs.games, [`o${i}`]: { rating: rerate.rating, launchOptions: "" } } as never;
            }
            if (measured && ratings.length > 0 && measured.at % queries.length === n) {
              const id = `o${measured.game % ratings.length}`;
              sizes.set(id, measured.size);
              useLocalStorageStore().snapshot = {
                games: [{ key: `pylora:${id}`, size_bytes: measured.size }],
                disks: [],
              } as unknown as LocalStorageSnapshot;
            }
            if (refetch && (refetch.together && reread ? reread : refetch).at % queries.length === n) {
              const changed = refetch.game % Math.max(1, games.length);
              const fresh = (JSON.parse(JSON.stringify(games)) as OwnedGameShort[]).map((g, i) => {
                g.game.main_image = `https://cdn.example/${g.id}.png`;
                g.game.icon = `https://cdn.example/${g.id}-icon.png`;
                if (i !== changed) return g;
                if (refetch.change === "hours") g.hours = (g.hours ?? 0) + 7;
                if (refetch.change === "title") g.game.title = `${g.game.title} tide`;
                if (refetch.change === "played") g.last_played = new Date().toISOString();
                if (refetch.change === "installed") g.installed = !g.installed;
                return g;
              });
              ipc.on("get_user_library_list", () => fresh).on("get_listable_dlc_games", []);
              await library.refresh();
              games = library.games;
              expect(games.map((g) => g.game.main_image)).toEqual(fresh.map((g) => g.game.main_image));
            }
            if (n === Math.floor(queries.length / 2)) sort.value = sortLater;
            filter.value = { ...filter.value, q };
            const f = filter.value;
            const naive = sortBy(
              [
                ...filterOwned(games, f, {
                  installed: (g) => g.installed,
                  ratingOf,
                  collections: [],
                  forgotten: forgottenOwned,
                }).map(ownedEntry),
                ...filterItems([...shownOthers, ...forgottenOthers], f, []).map(itemEntry),
              ],
              sort.value,
              (e) => e.facts,
            );
            const naiveForgotten = sortBy(
              [
                ...games.filter((g) => forgottenOwned(g) && forgottenGroupKeeps(g.game.title, f)).map(ownedEntry),
                ...forgottenOthers.filter((i) => forgottenGroupKeeps(i.title, f)).map(itemEntry),
              ],
              sort.value,
              (e) => e.facts,
            ).map((e) => e.key);
            expect(
              lists!.entries.value.map((e) => e.key),
              `query ${JSON.stringify(q)}`,
            ).toEqual(naive.map((e) => e.key));
            // The cards draw the records read last, their images with them.
            for (const e of lists!.entries.value) if (e.kind === "owned") expect(games).toContain(e.game);
            expect(lists!.forgottenEntries.value.map((e) => e.key)).toEqual(naiveForgotten);
            // The count line's figures: the games shown backed up, in the cloud only.
            const count = (state: string) => naive.filter((e) => e.facts.state === state).length;
            expect(lists!.cloudCounts.value).toEqual({ backedUp: count("synced"), cloudOnly: count("cloudonly") });
          }
          app.unmount();
          app = null;
        },
      ),
      { numRuns: 60 },
    );
  });
});
