import { FakeIpc, fakeError } from "@/ipc/fake";
import { factsOfOwned, isMember } from "@/pages/library/collections/collection-rules";
import type { CartEntry, CompatibilityCheckResponse, LibraryCollection } from "@/ipc/generated/commands";
import { addDemoCheckout, type DemoCheckoutState } from "./demo-checkout";
import { addDemoMarket, type DemoMarketState } from "./demo-market";
import { addDemoStore, type DemoStoreState } from "./demo-store";
import { addDemoInGame, type DemoInGameState } from "./demo-in-game";
import { addDemoCommunity, type DemoCommunityState } from "./demo-community";
import { addDemoForum, type DemoForumState } from "./demo-forum";
import { addDemoSocial, type DemoSocialState } from "./demo-social";
import { installDemoDownloads, type DemoInstalls } from "./demo-installs";
import { installDemoLibrary, type DemoLibrary } from "./demo-library";
import { installDemoEmulators, type DemoEmulators } from "./demo-emulators";
import { installDemoSaves, type DemoSaves } from "./demo-saves";
import { installDemoSupport, type DemoSupportState } from "./demo-support";
import type {
  AuthProfile,
  AuthResult,
  AuthSnapshot,
  GameLaunchRequest,
  OwnedGameShort,
  RememberedAccount,
  RememberedAccountsList,
  RestoreSessionResult,
  User,
} from "@/ipc/types";

// The scripted native side used when the page runs in a plain browser (no
// native side behind it): a small signed-out start, a sign-in that completes
// by itself, and in-memory key-value stores. Browser tests drive it through
// `window.__pqFake` (the FakeIpc) and `window.__pqDemo` (this state).

export interface DemoState {
  user: User | null;
  offline: boolean;
  remembered: RememberedAccount[];
  games: OwnedGameShort[];
  stores: Record<string, Record<string, string>>;
  launchRequest: GameLaunchRequest | null;
  store: DemoStoreState | null;
  community?: DemoCommunityState;
  forum?: DemoForumState;
  market?: DemoMarketState;
  checkout?: DemoCheckoutState;
  inGame?: DemoInGameState;
  installs?: DemoInstalls;
  library?: DemoLibrary;
  social?: DemoSocialState;
  emulators?: DemoEmulators;
  saves?: DemoSaves;
  support?: DemoSupportState;
}

/** A compatibility answer in its declared form: the memory meets the
 *  minimum, the rest the recommended configuration. */
export function demoCompatibility(verdict: string): CompatibilityCheckResponse {
  const part = (status: string) => ({
    status,
    user_score: null,
    min_score: null,
    reco_score: null,
    matched_user_name: null,
    matched_min_name: null,
    matched_reco_name: null,
    confidence: null,
  });
  return {
    cpu: part("above"),
    gpu: part("above"),
    ram: part("meets"),
    os: { status: "above" },
    storage: {
      status: "above",
      type_status: "above",
      space_status: "above",
      user_type: "NVME",
      required_type: "SSD",
      user_free_gb: 120,
      min_space_gb: 20,
      reco_space_gb: 40,
    },
    verdict,
    similar_config_avg_fps: 64.4,
    similar_config_sample_count: 31,
  };
}

export const DEMO_USER: User = {
  id: "8f9c2a41-demo-user",
  email: "player@example.com",
  name: "Ada Quenfel",
  pseudo: "ada",
  avatar_url: null,
};

const PUBLISHERS = [
  { id: "pub-kolvat", name: "Kolvat" },
  { id: "pub-ashfall", name: "Ashfall" },
];
// How each demo copy came into the library: bought, a gift, a code.
const ACQUIRED: Record<string, string> = { "og-1": "BUYED", "og-2": "GIFTED", "og-3": "PROMO" };
const ownedGame = (id: string, gameId: string, title: string, installed: boolean): OwnedGameShort => ({
  id,
  installed,
  game: { id: gameId, title, main_image: "" },
  is_favorite: false,
  publisher: PUBLISHERS[id === "og-2" ? 1 : 0]!,
  created_at: "2025-11-02T10:00:00Z",
  purchase_type: ACQUIRED[id] ?? "BUYED",
});

