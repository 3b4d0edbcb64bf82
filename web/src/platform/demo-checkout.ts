import { FakeIpc, fakeError } from "@/ipc/fake";
import type { BuyResponse, CartEntry, Plan, PlanBilling, SupportedCreator } from "@/ipc/generated/commands";
import type { OwnedGameShort } from "@/ipc/types";

// The demo's paying side: a seeded wallet, purchases that the balance or the
// test card pays (the card frame's test card numbers pick a bank
// confirmation or a card issued abroad), valid and spent promo and
// activation codes, and a paid plan with a scheduled change. Paid games join
// the owned list. Browser tests steer it through `window.__pqDemo.checkout`.

export interface DemoCheckoutState {
  balance: number;
  currency: string;
  expectedCountry: string;
  /** The open payment transaction. */
  tx: {
    id: string;
    assets: { id: string; title: string }[];
    total: number;
    wallet: number;
    card: number;
    promo: string | null;
  } | null;
  /** The transaction whose card confirmation was lost on its way, while held. */
  held: string | null;
  /** When set, the next prepare step answers another transaction. */
  divergeNext: boolean;
  payloads: boolean;
  txCount: number;
  plan: Plan;
  redeemed: string[];
  creator: SupportedCreator | null;
}

export const DEMO_PROMO = "SAVE10";
export const DEMO_SPENT_PROMO = "SPENT1";
export const DEMO_CREATOR = "MIRA";
export const DEMO_SPENT_CODE = "00000-00000-00000-00000-00000";

/** Codes the demo's backend refuses, with the refusal's code. */
export const DEMO_REFUSED_PROMOS: Record<string, string> = {
  [DEMO_SPENT_PROMO]: "promo_code_used_up",
  OLD2020: "promo_code_expired",
  PLANONLY: "promo_code_not_applicable",
  WELCOME: "promo_code_first_time_only",
};

const promoRefusal = (code: string) => fakeError(`API error 400 Bad Request: {"code":"${code}"}`);
/** The refusal of a code other than the valid one; null for the valid one. */
const refuseCode = (code: string | null | undefined) =>
  code && code !== DEMO_PROMO ? promoRefusal(DEMO_REFUSED_PROMOS[code] ?? "invalid_promotion_code") : null;

function seededPlan(): Plan {
  const billing: PlanBilling = {
    available: true,
    market_available: true,
    status: "active",
    tier: "plus",
    interval: "month",
    cancel_at_period_end: false,
    current_period_end: "2030-02-01T00:00:00Z",
    scheduled_change: { tier: "pro", interval: "year", at: "2030-02-01T00:00:00Z" },
    offers: [
      { tier: "plus", interval: "month", unit_amount: 299, currency: "usd", tax_inclusive: true },
      { tier: "plus", interval: "year", unit_amount: 2990, currency: "usd", tax_inclusive: true },
      { tier: "pro", interval: "month", unit_amount: 599, currency: "usd", tax_inclusive: true },
      { tier: "pro", interval: "year", unit_amount: 5990, currency: "usd", tax_inclusive: true },
    ],
  };
  return {
    plan: "plus",
    quota_bytes: 50 * 1024 ** 3,
    max_versions: null,
    retention_days: 30,
    max_devices: null,
    features: { save_sharing: true },
    billing,
  };
}

