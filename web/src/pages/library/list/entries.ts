// What the library lists: every owned game and every game of another
// launcher, emulator or folder (the copies of one game as one) the filter
// keeps, in the chosen order; the forgotten games apart below them; the
// sidebar view's games; and the figures the scope bar shows of them.

import { computed, toRaw, watch, type Ref } from "vue";
import { useI18n } from "vue-i18n";
import { HIDDEN_OWNED_STATES, type useLibraryItemState } from "@/composables/useLibraryItemState";
import { formatBytes } from "@/format/bytes";
import type { LibraryCollection, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useFlagsStore } from "@/stores/flags";
import { useGamePrefsStore } from "@/stores/game-prefs";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLibraryCopiesStore } from "@/stores/library-copies";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useLocalStorageStore } from "@/stores/local-storage";
import { factsOfItem, factsOfOwned, isMember } from "../collections/collection-rules";
import { groupCopies, isEmulatorInternal, type CopyGroup } from "../external/copy-groups";
import { externalItems } from "../external/external";
import {
  asksOnlyForgotten,
  itemFilterFacts,
  keepsBesidesTitle,
  needleOf,
  ownedFilterFacts,
  type FilterFacts,
  type LibraryFilter,
} from "../filters/filters";
import type { SidebarGame } from "../sidebar/sidebar";
import { SORT_READS, sortBy, type LibrarySort, type SortFacts } from "./sort";
import { parseTime } from "../time";

export type Entry =
  { kind: "owned"; key: string; game: OwnedGameShort } | { kind: "external"; key: string; item: LibraryItem };

/** One game of the library as the list reads it: its entry, its title in
 *  lower case, what the sorts and the filter read of it, and whether it
 *  belongs to the forgotten group below the list. */
export interface LibraryRow {
  entry: Entry;
  title: string;
  facts: SortFacts;
  filter: FilterFacts;
  forgottenGroup: boolean;
}

/** The rows whose title holds the search text, in their order. A text that
 *  extends the last one over the same rows searches only the last answer
 *  (a title holding "emb" holds "em"), so typing a word costs less key by key. */
export function titleNarrowing() {
  let last: { from: readonly LibraryRow[]; needle: string; rows: LibraryRow[] } | null = null;
  return (from: readonly LibraryRow[], needle: string): readonly LibraryRow[] => {
    if (needle === "") {
      last = null;
      return from;
    }
    const base = last && last.from === from && needle.includes(last.needle) ? last.rows : from;
    const rows = base.filter((r) => r.title.includes(needle));
    last = { from, needle, rows };
    return rows;
  };
}

/** Between two titles in the one text of a list's titles. */
const BETWEEN = "\u0000";

/** The titles of a list of rows as one text, searched for the rows whose
 *  title holds a text: the indexes of those rows, in order. One scan of one
 *  text in place of a test of each row's own string, which lie all over the
 *  memory in a large library. */
export function titleSearch(rows: readonly LibraryRow[]) {
  const starts = new Int32Array(rows.length + 1);
  let at = 0;
  for (let i = 0; i < rows.length; i++) {
    starts[i] = at;
    at += rows[i]!.title.length + 1;
  }
  starts[rows.length] = at;
  const text = rows.map((r) => r.title).join(BETWEEN) + BETWEEN;
  /** Calls `found` with the index of each row whose title holds `needle`, in order. */
  return (needle: string, found: (index: number) => void): void => {
    // A text holding the mark between titles is tested title by title.
    if (needle.includes(BETWEEN)) {
      rows.forEach((r, i) => r.title.includes(needle) && found(i));
      return;
    }
    let i = 0;
    for (let p = text.indexOf(needle); p >= 0; p = text.indexOf(needle, starts[i + 1])) {
      while (starts[i + 1]! <= p) i++;
      found(i);
    }
  };
}

/** A sort of the rows that takes its last order again when the rows hold the
 *  same facts where the sort looks, in the same order, as at its last sort:
 *  a list read again whose games changed only where no sort looks (their
 *  images, or their cloud states for the default sort) sorts nothing. */
