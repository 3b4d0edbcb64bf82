import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { CartAsset, CartEntry, StoreMarket } from "@/ipc/generated/commands";
import { useCartStore } from "@/stores/cart";
import { useDialogStore } from "@/stores/dialogs";
import { resetPerUserStores } from "@/stores/generation";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { useWalletStore } from "@/stores/wallet";
import { deferred, freshApp } from "./support";

// Cart lines and markets in the form the native side answers.
const asset = (id: string, title: string): CartAsset => ({
  id,
  title,
  base_us_price: 0,
  promo: null,
  main_image: "",
  media_path: [],
  marketplace_price: null,
  publisher: { id: "p", name: "P" },
  release_date: null,
  positive_count: null,
  negative_count: null,
  game: null,
});
const line = (id: string, parts: Partial<CartEntry> = {}): CartEntry => ({
  id,
  added_at: null,
  listing: null,
  ...parts,
});
const market = (parts: Partial<StoreMarket>): StoreMarket => ({
  region: "eu",
  currency: "eur",
  tax_mode: "inclusive",
  available: true,
  reason: "",
  ...parts,
});

let ipc: FakeIpc;
let cart: CartEntry[];
beforeEach(() => {
  ipc = freshApp();
  cart = [];
  ipc.on("get_cart", () => cart);
  useSessionStore().$patch({
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("cart", () => {
  it("shows a placeholder while adding, then the re-read cart and a toast", async () => {
    const reply = deferred<null>();
    ipc.on("add_to_cart", () => reply.promise);
    const store = useCartStore();
    const adding = store.addItem({ id: "asset-1", title: "Brass Lantern", gameTitle: "Ember Cartographer" });
    expect(store.entries).toHaveLength(1);
    expect(store.entries[0]!.id).toMatch(/^pending-\d+$/);
    cart = [line("ci-1", { asset: asset("asset-1", "Brass Lantern") })];
    reply.resolve(null);
    await adding;
    expect(store.entries.map((e) => e.id)).toEqual(["ci-1"]);
    expect(useToastStore().toasts[0]).toMatchObject({
      title: "Brass Lantern",
      status: "Added to cart",
      detail: "For Ember Cartographer",
      routeName: "cart",
    });
    await store.addItem({ id: "asset-1", title: "Brass Lantern" });
    expect(ipc.callsOf("add_to_cart")).toHaveLength(1);
  });

  it("adds a used copy with its own command and ignores 'already in cart'", async () => {
    ipc.on("add_to_cart_used", fakeError('API error 409: {"message":"Listing already in cart"}'));
    const store = useCartStore();
    await store.addItem({ id: "listing-9", title: "Used copy", used: true });
    expect(ipc.callsOf("add_to_cart_used")[0]!.payload).toEqual({ id: "listing-9" });
    expect(store.entries).toEqual([]);
    expect(useDialogStore().errorText).toBeNull();
  });

  it("reports other errors, removes the placeholder and throws", async () => {
    ipc.on("add_to_cart", fakeError("region_locked"));
    const store = useCartStore();
    await expect(store.addItem({ id: "a", title: "A" })).rejects.toThrow("region_locked");
    expect(store.entries).toEqual([]);
    expect(useDialogStore().errorText).toBe("This code can only be activated in a different region.");
  });

  it("removes purchased entries in parallel, logging failures only", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    cart = [
      line("ci-1", { asset: asset("a1", "") }),
      line("ci-2", { listing: { id: "l2", reserved_until: "2026-01-01T00:00:00Z" } }),
      line("ci-3", { asset: asset("a3", "") }),
    ];
    ipc.on("remove_from_cart", (p) => (p.cartItemId === "ci-2" ? fakeError("gone") : { status: "ok" }));
    const store = useCartStore();
    await store.refresh();
    await store.removePurchased(["a1", "l2"]);
    expect(
      ipc
        .callsOf("remove_from_cart")
        .map((c) => c.payload.cartItemId)
        .sort(),
    ).toEqual(["ci-1", "ci-2"]);
  });
});

describe("wallet", () => {
  it("retries an unsettled deposit every 1.5 s, up to 12 times", async () => {
    vi.useFakeTimers();
    let calls = 0;
    ipc.on("confirm_wallet_deposit", () =>
      ++calls < 3 ? fakeError("Payment not succeeded yet") : { balance: 5000, currency: "eur" },
    );
    const wallet = useWalletStore();
    const confirming = wallet.confirmDeposit("pi_1");
    await vi.advanceTimersByTimeAsync(3000);
    await confirming;
    expect(calls).toBe(3);
    expect(wallet.balance).toBe(5000);
    expect(wallet.currency).toBe("eur");

    ipc.on("confirm_wallet_deposit", fakeError("Failed to confirm deposit"));
    const failing = wallet.confirmDeposit("pi_2");
    const outcome = expect(failing).rejects.toThrow("Failed to confirm deposit");
    await vi.advanceTimersByTimeAsync(12 * 1500);
    await outcome;
    expect(ipc.callsOf("confirm_wallet_deposit")).toHaveLength(3 + 12);
  });

  it("stops at once on another error, and drops a balance after an account switch", async () => {
    ipc.on("confirm_wallet_deposit", fakeError("card_declined"));
    const wallet = useWalletStore();
    await expect(wallet.confirmDeposit("pi")).rejects.toThrow("card_declined");
    expect(ipc.callsOf("confirm_wallet_deposit")).toHaveLength(1);

    const reply = deferred<{ balance: number; currency: string }>();
    ipc.on("confirm_wallet_deposit", () => reply.promise);
    const confirming = wallet.confirmDeposit("pi");
    resetPerUserStores();
    reply.resolve({ balance: 99, currency: "usd" });
    await confirming;
    expect(wallet.balance).toBe(0);
  });

  it("follows real-time balance events and the payment market", async () => {
    ipc.on("get_wallet_balance", { balance: 700, currency: "usd" });
    const wallet = useWalletStore();
    // The pushed floats become whole minor units, as a read's do.
    wallet.balanceUpdated({ balance: 1200.4 });
    expect(wallet.balance).toBe(1200);
    await wallet.assetSold({ new_balance: 1499.5 });
    expect(wallet.balance).toBe(1500);
    await wallet.assetSold({});
    expect(wallet.balance).toBe(700);
    // An answer without a usable flag does not block buying.
    ipc.on("get_store_market", { available: null } as unknown as StoreMarket);
    await wallet.loadMarket();
    expect(wallet.marketAvailable).toBe(true);
    ipc.on("get_store_market", market({ available: false }));
    await wallet.loadMarket();
    expect(wallet.marketAvailable).toBe(false);
  });

  it("is zero when signed out", async () => {
    useSessionStore().clear();
    const wallet = useWalletStore();
    wallet.balance = 10;
    await wallet.refresh();
    expect(wallet.balance).toBe(0);
    expect(ipc.callsOf("get_wallet_balance")).toHaveLength(0);
  });
});