export function addDemoCheckout(
  ipc: FakeIpc,
  cart: () => Promise<CartEntry[]>,
  clearCart: () => void,
  games: () => OwnedGameShort[],
): DemoCheckoutState {
  const state: DemoCheckoutState = {
    balance: 2450,
    currency: "usd",
    expectedCountry: "US",
    tx: null,
    held: null,
    divergeNext: false,
    payloads: true,
    txCount: 0,
    plan: seededPlan(),
    redeemed: [],
    creator: null,
  };

  const own = (assets: { id: string; title: string }[]) => {
    const list = games();
    for (const a of assets) {
      if (list.some((g) => g.game.id === a.id)) continue;
      list.push({
        id: `og-${a.id}`,
        installed: false,
        game: { id: a.id, title: a.title, main_image: "" },
        is_favorite: false,
      });
    }
  };

  const price = (e: CartEntry) => {
    const a = e.asset;
    if (e.in_game_pack) return e.in_game_pack.price_cents;
    if (!a) return 0;
    if (e.listing) return a.marketplace_price ?? a.base_us_price;
    return a.promo ? Math.round(a.base_us_price * (1 - a.promo)) : a.base_us_price;
  };

  function open(assets: { id: string; title: string }[], total: number, useWallet: boolean, promo: string | null) {
    const refused = refuseCode(promo);
    if (refused) return refused;
    const discount = promo ? Math.round(total / 10) : 0;
    const due = total - discount;
    const wallet = useWallet ? Math.min(state.balance, due) : 0;
    const card = due - wallet;
    state.txCount += 1;
    const id = `pt-demo-${state.txCount}`;
    state.tx = { id, assets, total: due, wallet, card, promo };
    const answer: BuyResponse = {
      payment_transaction_id: id,
      payment_intent: card > 0 ? `pi_demo${state.txCount}_secret_demo` : null,
      customer_session_client_secret: null,
      billing_details: null,
      gross_amount: due,
      net_amount: Math.round(due / 1.2),
      tax_amount: due - Math.round(due / 1.2),
      wallet_amount: wallet,
      stripe_amount: card,
      currency: state.currency,
      tax_inclusive_display: true,
      region_code: "US",
      expected_country: state.expectedCountry,
      customer_email: "player@example.com",
      list_amount: total,
      discount_amount: promo ? discount : null,
      promotion_code: promo,
    };
    return answer;
  }

  function prepare() {
    const tx = state.tx;
    if (!tx) return fakeError("API error 404 Not Found: no payment transaction");
    const id = state.divergeNext ? `${tx.id}-other` : tx.id;
    state.divergeNext = false;
    return {
      payment_transaction_id: id,
      assets: [],
      payloads: state.payloads
        ? tx.assets.map((a, i) => ({
            payload_id: `pp-${i + 1}`,
            asset_id: a.id,
            license_id: `lic-${a.id}`,
            payload_hex: "0a".repeat(32),
            signed_hex: "",
            display: `Purchase ${a.title}`,
          }))
        : [],
    };
  }

  function complete(id: string) {
    const tx = state.tx;
    if (!tx || tx.id !== id) return null;
    state.balance -= tx.wallet;
    own(tx.assets);
    state.tx = null;
    clearCart();
    return tx;
  }

  const editionAssets = (editionId: string) => [{ id: editionId, title: editionId }];

  ipc
    .on("get_wallet_balance", () => ({ balance: state.balance, currency: state.currency }))
    .on("get_game_pricing", () => ({
      price: 1999,
      currency: state.currency,
      tax_inclusive_display: true,
      region_code: "US",
    }))
    .on("buy_self", async (p) => {
      const entries = await cart();
      const assets = entries.map((e) => ({
        id: e.asset?.id ?? e.in_game_pack?.id ?? e.id,
        title: e.asset?.title ?? "",
      }));
      const total = entries.reduce((s, e) => s + price(e), 0);
      return open(assets, total, p.assets.use_wallet === true, p.assets.promotion_code ?? null);
    })
    .on("prepare_assets", () => prepare())
    .on("preview_edition_checkout", (p) => {
      const refused = refuseCode(p.promotionCode);
      if (refused) return refused;
      const total = 1999;
      const discount = p.promotionCode ? 200 : 0;
      return {
        edition_id: p.editionId,
        missing_asset_ids: [p.editionId],
        owned_asset_ids: [],
        package_price: total,
        missing_sum: total,
        total_price: total - discount,
        list_price: total,
        discount_amount: p.promotionCode ? discount : null,
        promotion_code: p.promotionCode,
        currency: state.currency,
        tax_inclusive_display: true,
        region_code: "US",
        assets: [{ id: p.editionId, title: "Standard edition", price: total }],
      };
    })
    .on("checkout_edition", (p) => open(editionAssets(p.editionId), 1999, p.useWallet === true, p.promotionCode))
    .on("prepare_edition_checkout", () => prepare())
    .on("delete_payment_transaction", () => {
      if (state.held && state.tx?.id === state.held) state.held = null;
      state.tx = null;
      return { status: "deleted" };
    })
    // A confirmation lost on its way ("_lost_") is held while its transaction is open.
    .on("get_held_purchases", () => {
      const tx = state.tx;
      if (!state.held) return [];
      if (!tx || tx.id !== state.held) {
        const ended = state.held;
        state.held = null;
        return [{ payment_transaction_id: ended, state: "not_paid", titles: [], amount: null, currency: null }];
      }
      const titles = tx.assets.map((a) => a.title);
      return [{ payment_transaction_id: tx.id, state: "held", titles, amount: tx.total, currency: state.currency }];
    })
    .on("confirm_store_payment", (p) => {
      const tx = state.tx;
      if (!tx || tx.id !== p.paymentTransactionId) return fakeError("API error 404 Not Found: no payment transaction");
      const none = {
        payment_intent_id: null,
        client_secret: null,
        expected_country: null,
        card_country: null,
        message: null,
        error: null,
      };
      if (p.confirmationToken.includes("_foreign_"))
        return { ...none, status: "region_mismatch", expected_country: state.expectedCountry, card_country: "GB" };
      if (p.confirmationToken.includes("_lost_")) {
        state.held = tx.id;
        return fakeError(
          "The payment was sent but its answer was lost, and whether it went through is not known yet. It is not sent again until that is known.",
        );
      }
      if (p.confirmationToken.includes("_3ds_"))
        return { ...none, status: "requires_action", client_secret: `pi_demo3ds${state.txCount}_secret_bank` };
      return { ...none, status: "succeeded", payment_intent_id: `pi_demo${state.txCount}` };
    })
    .on("complete_wallet_payment", (p) =>
      complete(p.paymentTransactionId)
        ? { status: "completed" }
        : fakeError("API error 409 Conflict: payment not open"),
    )
    .on("execute_purchase", (p) => {
      complete(p.paymentTransactionId);
      return { status: "completed" };
    })
    .on("get_local_public_key", () => "30".repeat(45))
    .on("create_wallet_deposit", (p) => {
      if (!Number.isInteger(p.amount) || p.amount < 100)
        return fakeError("API error 400 Bad Request: amount_too_small");
      state.txCount += 1;
      return {
        client_secret: `pi_deposit${state.txCount}x${p.amount}_secret_demo`,
        customer_session_client_secret: null,
        billing_details: null,
        currency: state.currency,
        amount: p.amount,
      };
    })
    .on("confirm_wallet_deposit", (p) => {
      const amount = Number(/x(\d+)$/.exec(p.paymentIntentId)?.[1] ?? 0);
      state.balance += amount;
      return { balance: state.balance, currency: state.currency };
    })
    .on("preview_activation_code", (p) => {
      if (p.code === DEMO_SPENT_CODE || state.redeemed.includes(p.code))
        return fakeError('API error 400 Bad Request: {"code":"code_invalid"}');
      return {
        asset_kind: "game",
        asset_id: "g-codefall",
        title: "Codefall",
        includes: [],
        key_type: "PROMO",
        region_required: null,
        resale_eligible: !p.code.startsWith("N"),
        expires_at: null,
      };
    })
    .on("activate_code", (p) => {
      if (p.code === DEMO_SPENT_CODE || state.redeemed.includes(p.code))
        return fakeError('API error 400 Bad Request: {"code":"code_invalid"}');
      if (p.code.startsWith("N") && !p.acceptNoResale)
        return fakeError('API error 400 Bad Request: {"code":"resale_warning_not_accepted"}');
      state.redeemed.push(p.code);
      own([{ id: "g-codefall", title: "Codefall" }]);
      return {
        asset_kind: "game",
        asset_id: "g-codefall",
        title: "Codefall",
        grants: [{ asset_kind: "game", asset_id: "g-codefall", license_id: "lic-codefall" }],
        activated_at: new Date().toISOString(),
      };
    })
    .on("preview_promo_code", (p) =>
      p.code === DEMO_PROMO
        ? { code: p.code, campaign_name: "Demo", tier: "plus", days: 30, granted_until: "2030-03-01T00:00:00Z" }
        : promoRefusal("invalid_promotion_code"),
    )
    .on("redeem_promo_code", (p) =>
      p.code === DEMO_PROMO
        ? {
            grant: {
              code: p.code,
              campaign_name: "Demo",
              tier: "plus",
              days: 30,
              granted_until: "2030-03-01T00:00:00Z",
            },
          }
        : promoRefusal("promo_code_used_up"),
    )
    .on("get_supported_creator", () => ({ creator: state.creator }))
    .on("set_supported_creator", (p) => {
      if (p.code.toUpperCase() !== DEMO_CREATOR)
        return fakeError('API error 404 Not Found: {"code":"creator_not_found"}');
      state.creator = {
        creator_id: "cr-1",
        display_name: "Mira Plays",
        attached_at: "2026-01-01T00:00:00Z",
        expires_at: "2026-07-01T00:00:00Z",
      };
      return { creator: state.creator };
    })
    .on("clear_supported_creator", () => {
      state.creator = null;
      return { creator: null };
    })
    .on("get_plan", () => state.plan)
    .on("get_plan_history", {
      changes: [
        { id: "pc-1", from_plan: "free", to_plan: "plus", source: "checkout", created_at: "2026-10-01T10:00:00Z" },
      ],
    })
    .on("preview_plan_change", (p) => ({
      kind: state.plan.billing.tier ? "change" : "new",
      applies: p.tier === "plus" && state.plan.billing.tier === "pro" ? "period_end" : "now",
      effective_at: null,
      currency: "usd",
      amount_due_now: p.interval === "year" ? 5990 : 599,
      proration_credit: 150,
      subtotal: p.interval === "year" ? 5990 : 599,
      tax: 0,
      // "SPRING20" takes a fifth off; the review names it.
      discount: p.promotionCode === "SPRING20" ? { code: "SPRING20", percent_off: 20 } : null,
      next_amount: p.interval === "year" ? 5990 : 599,
      next_at: "2031-02-01T00:00:00Z",
      trial_days: null,
      trial_ends_at: null,
    }))
    .on("subscribe_plan", (p) => {
      state.plan = {
        ...state.plan,
        plan: p.tier,
        billing: {
          ...state.plan.billing,
          tier: p.tier,
          interval: p.interval,
          scheduled_change: null,
          status: "active",
        },
      };
      return {
        mode: "payment",
        client_secret: `pi_plan${++state.txCount}_secret_demo`,
        customer_session_client_secret: null,
        subscription_id: "sub-demo",
        plan: state.plan,
        scheduled_change: null,
        discount: null,
      };
    })
    .on("cancel_premium_plan", () => {
      state.plan = {
        ...state.plan,
        billing: { ...state.plan.billing, cancel_at_period_end: true, scheduled_change: null },
      };
      return state.plan;
    })
    .on("resume_premium_plan", () => {
      state.plan = { ...state.plan, billing: { ...state.plan.billing, cancel_at_period_end: false } };
      return state.plan;
    })
    .on("cancel_scheduled_plan_change", () => {
      if (!state.plan.billing.scheduled_change) return promoRefusal("no_scheduled_change");
      state.plan = { ...state.plan, billing: { ...state.plan.billing, scheduled_change: null } };
      return state.plan;
    })
    .on("withdraw_premium_plan", () => {
      state.plan = seededPlan();
      state.plan.plan = "free";
      state.plan.billing = { ...state.plan.billing, tier: null, interval: null, status: null, scheduled_change: null };
      return { plan: state.plan, refund: { amount: 299, currency: "usd" } };
    })
    .on("start_payment_method_update", {
      client_secret: "seti_demo_secret_card",
      customer_session_client_secret: "cuss_demo",
    })
    // A new card pays nothing by itself: the failed renewal waits for a retry.
    .on("confirm_payment_method_update", () => state.plan)
    .on("retry_plan_payment", () => {
      const action = state.plan.billing.payment_state === "requires_action";
      const due = !!state.plan.billing.payment_state;
      state.plan = { ...state.plan, billing: { ...state.plan.billing, payment_state: null } };
      return {
        mode: action ? "requires_action" : due ? "paid" : "nothing_due",
        client_secret: action ? `pi_renewal${++state.txCount}_secret_demo` : null,
        customer_session_client_secret: null,
        plan: state.plan,
      };
    });
  return state;
}
