import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { OwnedGameSummary } from "@/ipc/types";
import { createGeneration, queuedRefresh, registerPerUserReset } from "./generation";

/** The owned library (the shell needs it for search and launch links). */
export const useOwnedLibraryStore = defineStore("ownedLibrary", () => {
  const games = ref<OwnedGameSummary[]>([]);
  const loaded = ref(false);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const generation = createGeneration();

  const refresh = queuedRefresh(async () => {
    loading.value = true;
    try {
      await generation.guard(
        async () => unwrap(await commands.getUserLibraryList()),
        (list) => {
          games.value = list;
          loaded.value = true;
          error.value = null;
        },
      );
    } catch (e) {
      error.value = e instanceof Error ? e.message : String(e);
      throw e;
    } finally {
      loading.value = false;
    }
  });

  /** Loads once (later calls reuse the list). */
  async function ensure(): Promise<OwnedGameSummary[]> {
    if (!loaded.value) await refresh();
    return games.value;
  }

  function reset(): void {
    generation.bump();
    games.value = [];
    loaded.value = false;
    error.value = null;
  }
  registerPerUserReset("ownedLibrary", reset);

  return { games, loaded, loading, error, generation, ensure, refresh, reset };
});
