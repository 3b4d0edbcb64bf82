import { type FakeIpc, fakeError } from "@/ipc/fake";
import type {
  AccountKeyRow,
  AccountProfile,
  MarketplaceGroupedItem,
  MyListing,
  OwnedGameShort,
} from "@/ipc/generated/commands";

// The fake native side of the account keys, the account profile and the
// marketplace: keys enrolled in memory (this computer's software key to
// start with, no recovery phrase), signing that the user always approves,
// the one-time code "123456", a complete profile, a small market and own
// listings. Browser tests change `window.__pqDemo.market` before signing in
// to see first-login setup, a new device or an incomplete profile. Every
// answer has the command's declared form.

export interface DemoMarketState {
  keys: AccountKeyRow[];
  localKeyId: string | null;
  pendingRecovery: boolean;
  profile: AccountProfile;
  listings: MyListing[];
  /** The next list_game or sign answers this error (PIN lock, wrong PIN…). */
  nextSignError: string | null;
}

export const DEMO_OTP = "123456";
const HEX = "01000009" + "11".repeat(48) + "00".repeat(40) + "0043" + "00".repeat(67);

const item = (n: number, title: string, copies: number, savings: number, dlcs = 0): MarketplaceGroupedItem => ({
  asset_id: `g-market-${n}`,
  title,
  main_image: "",
  original_price: 2999,
  lowest_listing_price: Math.round(2999 * (1 - savings / 100)),
  currency: "usd",
  lowest_listing_id: `l-${n}`,
  available_copies: copies,
  savings_percent: savings,
  positive_count: 120,
  negative_count: 8,
  publisher_id: "pub",
  publisher_name: "Pylora",
  tags: n % 2 ? ["RPG"] : ["Indie"],
  dlcs: Array.from({ length: dlcs }, (_, k) => ({
    asset_id: `g-market-${n}-dlc-${k + 1}`,
    title: `Add-on ${k + 1}`,
    original_price: 499,
    lowest_listing_price: 299,
    currency: "usd",
    lowest_listing_id: `l-${n}-${k + 1}`,
    available_copies: 2,
  })),
});

const MARKET: MarketplaceGroupedItem[] = [
  item(1, "Ember Cartographer", 1, 0, 1),
  item(2, "Lantern Keep", 4, 35),
  item(3, "Tides of Éloria", 9, 60, 2),
  item(4, "Copper Orchard", 0, 10),
  ...Array.from({ length: 10 }, (_, i) => item(10 + i, `Salvage Run ${i + 1}`, 2 + (i % 5), 20 + i)),
];

