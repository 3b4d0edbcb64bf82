import { FakeIpc } from "@/ipc/fake";
import type { AuthResult, OwnedGameSummary, RememberedAccount, User } from "@/ipc/types";

// The scripted native side used when the page runs in a plain browser (no
// native side behind it): a small signed-out start, a sign-in that completes
// by itself, and in-memory key-value stores. Browser tests drive it through
// `window.__pqFake` (the FakeIpc) and `window.__pqDemo` (this state).

export interface DemoState {
  user: User | null;
  offline: boolean;
  remembered: RememberedAccount[];
  games: OwnedGameSummary[];
  stores: Record<string, Record<string, string>>;
  launchRequest: { game_id: string; join_code: string | null } | null;
}

export const DEMO_USER: User = {
  id: "8f9c2a41-demo-user",
  email: "player@example.com",
  name: "Ada Quenfel",
  pseudo: "ada",
  avatar_url: null,
};

export function createDemoIpc(): { ipc: FakeIpc; state: DemoState } {
  const state: DemoState = {
    user: null,
    offline: false,
    remembered: [],
    games: [
      { id: "og-1", game: { id: "g-ember", title: "Ember Cartographer" }, installed: true },
      { id: "og-2", game: { id: "g-tides", title: "Tides of Éloria" }, installed: false },
      { id: "og-3", game: { id: "g-brass", title: "Brass Lantern" }, installed: true },
    ],
    stores: {},
    launchRequest: null,
  };
  const ipc = new FakeIpc();
  const signIn = (user: User): AuthResult => {
    state.user = user;
    if (!state.remembered.some((a) => a.id === user.id)) {
      state.remembered.push({ ...user, created_at: Math.floor(Date.now() / 1000) });
    }
    return { success: true, error: null, error_code: null, user, offline: state.offline };
  };
  const store = (name: unknown) => (state.stores[String(name)] ??= {});

  ipc
    .on("restore_session", null)
    .on("auth_snapshot", () => ({ authenticated: state.user !== null, offline: state.offline, user: state.user }))
    .on("get_current_user", () => state.user)
    .on("list_remembered_accounts", () => ({ active: state.user?.id ?? null, accounts: state.remembered }))
    .on("start_login", () => {
      setTimeout(() => ipc.emit("oauth-callback", { code: "demo-code", state: "demo-state" }), 50);
      return null;
    })
    .on("handle_callback", (p) =>
      p.code === "demo-code"
        ? signIn(DEMO_USER)
        : { success: false, error: null, error_code: "GrantInvalid", user: null, offline: false },
    )
    .on("switch_account", (p) => {
      const account = state.remembered.find((a) => a.id === p.userId);
      if (!account) return { success: false, error: "Unknown account", error_code: "Rejected", user: null, offline: false };
      const { created_at: _created, ...user } = account;
      return signIn(user);
    })
    .on("forget_account", (p) => {
      state.remembered = state.remembered.filter((a) => a.id !== p.userId);
      return null;
    })
    .on("logout", () => {
      state.user = null;
      return null;
    })
    .on("force_refresh_session", () => {
      state.offline = false;
      ipc.emit("auth-offline-changed", { offline: false });
      return true;
    })
    .on("get_auth_profile", () => state.user)
    .on("local_store_get", (p) => store(p.store)[String(p.key)] ?? null)
    .on("local_store_set", (p) => {
      store(p.store)[String(p.key)] = String(p.valueJson);
      return null;
    })
    .on("local_store_delete", (p) => delete store(p.store)[String(p.key)])
    .on("local_store_entries", (p) => Object.entries(store(p.store)))
    .on("local_store_save", null)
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
    .on("get_cached_user_library_list", () => state.games)
    .on("list_downloads", [])
    .on("get_cart", [])
    .on("set_local_storage_enabled", null)
    .on("get_local_storage", { games: [], disks: [], worker: null, os: "linux" })
    .on("set_owned_game_favorite", null)
    .on("get_wallet_balance", { balance: 2450, currency: "usd" })
    .on("get_store_market", { available: true, country: "FR", currency: "eur" })
    .on("list_fixed_bug_reports", [])
    .on("get_support_unread_count", { count: 0 })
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
    .on("plugin:window|current_monitor", null);
  for (const op of ["minimize", "toggle_maximize", "unmaximize", "set_fullscreen", "close", "start_dragging", "set_size", "set_position"]) {
    ipc.on(`plugin:window|${op}`, null);
  }
  return { ipc, state };
}
