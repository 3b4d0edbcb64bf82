import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import { registerPerUserReset } from "./generation";
import { useOwnedLibraryStore } from "./library";

/**
 * What the user owns, for the store pages: games from the owned library list,
 * add-ons from the owned details of the games a page asked about.
 */
export const useOwnershipStore = defineStore("ownership", () => {
  const library = useOwnedLibraryStore();
  const dlcs = ref<Record<string, string[]>>({});

  const ownedGames = computed(() => {
    const ids = new Map<string, string>();
    for (const g of library.games) {
      ids.set(g.game.id, g.id);
      if (g.game_id) ids.set(g.game_id, g.id);
    }
    return ids;
  });
  const ownedDlcs = computed(() => new Set(Object.values(dlcs.value).flat()));

  const isOwned = (gameId: string) => ownedGames.value.has(gameId);
  const isOwnedDlc = (dlcId: string) => ownedDlcs.value.has(dlcId);
  const isOwnedAsset = (id: string) => isOwned(id) || isOwnedDlc(id);

  /** Reads the owned list once; later calls reuse it. */
  const init = () => library.ensure().then(() => undefined);

  /** Reads the add-ons the user owns of one game (none when the game is not owned). */
  async function loadDlcs(gameId: string): Promise<void> {
    await init();
    const ownedId = ownedGames.value.get(gameId);
    if (!ownedId) return;
    const d = unwrap(await commands.getOwnedGameDetails(ownedId));
    dlcs.value = { ...dlcs.value, [gameId]: (d?.owned_dlc ?? []).map((o) => o.dlc_id) };
  }

  /** After a purchase: the owned list and every add-on list asked for so far. */
  async function refresh(): Promise<void> {
    await library.refresh();
    await Promise.all(Object.keys(dlcs.value).map(loadDlcs));
  }

  function reset(): void {
    dlcs.value = {};
  }
  registerPerUserReset("ownership", reset);

  return { init, loadDlcs, refresh, isOwned, isOwnedDlc, isOwnedAsset, reset };
});
