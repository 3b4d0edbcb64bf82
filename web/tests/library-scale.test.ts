// The library at scale: the list made once per change and narrowed key by
// key shows exactly what filtering and sorting the whole library anew would.
import { mount } from "@vue/test-utils";
import fc from "fast-check";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h, ref, type Ref } from "vue";
import { useLibraryItemState } from "@/composables/useLibraryItemState";
import { i18n } from "@/i18n";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useLibraryEntries } from "@/pages/library/list/entries";
import {
  defaultFilter,
  filterItems,
  filterOwned,
  forgottenGroupKeeps,
  type LibraryFilter,
} from "@/pages/library/filters/filters";
import { LIBRARY_SORTS, sortBy, type LibrarySort, type SortFacts } from "@/pages/library/list/sort";
import { useGamePrefsStore } from "@/stores/game-prefs";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLibraryItemsStore } from "@/stores/library-items";
import { freshApp } from "./support";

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
// Typing a word key by key, then other texts: each the search box's content.
const queriesArb = fc
  .tuple(fc.constantFrom(...WORDS), fc.array(fc.constantFrom("", ...WORDS, " Em ", "x")))
  .map(([w, rest]) => [...Array.from({ length: w.length }, (_, i) => w.slice(0, i + 1)), ...rest, ""]);

const cloudOf = (subject: string, state: string | null, stored = 0) =>
  state === null ? null : ({ subject, state, stored_bytes: stored } as unknown as LibraryItem["cloud"]);

describe("the library's list at scale", () => {
  let app: ReturnType<typeof mount> | null = null;
  afterEach(() => app?.unmount());

  it("shows exactly the entries, in the order, a naive filter and sort of the whole library would", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(ownedArb, { maxLength: 25 }),
        fc.array(externalArb, { maxLength: 25 }),
        filterArb,
        fc.constantFrom(...LIBRARY_SORTS),
        queriesArb,
        async (ownedSpecs, externalSpecs, rest, sortName, queries) => {
          freshApp();
          const games = ownedSpecs.map(
            (o, i) =>
              ({
                id: `o${i}`,
                installed: o.installed,
                hours: o.hours,
                last_played: o.last_played,
                created_at: o.created_at,
                game: { id: `g${i}`, title: o.title, main_image: null },
              }) as unknown as OwnedGameShort,
          );
          // The items road: one item per owned game (its cloud state, forgotten
          // here or not), and the other launchers' games.
          const ownedItems = ownedSpecs.map(
            (o, i) =>
              ({
                key: `pylora:o${i}`,
                source: "pylora",
                title: o.title,
                pylora: games[i],
                external: null,
                installed_here: o.installed,
                forgotten_here: o.forgotten,
                cloud: cloudOf(`pylora:o${i}`, o.cloud),
                rating: null,
              }) as unknown as LibraryItem,
          );
          const externals = externalSpecs.map(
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
          app = mount(
            defineComponent({
              setup() {
                lists = useLibraryEntries(filter, sort, useLibraryItemState());
                return () => h("div");
              },
            }),
            { global: { plugins: [i18n] } },
          );

          // The naive answer: the whole library filtered, then sorted.
          const HIDDEN = new Set(["unknown", "observing", "candidate", "missing"]);
          const ownedCloud = (g: OwnedGameShort) => {
            const c = ownedItems.find((i) => i.pylora === g)?.cloud ?? null;
            return c && !HIDDEN.has(c.state) ? c : null;
          };
          const forgottenOwned = (g: OwnedGameShort) => ownedItems.find((i) => i.pylora === g)!.forgotten_here;
          const ratingOf = (g: OwnedGameShort) => ownedSpecs[Number(g.id.slice(1))]!.rating;
          type E = { key: string; facts: SortFacts };
          const ownedEntry = (g: OwnedGameShort): E => ({
            key: g.id,
            facts: {
              title: g.game.title,
              lastPlayed: g.last_played,
              createdAt: g.created_at,
              hours: g.hours,
              size: null,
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
          const shownOthers = externals.filter((i) => !i.forgotten_here);
          const forgottenOthers = externals.filter((i) => i.forgotten_here);
          for (const q of queries) {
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
            ).map((e) => e.key);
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
            ).toEqual(naive);
            expect(lists!.forgottenEntries.value.map((e) => e.key)).toEqual(naiveForgotten);
          }
          app.unmount();
          app = null;
        },
      ),
      { numRuns: 60 },
    );
  });
});
