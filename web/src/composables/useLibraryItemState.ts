// An owned game's state as the library shows it: whether it is on this PC
// (installed, or its install just completed), and what the items road says of
// it (whether it is forgotten here, and its cloud save, the states an owned
// game's row does not show left out).

import { computed } from "vue";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";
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

  // The owned games' items by owned-game id (an owned game's key is "pylora:"
  // and its id), made in one pass: the lists look every owned game up.
  const ownedItemsById = computed(() => {
    const out = new Map<string, LibraryItem>();
    for (const i of libraryItems.items) if (i.pylora && i.key.startsWith("pylora:")) out.set(i.key.slice(7), i);
    return out;
  });
  const ownedItem = (g: OwnedGameShort) => ownedItemsById.value.get(g.id) ?? null;
  const ownedForgotten = (g: OwnedGameShort) => ownedItem(g)?.forgotten_here === true;
  const ownedCloud = (g: OwnedGameShort) => {
    const cloud = ownedItem(g)?.cloud ?? null;
    return cloud && !HIDDEN_OWNED_STATES.has(cloud.state) ? cloud : null;
  };
  // The games whose install completed and whose entry may not say so yet, made
  // once per change of the jobs: the lists ask game by game, and a store's
  // action costs more than a lookup.
  // The same set while its games are the same, so a change of the jobs that
  // completes nothing (a list read, a progress) makes no row anew.
  const completed = computed<Set<string>>((last) => {
    const out = new Set<string>();
    for (const j of downloads.jobs)
      if (
        j.status === "completed" &&
        library.installJob(j.game_id, downloads.jobFor(j.game_id))?.status === "completed"
      )
        out.add(j.game_id);
    return last && last.size === out.size && [...out].every((id) => last.has(id)) ? last : out;
  });
  const installState = (g: OwnedGameShort) => g.installed || completed.value.has(g.game.id);

  return { ownedItem, ownedForgotten, ownedCloud, installState, ownedItemsById, completed };
}
