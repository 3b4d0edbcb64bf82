import { defineStore } from "pinia";
import { ref } from "vue";
import type { LocationQueryRaw } from "vue-router";
import { t } from "@/i18n";
import { createGeneration, registerPerUserReset } from "./generation";

export interface Toast {
  id: string;
  title: string;
  status: string;
  detail?: string;
  phase: "loading" | "success";
  variant: "success" | "error";
  routeName?: string;
  routeQuery?: LocationQueryRaw;
}

export type ToastInput = Omit<Toast, "id" | "phase" | "variant"> &
  Partial<Pick<Toast, "id" | "phase" | "variant">> & { durationMs?: number };

export const TOAST_DURATION_MS = 6000;
const PURCHASE_WAIT_MS = 120_000;
const PURCHASE_ERROR_MS = 10_000;

let counter = 0;
const newId = () => `toast-${Date.now().toString(36)}-${(counter++).toString(36)}`;

interface PendingPurchase {
  toastId: string;
  title: string;
  waiting: Set<string>;
  timer: ReturnType<typeof setTimeout>;
  onDone?: () => void;
}

export const useToastStore = defineStore("toasts", () => {
  const toasts = ref<Toast[]>([]);
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const pending: PendingPurchase[] = [];
  const arrivedEarly = new Set<string>();
  const generation = createGeneration();

  function dismiss(id: string): void {
    clearTimeout(timers.get(id));
    timers.delete(id);
    toasts.value = toasts.value.filter((x) => x.id !== id);
  }

  function schedule(id: string, ms: number): void {
    clearTimeout(timers.get(id));
    timers.set(
      id,
      setTimeout(() => dismiss(id), ms),
    );
  }

  function show(input: ToastInput): string {
    const { durationMs, ...rest } = input;
    const toast: Toast = { phase: "success", variant: "success", ...rest, id: rest.id ?? newId() };
    const at = toasts.value.findIndex((x) => x.id === toast.id);
    if (at === -1) toasts.value = [...toasts.value, toast];
    else toasts.value = toasts.value.map((x, i) => (i === at ? toast : x));
    if (toast.phase !== "loading") schedule(toast.id, durationMs ?? TOAST_DURATION_MS);
    return toast.id;
  }

  const showError = (title: string, status: string, detail?: string) =>
    show({ title, status, detail, variant: "error" });
  const showListed = (title: string) => show({ title, status: t("toasts.listed") });
  const showAddedToLibrary = (title: string, gameId?: string) =>
    show({
      title,
      status: t("toasts.addedToLibrary"),
      routeName: "library",
      routeQuery: gameId ? { game: gameId } : undefined,
    });
  const showAddedToCart = (title: string, gameTitle?: string) =>
    show({
      title,
      status: t("toasts.addedToCart"),
      detail: gameTitle ? t("toasts.forGame", { title: gameTitle }) : undefined,
      routeName: "cart",
    });
  const showFundsAdded = (amount: string, total?: string) =>
    show({
      title: t("toasts.balanceTitle"),
      status: t("toasts.balanceUpdated"),
      detail: total ? t("toasts.fundsAddedTotal", { amount, total }) : t("toasts.fundsAdded", { amount }),
    });

  /** A loading toast that turns into "Added to library" once a real-time
   *  "asset_purchased" arrived for every asset, or into an error after 120 s. */
  function showPendingLibraryPurchase(title: string, assetIds: string[], onDone?: () => void): string {
    const id = show({ title, status: t("toasts.addingToLibrary"), phase: "loading" });
    const waiting = new Set(assetIds.map((a) => a.toLowerCase()).filter((a) => !arrivedEarly.has(a)));
    for (const a of assetIds) arrivedEarly.delete(a.toLowerCase());
    const entry: PendingPurchase = {
      toastId: id,
      title,
      waiting,
      onDone,
      timer: setTimeout(() => {
        pending.splice(pending.indexOf(entry), 1);
        show({
          id,
          title: t("toasts.checkLibrary"),
          status: t("toasts.stillProcessing"),
          variant: "error",
          durationMs: PURCHASE_ERROR_MS,
        });
      }, PURCHASE_WAIT_MS),
    };
    pending.push(entry);
    if (waiting.size === 0) complete(entry);
    return id;
  }

  function complete(entry: PendingPurchase): void {
    clearTimeout(entry.timer);
    const at = pending.indexOf(entry);
    if (at !== -1) pending.splice(at, 1);
    show({ id: entry.toastId, title: entry.title, status: t("toasts.addedToLibrary"), routeName: "library" });
    entry.onDone?.();
  }

  /** Real-time "asset_purchased". */
  function assetPurchased(assetId: string): void {
    const key = assetId.toLowerCase();
    const entry = pending.find((p) => p.waiting.has(key));
    if (!entry) {
      arrivedEarly.add(key);
      return;
    }
    entry.waiting.delete(key);
    if (entry.waiting.size === 0) complete(entry);
  }

  function reset(): void {
    generation.bump();
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
    for (const p of pending) clearTimeout(p.timer);
    pending.length = 0;
    arrivedEarly.clear();
    toasts.value = [];
  }
  registerPerUserReset("toasts", reset);

  return {
    toasts,
    show,
    showError,
    showListed,
    showAddedToLibrary,
    showAddedToCart,
    showFundsAdded,
    showPendingLibraryPurchase,
    assetPurchased,
    dismiss,
    reset,
  };
});
