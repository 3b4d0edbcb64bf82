import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import { commands, events } from "@/ipc/commands";
import { subscribeOnce, unsubscribe, type PayloadHandler } from "@/ipc/events";
import type { CommandAnswers } from "@/ipc/generated/commands";
import { invokeResult, unwrap } from "@/ipc/result";
import type {
  CollectionKind,
  CollectionManualItem,
  DownloadProgressEvent,
  LibraryCollection,
  LocalStoreName,
  OwnedGameShort,
  RuleGroup,
  VerifyIntegrityResult,
} from "@/ipc/types";
import { t } from "@/i18n";
import { useDownloadsStore } from "./downloads";
import { useLocalStorageStore } from "./local-storage";
import { createGeneration, optimistic, queuedRefresh, registerPerUserReset } from "./generation";
import { errorText, errorTextOr } from "@/errors/humanize";
import { useToastStore } from "./toasts";

/** The library page's own settings file. */
export const LIBRARY_LOCAL_STORE: LocalStoreName = "library-local.json";
const SORT_KEY = "sort";

/** How long the first load waits for the cached list before it asks for the
 *  fresh one anyway: the cache is a local read, a few tens of milliseconds
 *  even for a large library. */
export const CACHED_LIST_WAIT_MS = 300;

/** Once the cached list `read` shows has been drawn (the frame after it), it
 *  failed or found nothing, or `CACHED_LIST_WAIT_MS` passed. */
function cachedDrawnOrLate(read: Promise<boolean>): Promise<void> {
  let late: ReturnType<typeof setTimeout> | undefined;
  const drawn = read.then((shown) =>
    shown ? new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))) : undefined,
  );
  return Promise.race([drawn, new Promise<void>((r) => (late = setTimeout(r, CACHED_LIST_WAIT_MS)))]).finally(() =>
    clearTimeout(late),
  );
}

/** Whether two records read from the native side hold the same values; the
 *  keys in `skip`, when given, are passed over (at the top level only). */
