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
  /** The placeholders whose add is still running: their kind is known, their price not yet. */
  const pending = ref(new Set<string>());
  let reads = 0;

  /** Re-reads the cart. Only the latest read's answer is taken (an older one
   *  answering later holds a cart from before the latest change), and a
   *  placeholder still being added stays until the list holds its asset. */
  async function refresh(): Promise<void> {
    const read = ++reads;
    await generation.guard(
      async () => unwrap(await commands.getCart()),
      (list) => {
        if (read !== reads) return;
        const listed = new Set(list.map(entryKey));
        const waiting = entries.value.filter((e) => pending.value.has(e.id) && !listed.has(entryKey(e)));
        for (const e of entries.value) if (pending.value.has(e.id) && listed.has(entryKey(e))) unmark(e.id);
        entries.value = [...list, ...waiting];
      },
    );
  }

  function unmark(id: string): void {
    if (!pending.value.has(id)) return;
    const next = new Set(pending.value);
    next.delete(id);
    pending.value = next;
  }
  function drop(id: string): void {
    unmark(id);
    entries.value = entries.value.filter((x) => x.id !== id);
  }

  /** Whether an entry is a placeholder whose add has not answered yet (no price to show or pay). */
  const isPending = (entryId: string) => pending.value.has(entryId);

  const has = (id: string) => entries.value.some((e) => entryKey(e) === id);

  /** Adds an asset once: a placeholder of its kind (a used copy shows as
   *  used) shows at once without a price, the cart is re-read, and an
   *  "Added to cart" toast follows. "already in cart" is no error. */
  async function addItem(item: CartAddition): Promise<void> {
    if (has(item.id)) return;
    const started = generation.value;
    const id = `pending-${Date.now()}`;
    const placeholder: CartEntry = {
      id,
      added_at: null,
      listing: item.used ? { id, reserved_until: "" } : null,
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
    pending.value = new Set(pending.value).add(id);
    entries.value = [...entries.value, placeholder];
    try {
      unwrap(await (item.used ? commands.addToCartUsed(item.id) : commands.addToCart(item.id)));
    } catch (e) {
      if (started === generation.value) drop(id);
      if (errorHas(e, "already in cart")) {
        await refresh();
        return;
      }
      useDialogStore().reportError(e);
      throw e;
    }
    if (started !== generation.value) return;
    // The placeholder goes with the re-read that holds the real entry, so
    // the row does not blink out between the two answers.
    try {
      await refresh();
    } finally {
      if (started === generation.value) drop(id);
    }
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
    pending.value = new Set();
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

  return { entries, refresh, has, isPending, addItem, removePurchased, remove, clear, reset };
});