export function keptOrder() {
  let last: { sort: LibrarySort; facts: SortFacts[]; order: number[] } | null = null;
  return (rows: readonly LibraryRow[], sort: LibrarySort): LibraryRow[] => {
    const was = last;
    const reads = SORT_READS[sort];
    const alike = (a: SortFacts, b: SortFacts) =>
      a.title === b.title && a.titleKey === b.titleKey && reads.every((k) => a[k] === b[k]);
    let kept = was !== null && was.sort === sort && was.facts.length === rows.length;
    let same = kept;
    for (let i = 0; kept && i < rows.length; i++) {
      const now = rows[i]!.facts;
      const then = was!.facts[i]!;
      if (now === then) continue;
      same = false;
      kept = alike(now, then);
    }
    const order = kept
      ? was!.order
      : sortBy(
          rows.map((_, i) => i),
          sort,
          (i) => rows[i]!.facts,
        );
    last = { sort, facts: same ? was!.facts : rows.map((r) => r.facts), order };
    return order.map((i) => rows[i]!);
  };
}

/** The last list when the next holds the same items in the same order: what
 *  is made from it (every game's row) is not made again for a change that
 *  leaves it as it was, such as the copies' settings read. */
function sameOrNext<T>(last: T[] | undefined, next: T[]): T[] {
  return last && last.length === next.length && next.every((x, i) => x === last[i]) ? last : next;
}

/** The one size shown for an owned game: measured, else read from its folder. */
function ownedSize(
  g: OwnedGameShort,
  measured: ReadonlyMap<string, number | null>,
  read: ReadonlyMap<string, number>,
): number | null {
  return measured.get(g.id) || (read.get(g.game.id) ?? null);
}

