// Records exchanged with the native side, as the web interface reads them.
// Records the native command table describes come from the generated
// bindings; the others are written here until their commands land.

export type {
  AuthErrorCode,
  AuthProfile,
  AuthResult,
  AuthSnapshot,
  DownloadJobStatus,
  DownloadProgressEvent,
  Game,
  GameLaunchRequest,
  LocalStoreName,
  OwnedGameShort,
  RememberedAccount,
  RememberedAccountsList,
  RestoreSessionResult,
  User,
  VerifyIntegrityResult,
} from "./generated/commands";

export interface FixedBugReport {
  id: string;
  reference: string;
  fixed_in_version?: string | null;
  fixed_at?: string | null;
}

export interface CartAsset {
  id: string;
  title: string;
  main_image?: string | null;
  base_us_price?: number | null;
  promo?: number | null;
  marketplace_price?: number | null;
  currency?: string | null;
  game?: { id: string; title: string } | null;
}

export interface CartEntry {
  id: string;
  asset?: CartAsset | null;
  listing?: { id: string; reserved_until?: string | null } | null;
  in_game_pack?: {
    id: string;
    game_id: string;
    game_title: string;
    amount: number;
    price_cents: number;
    currency?: string;
  } | null;
}

export interface WalletBalance {
  balance: number;
  currency: string;
}

export interface StoreMarket {
  available?: boolean | null;
  country?: string | null;
  currency?: string | null;
}

export type UninstallKind = "pylora" | "launcher" | "registry" | "folder" | "delete";

/** One installed game of this PC. */
export interface LocalGame {
  key: string;
  title: string;
  source: string;
  install_path: string;
  size_bytes?: number | null;
  /** "manifest": the launcher's own figure. */
  size_source?: string | null;
  measured_at?: string | null;
  measuring?: boolean;
  last_played?: string | null;
  disk_mount?: string | null;
  uninstall?: UninstallKind | null;
  uninstall_target?: string | null;
  saves_inside?: boolean;
}

export interface LocalDisk {
  mount: string;
  name: string;
  is_system: boolean;
  total_bytes: number;
  free_bytes: number;
  games_bytes: number;
  almost_full: boolean;
}

export interface LocalStorageWorker {
  phase: "idle" | "measuring" | "paused";
  reason?: "game_running" | "cpu_busy" | "fullscreen" | "downloading" | null;
  running_title?: string | null;
  remaining?: number | null;
  checked_at?: string | null;
}

/** The disk snapshot of installed games. */
export interface LocalStorageSnapshot {
  games: LocalGame[];
  disks: LocalDisk[];
  worker?: LocalStorageWorker | null;
  os?: string | null;
}

export interface UninstallOutcome {
  kind: UninstallKind;
  removed: boolean;
}

export interface GameInstallPath {
  path: string;
  exists: boolean;
}

export interface GameInstallSize {
  bytes: number;
  exists: boolean;
}
