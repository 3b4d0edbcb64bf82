// The library at scale: the list made once per change and narrowed key by
// key shows exactly what filtering and sorting the whole library anew would;
// the virtual rows draw the window in view, keep the focused row, move with
// the arrow keys and say where each row stands.
import { flushPromises, mount } from "@vue/test-utils";
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref, type Ref } from "vue";
import { useLibraryItemState } from "@/composables/useLibraryItemState";
import { useVirtualRows } from "@/composables/useVirtualRows";
import { i18n } from "@/i18n";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useLibraryEntries } from "@/pages/library/entries";
import {
  defaultFilter,
  filterItems,
  filterOwned,
  forgottenGroupKeeps,
  type LibraryFilter,
} from "@/pages/library/filters";
import { LIBRARY_SORTS, sortBy, type LibrarySort, type SortFacts } from "@/pages/library/sort";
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

// ---- the virtual rows, over a made-up layout: a scrolling area 600 px high
// at the top of the window, the list 100 px below its top, 800 px wide (three
// columns of at least 200 px, 16 px apart), rows 50 px apart.
const PITCH = 50;
const COLUMNS = 3;
const rect = (top: number, height: number, width: number) =>
  ({ top, bottom: top + height, left: 0, right: width, width, height, x: 0, y: top }) as DOMRect;
const realRect = HTMLElement.prototype.getBoundingClientRect;
const realWidth = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!;
function fakeLayout(): void {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (this.dataset.scroller !== undefined) return rect(0, 600, 800);
    if (this.dataset.list !== undefined) {
      const s = this.closest<HTMLElement>("[data-scroller]")!;
      return rect(100 - s.scrollTop, 100_000, 800);
    }
    if (this.dataset.vindex !== undefined) {
      const top = this.parentElement!.getBoundingClientRect().top;
      return rect(top + Math.floor(Number(this.dataset.vindex) / COLUMNS) * PITCH, 40, 200);
    }
    return rect(0, 0, 0);
  };
  Object.defineProperty(Element.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset?.list !== undefined ? 800 : 0;
    },
  });
}

function mountRows(count: number) {
  let rows: ReturnType<typeof useVirtualRows> | null = null;
  const wrapper = mount(
    defineComponent({
      setup() {
        const list = ref<HTMLElement | null>(null);
        rows = useVirtualRows({
          count: () => count,
          list,
          minColumnWidth: () => 200,
          columnGap: () => 16,
          estimate: () => 80,
        });
        return () =>
          h("div", { "data-scroller": "", style: "overflow-y: auto; height: 600px" }, [
            h(
              "ul",
              {
                ref: list,
                "data-list": "",
                style: rows!.listStyle.value,
                onKeydown: rows!.onKeydown,
                onFocusin: rows!.onFocusin,
                onFocusout: rows!.onFocusout,
              },
              rows!.indexes.value.map((i) =>
                h(
                  "li",
                  {
                    key: i,
                    "data-vindex": i,
                    "aria-setsize": count,
                    "aria-posinset": i + 1,
                    style: rows!.itemStyle(i),
                  },
                  [h("button", { "data-testid": `open-${i}` }, `Game ${i}`), h("button", `Play ${i}`)],
                ),
              ),
            ),
          ]);
      },
    }),
    { attachTo: document.body },
  );
  return { wrapper, rows: () => rows! };
}
const drawn = (w: ReturnType<typeof mount>) => w.findAll("li").map((li) => Number(li.attributes("data-vindex")));
const settle = async () => {
  await nextTick();
  await new Promise((r) => setTimeout(r, 30));
  await flushPromises();
};
async function scrollTo(w: ReturnType<typeof mount>, top: number): Promise<void> {
  const s = w.find("[data-scroller]").element as HTMLElement;
  s.scrollTop = top;
  s.dispatchEvent(new Event("scroll"));
  await settle();
}