export function useLibraryEntries(
  filter: Ref<LibraryFilter>,
  sort: Ref<LibrarySort>,
  { ownedItemsById, completed }: ReturnType<typeof useLibraryItemState>,
) {
  const { t } = useI18n();
  const library = useOwnedLibraryStore();
  const localStorage = useLocalStorageStore();
  const flags = useFlagsStore();
  const gamePrefs = useGamePrefsStore();
  const libraryItems = useLibraryItemsStore();

  const collections = computed<LibraryCollection[]>(() => library.collectionList);
  const pinnable = computed(() =>
    entries.value.map((e) =>
      e.kind === "owned" ? { owned_game_id: e.game.id } : { external_game_id: e.item.external?.id ?? null },
    ),
  );

  // The owned games' ids; the last set while the list holds the same ids in
  // the same order (the fresh list after the cached one, a list read again).
  let lastIds: string[] = [];
  const ownedIds = computed<Set<string>>((last) => {
    const ids = sameOrNext(
      lastIds,
      library.games.map((g) => g.id),
    );
    if (last && ids === lastIds) return last;
    lastIds = ids;
    return new Set(ids);
  });
  // The disk use of the scope bar: the games on this PC, then each disk's free
  // space, the disk named as the storage settings name it (the system disk
  // "System", another by its name, else its mount point). The games' figure adds up the sizes the rows show, so the header and
  // the rows never disagree; an owned game counts only while installed, as the
  // storage view may still hold the last figure of one uninstalled.
  // The games on this PC that are not owned ones: a change of the owned list
  // that keeps its games does not add them up again.
  const othersOnDisk = computed(() => {
    const snap = localStorage.snapshot;
    if (!snap) return 0;
    const ids = ownedIds.value;
    let others = 0;
    for (const g of snap.games)
      if (!(g.key.startsWith("pylora:") && ids.has(g.key.slice(7)))) others += g.size_bytes ?? 0;
    return others;
  });
  const diskUse = computed(() => {
    const snap = localStorage.snapshot;
    if (!snap) return null;
    const others = othersOnDisk.value;
    // The owned games' sizes and install states as their rows read them.
    let mine = 0;
    for (const r of rows.value) if (r.entry.kind === "owned" && r.filter.installed) mine += r.facts.size ?? 0;
    return [
      t("library.onThisPc", { size: formatBytes(others + mine) }),
      ...snap.disks.map((d) =>
        t("library.diskFree", {
          mount: d.is_system ? t("settings.local.system") : d.name || d.mount,
          size: formatBytes(d.free_bytes),
        }),
      ),
    ].join(" · ");
  });

  // The lookups of the lists, game by game, as plain maps taken once per list:
  // through a store, every lookup would be tracked again (and a store's action
  // costs more than the lookup itself). The ratings are read into a map once
  // per change of the preferences: in the window's engine a property looked
  // up by a game's id (a string just read from the native side) costs more
  // than a map's lookup, and a list makes one for every game. The map stays
  // the same object while it holds the same ratings (the preferences read at
  // sign-in, say, rating nothing new), so no row is checked again for them.
  let ratingsRead: { prefs: object; ratings: Map<string, number> } | null = null;
  function lookups() {
    const sizes = localStorage.sizes;
    const read = toRaw(library.readSizes) as Map<string, number>;
    const prefs = toRaw(gamePrefs.games) as Record<string, { rating?: number | null } | undefined>;
    const ownedById = ownedItemsById.value;
    const ownedSizes = localStorage.ownedSizes;
    const replaced = toRaw(library.replacedForImages);
    const done = completed.value;
    const shownCloud = (item: LibraryItem | undefined) => {
      const cloud = item?.cloud ?? null;
      return cloud && !HIDDEN_OWNED_STATES.has(cloud.state) ? cloud : null;
    };
    const sizeOf = (g: OwnedGameShort) => ownedSize(g, ownedSizes, read);
    if (ratingsRead?.prefs !== prefs) {
      const next = new Map<string, number>();
      for (const [id, p] of Object.entries(prefs)) if (p?.rating != null) next.set(id, p.rating);
      const was = ratingsRead?.ratings;
      const same = was !== undefined && was.size === next.size && [...next].every(([id, r]) => was.get(id) === r);
      ratingsRead = { prefs, ratings: same ? was : next };
    }
    const ratings = ratingsRead.ratings;
    const ratingOf = (g: OwnedGameShort) => ratings.get(g.id) ?? null;
    const installedOf = (g: OwnedGameShort) => g.installed || done.has(g.game.id);
    return {
      /** What an owned game's looked-up facts are read from: while each is
       *  the same object, what a record gives from it is the same. */
      sources: { read, ratings, ownedById, ownedSizes, done },
      /** Everything the list reads of an owned game, its item looked up once. */
      owned: (g: OwnedGameShort) => {
        const item = ownedById.get(g.id);
        return {
          size: sizeOf(g),
          rating: ratingOf(g),
          cloud: shownCloud(item),
          forgotten: item?.forgotten_here === true,
          installed: installedOf(g),
        };
      },
      /** Whether `row` holds what `owned` gives of `g` now, told without
       *  making it, for the facts `what` names (read from sources that
       *  changed since the row was made): a library's rows are looked at
       *  again at every change of what they are made from, and most are kept. */
      holds: (row: LibraryRow, g: OwnedGameShort, what: Rechecked) => {
        if (what.size && row.facts.size !== sizeOf(g)) return false;
        if (what.rating && row.facts.rating !== ratingOf(g)) return false;
        if (what.installed && row.filter.installed !== installedOf(g)) return false;
        if (!what.item) return true;
        const item = ownedById.get(g.id);
        const cloud = shownCloud(item);
        return (
          row.facts.state === (cloud?.state ?? null) &&
          row.facts.stored === (cloud?.stored_bytes ?? null) &&
          row.forgottenGroup === (item?.forgotten_here === true)
        );
      },
      /** The record `g` replaced, when it differs from it only in its images. */
      replaced: (g: OwnedGameShort) => replaced.get(g),
      disk: (i: LibraryItem) => sizes.get(i.key) ?? null,
    };
  }
  type Lookups = ReturnType<typeof lookups>;
  /** The looked-up facts of an owned game's row to check again. */
  interface Rechecked {
    size: boolean;
    rating: boolean;
    item: boolean;
    installed: boolean;
  }
  /** What changed from the sources `was` to `now`, or everything when the
   *  rows were not made from any yet. */
  const recheck = (was: Lookups["sources"] | null, now: Lookups["sources"]): Rechecked => ({
    size: was?.read !== now.read || was.ownedSizes !== now.ownedSizes,
    rating: was?.ratings !== now.ratings,
    item: was?.ownedById !== now.ownedById,
    installed: was?.done !== now.done,
  });
  const sizeOf = (g: OwnedGameShort) =>
    ownedSize(g, localStorage.ownedSizes, toRaw(library.readSizes) as Map<string, number>);

  // The games of other launchers, emulators and folders, in the same grid: the
  // copies of one game as one, an emulator's own entries left out.
  const copies = useLibraryCopiesStore();
  const groups = computed(() =>
    groupCopies(
      externalItems(libraryItems.items).filter((i) => !isEmulatorInternal(i)),
      copies.settings,
    ),
  );
  const groupOf = computed(() => new Map<string, CopyGroup>(groups.value.map((g) => [g.key, g])));
  const externals = computed<LibraryItem[]>((last) =>
    sameOrNext(
      last,
      groups.value.map((g) => g.shown),
    ),
  );
  /** The copy Play starts for a shown game. */
  const playOf = (item: LibraryItem) => groupOf.value.get(item.key)?.play ?? item;
  // Those forgotten here beside them, for the filters and the group below.
  const forgottenOthers = computed<LibraryItem[]>((last) =>
    sameOrNext(
      last,
      libraryItems.items.filter(
        (i) => i.forgotten_here && i.source !== "pylora" && !i.pylora && !isEmulatorInternal(i),
      ),
    ),
  );
  const total = computed(() => library.games.length + externals.value.length + forgottenOthers.value.length);
  const diskSizeOf = (item: LibraryItem) => localStorage.sizes.get(item.key) ?? null;
  const sources = computed(() => [
    ...(library.games.length > 0 ? ["pylora"] : []),
    ...new Set(externals.value.map((i) => i.source)),
  ]);

  function factsOf(e: Entry, at: Lookups = lookups(), known = e.kind === "owned" ? at.owned(e.game) : null): SortFacts {
    if (e.kind === "owned") {
      const { cloud, size, rating } = known!;
      return {
        title: e.game.game.title,
        titleKey: e.game.game.title.toLowerCase(),
        playedAt: parseTime(e.game.last_played),
        lastPlayed: e.game.last_played,
        createdAt: e.game.created_at,
        hours: e.game.hours,
        size,
        rating,
        state: cloud?.state ?? null,
        stored: cloud?.stored_bytes ?? null,
      };
    }
    const i = e.item;
    return {
      title: i.title,
      titleKey: i.title.toLowerCase(),
      playedAt: parseTime(i.last_played),
      lastPlayed: i.last_played,
      createdAt: i.external?.created_at ?? null,
      hours: i.hours,
      size: at.disk(i),
      rating: i.rating,
      state: i.cloud?.state ?? null,
      stored: i.cloud?.stored_bytes ?? null,
    };
  }

  // Every game once, with what the filter and the sorts read of it, made once
  // per change of the library (not per keystroke); then sorted once per change
  // of the library or the sort. A keystroke only tests the titles of the games
  // the rest of the filter keeps, in that order: the sort is stable, so
  // filtering the sorted list gives the order sorting the filtered one would.
  // A game whose record is the same object as at the last making, and whose
  // looked-up facts (size, rating, cloud state, forgotten, installed) are the
  // same, keeps its row: the items road read again, or a folder size read for
  // another game, makes no row anew. When every row is kept, in the same
  // order, the list is the last one, and nothing made from it (the sort, the
  // filter, the drawn cards) is made again. A record read again that changed
  // only its images (the fresh list after the cached one, which shows their
  // local copies) sorts and filters as the one it replaced: its row is a new
  // one, for the card to draw it, with the same facts, and the sorts keep
  // their order (`keptOrder`).
  // The rows of the last making by record: plain maps made again at each
  // making, holding only the records of that making (a weak map of 50,000
  // records costs the collector at every pass).
  let ownedRowOf = new Map<OwnedGameShort, LibraryRow>();
  let itemRowOf = new Map<LibraryItem, LibraryRow>();
  let lastRows: LibraryRow[] = [];
  let lastSources: Lookups["sources"] | null = null;
  // The owned list the owned rows were last made of, and those rows: the same
  // list with nothing to check again (the other games changed) keeps them all
  // without a look at each.
  let lastOwned: { games: OwnedGameShort[]; rows: LibraryRow[] } | null = null;
  /** The owned games' rows: a record's last row while it holds the facts
   *  `what` names, the row of the record it replaced for its images, else a
   *  new row. Notes each in `ownedRowOf`. */
  function ownedRows(
    games: OwnedGameShort[],
    ownedBefore: Map<OwnedGameShort, LibraryRow>,
    at: Lookups,
    what: Rechecked,
  ): LibraryRow[] {
    ownedRowOf = new Map();
    const holds = (row: LibraryRow, game: OwnedGameShort) => at.holds(row, game, what);
    return games.map((game): LibraryRow => {
      const last = ownedBefore.get(game);
      if (last && holds(last, game)) {
        ownedRowOf.set(game, last);
        return last;
      }
      const before = last ? undefined : at.replaced(game);
      const was = before && ownedBefore.get(before);
      if (was && holds(was, game)) {
        const row: LibraryRow = { ...was, entry: { kind: "owned", key: game.id, game } };
        ownedRowOf.set(game, row);
        return row;
      }
      const known = at.owned(game);
      const entry: Entry = last?.entry ?? { kind: "owned", key: game.id, game };
      // The same record with other looked-up facts (its cloud state read,
      // say): what its row took of the record itself stands.
      const { cloud, size, rating } = known;
      const facts = last
        ? { ...last.facts, size, rating, state: cloud?.state ?? null, stored: cloud?.stored_bytes ?? null }
        : factsOf(entry, at, known);
      const row: LibraryRow = {
        entry,
        title: facts.titleKey!,
        facts,
        filter: ownedFilterFacts(game, known.installed, known.rating, known.forgotten, facts.playedAt),
        forgottenGroup: known.forgotten,
      };
      ownedRowOf.set(game, row);
      return row;
    });
  }
  const rows = computed<LibraryRow[]>(() => {
    const at = lookups();
    const [ownedBefore, itemsBefore] = [ownedRowOf, itemRowOf];
    itemRowOf = new Map();
    // A row of the same record (or of the record one changed only in its
    // images replaced: the same ids, the same install) is checked again only
    // for the facts whose lookups changed since the last making.
    const what = recheck(lastSources, at.sources);
    lastSources = at.sources;
    const games = library.games;
    const unchanged = lastOwned?.games === games && !Object.values(what).some(Boolean);
    const owned = unchanged ? lastOwned!.rows : ownedRows(games, ownedBefore, at, what);
    lastOwned = { games, rows: owned };
    const other =
      (forgottenGroup: boolean) =>
      (item: LibraryItem): LibraryRow => {
        const last = itemsBefore.get(item);
        if (last && last.forgottenGroup === forgottenGroup && last.facts.size === at.disk(item)) {
          itemRowOf.set(item, last);
          return last;
        }
        const entry: Entry = { kind: "external", key: item.key, item };
        const facts = factsOf(entry, at);
        const row: LibraryRow = {
          entry,
          title: facts.titleKey!,
          facts,
          filter: itemFilterFacts(item, () => groupOf.value.get(item.key)?.copies ?? [item], facts.playedAt),
          forgottenGroup,
        };
        itemRowOf.set(item, row);
        return row;
      };
    const made = [...owned, ...externals.value.map(other(false)), ...forgottenOthers.value.map(other(true))];
    lastRows = sameOrNext(lastRows, made);
    return lastRows;
  });
  // Work put off until the page is idle: not while the owned library is
  // still being read at sign-in (the cached list shown, the fresh one on its
  // way), whose reading and drawing the user waits on.
  const idle =
    typeof requestIdleCallback === "function"
      ? (f: () => void) => requestIdleCallback(f, { timeout: 500 })
      : (f: () => void) => setTimeout(f, 100);
  const read = () => library.loaded || library.error !== null;
  const waiting = new Set<() => void>();
  watch(read, (done) => {
    if (!done) return;
    for (const f of waiting) idle(f);
    waiting.clear();
  });
  const later = (f: () => void) => (read() ? idle(f) : waiting.add(f));
  // The rows in the order of their titles, made once the page is idle after
  // a change of the library: the name sort is that order, so choosing it
  // sorts nothing then.
  const byName = keptOrder();
  const byOther = keptOrder();
  const titleOrder = computed(() => byName(rows.value, "name"));
  const makeTitleOrder = () => void titleOrder.value;
  watch(rows, () => later(makeTitleOrder), { immediate: true });
  const sorted = computed(() => (sort.value === "name" ? titleOrder.value : byOther(rows.value, sort.value)));
  // The filter but its search text, as one value: a keystroke leaves it equal,
  // so what depends on it is not made again.
  const restOfFilter = computed(() => JSON.stringify({ ...filter.value, q: "" }));
  const kept = computed(() => {
    const f = JSON.parse(restOfFilter.value) as LibraryFilter;
    // Nothing asked but what to do with the forgotten games: that test alone.
    if (asksOnlyForgotten(f)) {
      if (f.forgotten === "show") return sorted.value;
      const only = f.forgotten === "only";
      return sorted.value.filter((r) => r.filter.forgotten === only);
    }
    const now = Date.now();
    return sorted.value.filter((r) => keepsBesidesTitle(r.filter, f, collections.value, now));
  });
  const forgottenKept = computed(() =>
    JSON.parse(restOfFilter.value).forgotten === "hide" ? sorted.value.filter((r) => r.forgottenGroup) : [],
  );
  const narrowForgotten = titleNarrowing();

  // What a keystroke reads, made once per change of the list or the rest of
  // the filter: the entries kept and their cloud states side by side, and
  // (at the first keystroke) the one text of their titles.
  const keptEntries = computed(() => kept.value.map((r) => r.entry));
  const keptStates = computed(() => {
    const states = new Uint8Array(kept.value.length);
    const all = { backedUp: 0, cloudOnly: 0 };
    kept.value.forEach((r, i) => {
      if (r.facts.state === "synced") {
        states[i] = 1;
        all.backedUp++;
      } else if (r.facts.state === "cloudonly") {
        states[i] = 2;
        all.cloudOnly++;
      }
    });
    return { states, all };
  });
  const keptSearch = computed(() => titleSearch(kept.value));
  // The one text is made once the list is drawn and the page idle, not at
  // the first keystroke.
  const makeSearch = () => void keptSearch.value;
  watch(kept, () => later(makeSearch));
  /** What the list shows: every game the filter keeps whose title holds the
   *  search text, in the chosen order, and how many of them are backed up
   *  and how many live only in the cloud (from the cloud state each row
   *  shows), in one pass over the titles found. */
  const shown = computed(() => {
    const needle = needleOf(filter.value.q);
    const all = keptEntries.value;
    const { states, all: allCounts } = keptStates.value;
    if (needle === "") return { entries: all, counts: allCounts };
    const entries: Entry[] = [];
    const counts = { backedUp: 0, cloudOnly: 0 };
    keptSearch.value(needle, (i) => {
      entries.push(all[i]!);
      const state = states[i];
      if (state === 1) counts.backedUp++;
      else if (state === 2) counts.cloudOnly++;
    });
    return { entries, counts };
  });
  /** Every game the filter keeps, owned or not, in the chosen order. */
  const entries = computed<Entry[]>(() => shown.value.entries);
  /** How many of them are backed up and how many live only in the cloud. */
  const cloudCounts = computed(() => shown.value.counts);

  /** The sidebar view's games: every owned game and every other one (copies
   *  as one), those forgotten here too; the sidebar filters, sorts and groups
   *  them itself. Without cloud saves no game shows a sync state. */
  const sidebarGames = computed<SidebarGame[]>(() => {
    const now = Date.now();
    const cloudSaves = flags.isOn("cloud-saves");
    return rows.value.map(({ entry, facts, filter: f }): SidebarGame => {
      if (entry.kind === "owned") {
        const game = entry.game;
        return {
          key: game.id,
          title: game.game.title,
          source: "pylora",
          state: cloudSaves ? (facts.state ?? null) : null,
          installed: f.installed,
          forgotten: f.forgotten,
          inCollection: (c) => isMember(c, factsOfOwned(game, f.installed, facts.rating ?? null), now),
          facts,
        };
      }
      const item = entry.item;
      return {
        key: item.key,
        title: item.title,
        source: item.source,
        state: cloudSaves ? (item.cloud?.state ?? null) : null,
        installed: item.installed_here,
        forgotten: item.forgotten_here,
        // A game shown for several copies is in a collection when any copy is.
        inCollection: (c) =>
          (groupOf.value.get(item.key)?.copies ?? [item]).some((copy) => isMember(c, factsOfItem(copy), now)),
        facts,
      };
    });
  });

  /** The forgotten games of the group below the list, when the filter hides them. */
  const forgottenEntries = computed<Entry[]>(() =>
    narrowForgotten(forgottenKept.value, needleOf(filter.value.q)).map((r) => r.entry),
  );

  /** The list, then the group of forgotten games when it holds any. */
  const listGroups = computed(() => [
    { id: "all", label: t("library.card.listLabel"), entries: entries.value },
    ...(forgottenEntries.value.length > 0
      ? [{ id: "forgotten", label: t("library.forgottenGroup.title"), entries: forgottenEntries.value }]
      : []),
  ]);

  // An installed game the disk measuring has no figure for yet has its folder's
  // size read once, so the header and the rows count it in every view.
  const sizesAsked = new Set<string>();
  watch(
    () =>
      rows.value.flatMap((r) =>
        r.entry.kind === "owned" && r.filter.installed && r.facts.size === null ? [r.entry.game.game.id] : [],
      ),
    (ids) => {
      const fresh = ids.filter((id) => !sizesAsked.has(id));
      for (const id of fresh) sizesAsked.add(id);
      library.readInstallSizes(fresh);
    },
    { immediate: true },
  );

  return {
    collections,
    pinnable,
    diskUse,
    sizeOf,
    copies,
    externals,
    playOf,
    forgottenOthers,
    total,
    diskSizeOf,
    sources,
    entries,
    cloudCounts,
    sidebarGames,
    forgottenEntries,
    listGroups,
  };
}