export function sameRecord(a: unknown, b: unknown, skip?: ReadonlySet<string>): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameRecord(a[i], b[i])) return false;
    return true;
  }
  // Object.keys, not for-in: the window's engine walks a record's keys with
  // for-in at twice the cost, thousands of records at every list read again.
  // Records read from the native side hold their keys in one order: while
  // both lists of keys agree place by place, no key is looked for in the other.
  const keys = Object.keys(a);
  const others = Object.keys(b);
  if (keys.length === others.length) {
    let i = 0;
    for (; i < keys.length; i++) {
      const k = keys[i]!;
      if (k !== others[i]) break;
      if (skip?.has(k)) continue;
      if (!sameRecord((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
    }
    if (i === keys.length) return true;
  }
  let left = keys.length - others.length;
  if (!skip && left !== 0) return false;
  for (const k of keys) {
    if (skip?.has(k)) continue;
    if (!Object.hasOwn(b, k) || !sameRecord((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]))
      return false;
  }
  if (skip) for (const k of skip) left -= Number(Object.hasOwn(a, k)) - Number(Object.hasOwn(b, k));
  return left === 0;
}

/** A game's images: the cached list shows their local copies where the
 *  fresh one has the backend's addresses. */
const IMAGES: ReadonlySet<string> = new Set(["main_image", "icon"]);
const GAME: ReadonlySet<string> = new Set(["game"]);

/** How an owned record read again stands to the one shown: the same values,
 *  the same but for its game's images, or otherwise changed. */
function compared(shown: OwnedGameShort, fresh: OwnedGameShort): "same" | "images" | "changed" {
  if (!sameRecord(shown, fresh, GAME) || !sameRecord(shown.game, fresh.game, IMAGES)) return "changed";
  // Both games are the same object, or objects alike but for their images.
  const [was, now] = [shown.game, fresh.game];
  return was === now || (was.main_image === now.main_image && was.icon === now.icon) ? "same" : "images";
}

/** A list read again, each game that did not change since the list shown
 *  kept as the record shown (the list shown itself when no game changed,
 *  came or went): what the page made of a game it keeps, and a library of
 *  thousands read again unchanged makes nothing anew. A game that changed
 *  only its images is told to `newImages` with the record it replaces. */
export function keepUnchanged(
  shown: OwnedGameShort[],
  fresh: OwnedGameShort[],
  newImages?: (fresh: OwnedGameShort, shown: OwnedGameShort) => void,
): OwnedGameShort[] {
  if (shown.length === 0 || fresh === shown) return fresh;
  // Most often the games come in the order shown: each is looked for at its
  // place first, and the games shown are indexed only once one is not there.
  let byId: Map<string, OwnedGameShort> | null = null;
  const shownOf = (g: OwnedGameShort, i: number) =>
    shown[i]?.id === g.id ? shown[i] : (byId ??= new Map(shown.map((x) => [x.id, x]))).get(g.id);
  let same = shown.length === fresh.length;
  const out = fresh.map((g, i) => {
    const old = shownOf(g, i);
    const how = old ? compared(old, g) : "changed";
    if (how === "same") {
      if (shown[i] !== old) same = false;
      return old!;
    }
    same = false;
    if (how === "images") newImages?.(g, old!);
    return g;
  });
  return same ? shown : out;
}

/** The cached and the fresh owned list are kept under one name: a list read
 *  again the same as the one read last (a refresh that finds nothing new, or
 *  the cached one when the cache answers the fresh one's very text) is that
 *  very list, not read and compared again game by game. The store never
 *  changes a list it was answered; it replaces it. */
const OWNED_LIST = "owned-library-list";
const readOwnedList = <C extends "get_user_library_list" | "get_cached_user_library_list">(command: C) =>
  invokeResult<CommandAnswers[C]>(command, {}, OWNED_LIST);

/** The owned library: the list, favourites and playtime. */
export const useOwnedLibraryStore = defineStore("ownedLibrary", () => {
  // Big read-only lists are replaced whole on every change, never patched in
  // place: shallow refs, so a list of 50,000 games is not wrapped game by game.
  const games = shallowRef<OwnedGameShort[]>([]);
  // Each record of the list read last that differs from the one it replaced
  // only in its game's images (the fresh list after the cached one), with
  // that record: it sorts and filters as that one did, and the library's rows
  // keep what they made of it. Not reactive: it changes with `games`. A plain
  // map made again at each read, not a weak one: a weak map of 50,000 records
  // costs the collector at every pass.
  let sameButImages = new Map<OwnedGameShort, OwnedGameShort>();
  const loaded = ref(false);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const generation = createGeneration();
  // Games whose download finished after the list was last read, with the
  // number of that finish: their entry may still say "not installed".
  const unread = ref(new Map<string, number>());
  let finishes = 0;

  // The owned add-ons by id, from the list of games with resellable add-ons;
  // and the full records of the owned games (news, friends, versions), read
  // when a game page asks for them.
  const ownedDlcIds = ref(new Set<string>());
  const enriched = shallowRef<OwnedGameShort[]>([]);
  const enrichedById = computed(() => new Map(enriched.value.map((g) => [g.id, g])));
  let enrichedRead: Promise<void> | null = null;

  /** The owned add-ons; a failure only logs, the list stands without them. */
  async function loadOwnedDlcs(): Promise<void> {
    try {
      await generation.guard(
        async () => unwrap(await commands.getListableDlcGames()),
        (games) => (ownedDlcIds.value = new Set(games.flatMap((g) => g.owned_dlcs.map((d) => d.dlc_id)))),
      );
    } catch (e) {
      console.warn("Failed to load owned DLCs:", e);
    }
  }

  /** The full owned records, read once per session (again with `force`); a
   *  failure keeps the list's own records. */
  function loadEnriched(force = false): Promise<void> {
    if (enrichedRead && !force) return enrichedRead;
    enrichedRead = generation
      .guard(
        async () => unwrap(await commands.getUserLibrary()),
        (list) => (enriched.value = list),
      )
      .then(() => undefined)
      .catch((e) => {
        enrichedRead = null;
        console.warn("[library] full owned records unavailable:", e);
      });
    return enrichedRead;
  }
  /** An owned game's full record when read, else its list entry. */
  const enrichedOf = (g: OwnedGameShort): OwnedGameShort => enrichedById.value.get(g.id) ?? g;

  const refresh = queuedRefresh(async () => {
    loading.value = true;
    const readAfter = finishes;
    void loadOwnedDlcs();
    try {
      await generation.guard(
        async () => unwrap(await readOwnedList("get_user_library_list")),
        (list) => {
          const replaced = new Map<OwnedGameShort, OwnedGameShort>();
          const next = keepUnchanged(games.value, list, (g, old) => replaced.set(g, old));
          if (next !== games.value) sameButImages = replaced;
          games.value = next;
          loaded.value = true;
          error.value = null;
          unread.value = new Map([...unread.value].filter(([, n]) => n > readAfter));
        },
      );
    } catch (e) {
      error.value = errorText(e);
      throw e;
    } finally {
      loading.value = false;
    }
  });

  /** The list kept from the last session, shown at once while the fresh one
   *  is read; a missing or unreadable cache only waits for the fresh list.
   *  Whether it showed a list. */
  async function showCached(): Promise<boolean> {
    let shown = false;
    try {
      await generation.guard(
        async () => unwrap(await readOwnedList("get_cached_user_library_list")),
        (list) => {
          // The fresh list may have landed first: it wins.
          if (loaded.value || list.length === 0) return;
          games.value = list;
          shown = true;
        },
      );
    } catch (e) {
      console.warn("[library] cached list unavailable:", e);
    }
    return shown;
  }

  // The first read of the list, one for every caller that asks while it
  // runs: the cached list drawn (or none, or late), then the fresh one.
  // `freshAsked` settles as the fresh one is asked, `done` once it is read.
  let opening: { freshAsked: Promise<void>; done: Promise<void> } | null = null;
  function open(): { freshAsked: Promise<void>; done: Promise<void> } {
    if (opening) return opening;
    let asked!: () => void;
    const freshAsked = new Promise<void>((r) => (asked = r));
    const read = async (): Promise<void> => {
      try {
        if (games.value.length === 0) await cachedDrawnOrLate(showCached());
        const fresh = refresh();
        asked();
        await fresh;
      } finally {
        asked();
        // Not a read a reset has already let go of.
        if (opening?.freshAsked === freshAsked) opening = null;
      }
    };
    opening = { freshAsked, done: read() };
    // A failed read is the callers' of `ensure` to report, when any waits.
    void opening.done.catch(() => undefined);
    return opening;
  }

  /** Loads once (later calls reuse the list): the cached list first, when
   *  nothing is shown yet, then the fresh one. The fresh list is asked once
   *  the cached one is drawn: answering together, a large library's two lists
   *  would both be read and compared before anything is drawn. A cache that
   *  finds nothing or fails does not hold it up, nor one slower than
   *  `CACHED_LIST_WAIT_MS`. */
  async function ensure(): Promise<OwnedGameShort[]> {
    if (!loaded.value) await open().done;
    void subscribePlaytime();
    void subscribeRunning();
    followInstalls();
    return games.value;
  }

  /** Settles once the first read has drawn the cached list (or found none,
   *  or waited `CACHED_LIST_WAIT_MS`) and asked for the fresh one, starting
   *  that read when none runs; at once when the list has been read. A read
   *  as large that the page makes beside it (the items road, which repeats
   *  every owned game) waits for it: read together, a large library's
   *  items would be read before anything is drawn. */
  function freshAsked(): Promise<void> {
    return loaded.value ? Promise.resolve() : open().freshAsked;
  }

  /** A finished install is read back: the game's entry says installed from
   *  then on, also once its download job is cleared. */
  let installsFollowed = false;
  function followInstalls(): void {
    if (installsFollowed) return;
    installsFollowed = true;
    useDownloadsStore().onCompletion((job) => {
      unread.value = new Map(unread.value).set(job.game_id, ++finishes);
      const repaired = damaged.value.has(job.game_id);
      if (repaired) {
        const next = new Set(damaged.value);
        next.delete(job.game_id);
        damaged.value = next;
      }
      if (loaded.value) void refresh().catch((e) => console.warn("[library] refresh after install failed:", e));
      if (repaired) void checkRepair(job.game_id, job.title);
    });
  }

  // The install that mends a game whose last check found damaged or missing
  // files is checked again, wherever it was started (the game's page, its
  // card or its menu): the result by game (null while the check runs) for a
  // game's local files shown on screen, which say it in place; with none
  // shown, a toast says it.
  const repairChecks = ref(new Map<string, VerifyIntegrityResult | null>());
  const repairShown = new Map<string, number>();
  /** The caller shows the repair checks of `gameId` itself until the
   *  returned function is called. */
  function showRepairChecks(gameId: string): () => void {
    repairShown.set(gameId, (repairShown.get(gameId) ?? 0) + 1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const left = (repairShown.get(gameId) ?? 1) - 1;
      if (left > 0) repairShown.set(gameId, left);
      else repairShown.delete(gameId);
    };
  }
  async function checkRepair(gameId: string, title: string): Promise<void> {
    const run = generation.value;
    repairChecks.value = new Map(repairChecks.value).set(gameId, null);
    const r = await verify(gameId).catch((e: unknown) => ({ status: "error" as const, error: e }));
    if (run !== generation.value) return;
    const next = new Map(repairChecks.value);
    if (r.status === "ok") next.set(gameId, r.data);
    else next.delete(gameId);
    repairChecks.value = next;
    if (repairShown.has(gameId)) return;
    const toasts = useToastStore();
    if (r.status === "error") toasts.showError(title, errorTextOr(r.error, t("library.failedVerify")));
    else if (r.data.ok) toasts.show({ title, status: t("library.verifiedAll", { checked: r.data.checked }) });
    else toasts.showError(title, t("library.menu.verifyFailed", { failed: r.data.failed, missing: r.data.missing }));
  }

  function patch(ownedId: string, change: Partial<OwnedGameShort>): void {
    games.value = games.value.map((g) => (g.id === ownedId ? { ...g, ...change } : g));
    enriched.value = enriched.value.map((g) => (g.id === ownedId ? { ...g, ...change } : g));
  }

  /** The job that decides a game's install state with its entry: a finished
   *  job only until the list has been read again after it finished, so a
   *  game uninstalled since (its finished job still listed) reads as not
   *  installed. */
  function installJob(gameId: string, job: DownloadProgressEvent | null): DownloadProgressEvent | null {
    if (job?.status === "completed" && !unread.value.has(gameId)) return null;
    return job;
  }

  /** Favourite switch: shown at once, restored when the command fails. */
  function setFavorite(ownedId: string, isFavorite: boolean): Promise<null> {
    return optimistic({
      generation,
      apply: () => {
        const before = games.value.find((g) => g.id === ownedId)?.is_favorite ?? null;
        patch(ownedId, { is_favorite: isFavorite });
        return before;
      },
      restore: (before) => patch(ownedId, { is_favorite: before }),
      run: async () => unwrap(await commands.setOwnedGameFavorite(ownedId, isFavorite)),
    });
  }

  /** "library-playtime-updated": copy the re-read hours and last play time. */
  async function playtimeUpdated(payload: unknown): Promise<void> {
    const gameId = (payload as { game_id?: unknown } | null)?.game_id;
    if (typeof gameId !== "string") return;
    const entry = games.value.find((g) => g.id === gameId || g.game.id === gameId || g.game_id === gameId);
    if (!entry) return;
    await generation.guard(
      async () => unwrap(await commands.getOwnedGameDetails(entry.id)),
      (d) => {
        if (d) patch(entry.id, { hours: d.hours ?? null, last_played: d.last_played ?? null });
      },
    );
  }

  /** The library page's sort: kept in "library-local.json", so a restart or
   *  a re-read of the session leaves the order the user chose. */
  const sort = ref("last_played");
  let sortRead: Promise<void> | null = null;
  let sortChosen = false;
  /** Reads the stored sort once; a choice made meanwhile wins. */
  function loadSort(): Promise<void> {
    sortRead ??= readLocal(SORT_KEY)
      .then((text) => {
        const v: unknown = text === null ? null : JSON.parse(text);
        if (typeof v === "string" && !sortChosen) sort.value = v;
      })
      .catch((e) => console.warn("[library] sort unreadable:", e));
    return sortRead;
  }
  /** Takes the sort at once and writes it for the next start. */
  async function setSort(v: string): Promise<void> {
    sortChosen = true;
    sort.value = v;
    await writeLocal(SORT_KEY, JSON.stringify(v)).catch((e) => console.warn("[library] sort not saved:", e));
  }
  /** The library page's search text, kept the same way. */
  const search = ref("");

  /** Game ids of the owned games running now, from "owned-game-running". */
  const running = ref(new Set<string>());
  function subscribeRunning() {
    return subscribeOnce("ownedLibrary:running", events.ownedGameRunning, (p) => {
      const next = new Set(running.value);
      if (p.running) next.add(p.game_id);
      else next.delete(p.game_id);
      running.value = next;
    });
  }

  function subscribePlaytime() {
    return subscribeOnce("ownedLibrary:playtime", events.libraryPlaytimeUpdated, (p) => {
      void playtimeUpdated(p).catch((e) => console.warn("[library] playtime refresh failed:", e));
    });
  }

  // One owned game's own commands, by its game id. Each answers the
  // command's result; the caller words a failure where it shows.
  const launch = (gameId: string, args: string[] | null, joinCode: string | null = null) =>
    commands.launchOwnedGame(gameId, args, joinCode);
  const createShortcut = (gameId: string, title: string) => commands.createGameDesktopShortcut(gameId, title);
  const openInstallFolder = (gameId: string) => commands.openGameInstallFolder(gameId);
  const installPath = (gameId: string) => commands.getGameInstallPath(gameId);
  /** Install sizes read from the game folders, by game id: the figure the
   *  library shows for a game the disk measuring has no size for yet. */
  const readSizes = ref(new Map<string, number>());
  /** The one size the interface shows for an owned game: the disk
   *  measuring's figure, else the size read from its install folder. */
  function sizeOf(g: OwnedGameShort): number | null {
    const measured = useLocalStorageStore().sizeOf(`pylora:${g.id}`);
    return measured || (readSizes.value.get(g.game.id) ?? null);
  }
  // Sizes read and not yet in the map: applied together, at most every 300 ms
  // while more reads wait, so a library reading thousands makes the map (and
  // what the lists make from it) once a batch, not once an answer.
  const sizesRead = new Map<string, number | null>();
  let sizesFlush: ReturnType<typeof setTimeout> | null = null;
  function keepSize(gameId: string, bytes: number | null): void {
    sizesRead.set(gameId, bytes);
    sizesFlush ??= setTimeout(
      () => {
        sizesFlush = null;
        const next = new Map(readSizes.value);
        for (const [id, b] of sizesRead) {
          if (b !== null) next.set(id, b);
          else next.delete(id);
        }
        sizesRead.clear();
        readSizes.value = next;
      },
      sizeQueue.length > 0 ? 300 : 0,
    );
  }
  async function installSize(gameId: string) {
    const r = await commands.getGameInstallSize(gameId);
    if (r.status === "ok") keepSize(gameId, r.data.exists && r.data.bytes > 0 ? r.data.bytes : null);
    return r;
  }
  // The folder sizes the lists ask for, read four at a time: a library of
  // thousands of installed games does not flood the native side at once.
  const sizeQueue: string[] = [];
  let sizeReaders = 0;
  function readInstallSizes(gameIds: Iterable<string>): void {
    sizeQueue.push(...gameIds);
    while (sizeReaders < 4 && sizeQueue.length > 0) {
      sizeReaders++;
      void (async () => {
        try {
          for (let id = sizeQueue.shift(); id !== undefined; id = sizeQueue.shift())
            await installSize(id).catch((e) => console.warn("[library] install size unavailable:", e));
        } finally {
          sizeReaders--;
        }
      })();
    }
  }
  // Games whose last integrity check this session found damaged or missing
  // files: their next install fetches those again, so they offer Update
  // until one completes.
  const damaged = ref(new Set<string>());
  async function verify(gameId: string) {
    const r = await commands.verifyGameIntegrity(gameId);
    if (r.status === "ok" && r.data.ok === damaged.value.has(gameId)) {
      const next = new Set(damaged.value);
      if (r.data.ok) next.delete(gameId);
      else next.add(gameId);
      damaged.value = next;
    }
    return r;
  }
  /** The progress of integrity checks, reported to `handler` until
   *  `stopFollowing(key)`. */
  const followVerify = (key: string, handler: PayloadHandler<typeof events.verifyProgress>) =>
    subscribeOnce(key, events.verifyProgress, handler);
  const stopFollowing = (key: string) => unsubscribe(key);
  /** The game's finished download goes with its files: the downloads are
   *  read again, whatever the outcome. */
  const uninstall = async (gameId: string, ownedId: string) => {
    try {
      return await commands.uninstallOwnedGame(gameId, ownedId);
    } finally {
      void useDownloadsStore()
        .list()
        .catch((e) => console.warn("[downloads] list after an uninstall failed:", e));
    }
  };
  /** The owned game with its add-ons, versions and requirements. */
  const details = (ownedId: string) => commands.getOwnedGameDetails(ownedId);
  const setDlcInstalled = (ownedDlcId: string, installed: boolean) =>
    commands.setOwnedDlcInstalled(ownedDlcId, installed);
  const setDlcEnabled = (ownedDlcId: string, enabled: boolean) => commands.setOwnedDlcEnabled(ownedDlcId, enabled);

  /** A game a deep link asks to launch, taken once (null when none waits). */
  const takeLaunchRequest = () => commands.takeGameLaunchRequest();
  /** Calls `handler` whenever a launch request is signalled. */
  const onLaunchRequest = (key: string, handler: () => void) => subscribeOnce(key, events.gameLaunchRequest, handler);

  // The user's collections, one list for every panel of the page: read once
  // per session, and every change applies its answer to it, so a collection
  // made in one place shows in the others at once.
  const collectionList = ref<LibraryCollection[]>([]);
  let collectionsRead: Promise<void> | null = null;
  const byOrder = (list: LibraryCollection[]) =>
    [...list].sort((a, b) => a.sort_order - b.sort_order || a.name.localeCompare(b.name));
  function putCollection(c: LibraryCollection): void {
    collectionList.value = byOrder([...collectionList.value.filter((x) => x.id !== c.id), c]);
  }
  /** Reads the collections once (again with `force`); a failed read leaves the list as it was. */
  function loadCollections(force = false): Promise<void> {
    if (collectionsRead && !force) return collectionsRead;
    const read = generation
      .guard(
        () => commands.getLibraryCollections(),
        (r) => {
          if (r.status === "ok") collectionList.value = byOrder(r.data);
          else console.warn("[library] collections unavailable:", r.error);
        },
      )
      .then(() => undefined);
    collectionsRead = read;
    return read;
  }
  const collections = async () => {
    await loadCollections();
    return collectionList.value;
  };
  async function setCollectionItems(id: string, items: CollectionManualItem[]) {
    const r = await commands.setCollectionItems(id, items);
    if (r.status === "ok") putCollection(r.data);
    return r;
  }
  async function createCollection(
    name: string,
    kind: Parameters<typeof commands.createLibraryCollection>[1],
    rules: RuleGroup | null,
    items: CollectionManualItem[],
  ) {
    const r = await commands.createLibraryCollection(name, kind, rules, items, null);
    if (r.status === "ok") putCollection(r.data);
    return r;
  }

  /** Saves an edited collection: its fields, then its manual items (an
   *  empty list when it has none); the list is read again afterwards. */
  async function updateCollection(
    id: string,
    name: string,
    kind: Parameters<typeof commands.createLibraryCollection>[1],
    rules: RuleGroup | null,
    items: CollectionManualItem[],
  ) {
    const r = await commands.updateLibraryCollection(id, name, kind, rules, null);
    if (r.status === "error") return r;
    putCollection(r.data);
    const set = await setCollectionItems(id, items);
    void loadCollections(true);
    return set;
  }
  /** Deletes a collection: gone from the list at once, back on failure. */
  async function deleteCollection(id: string) {
    const before = collectionList.value;
    collectionList.value = before.filter((c) => c.id !== id);
    const r = await commands.deleteLibraryCollection(id);
    if (r.status === "error") collectionList.value = before;
    else void loadCollections(true);
    return r;
  }

  /** How many owned games a collection being edited would hold. */
  const previewCollection = (kind: CollectionKind, rules: RuleGroup | null, items: CollectionManualItem[]) =>
    commands.previewLibraryCollection(kind, rules, items);

  /** A record of the library page's settings file as stored, null when absent. */
  async function readLocal(key: string): Promise<string | null> {
    const r = await commands.localStoreGet(LIBRARY_LOCAL_STORE, key);
    if (r.status === "error") throw new Error(r.error);
    return r.data;
  }

  /** Writes a record of the library page's settings file, then saves the file. */
  async function writeLocal(key: string, text: string): Promise<void> {
    const w = await commands.localStoreSet(LIBRARY_LOCAL_STORE, key, text);
    if (w.status === "error") throw new Error(w.error);
    const saved = await commands.localStoreSave(LIBRARY_LOCAL_STORE);
    if (saved.status === "error") throw new Error(saved.error);
  }

  function reset(): void {
    generation.bump();
    games.value = [];
    sameButImages = new Map();
    loaded.value = false;
    error.value = null;
    unread.value = new Map();
    readSizes.value = new Map();
    sizeQueue.length = 0;
    sizesRead.clear();
    running.value = new Set();
    search.value = "";
    collectionList.value = [];
    collectionsRead = null;
    damaged.value = new Set();
    repairChecks.value = new Map();
    ownedDlcIds.value = new Set();
    enriched.value = [];
    enrichedRead = null;
    opening = null;
  }
  registerPerUserReset("ownedLibrary", reset);

  return {
    games,
    /** The record each one replaced when it differs from it only in its
     *  images: an object, not an action, so the lookup made for each game
     *  goes through no action wrapper. */
    replacedForImages: { get: (g: OwnedGameShort): OwnedGameShort | undefined => sameButImages.get(g) },
    ownedDlcIds,
    enriched,
    loadEnriched,
    enrichedOf,
    running,
    sort,
    loadSort,
    setSort,
    search,
    loaded,
    loading,
    error,
    generation,
    ensure,
    freshAsked,
    refresh,
    installJob,
    setFavorite,
    playtimeUpdated,
    launch,
    createShortcut,
    openInstallFolder,
    installPath,
    installSize,
    readInstallSizes,
    readSizes,
    sizeOf,
    verify,
    damaged,
    repairChecks,
    showRepairChecks,
    followVerify,
    stopFollowing,
    uninstall,
    details,
    setDlcInstalled,
    setDlcEnabled,
    takeLaunchRequest,
    onLaunchRequest,
    collections,
    collectionList,
    loadCollections,
    setCollectionItems,
    previewCollection,
    createCollection,
    updateCollection,
    deleteCollection,
    readLocal,
    writeLocal,
    reset,
  };
});
