// An owned game's state as the library shows it: whether it is on this PC
// (installed, or its install just completed), and what the items road says of
// it (whether it is forgotten here, and its cloud save, the states an owned
// game's row does not show left out).

import { computed } from "vue";
import type { OwnedGameShort } from "@/ipc/types";
import { useDownloadsStore } from "@/stores/downloads";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLibraryItemsStore } from "@/stores/library-items";

/** The cloud states an owned game's row and the list's counts leave out: no
 *  folder known, looking, proposed, moved. */
export const HIDDEN_OWNED_STATES = new Set(["unknown", "observing", "candidate", "missing"]);

export function useLibraryItemState() {
  const library = useOwnedLibraryStore();
  const downloads = useDownloadsStore();
  const libraryItems = useLibraryItemsStore();

  const ownedItems = computed(() => new Map(libraryItems.items.filter((i) => i.pylora).map((i) => [i.key, i])));
  const ownedItem = (g: OwnedGameShort) => ownedItems.value.get(`pylora:${g.id}`) ?? null;
  const ownedForgotten = (g: OwnedGameShort) => ownedItem(g)?.forgotten_here === true;
  const ownedCloud = (g: OwnedGameShort) => {
    const cloud = ownedItem(g)?.cloud ?? null;
    return cloud && !HIDDEN_OWNED_STATES.has(cloud.state) ? cloud : null;
  };
  const installState = (g: OwnedGameShort) => {
    const job = library.installJob(g.game.id, downloads.jobFor(g.game.id));
    return g.installed || job?.status === "completed";
  };

  return { ownedItem, ownedForgotten, ownedCloud, installState };
}
