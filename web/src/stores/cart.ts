import { defineStore } from "pinia";
import { analytics } from "@/platform/analytics";
import { ref } from "vue";
import { errorHas } from "@/errors/humanize";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { CartEntry } from "@/ipc/generated/commands";
import { useDialogStore } from "./dialogs";
import { createGeneration, registerPerUserReset } from "./generation";
import { useToastStore } from "./toasts";

export interface CartAddition {
  /** The store asset id, or the listing id of a used copy. */
  id: string;
  title: string;
  used?: boolean;
  gameTitle?: string;
}

const entryKey = (e: CartEntry) => e.asset?.id ?? e.listing?.id ?? e.in_game_pack?.id ?? null;

export const useCartStore = defineStore("cart", () => {
  const entries = ref<CartEntry[]>([]);
  const generation = createGeneration();

  async function refresh(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getCart()),
      (list) => (entries.value = list),
    );
  }

  const has = (id: string) => entries.value.some((e) => entryKey(e) === id);

  /** Adds an asset once: a placeholder shows at once, the cart is re-read,
   *  and an "Added to cart" toast follows. "already in cart" is no error. */
  async function addItem(item: CartAddition): Promise<void> {
    if (has(item.id)) return;
    const started = generation.value;
    const placeholder: CartEntry = {
      id: `pending-${Date.now()}`,
      added_at: null,
      listing: null,
      asset: {
        id: item.id,
        title: item.title,
        base_us_price: 0,
        promo: null,
        main_image: "",
        media_path: [],
        marketplace_price: null,
        publisher: { id: "", name: "" },
        release_date: null,
        positive_count: null,
        negative_count: null,
        game: null,
      },
    };
    entries.value = [...entries.value, placeholder];
    try {
      unwrap(await (item.used ? commands.addToCartUsed(item.id) : commands.addToCart(item.id)));
    } catch (e) {
      if (started === generation.value) entries.value = entries.value.filter((x) => x.id !== placeholder.id);
      if (errorHas(e, "already in cart")) {
        await refresh();
        return;
      }
      useDialogStore().reportError(e);
      throw e;
    }
    if (started !== generation.value) return;
    entries.value = entries.value.filter((x) => x.id !== placeholder.id);
    await refresh();
    analytics.capture("store_add_to_cart", { game_id: item.id, title: item.title, used: item.used ?? false });
    useToastStore().showAddedToCart(item.title, item.gameTitle);
  }

  /** Removes the entries of purchased assets, in parallel; failures are logged. */
  async function removePurchased(assetIds: string[]): Promise<void> {
    const ids = new Set(assetIds);
    const doomed = entries.value.filter((e) => {
      const key = entryKey(e);
      return key !== null && ids.has(key);
    });
    await Promise.all(
      doomed.map(async (e) => {
        try {
          unwrap(await commands.removeFromCart(e.id));
        } catch (err) {
          console.warn("[cart] removing a purchased entry failed:", err);
        }
      }),
    );
    await refresh().catch((err) => console.warn("[cart] refresh failed:", err));
  }

  function reset(): void {
    generation.bump();
    entries.value = [];
  }
  registerPerUserReset("cart", reset);

  /** Removes one entry; the cart is re-read either way. */
  async function remove(entryId: string): Promise<void> {
    try {
      unwrap(await commands.removeFromCart(entryId));
    } finally {
      await refresh().catch((err) => console.warn("[cart] refresh failed:", err));
    }
  }

  /** Empties the cart. */
  async function clear(): Promise<void> {
    try {
      unwrap(await commands.clearCart());
    } finally {
      await refresh().catch((err) => console.warn("[cart] refresh failed:", err));
    }
  }

  return { entries, refresh, has, addItem, removePurchased, remove, clear, reset };
});
