import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import { commands } from "@/ipc/commands";
import { subscribeOnce } from "@/ipc/events";
import { unwrap, type CommandResult } from "@/ipc/result";
import type { LibraryCloud, LibraryItem, LibraryScanProgress, ScanSummary } from "@/ipc/types";
import { createGeneration, queuedRefresh, registerPerUserReset } from "./generation";
import { useRealtimeStore } from "./realtime";
import { errorText } from "@/errors/humanize";

/** The library's items road: owned and other launchers' games as the native
 *  side lists them, and the scan of this PC with its progress. */
export const useLibraryItemsStore = defineStore("libraryItems", () => {
  // Replaced whole on every change (a patch makes a new item and a new list),
  // so the list is a shallow ref and its indexes are made once per change.
  const items = shallowRef<LibraryItem[]>([]);
  const byKey = computed(() => {
    const out = new Map<string, LibraryItem>();
    for (const i of items.value) if (!out.has(i.key)) out.set(i.key, i);
    return out;
  });
  const bySubject = computed(() => {
    const out = new Map<string, LibraryItem>();
    for (const i of items.value) if (i.cloud && !out.has(i.cloud.subject)) out.set(i.cloud.subject, i);
    return out;
  });
  /** The item of a key, null when none. */
  const itemOfKey = (key: string): LibraryItem | null => byKey.value.get(key) ?? null;
  /** The first item whose cloud save is the subject's. */
  const itemOfSubject = (subject: string): LibraryItem | undefined => bySubject.value.get(subject);
  /** Changes the cloud state of the subject's item: a new item in a new list. */
  function patchCloud(subject: string, change: Partial<LibraryCloud> | LibraryCloud): void {
    const item = bySubject.value.get(subject);
    if (!item?.cloud) return;
    const next: LibraryItem = { ...item, cloud: { ...item.cloud, ...change } };
    items.value = items.value.map((i) => (i === item ? next : i));
  }
  const loaded = ref(false);
  const error = ref<string | null>(null);
  const scanning = ref(false);
  const progress = ref<LibraryScanProgress | null>(null);
  const lastScan = ref<ScanSummary | null>(null);
  const generation = createGeneration();

  // New pictures of the games: the items are read again with the switches
  // of the last read.
  let lastRead: [boolean, boolean] | null = null;
  let mediaListening = false;
  function listenMedia(): void {
    if (mediaListening) return;
    mediaListening = true;
    useRealtimeStore().on("library_media_updated", () => {
      if (lastRead) void refresh(...lastRead);
    });
  }

  /** Keys of the other launchers' games and emulators' titles the launcher
   *  started that run now, from "external-game-running"; a game that ended
   *  is read again, its play time and last play then holding the session. */
  const runningKeys = ref(new Set<string>());
  let runningListening = false;
  function listenRunning(): void {
    if (runningListening) return;
    runningListening = true;
    void subscribeOnce("library-items:running", "external-game-running", (p) => {
      const next = new Set(runningKeys.value);
      if (p.running) next.add(p.key);
      else next.delete(p.key);
      runningKeys.value = next;
      if (!p.running && lastRead) void refresh(...lastRead);
    });
  }

  // One read of the items at a time: a read asked for while one runs follows
  // it once, with the switches of the last ask (what changed meanwhile may
  // not be in the running one's answer), and every ask meanwhile waits for
  // that one. A library of 50,000 games answers some 180 MB: settling sync
  // states, new pictures and the refresh after the first read, each asking as
  // they come, had the native side build the list several times side by side
  // and the page read every answer.
  const read = queuedRefresh(() => readOnce(...lastRead!));
  /** Reads the items again; the switches go with every read. */
  function refresh(cloudSaves: boolean, emulators: boolean): Promise<void> {
    lastRead = [cloudSaves, emulators];
    return read();
  }

  async function readOnce(cloudSaves: boolean, emulators: boolean): Promise<void> {
    listenMedia();
    listenRunning();
    try {
      await generation.guard(
        async () => unwrap(await commands.getLibraryItems(cloudSaves, emulators)),
        (list) => {
          items.value = list;
          loaded.value = true;
          error.value = null;
        },
      );
    } catch (e) {
      error.value = errorText(e);
    }
  }

  // The native side reads the other launchers' games again, then the items
  // are read; one refresh at a time, a request during one runs once after it.
  let refreshing: Promise<void> | null = null;
  let refreshAgain: Promise<void> | null = null;
  function refreshAll(cloudSaves: boolean, emulators: boolean): Promise<void> {
    if (refreshing) {
      refreshAgain ??= refreshing.then(() => {
        refreshAgain = null;
        return refreshAll(cloudSaves, emulators);
      });
      return refreshAgain;
    }
    refreshing = (async () => {
      const r = await commands.refreshLibraryItems(cloudSaves);
      if (r.status === "error") error.value = errorText(r.error);
      await refresh(cloudSaves, emulators);
    })().finally(() => {
      refreshing = null;
    });
    return refreshing;
  }

  /** A folder the user picks, scanned for games: the games it added. */
  async function scanFolder(cloudSaves: boolean, emulators: boolean): Promise<LibraryItem[]> {
    const added = unwrap(await commands.scanFolderForGames());
    if (added.length > 0) await refresh(cloudSaves, emulators);
    return added;
  }

  /** A game folder the user picks, added as it is: null when none was picked. */
  async function addManualFolder(cloudSaves: boolean, emulators: boolean): Promise<LibraryItem | null> {
    const added = unwrap(await commands.addManualGameFolder());
    if (added) await refresh(cloudSaves, emulators);
    return added;
  }

  // A scan asked for while one runs (a folder was just added, say) follows
  // it: the running one may have read the folders before the change.
  let running: Promise<ScanSummary | null> | null = null;
  let following: Promise<ScanSummary | null> | null = null;

  /** Scans this PC's launchers, then reads the items again. */
  function scan(cloudSaves: boolean, emulators: boolean): Promise<ScanSummary | null> {
    if (running) {
      following ??= running.then(() => {
        following = null;
        return scan(cloudSaves, emulators);
      });
      return following;
    }
    running = scanOnce(cloudSaves, emulators).finally(() => {
      running = null;
    });
    return running;
  }

  async function scanOnce(cloudSaves: boolean, emulators: boolean): Promise<ScanSummary | null> {
    scanning.value = true;
    progress.value = null;
    void subscribeOnce("library-items:scan-progress", "library-scan-progress", (p) => {
      progress.value = p;
    });
    try {
      const summary = unwrap(await commands.scanLibrary(null, cloudSaves, emulators));
      lastScan.value = summary;
      error.value = null;
      await refresh(cloudSaves, emulators);
      return summary;
    } catch (e) {
      error.value = errorText(e);
      return null;
    } finally {
      scanning.value = false;
    }
  }

  // An external game's management, by its id (the item key for a rename).
  const manage = {
    rename: (itemKey: string, title: string | null): Promise<CommandResult<null>> =>
      commands.renameExternalGame(itemKey, title),
    pickApp: (id: string) => commands.pickExternalGameApp(id),
    clearApp: (id: string) => commands.clearExternalGameApp(id),
    reveal: (id: string) => commands.revealExternalGameFolder(id),
    launch: (id: string, args: string[] | null = null) => commands.launchExternalGame(id, args),
    launchInfo: (id: string) => commands.getExternalGameLaunch(id),
    readAgain: (key: string) => commands.readGameAgain(key),
    deviceId: () => commands.getDeviceId(),
    openLink: (url: string) => commands.openExternalUrl(url),
    forgetHere: (key: string, title: string) => commands.forgetGameHere(key, title),
    forgetEverywhere: (id: string, deleteSaves: boolean) => commands.forgetExternalGame(id, deleteSaves),
  };

  function reset(): void {
    generation.bump();
    items.value = [];
    loaded.value = false;
    error.value = null;
    progress.value = null;
    lastScan.value = null;
    lastRead = null;
    // Another user's reads do not hold this one's back (their answers are
    // dropped as they come).
    read.drop();
    runningKeys.value = new Set();
  }
  registerPerUserReset("library-items", reset);

  return {
    items,
    itemOfKey,
    itemOfSubject,
    patchCloud,
    running: runningKeys,
    loaded,
    error,
    scanning,
    progress,
    lastScan,
    refresh,
    refreshAll,
    scan,
    scanFolder,
    addManualFolder,
    manage,
    reset,
  };
});
