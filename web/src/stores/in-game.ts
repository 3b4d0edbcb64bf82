import { defineStore } from "pinia";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type {
  InGameBuyResponse,
  InGamePurchaseHistoryEntry,
  InGameStoreCatalog,
  InGameSubscribeResponse,
} from "@/ipc/generated/commands";
import { useCartStore } from "./cart";

export type InGameBuyKind = "item" | "featured" | "pass";

/** A game's in-game store: its catalogue, the purchase history, buying with
 *  its soft currency, the membership and top-up packs for the cart. The page
 *  keeps what it shows; each call answers the command's value or throws. */
export const useInGameStore = defineStore("in-game", () => {
  /** The catalogue; null when the game has none to show (a failed read). */
  async function load(gameId: string): Promise<InGameStoreCatalog | null> {
    try {
      return unwrap(await commands.getInGameStore(gameId));
    } catch (e) {
      console.warn("Failed to load in-game store:", e);
      return null;
    }
  }

  async function history(gameId: string): Promise<InGamePurchaseHistoryEntry[]> {
    return unwrap(await commands.getInGameHistory(gameId));
  }

  async function buy(gameId: string, kind: InGameBuyKind, id: string | null): Promise<InGameBuyResponse> {
    return unwrap(await commands.buyInGameSoft(gameId, kind, id));
  }

  /** Puts a top-up pack into the store cart and reads the cart again. */
  async function addPackToCart(packId: string): Promise<void> {
    unwrap(await commands.addInGamePackToCart(packId));
    await useCartStore()
      .refresh()
      .catch((e) => console.warn("[in-game] cart refresh failed:", e));
  }

  async function setMembership(gameId: string, tierId: string): Promise<InGameStoreCatalog> {
    return unwrap(await commands.setInGameMembership(gameId, tierId));
  }

  async function cancelMembership(gameId: string): Promise<InGameStoreCatalog> {
    return unwrap(await commands.cancelInGameMembership(gameId));
  }

  async function subscribe(gameId: string, tierId: string): Promise<InGameSubscribeResponse> {
    return unwrap(await commands.subscribeInGameMembership(gameId, tierId));
  }

  return { load, history, buy, addPackToCart, setMembership, cancelMembership, subscribe };
});