describe("virtual rows", () => {
  beforeEach(fakeLayout);
  afterEach(() => {
    HTMLElement.prototype.getBoundingClientRect = realRect;
    Object.defineProperty(Element.prototype, "clientWidth", realWidth);
    document.body.innerHTML = "";
  });

  it("draws the rows in view and a margin, the others stood for by the list's padding", async () => {
    const { wrapper } = mountRows(1000);
    await settle();
    // In view: rows 0 to 10 (the list starts 100 px down); a margin of 240 px
    // is five rows: rows 0 to 14, three games each.
    expect(drawn(wrapper)).toEqual(Array.from({ length: 45 }, (_, i) => i));
    await scrollTo(wrapper, 5000);
    // The view shows the rows from 98 to 110; with the margin, rows 93 to 114.
    const shown = drawn(wrapper);
    expect(shown[0]).toBe(93 * COLUMNS);
    expect(shown.at(-1)).toBe(115 * COLUMNS - 1);
    const ul = wrapper.find("ul").element as HTMLElement;
    expect(ul.style.paddingTop).toBe(`${93 * PITCH}px`);
    expect(ul.style.paddingBottom).toBe(`${(334 - 115) * PITCH}px`);
    // Each drawn game says where it stands among all of them.
    const li = wrapper.find('[data-vindex="300"]');
    expect([li.attributes("aria-setsize"), li.attributes("aria-posinset")]).toEqual(["1000", "301"]);
    wrapper.unmount();
  });

  it("a short list is drawn whole, and the last row ends the padding", async () => {
    const { wrapper } = mountRows(7);
    await settle();
    expect(drawn(wrapper)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect((wrapper.find("ul").element as HTMLElement).style.paddingBottom).toBe("0px");
    wrapper.unmount();
  });

  it("keeps the focused game drawn, out of the flow where it belongs, while the list scrolls away", async () => {
    const { wrapper } = mountRows(1000);
    await settle();
    const button = wrapper.find('[data-testid="open-4"]').element as HTMLElement;
    button.focus();
    expect(document.activeElement).toBe(button);
    await scrollTo(wrapper, 5000);
    expect(drawn(wrapper)[0]).toBe(4);
    expect(document.activeElement).toBe(button);
    const kept = wrapper.find('[data-vindex="4"]').element as HTMLElement;
    expect(kept.style.position).toBe("absolute");
    expect(kept.style.top).toBe(`${1 * PITCH}px`);
    // Back in view, it is in the flow again.
    await scrollTo(wrapper, 0);
    expect((wrapper.find('[data-vindex="4"]').element as HTMLElement).style.position).toBe("");
    wrapper.unmount();
  });

  it.each<[string, number, number]>([
    ["ArrowDown goes a row down", 4, 7],
    ["ArrowUp goes a row up", 4, 1],
    ["ArrowRight goes to the next game", 4, 5],
    ["ArrowLeft goes to the one before", 4, 3],
    ["ArrowUp on the first row stays", 1, 1],
    ["Home goes to the first game", 500, 0],
    ["End goes to the last game", 4, 999],
    ["PageDown goes a view down", 4, 4 + 12 * COLUMNS],
  ])("%s, scrolled into view, the same control focused", async (_, from, to) => {
    const { wrapper, rows } = mountRows(1000);
    await settle();
    rows().scrollToIndex(from);
    await settle();
    const key = _.split(" ")[0]!;
    const start = wrapper.find(`[data-vindex="${from}"] button:last-child`).element as HTMLElement;
    start.focus();
    start.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await settle();
    const target = wrapper.find(`[data-vindex="${to}"]`);
    expect(target.exists()).toBe(true);
    expect(document.activeElement).toBe(target.find("button:last-child").element);
    // Its row lies inside the view.
    const top = (target.element as HTMLElement).getBoundingClientRect().top;
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top + PITCH).toBeLessThanOrEqual(600);
    wrapper.unmount();
  });
});
