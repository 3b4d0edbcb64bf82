// Command bindings of the web interface: one function per native command,
// positional arguments sent as one object with camelCase keys. All but the
// "plain" commands answer a `CommandResult`. This module is the only place
// that spells command names; the bindings generated from the native command
// catalogue replace it with the same exports.

import { invokePlain, invokeResult } from "./result";
import type {
  AuthProfile,
  CartEntry,
  StoreMarket,
  WalletBalance,
  AuthResult,
  AuthSnapshot,
  DownloadProgressEvent,
  FixedBugReport,
  LocalStorageSnapshot,
  GameLaunchRequest,
  LocalStoreName,
  OwnedGameSummary,
  RememberedAccountsList,
  User,
} from "./types";

export const commands = {
  // Sign-in, session and account
  startLogin: (loginHint: string | null) => invokeResult<null>("start_login", { loginHint }),
  handleCallback: (code: string, receivedState: string) =>
    invokeResult<AuthResult>("handle_callback", { code, receivedState }),
  getCurrentUser: () => invokeResult<User | null>("get_current_user"),
  authSnapshot: () => invokeResult<AuthSnapshot>("auth_snapshot"),
  forceRefreshSession: () => invokeResult<boolean>("force_refresh_session"),
  logout: (full: boolean) => invokeResult<null>("logout", { full }),
  restoreSession: () => invokeResult<unknown>("restore_session"),
  listRememberedAccounts: () => invokePlain<RememberedAccountsList>("list_remembered_accounts"),
  switchAccount: (userId: string) => invokeResult<AuthResult>("switch_account", { userId }),
  forgetAccount: (userId: string) => invokeResult<null>("forget_account", { userId }),
  getAuthProfile: () => invokeResult<AuthProfile>("get_auth_profile"),

  // Owned library
  getCachedUserLibraryList: () => invokeResult<OwnedGameSummary[]>("get_cached_user_library_list"),
  getUserLibraryList: () => invokeResult<OwnedGameSummary[]>("get_user_library_list"),
  getOwnedGameDetails: (gameId: string) =>
    invokeResult<{ id: string; hours?: number | null; last_played?: string | null }>("get_owned_game_details", { gameId }),
  setOwnedGameFavorite: (ownedGameId: string, isFavorite: boolean) =>
    invokeResult<null>("set_owned_game_favorite", { ownedGameId, isFavorite }),

  // Shell settings
  setUiLocale: (locale: string) => invokeResult<null>("set_ui_locale", { locale }),
  setDiagnosticsSession: (sessionId: string | null) =>
    invokeResult<null>("set_diagnostics_session", { sessionId }),
  readInstallerName: () => invokeResult<string | null>("read_installer_name"),
  setUiZoom: (factor: number) => invokeResult<number>("set_ui_zoom", { factor }),

  // Downloads
  getDefaultInstallDirectory: () => invokeResult<string>("get_default_install_directory"),
  setDownloadInstallDirectory: (path: string | null) =>
    invokeResult<null>("set_download_install_directory", { path }),
  listDownloads: () => invokeResult<DownloadProgressEvent[]>("list_downloads"),
  setLocalStorageEnabled: (enabled: boolean) => invokePlain<null>("set_local_storage_enabled", { enabled }),
  getLocalStorage: () => invokeResult<LocalStorageSnapshot>("get_local_storage"),

  // Cart, wallet and payment market
  getCart: () => invokeResult<CartEntry[]>("get_cart"),
  addToCart: (id: string) => invokeResult<unknown>("add_to_cart", { id }),
  addToCartUsed: (id: string) => invokeResult<unknown>("add_to_cart_used", { id }),
  addInGamePackToCart: (packId: string) => invokeResult<unknown>("add_in_game_pack_to_cart", { packId }),
  removeFromCart: (cartItemId: string) => invokeResult<unknown>("remove_from_cart", { cartItemId }),
  clearCart: () => invokeResult<unknown>("clear_cart"),
  getWalletBalance: () => invokeResult<WalletBalance>("get_wallet_balance"),
  confirmWalletDeposit: (paymentIntentId: string) =>
    invokeResult<WalletBalance>("confirm_wallet_deposit", { paymentIntentId }),
  getStoreMarket: () => invokeResult<StoreMarket>("get_store_market"),

  // Launch
  launchOwnedGame: (gameId: string, extraArgs: string[] | null, joinCode: string | null) =>
    invokeResult<null>("launch_owned_game", { gameId, extraArgs, joinCode }),

  // Support and bug reports
  getSupportUnreadCount: () => invokeResult<{ count: number }>("get_support_unread_count"),
  listFixedBugReports: () => invokeResult<FixedBugReport[]>("list_fixed_bug_reports"),
  acknowledgeFixedBugReport: (reportId: string) =>
    invokeResult<null>("acknowledge_fixed_bug_report", { reportId }),

  // Shell
  writeFrontendLog: (level: string, message: string) =>
    invokePlain<null>("write_frontend_log", { level, message }),
  openWebLink: (url: string) => invokeResult<null>("open_web_link", { url }),
  takeGameLaunchRequest: () => invokePlain<GameLaunchRequest | null>("take_game_launch_request"),

  // Front-end key-value stores
  localStoreGet: (store: LocalStoreName, key: string) =>
    invokeResult<string | null>("local_store_get", { store, key }),
  localStoreSet: (store: LocalStoreName, key: string, valueJson: string) =>
    invokeResult<null>("local_store_set", { store, key, valueJson }),
  localStoreDelete: (store: LocalStoreName, key: string) =>
    invokeResult<boolean>("local_store_delete", { store, key }),
  localStoreEntries: (store: LocalStoreName) =>
    invokeResult<[string, string][]>("local_store_entries", { store }),
  localStoreSave: (store: LocalStoreName) => invokeResult<null>("local_store_save", { store }),

  // Real-time connection
  wsConnect: () => invokeResult<null>("ws_connect"),
  wsDisconnect: () => invokeResult<null>("ws_disconnect"),
} as const;

/** Native event names the web interface listens to. */
export const events = {
  oauthCallback: "oauth-callback",
  oauthCallbackError: "oauth-callback-error",
  authOfflineChanged: "auth-offline-changed",
  authSessionLost: "auth-session-lost",
  authStorageError: "auth-storage-error",
  authVerified: "auth-verified",
  gameLaunchRequest: "game-launch-request",
  apiError: "api-error",
  downloadProgress: "download-progress",
  libraryPlaytimeUpdated: "library-playtime-updated",
  localStorageChanged: "local-storage-changed",
  localStorageRemoved: "local-storage-removed",
  wsStatus: "ws-status",
  wsEvent: "ws-event",
} as const;
