import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import fc from "fast-check";
import { getActivePinia } from "pinia";
import type { FakeIpc } from "@/ipc/fake";
import type { CartEntry } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import CartPage from "@/pages/checkout/CartPage.vue";
import { cartRow, rowCost } from "@/pages/checkout/money";
import { useCartStore } from "@/stores/cart";
import { useSessionStore } from "@/stores/session";
import { deferred, freshApp } from "./support";

// A used copy put in the cart from the marketplace while the cart is open or
// being opened: its add and the cart's reads answer in any order, and the
// cart never shows it as a new copy at no price nor offers to pay it before
// its price is known.

// The cart line the native side answers once the copy is reserved: the
// asset with the listing's price, and the listing.
const usedLine: CartEntry = {
  id: "c-used-g-1",
  added_at: "2026-12-17T08:00:00Z",
  listing: { id: "listing-7", reserved_until: "2099-01-01T00:00:00Z" },
  asset: {
    id: "g-1",
    title: "Silent Circuit",
    base_us_price: 2999,
    promo: null,
    main_image: "",
    media_path: [],
    marketplace_price: 1200,
    publisher: { id: "p", name: "P" },
    release_date: null,
    positive_count: null,
    negative_count: null,
    game: null,
  },
};

let ipc: FakeIpc;
let wrapper: VueWrapper | null = null;
/** The cart's reads, answered by hand in the order a case picks. */
let reads: ReturnType<typeof deferred<CartEntry[]>>[];
let addReply: ReturnType<typeof deferred<null>>;
beforeEach(() => {
  ipc = freshApp();
  reads = [];
  addReply = deferred<null>();
  const ada = { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null };
  ipc
    .on("restore_session", { restored: true, offline: false })
    .on("auth_snapshot", { authenticated: true, offline: false, user: ada })
    .on("get_cart", () => {
      const d = deferred<CartEntry[]>();
      reads.push(d);
      return d.promise;
    })
    .on("add_to_cart_used", () => addReply.promise)
    .on("get_wallet_balance", { balance: 5000, currency: "usd" })
    .on("get_store_market", { available: true, currency: "usd", region: "us", tax_mode: "inclusive", reason: "" })
    .on("get_held_purchases", []);
  useSessionStore().$patch({ authenticated: true, user: ada });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
});

const byTestId = (id: string) => document.body.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const rowText = () => byTestId("cart-row")?.textContent?.replace(/\s+/g, " ").trim() ?? null;
const checkoutOpen = () => {
  const b = byTestId("cart-checkout") as HTMLButtonElement | null;
  // Closed: disabled, or (holding the keyboard while busy) marked so.
  return b !== null && !b.disabled && b.getAttribute("aria-disabled") !== "true";
};

describe("a used copy added from the marketplace", () => {
  it("shows as used without a price, checkout closed, until its reservation answers", async () => {
    const cart = useCartStore();
    const adding = cart.addItem({ id: "g-1", title: "Silent Circuit", used: true });
    const router = createAppRouter(true);
    await router.push("/cart");
    wrapper = mount(CartPage, { global: { plugins: [getActivePinia()!, i18n, router] }, attachTo: document.body });
    await flushPromises();

    // The page's own read has not answered: the placeholder row.
    expect(rowText()).toContain("used");
    expect(rowText()).not.toContain("new");
    expect(rowText()).not.toContain("$0.00");
    expect(byTestId("cart-total")!.textContent).toBe("—");
    expect(checkoutOpen()).toBe(false);

    // That read was served before the copy was reserved: the row stays.
    reads[0]!.resolve([]);
    await flushPromises();
    expect(rowText()).toContain("used");
    expect(checkoutOpen()).toBe(false);

    addReply.resolve(null);
    await flushPromises();
    expect(checkoutOpen()).toBe(false);
    reads[1]!.resolve([usedLine]);
    await adding;
    await flushPromises();
    expect(rowText()).toContain("standard edition · used");
    expect(byTestId("cart-row-price")!.textContent).toContain("$12.00");
    expect(byTestId("cart-total")!.textContent).toBe("$12.00");
    expect(checkoutOpen()).toBe(true);
  });

  it("whatever order the answers come in, is never a priced new copy and settles on the reserved listing", async () => {
    // The page's read (served before or after the reservation) answers
    // before the add, between the add and its re-read, or last.
    await fc.assert(
      fc.asyncProperty(fc.constantFrom("first", "middle", "last"), fc.boolean(), async (when, servedAfter) => {
        ipc = freshApp();
        reads = [];
        addReply = deferred<null>();
        let server: CartEntry[] = [];
        ipc
          .on("get_cart", () => {
            const d = deferred<CartEntry[]>();
            const seen = server;
            reads.push(d);
            return d.promise.then(() => seen);
          })
          .on("add_to_cart_used", () => addReply.promise);
        useSessionStore().$patch({ authenticated: true, user: { id: "ada" } as never });
        const cart = useCartStore();
        const shown = () => {
          for (const e of cart.entries) {
            const r = cartRow(e, () => "");
            // A placeholder's id is "pending-" and the time; it has no price yet.
            const placeholder = e.id.startsWith("pending-");
            if (placeholder) expect(r.source).toBe("used");
            else expect([r.source, r.checkoutId, rowCost(r)]).toEqual(["used", "listing-7", 1200]);
            expect(cart.isPending(e.id)).toBe(placeholder);
          }
        };

        const adding = cart.addItem({ id: "g-1", title: "Silent Circuit", used: true });
        if (servedAfter) server = [usedLine];
        const pageRead = cart.refresh();
        const answerPage = async () => {
          reads[0]!.resolve([]);
          await flushPromises();
          shown();
        };
        await flushPromises();
        shown();
        if (when === "first") await answerPage();
        server = [usedLine];
        addReply.resolve(null);
        await flushPromises();
        shown();
        if (when === "middle") await answerPage();
        reads[1]!.resolve([]);
        await flushPromises();
        shown();
        if (when === "last") await answerPage();
        await Promise.all([adding, pageRead]);
        expect(cart.entries).toEqual([usedLine]);
      }),
    );
  });
});
