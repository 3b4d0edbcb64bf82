// Records exchanged with the native side, as the web interface reads them.

export interface User {
  id: string;
  email: string | null;
  name: string | null;
  pseudo: string | null;
  avatar_url: string | null;
}

export interface AuthSnapshot {
  authenticated: boolean;
  offline: boolean;
  user: User | null;
}

export type AuthErrorCode = "GrantInvalid" | "Network" | "Server" | "Rejected" | "Config";

export interface AuthResult {
  success: boolean;
  error: string | null;
  error_code: AuthErrorCode | string | null;
  user: User | null;
  offline: boolean;
}

export interface RememberedAccount {
  id: string;
  email: string | null;
  name: string | null;
  pseudo: string | null;
  avatar_url: string | null;
  created_at: number;
}

export interface RememberedAccountsList {
  active: string | null;
  accounts: RememberedAccount[];
}

export interface AuthProfile {
  avatar_url: string | null;
  name: string | null;
  pseudo: string | null;
  email: string | null;
  email_verified?: boolean | null;
}

export interface GameLaunchRequest {
  game_id: string;
  join_code: string | null;
}

/** An owned game as the owned-library list carries it. */
export interface OwnedGameSummary {
  id: string;
  installed: boolean;
  game: { id: string; title: string; main_image?: string | null; icon?: string | null };
  game_id?: string | null;
  is_favorite?: boolean | null;
  hours?: number | null;
  last_played?: string | null;
}

export type DownloadStatus =
  | "downloading"
  | "updating"
  | "paused"
  | "queued"
  | "completed"
  | "failed"
  | "cancelled";

export interface DownloadProgressEvent {
  id: string;
  game_id: string;
  owned_game_id?: string | null;
  title: string;
  cover?: string | null;
  status: DownloadStatus;
  progress: number;
  downloaded_bytes: number;
  total_bytes: number;
  current_speed_bps: number;
  peak_speed_bps?: number;
  error?: string | null;
  is_update?: boolean;
}

export type LocalStoreName = "app-prefs.json" | "wallet-prefs.json" | "library-local.json" | "game-local.json";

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
    currency: string;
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

/** The disk snapshot of installed games (fields read by the shell only). */
export interface LocalStorageSnapshot {
  games: unknown[];
  disks: unknown[];
  worker?: unknown;
  os?: unknown;
}
