import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { Plan, PlanOffer } from "@/ipc/types";
import { createGeneration, registerPerUserReset } from "./generation";
import { useRealtimeStore } from "./realtime";

/** The storage plan of the signed-in user, shared by the Plan section and the premium checkout. */
export const usePlanStore = defineStore("plan", () => {
  const plan = ref<Plan | null>(null);
  const generation = createGeneration();
  // The backend's word that the plan changed (renewed, switched, ended):
  // read again, once the plan has been read at all.
  let listening = false;
  function listen(): void {
    if (listening) return;
    listening = true;
    useRealtimeStore().on("plan_updated", () => {
      if (plan.value) void load().catch((e) => console.warn("[plan] re-read failed:", e));
    });
  }
  async function load(): Promise<void> {
    listen();
    await generation.guard(
      async () => unwrap(await commands.getPlan()),
      (p) => (plan.value = p),
    );
  }
  const apply = (p: Plan) => (plan.value = p);
  /** The plan's changes, read afresh. */
  const history = async () => unwrap(await commands.getPlanHistory());
  function reset(): void {
    generation.bump();
    plan.value = null;
  }
  registerPerUserReset("plan", reset);
  return { plan, load, apply, history, reset };
});

/** Why paid plans cannot be bought, or null when they can. */
export function checkoutUnavailable(plan: Plan | null): "market" | "billing" | null {
  if (!plan) return null;
  if (plan.billing.market_available === false) return "market";
  if (!plan.billing.available || !(plan.billing.offers ?? []).length) return "billing";
  return null;
}

/** The offer of one tier and interval ("month" or "year"). */
export const offerOf = (plan: Plan | null, tier: string, interval: string): PlanOffer | null =>
  (plan?.billing.offers ?? []).find((o) => o.tier === tier && o.interval === interval) ?? null;
