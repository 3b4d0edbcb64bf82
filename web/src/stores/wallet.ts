import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { errorHas } from "@/errors/humanize";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { StoreMarket } from "@/ipc/generated/commands";
import { createGeneration, registerPerUserReset } from "./generation";
import { useSessionStore } from "./session";

export const CONFIRM_ATTEMPTS = 12;
export const CONFIRM_INTERVAL_MS = 1500;
const UNSETTLED = ["not succeeded", "Failed to confirm"];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const useWalletStore = defineStore("wallet", () => {
  const balance = ref(0);
  /** Whether `balance` comes from an answer: false before the first read
   *  and while none has succeeded, so no one reads a made-up zero. */
  const known = ref(false);
  const currency = ref("usd");
  const market = ref<StoreMarket | null>(null);
  const generation = createGeneration();

  /** The payment market is unavailable only when it says so. */
  const marketAvailable = computed(() => market.value?.available !== false);

  async function refresh(): Promise<void> {
    if (!useSessionStore().signedIn) {
      balance.value = 0;
      known.value = false;
      return;
    }
    await generation.guard(
      async () => unwrap(await commands.getWalletBalance()),
      (b) => {
        // The backend's float, rounded once to whole minor units.
        balance.value = Math.round(b.balance);
        currency.value = b.currency || currency.value;
        known.value = true;
      },
    );
  }

  async function loadMarket(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getStoreMarket()),
      (m) => (market.value = m),
    );
  }

  /** Confirms a deposit, retrying while the payment is not settled; the new
   *  balance applies only while the same user is signed in. */
  async function confirmDeposit(paymentIntentId: string): Promise<void> {
    const session = useSessionStore();
    const userId = session.user?.id ?? null;
    const started = generation.value;
    for (let attempt = 1; ; attempt++) {
      const r = await commands.confirmWalletDeposit(paymentIntentId);
      if (r.status === "ok") {
        if (started === generation.value && session.user?.id === userId) {
          balance.value = Math.round(r.data.balance);
          currency.value = r.data.currency || currency.value;
          known.value = true;
        }
        return;
      }
      if (attempt >= CONFIRM_ATTEMPTS || !errorHas(r.error, ...UNSETTLED)) throw new Error(r.error);
      await sleep(CONFIRM_INTERVAL_MS);
    }
  }

  /** Real-time "balance_updated". */
  function balanceUpdated(data: unknown): void {
    const d = (data ?? {}) as { balance?: unknown; currency?: unknown };
    if (typeof d.balance === "number" && Number.isFinite(d.balance)) {
      balance.value = Math.round(d.balance);
      known.value = true;
    }
    if (typeof d.currency === "string" && d.currency) currency.value = d.currency;
  }

  /** Real-time "asset_sold": its new balance, else a fresh read. */
  function assetSold(data: unknown): Promise<void> {
    const d = (data ?? {}) as { new_balance?: unknown };
    if (typeof d.new_balance === "number" && Number.isFinite(d.new_balance)) {
      balance.value = Math.round(d.new_balance);
      known.value = true;
      return Promise.resolve();
    }
    return refresh();
  }

  function reset(): void {
    generation.bump();
    balance.value = 0;
    known.value = false;
    market.value = null;
  }
  registerPerUserReset("wallet", reset);

  return {
    balance,
    known,
    currency,
    market,
    marketAvailable,
    refresh,
    loadMarket,
    confirmDeposit,
    balanceUpdated,
    assetSold,
    reset,
  };
});
