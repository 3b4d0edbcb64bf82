// Records exchanged with the native side, as the web interface reads them.
// Records the native command table describes come from the generated
// bindings; the others are written here until their commands land.

export type {
  AccountKeyRow,
  AccountProfile,
  CloudSaveDetail,
  CloudSaveMachine,
  CloudSaveMachines,
  CloudSaveShare,
  CloudSaveShareLink,
  CloudSaveSummary,
  CloudSaveUnit,
  CloudSaveVersion,
  CloudSaveVersionDiff,
  ConflictResolution,
  ExternalGame,
  ExternalLaunch,
  LibraryCloud,
  LibraryItem,
  LibraryScanProgress,
  LibrarySource,
  MarketPlaceGamePoint,
  MarketPlaceGamePrediction,
  MarketplaceGroupedItem,
  MyListing,
  SaveFolderEntry,
  SaveFolderListing,
  SavePathCandidate,
  ScanSourceCount,
  ScanSummary,
  Usage,
} from "./generated/commands";
export type {
  Achievement,
  AuthErrorCode,
  AuthProfile,
  AuthResult,
  AuthSnapshot,
  BrowseResponse,
  BrowseStoreFilters,
  CollectionManualItem,
  DiskUsage as LocalDisk,
  DlcDetailsResponse,
  DownloadJobStatus,
  DownloadProgressEvent,
  Game,
  GameDetailsResponse,
  GameInstallPath,
  GameInstallSize,
  GameLaunchRequest,
  GameSummary,
  GameUpdate,
  LibraryCollection,
  LocalGame,
  LocalStorageSnapshot,
  LocalStoreName,
  MyReviewResponse,
  OwnedGameShort,
  RememberedAccount,
  RememberedAccountsList,
  RestoreSessionResult,
  RuleCondition,
  RuleGroup,
  StoreBrowseGame,
  StoreCollectionPage,
  StoreDLC,
  StoreEdition,
  StoreGameFriend,
  StoreHappening,
  StoreHomeEditorial,
  StoreHomeEntry,
  StoreHomeMe,
  StoreReview,
  StoreSearchGame,
  TagCount,
  UninstallKind,
  UninstallOutcome,
  User,
  VerifyIntegrityResult,
  WishlistEntry,
  WorkerStatus as LocalStorageWorker,
  CompatibilityCheckResponse,
  GameRequirements,
  OwnedDLC,
  OwnedGame,
  AccountAvatar,
  DLC,
  StoreGameUpdateSummary,
  GameNewsDetail,
  GameNewsSummary,
  GameUpdateDetail,
  GameUpdateSummary,
  Mod,
  ModInstallState,
  ModReview,
  RecentGameUpdate,
  TrendingMod,
  PopularGuide,
  ForumGameSummary,
  Guide,
  GuideBlock,
  GuideSection,
  UpdateGuideInput,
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
