import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { WishlistEntry } from "@/ipc/generated/commands";
import { useDialogStore } from "./dialogs";
import { createGeneration, registerPerUserReset } from "./generation";

/** The signed-in user's wishlist and the wishlisted flags the pages asked for. */
export const useWishlistStore = defineStore("wishlist", () => {
  const entries = ref<WishlistEntry[]>([]);
  const flags = ref<Record<string, boolean>>({});
  const generation = createGeneration();

  async function refresh(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getWishlist()),
      (list) => {
        entries.value = list;
        for (const e of list) flags.value[e.asset.id] = true;
      },
    );
  }

  async function check(id: string): Promise<boolean> {
    const on = unwrap(await commands.isWishlisted(id));
    flags.value[id] = on;
    return on;
  }

  const isWishlisted = (id: string) => flags.value[id] ?? entries.value.some((e) => e.asset.id === id);

  /** Flips the flag at once (and drops the entry at once on removal); a
   *  failure puts both back and is reported. Both are read again after. */
  async function toggle(id: string): Promise<void> {
    const was = isWishlisted(id);
    const before = entries.value;
    flags.value[id] = !was;
    if (was) entries.value = entries.value.filter((e) => e.asset.id !== id);
    try {
      unwrap(await (was ? commands.removeFromWishlist(id) : commands.addToWishlist(id)));
    } catch (e) {
      flags.value[id] = was;
      entries.value = before;
      useDialogStore().reportError(e);
      return;
    }
    await Promise.all([check(id), refresh()]).catch((e) => console.warn("[wishlist] refresh failed:", e));
  }

  function reset(): void {
    generation.bump();
    entries.value = [];
    flags.value = {};
  }
  registerPerUserReset("wishlist", reset);

  return { entries, flags, refresh, check, isWishlisted, toggle, reset };
});