// Two add-ons per demo game: the first owned and installed, the second for sale.
const demoDlcs = (gameId: string) =>
  ["Ashes", "Cinders"].map((name, i) => ({
    id: `${gameId}-dlc-${i + 1}`,
    title: name,
    description: "",
    base_us_price: 499,
    marketplace_price: null,
    main_image: "",
    icon: null,
    media_path: [],
    markdown_zip_path: "",
    publisher: { id: "pub", name: "Pylora" },
    dlc_type: "expansion" as const,
    files_path: null,
  }));

export function createDemoIpc(): { ipc: FakeIpc; state: DemoState } {
  const state: DemoState = {
    user: null,
    offline: false,
    remembered: [],
    games: [
      ownedGame("og-1", "g-ember", "Ember Cartographer", true),
      ownedGame("og-2", "g-tides", "Tides of Éloria", false),
      ownedGame("og-3", "g-brass", "Brass Lantern", true),
    ],
    // A browser test may hand in what the key-value stores hold at start.
    stores: structuredClone(
      (globalThis as { __pqDemoSeed?: { stores?: DemoState["stores"] } }).__pqDemoSeed?.stores ?? {},
    ),
    launchRequest: null,
    store: null,
  };
  const ipc = new FakeIpc();
  const ownedDlcs = state.games.map((g) => ({
    id: `od-${g.id}`,
    dlc_id: `${g.game.id}-dlc-1`,
    installed: g.installed,
    enabled: g.installed,
    hours: 0,
    last_played: null,
    resale_eligible: true,
  }));
  // Accounts whose grant a full sign-out revoked: they stay listed, but only a
  // new sign-in brings them back.
  const revoked = new Set<string>();
  const signIn = (user: User): AuthResult => {
    revoked.delete(user.id);
    state.user = user;
    if (!state.remembered.some((a) => a.id === user.id)) {
      state.remembered.push({ ...user, created_at: Math.floor(Date.now() / 1000) });
    }
    return { success: true, error: null, error_code: null, user, offline: state.offline };
  };
  const store = (name: unknown) => (state.stores[String(name)] ??= {});
  const collections: LibraryCollection[] = [
    {
      id: "col-1",
      name: "Evenings",
      kind: "manual",
      sort_order: 0,
      rules: null,
      manual_items: [{ owned_game_id: "og-3", role: "include" }],
      game_count: 1,
      created_at: "2026-01-04T18:00:00Z",
      updated_at: "2026-01-04T18:00:00Z",
    },
  ];
  const ratings = new Map<string, number>();

  ipc
    .on("restore_session", (): RestoreSessionResult => ({ restored: state.user !== null, offline: state.offline }))
    .on("auth_snapshot", (): AuthSnapshot => ({
      authenticated: state.user !== null,
      offline: state.offline,
      user: state.user,
    }))
    .on("get_current_user", () => state.user)
    .on("list_remembered_accounts", (): RememberedAccountsList => ({
      active: state.user?.id ?? null,
      accounts: state.remembered,
    }))
    .on("start_login", () => {
      setTimeout(() => ipc.emit("oauth-callback", { code: "demo-code", state: "demo-state" }), 50);
      return null;
    })
    .on("handle_callback", (p): AuthResult =>
      p.code === "demo-code"
        ? signIn(DEMO_USER)
        : {
            success: false,
            error: "State mismatch - possible CSRF attack",
            error_code: "Config",
            user: null,
            offline: false,
          },
    )
    .on("switch_account", (p): AuthResult => {
      const account = state.remembered.find((a) => a.id === p.userId);
      if (!account || revoked.has(account.id)) {
        return {
          success: false,
          error: "No remembered session for this account",
          error_code: "GrantInvalid",
          user: null,
          offline: false,
        };
      }
      const { id, email, name, pseudo, avatar_url } = account;
      return signIn({ id, email, name, pseudo, avatar_url: avatar_url ?? null });
    })
    .on("forget_account", (p) => {
      state.remembered = state.remembered.filter((a) => a.id !== p.userId);
      return null;
    })
    .on("logout", (p) => {
      if (p.full === true && state.user) revoked.add(state.user.id);
      state.user = null;
      return null;
    })
    .on("force_refresh_session", () => {
      if (state.user === null) return false;
      state.offline = false;
      ipc.emit("auth-offline-changed", { offline: false });
      return true;
    })
    // The demo account has no two-step verification turned on.
    .on("two_factor_status", () => (state.user ? false : null))
    .on("get_auth_profile", () =>
      state.user ? ({ ...state.user, emailVerified: true } satisfies AuthProfile) : fakeError("Not authenticated"),
    )
    .on("local_store_get", (p) => store(p.store)[String(p.key)] ?? null)
    .on("local_store_set", (p) => {
      store(p.store)[String(p.key)] = String(p.valueJson);
      return null;
    })
    .on("local_store_delete", (p) => delete store(p.store)[String(p.key)])
    .on("local_store_entries", (p) => Object.entries(store(p.store)))
    .on("local_store_save", null)
    .on("get_library_collections", () => collections)
    // The service's count of the owned games a collection being edited holds,
    // by the same rules the page evaluates.
    .on("preview_library_collection", (p) => {
      const shape = { kind: p.kind, rules: p.rules ?? null, manual_items: p.manualItems };
      const sample = state.games.filter((g) =>
        isMember(shape, factsOfOwned(g, g.installed, ratings.get(g.id) ?? null)),
      );
      return { count: sample.length, sample: sample.slice(0, 4) };
    })
    .on("create_library_collection", (p): LibraryCollection => {
      const now = new Date().toISOString();
      const made: LibraryCollection = {
        id: `col-${collections.length + 1}`,
        name: String(p.name),
        kind: p.kind,
        sort_order: collections.length,
        rules: p.rules,
        manual_items: p.manualItems,
        game_count: p.manualItems.length,
        created_at: now,
        updated_at: now,
      };
      collections.push(made);
      return made;
    })
    .on("update_library_collection", (p) => {
      const c = collections.find((x) => x.id === p.collectionId);
      if (!c) return fakeError("API error 404: collection_not_found");
      if (p.name !== null) c.name = p.name;
      if (p.kind !== null) c.kind = p.kind;
      c.rules = p.rules;
      if (p.sortOrder !== null) c.sort_order = p.sortOrder;
      c.updated_at = new Date().toISOString();
      return { ...c };
    })
    .on("set_collection_items", (p) => {
      const c = collections.find((x) => x.id === p.collectionId);
      if (!c) return fakeError("API error 404: collection_not_found");
      c.manual_items = p.manualItems;
      c.game_count = p.manualItems.filter((m) => m.role !== "exclude").length;
      return { ...c };
    })
    .on("delete_library_collection", (p) => {
      const at = collections.findIndex((x) => x.id === p.collectionId);
      if (at < 0) return fakeError("API error 404: collection_not_found");
      collections.splice(at, 1);
      return null;
    })
    .on("get_library_rating", (p) => ratings.get(p.key) ?? null)
    .on("set_library_rating", (p) => {
      ratings.set(p.key, p.rating);
      return null;
    })
    .on("get_default_install_directory", "/home/player/Games")
    .on("set_download_install_directory", null)
    .on("set_ui_zoom", (p) => p.factor)
    .on("set_ui_locale", null)
    .on("set_diagnostics_session", null)
    .on("read_installer_name", null)
    .on("write_frontend_log", null)
    .on("open_web_link", null)
    .on("ws_connect", () => {
      setTimeout(() => ipc.emit("ws-status", { connected: true }), 10);
      return null;
    })
    .on("ws_disconnect", null)
    .on("get_user_library_list", () => state.games)
    .on("get_user_library", () => state.games)
    .on("get_cached_user_library_list", () => state.games)
    .on("get_owned_game_details", (p) => {
      const g = state.games.find((x) => x.id === p.gameId);
      if (!g) return null;
      return {
        ...g,
        hours: 12.5,
        last_played: null,
        public_verification: "verified",
        game: {
          ...g.game,
          release_date: "2024-05-01",
          developer: { id: "dev", name: "Quenfel Works" },
          publisher: { id: "pub", name: "Pylora" },
          languages: [
            { name: "English", interface: true, subtitles: true, full_audio: true },
            { name: "Français", interface: true, subtitles: true, full_audio: false },
          ],
          game_requirements: [
            {
              id: `req-${g.id}`,
              game: null,
              storage_type: "SSD" as const,
              min_storage_size: 20,
              min_ram: 8,
              min_cpu: "Quad-core 3 GHz",
              min_gpu: "GTX 960",
              reco_storage_size: 30,
              reco_ram: 16,
              reco_cpu: "Eight-core 3.5 GHz",
              reco_gpu: "RTX 2060",
              os: "Windows 10 64-bit",
            },
          ],
          dlc: demoDlcs(g.game.id),
        },
        owned_dlc: ownedDlcs.filter((d) => d.dlc_id.startsWith(g.game.id)),
      };
    })
    .on("set_owned_dlc_installed", (p) => {
      const d = ownedDlcs.find((x) => x.id === p.ownedDlcId);
      if (!d) return fakeError("DLC not owned");
      d.installed = p.installed;
      if (!p.installed) d.enabled = false;
      return { id: d.id, installed: d.installed, enabled: d.enabled };
    })
    .on("set_owned_dlc_enabled", (p) => {
      const d = ownedDlcs.find((x) => x.id === p.ownedDlcId);
      if (!d) return fakeError("DLC not owned");
      d.enabled = p.enabled;
      return { id: d.id, installed: d.installed, enabled: d.enabled };
    })
    // A slow answer: the drawer shows at once and fills its line later.
    .on("check_game_compatibility", () => new Promise((r) => setTimeout(() => r(demoCompatibility("playable")), 600)))
    .on("plugin:hwinfo|get_cpu_info", { name: "Demo CPU 8-core", threads: 16 })
    .on("plugin:hwinfo|get_ram_info", { total: 16 * 1024 ** 3, available: 8 * 1024 ** 3 })
    .on("plugin:hwinfo|get_gpu_info", [])
    .on("plugin:hwinfo|get_os_info", { name: "Debian GNU/Linux", version: "13" })
    .on("set_account_avatar", (p) => {
      if (state.user) state.user = { ...state.user, avatar_url: String(p.image) };
      return { avatar_url: state.user?.avatar_url ?? null };
    })
    .on("remove_account_avatar", () => {
      if (state.user) state.user = { ...state.user, avatar_url: null };
      return { avatar_url: null };
    })
    .on("get_cart", [])
    .on("set_local_storage_enabled", null)
    .on("set_owned_game_favorite", null)
    .on("get_store_market", {
      available: true,
      country: "US",
      region: "us",
      currency: "usd",
      tax_mode: "inclusive",
      reason: "",
    })
    .on("take_game_launch_request", () => {
      const r = state.launchRequest;
      state.launchRequest = null;
      return r;
    })
    .on("launch_owned_game", null)
    .on("plugin:app|version", "0.1.0")
    .on("plugin:os|platform", "linux")
    .on("plugin:os|version", "12")
    .on("plugin:os|arch", "x86_64")
    .on("plugin:window|is_maximized", false)
    .on("plugin:window|is_fullscreen", false)
    .on("plugin:window|current_monitor", null)
    // The start's update check: no newer release, as the updater answers it.
    .on("plugin:updater|check", null);
  state.store = addDemoStore(ipc);
  const demoStore = state.store;
  state.inGame = addDemoInGame(ipc, (entry) => {
    if (!demoStore.packs.some((e) => e.id === entry.id)) demoStore.packs.push(entry);
  });
  state.community = addDemoCommunity(ipc, DEMO_USER.id);
  state.forum = addDemoForum(ipc);
  state.social = addDemoSocial(ipc, DEMO_USER);
  state.market = addDemoMarket(ipc, () => state.games);
  const shop = state.store;
  state.checkout = addDemoCheckout(
    ipc,
    async () => (await ipc.invoke("get_cart", {})) as CartEntry[],
    () => {
      shop.cart = [];
      shop.used = [];
      shop.packs = [];
    },
    () => state.games,
  );
  state.saves = installDemoSaves(ipc);
  const saves = state.saves;
  state.library = installDemoLibrary(
    ipc,
    () => state.games,
    (key) => saves.clouds[key] ?? null,
  );
  state.emulators = installDemoEmulators(ipc, state.library);
  for (const op of [
    "minimize",
    "toggle_maximize",
    "unmaximize",
    "set_fullscreen",
    "close",
    "start_dragging",
    "set_size",
    "set_position",
  ]) {
    ipc.on(`plugin:window|${op}`, null);
  }
  state.installs = installDemoDownloads(ipc, () => state.games);
  state.support = installDemoSupport(ipc, DEMO_USER.pseudo ?? "you");
  return { ipc, state };
}