export function addDemoMarket(ipc: FakeIpc, owned: () => OwnedGameShort[]): DemoMarketState {
  const state: DemoMarketState = {
    keys: [
      {
        id: "key-1",
        key_type: "software_es256",
        trust_level: "trusted",
        public_key_fpr: "ab".repeat(32),
        label: "Desktop",
        added_via: "signup",
        created_at: "2026-01-02T10:00:00Z",
        expires_at: null,
        revoked_at: null,
      },
    ],
    localKeyId: "key-1",
    pendingRecovery: false,
    profile: {
      country: "FR",
      birthdate: "1990-04-12",
      country_changed_at: null,
      country_change_available_at: null,
      parental_consent: null,
      premium_consent: null,
      complete: true,
    },
    listings: [],
    nextSignError: null,
  };
  let made = 0;
  const takeSignError = () => {
    const e = state.nextSignError;
    state.nextSignError = null;
    return e;
  };
  const publicKey = (keyType: string, trust: string) => ({
    public_key_spki_hex: `30${String(++made).padStart(4, "0")}`,
    public_key_fpr_hex: "ab".repeat(32),
    key_type: keyType,
    trust_level: trust,
  });

  ipc
    .on("list_account_keys", () => ({
      keys: state.keys,
      log_subject_id: "subject-1",
      has_recovery_key: state.keys.some((k) => k.key_type === "recovery_ed25519" && !k.revoked_at),
      is_test_account: false,
    }))
    .on("get_local_account_key_info", () => ({
      key_id: state.localKeyId,
      key_type: "software_es256",
      trust_level: "trusted",
      public_key_fpr_hex: null,
      public_key_spki_hex: null,
      has_software_key: state.localKeyId !== null,
      has_ephemeral_key: false,
      ephemeral_expires_at_unix: null,
    }))
    .on("send_account_key_otp", () => ({ verification_id: "verify-1", expires_at: "2030-01-01T00:00:00Z" }))
    .on("create_software_account_key", () => publicKey("software_es256", "trusted"))
    .on("create_ephemeral_account_key", () => publicKey("software_es256", "ephemeral"))
    .on("generate_recovery_phrase", () => {
      state.pendingRecovery = true;
      return { words: Array.from({ length: 24 }, (_, i) => `word${i + 1}`), challenge_indexes: [3, 11, 20] };
    })
    .on("confirm_recovery_phrase", (p) => {
      const ok = p.answers.every((a) => a.word === `word${a.index}`);
      return ok ? publicKey("recovery_ed25519", "trusted") : fakeError("Those words do not match");
    })
    .on("prepare_account_key", () => ({ payload_id: `payload-${made}`, payload_hex: HEX, signed_hex: "" }))
    .on("decode_ownership_payload", () => ({
      display: "Add an account key (via otp)",
      event_type: "key_add",
      subject_id: "s",
      license_id: "l",
      asset_id: "a",
    }))
    .on("sign_ownership_payload", () => {
      const e = takeSignError();
      return e ? fakeError(e) : { signature_hex: "ab".repeat(64), display: "Signed", event_type: "key_add" };
    })
    .on("enroll_account_key", (p) => {
      if (p.body.otp_verification_id && p.body.otp_code !== DEMO_OTP)
        return fakeError('API error 400 Bad Request: {"code":"invalid_otp"}');
      const row: AccountKeyRow = {
        id: `key-${state.keys.length + 1}-${made}`,
        key_type: p.body.key_type,
        trust_level: p.body.trust_level,
        public_key_fpr: "ab".repeat(32),
        label: p.body.label ?? null,
        added_via: p.body.added_via,
        created_at: new Date().toISOString(),
        expires_at: null,
        revoked_at: null,
      };
      state.keys.push(row);
      if (p.body.key_type !== "recovery_ed25519") state.localKeyId = row.id;
      return { key: row, log_seq: state.keys.length };
    })
    .on("prepare_revoke_payload", () => ({ payload_id: "revoke-1", payload_hex: HEX, signed_hex: "" }))
    .on("revoke_account_key", (p) => {
      const k = state.keys.find((x) => x.id === p.keyId);
      if (!k) return fakeError("API error 404 Not Found: key_not_found");
      k.revoked_at = new Date().toISOString();
      return { log_seq: state.keys.length + 1 };
    })
    .on("attach_ownership_signatures", { status: "ok" })
    .on("get_account_profile", () => state.profile)
    .on("update_account_profile", (p) => {
      if (p.birthdate && state.profile.birthdate)
        return fakeError('API error 400 Bad Request: {"code":"birthdate_already_set"}');
      if (p.country) state.profile.country = p.country;
      if (p.birthdate) {
        state.profile.birthdate = p.birthdate;
        const age = new Date().getUTCFullYear() - Number(p.birthdate.slice(0, 4));
        const required = () => ({
          required: true,
          state: "required",
          parent_email: null,
          requested_at: null,
          expires_at: null,
          confirmed_at: null,
        });
        if (age < 15) state.profile.parental_consent = required();
        if (age < 18) state.profile.premium_consent = required();
      }
      const consent = state.profile.parental_consent;
      state.profile.complete = !!state.profile.country && !!state.profile.birthdate && (!consent || !consent.required);
      return state.profile;
    })
    .on("request_parental_consent", (p) => {
      if (!p.minorConsented) return fakeError('API error 400 Bad Request: {"code":"minor_consent_required"}');
      const consent = p.purpose === "premium" ? state.profile.premium_consent : state.profile.parental_consent;
      if (!consent) return fakeError('API error 400 Bad Request: {"code":"parental_consent_unavailable"}');
      consent.state = "pending";
      consent.parent_email = p.parentEmail;
      consent.requested_at = new Date().toISOString();
      consent.expires_at = "2030-01-08T00:00:00Z";
      return state.profile;
    })
    .on("get_marketplace", (p) => {
      const q = (p.search ?? "").toLowerCase();
      const tags = p.tags ? p.tags.split(",") : [];
      const rows = MARKET.filter((i) => !q || i.title.toLowerCase().includes(q))
        .filter((i) => p.kind !== "dlc" || i.dlcs.length > 0)
        .filter((i) => tags.every((t) => i.tags.includes(t)))
        .filter((i) => p.priceMin === null || i.lowest_listing_price >= p.priceMin * 100)
        .filter((i) => p.priceMax === null || i.lowest_listing_price <= p.priceMax * 100);
      const pages = Math.max(1, Math.ceil(rows.length / p.limit));
      const page = Math.min(Math.max(1, p.page), pages);
      return {
        items: rows.slice((page - 1) * p.limit, page * p.limit),
        total: rows.length,
        page,
        totalPages: pages,
        total_listings: rows.reduce((s, i) => s + i.available_copies, 0),
        avg_savings_percent: 27,
      };
    })
    .on("get_marketplace_tags_with_counts", [
      { name: "RPG", count: 6 },
      { name: "Indie", count: 8 },
      { name: "Empty", count: 0 },
    ])
    .on("get_owner_listings", () => state.listings)
    .on("cancel_listing", (p) => {
      state.listings = state.listings.filter((l) => l.id !== p.listingId);
      return null;
    })
    .on("get_owned_games_picker", () => owned())
    .on("get_listable_dlc_games", [])
    .on("get_game_prediction", {
      current_price: 2199,
      estimate_low: 1800,
      estimate_high: 2400,
      avg_days_to_fill: 4.5,
      last_computed_at: "2026-12-01T00:00:00Z",
      next_compute_at: "2026-12-02T00:00:00Z",
      queue_depth: 0,
      estimate_fee_low: 180,
      estimate_fee_high: 240,
    })
    .on("get_game_history", () =>
      Array.from({ length: 20 }, (_, i) => ({
        computed_price: 2400 - i * 20,
        computed_at: new Date(Date.UTC(2026, 10, 1 + i * 3)).toISOString(),
      })),
    )
    .on("list_game", (p) => {
      const e = takeSignError();
      if (e) return fakeError(e);
      const g = owned().find((o) => o.game.id === p.assetId);
      state.listings.push({
        id: `listing-${state.listings.length + 1}`,
        date: new Date().toISOString(),
        asset: {
          id: p.assetId,
          title: g?.game.title ?? p.assetId,
          main_image: "",
          marketplace_price: 2999,
          base_us_price: 2999,
          publisher: { name: "Pylora" },
          game: null,
          dlc_type: null,
        },
        current_price: 1999,
        currency: "usd",
      });
      return null;
    });
  return state;
}
