import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import type { FakeIpc } from "@/ipc/fake";
import { fakeError } from "@/ipc/fake";
import type { InGameStoreCatalog } from "@/ipc/types";
import { i18n } from "@/i18n";
import InGameStorePage from "@/pages/store/InGameStorePage.vue";
import { DEMO_CATALOGUE } from "@/pages/store/in-game/demo-catalogue";
import { createAppRouter } from "@/router";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

// A live store: the demo catalogue's content, on the backend's side.
const live = (over: Partial<InGameStoreCatalog> = {}): InGameStoreCatalog => ({
  ...DEMO_CATALOGUE,
  soft_currency: { name: "Gems", logo_url: null, balance: 900 },
  ...over,
});
const subscribed = (mode: string, client_secret: string | null = null) => ({
  mode,
  client_secret,
  customer_session_client_secret: null,
  subscription_id: null,
  catalog: null,
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  ipc
    .on("get_game_summary", { id: "g1", title: "Lantern", main_image: "" })
    .on("get_in_game_history", [])
    .on("get_cart", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ store: true, "in-game-store": true });
});

async function mountStore(answer: InGameStoreCatalog | string) {
  ipc.on("get_in_game_store", typeof answer === "string" ? fakeError(answer) : answer);
  const router = createAppRouter(true);
  await router.push("/store/game/g1/in-game-store");
  const w = mount(InGameStorePage, { global: { plugins: [getActivePinia()!, i18n, router] }, attachTo: document.body });
  await flushPromises();
  return { w, router };
}
const toasts = () => useToastStore().toasts.map((t) => t.status);

describe("the in-game store page", () => {
  it("a failed read shows the demo catalogue, whose actions only say what they would do", async () => {
    const { w } = await mountStore("API error 500 Internal Server Error: down");
    expect(w.find('[data-testid="in-game-demo"]').exists()).toBe(true);
    await w.get('[data-testid="buy-d2"]').trigger("click");
    await w.get('[data-testid="pack-demo-p1"]').trigger("click");
    expect(toasts()).toEqual(["Demo: would spend 1,200 on Prism Blade", "Demo: top-up — checkout not wired yet"]);
    expect(ipc.callsOf("buy_in_game_soft")).toHaveLength(0);
    expect(ipc.callsOf("get_in_game_history")).toHaveLength(0);
    w.unmount();
  });

  it("buys once while a purchase is on its way and shows the new balance", async () => {
    let answer!: (v: unknown) => void;
    ipc.on("buy_in_game_soft", () => new Promise((r) => (answer = r)) as never);
    const { w } = await mountStore(live());
    await w.get('[data-testid="buy-d2"]').trigger("click");
    await w.get('[data-testid="buy-d2"]').trigger("click");
    expect(ipc.callsOf("buy_in_game_soft").map((c) => c.payload)).toEqual([{ gameId: "g1", kind: "item", id: "d2" }]);
    answer({ purchase_id: "p", balance: 42, soft_amount: 1200, item_id: "d2", featured_id: null, pass_id: null });
    await flushPromises();
    expect(toasts()).toContain("Purchased Prism Blade. Balance: 42 Gems");
    w.unmount();
  });

  it.each<[string, ReturnType<typeof subscribed>, string]>([
    ["a change done at once closes the dialog", subscribed("changed"), "done"],
    ["a payment with its form reaches the card step", subscribed("payment", "seti_1_secret"), "card"],
    ["a payment without a form says so", subscribed("payment"), "error"],
  ])("subscribing: %s", async (_name, reply, outcome) => {
    ipc.on("subscribe_in_game_membership", reply);
    const { w } = await mountStore(live());
    await w.get('[data-testid="choose-demo-t3"]').trigger("click");
    await flushPromises();
    // The dialog sits on the document's body.
    document.querySelector<HTMLElement>('[data-testid="subscribe-confirm"]')!.click();
    await flushPromises();
    expect(ipc.callsOf("subscribe_in_game_membership")[0]!.payload).toEqual({ gameId: "g1", tierId: "demo-t3" });
    const dialog = document.querySelector('[data-testid="subscribe-dialog"]');
    const card = document.querySelector('[data-testid="subscribe-card-step"]');
    const error = document.querySelector('[data-testid="subscribe-error"]');
    if (outcome === "done") {
      expect(dialog).toBeNull();
      expect(toasts()).toContain("Membership updated");
      expect(ipc.callsOf("get_in_game_history").length).toBeGreaterThan(1);
    } else if (outcome === "card") {
      expect(card).not.toBeNull();
      expect(error).toBeNull();
    } else {
      expect(card).toBeNull();
      expect(error?.textContent?.trim()).toBe("Could not start payment. No payment form was returned — try again.");
    }
    w.unmount();
  });

  it("a free tier switches at once and the history reads its empty text", async () => {
    ipc.on("set_in_game_membership", live({ active_sub: { tier: "Free", pricePerMonth: 0, renews: "soon" } }));
    const { w } = await mountStore(live({ tiers: DEMO_CATALOGUE.tiers.map((t) => ({ ...t, current: false })) }));
    await w.get('[data-testid="choose-demo-t1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("set_in_game_membership")[0]!.payload).toEqual({ gameId: "g1", tierId: "demo-t1" });
    expect(toasts()).toContain("Membership switched to Free");
    expect(w.get('[data-testid="active-sub"]').text()).toContain("Free");
    await w.get('[data-testid="history-toggle"]').trigger("click");
    expect(w.get('[data-testid="history-empty"]').text()).toBe("No purchases yet.");
    w.unmount();
  });
});
