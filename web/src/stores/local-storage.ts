import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import { commands, events } from "@/ipc/commands";
import { subscribeOnce, unsubscribe } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import type { LocalStorageSnapshot } from "@/ipc/types";
import { useDownloadsStore } from "./downloads";
import { createGeneration, queuedRefresh } from "./generation";

export type RemovedHandler = (source: string | null) => void;

/** Disk measuring of installed games, on while its flag is on and a user is
 *  signed in. */
export const useLocalStorageStore = defineStore("localStorage", () => {
  const snapshot = shallowRef<LocalStorageSnapshot | null>(null);
  // The measured sizes by game key, made once per snapshot: the library asks
  // for one game at a time, thousands of times a list.
  const sizes = computed(() => new Map((snapshot.value?.games ?? []).map((g) => [g.key, g.size_bytes ?? null])));
  /** The measured sizes of owned games by owned-game id (their key is
   *  "pylora:" and the id). */
  const ownedSizes = computed(() => {
    const out = new Map<string, number | null>();
    for (const [key, size] of sizes.value) if (key.startsWith("pylora:")) out.set(key.slice(7), size);
    return out;
  });
  /** The measured install size of a game by its key, null when not measured. */
  const sizeOf = (key: string): number | null => sizes.value.get(key) ?? null;
  const enabled = ref(false);
  const generation = createGeneration();
  let onRemoved: RemovedHandler | null = null;
  let stopFollowingInstalls: (() => void) | null = null;

  // One read at a time (reads asked for meanwhile share one more): answers
  // can come back out of order, and an older one must not land last.
  const read = queuedRefresh(async (): Promise<void> => {
    try {
      await generation.guard(
        async () => unwrap(await commands.getLocalStorage()),
        (s) => (snapshot.value = s),
      );
    } catch (e) {
      // keep the cached snapshot
      console.warn("[local storage] snapshot read failed:", e);
    }
  });

  /** After an install or uninstall: the games and the free space changed. */
  async function refresh(): Promise<void> {
    if (enabled.value) await read();
  }

  /** What a removal refreshes (the owned library or a source's rescan). */
  function setRemovedHandler(handler: RemovedHandler | null): void {
    onRemoved = handler;
  }

  async function setActive(active: boolean): Promise<void> {
    if (active === enabled.value) return;
    enabled.value = active;
    try {
      await commands.setLocalStorageEnabled(active);
    } catch (e) {
      console.warn("[local storage] switching measuring failed:", e);
    }
    if (active) {
      await subscribeOnce("localStorage:changed", events.localStorageChanged, () => void read());
      await subscribeOnce("localStorage:removed", events.localStorageRemoved, (p) => {
        void read();
        const source = (p as { source?: unknown } | null)?.source;
        onRemoved?.(typeof source === "string" ? source : null);
      });
      stopFollowingInstalls ??= useDownloadsStore().onCompletion(() => void refresh());
      await read();
    } else {
      stopFollowingInstalls?.();
      stopFollowingInstalls = null;
      generation.bump();
      await unsubscribe("localStorage:changed");
      await unsubscribe("localStorage:removed");
      snapshot.value = null;
    }
  }

  // One installed game's commands, by its key (all games when null).
  const measure = (key: string | null) => commands.measureLocalInstall(key);
  const openFolder = (key: string) => commands.openLocalInstallFolder(key);
  const uninstall = (key: string, skipBackup: boolean) => commands.uninstallLocalGame(key, skipBackup);
  /** The system's own list of installed programs. */
  const openInstalledApps = () => commands.openInstalledAppsSettings();

  return {
    snapshot,
    sizes,
    ownedSizes,
    sizeOf,
    enabled,
    read,
    refresh,
    setActive,
    setRemovedHandler,
    measure,
    openFolder,
    uninstall,
    openInstalledApps,
  };
});
