/*
 * Supplies the expected side of a comparison: a constant table of rows, each holding one command's
 * signature as plain text and flags. The contract test finds a row by command name, turns the
 * registered signature into the same text and compares the two strings, so spelling, spacing and
 * argument order all count. The result form is kept apart from the answer's type and decides which
 * checks run, both on the described command and on its line in the generated web binding. Nothing
 * here changes at run time, so the tests share the rows without any setup or order between them.
 */
#pragma once
// The command signatures the web interface is promised, written out by hand
// from the signature tables: for each command its mode, its payload arguments
// in order and its result. Nothing here is read from the command table; the
// contract test compares the table's registrations against these rows.
//
// Type notation: string, bool, i32, u32, i64, f64; `nothing` is the empty
// answer; `T?` may be null (stacked for two levels); `[T]` is a list; `(T, U)`
// a tuple; `{string: T}` a map; any other word is a named record or enum.
// Arguments are "name: type" joined by "; ", the name as the tables give it
// (snake_case or its camelCase key).
#include <array>
#include <string_view>

namespace pq::testing {

// How a command's outcome reaches its caller, independent of the type it carries. Both tests
// branch on it. The signature test handles NoResult first, then AnswerOrError, and treats whatever
// is left as PlainValue, so a new enumerator would silently be checked as a plain value there. The
// web binding test switches over the enumerators without a default, so a new one would get no
// check at all until a case is added. Extend both places together with this enum.
enum class ResultForm {
  // The signature test wants a result whose form is Fallible and whose error type is written
  // exactly "string"; a command failing with a record would not match. The web test wants
  // "Promise<CommandResult<" on the command's line. An empty success still belongs here: "logout"
  // answers "nothing", yet the page receives a status it has to look at, because the call can
  // fail.
  AnswerOrError,  // {status: "ok", data} or {status: "error", error: string}
  // The signature test wants the result form Value and does not look at an error type. On the
  // page's side the command's line must mention neither "CommandResult" nor "Promise<void>". Being
  // unable to fail does not mean there is always something to return: "take_game_launch_request"
  // is a plain value of type "GameLaunchRequest?", so its caller handles null but no error status.
  PlainValue,     // cannot fail: the value itself
  // Differs from the answer "nothing". "open_account_page" has the answer "nothing": a result is
  // declared, it is an empty tuple, and an error may come instead. "write_frontend_log" has this
  // form: the described signature must hold no result at all, and the page's function must be a
  // "Promise<void>". Choosing the wrong one of the two fails the signature test even though
  // neither command returns data.
  NoResult,       // declares none
};

// One row of the table, filled by position as an aggregate, so the order of the members is part of
// how each row reads. Arguments and answer have the same type and sit side by side; swapping them
// compiles and shows up only when the test runs. A command without arguments therefore still needs
// its "" before the answer. The text members are views that own nothing, which works because the
// rows are built from string literals that live as long as the program. A row built from a
// temporary string would be left dangling.
struct CommandContract {
  // The registered name in snake_case, and the key of the row. The signature test matches it
  // exactly against the catalogue, with no case conversion. The web test converts it to camelCase
  // to find the page's function, so "get_game_pricing" is looked up as "getGamePricing". Names
  // must be unique in the table: the lookup returns the first row that matches, so the contents of
  // a second row with the same name would never be compared with the registration, and nothing
  // would report the repetition.
  std::string_view command;
  // Whether the command is registered as asynchronous, compared directly with the flag in the
  // described signature. It describes the native side and not what the page sees:
  // "is_authenticated" is synchronous here, yet the web test still expects its function to return
  // a promise, as it does for "logout", which is asynchronous. Changing a command's mode therefore
  // means changing this flag, while the web binding test gives the same verdict either way.
  bool is_async;
  // Empty when the command takes no payload. The separators are exact: the test splits at "; " and
  // cuts each piece at its first ": ", and a piece without ": " makes it throw std::out_of_range
  // instead of reporting a mismatch. Names are brought to camelCase on both sides, so "user_id:
  // string" and "userId: string" are equal; types are compared as written. Order counts, since the
  // whole list is compared as one string. Where a long list is split over two literals, the first
  // must end in "; ", because adjacent literals join with nothing between them.
  std::string_view arguments;
  // Compared character for character with the text the test builds from the described result type,
  // so names keep their case ("OwnedDLCUpdate") and tuples have a comma and a space. The place of
  // the question mark matters: "[T]?" is a list that may be null, "[T?]" a list whose elements may
  // be null. For a record or enum only the name is compared, so a change to its fields goes
  // unnoticed here. With NoResult the test never reads this member, so text placed in it would be
  // ignored.
  std::string_view answer;  // empty for NoResult
  // Last, and with a default, so that rows for commands that can fail leave it out and only the
  // exceptions name a form. A row that stops after its answer, such as {"get_device_id", kSync,
  // "", "string"}, therefore promises a string or an error. Leaving the form out by mistake on a
  // command that cannot fail is caught, because the test then expects Fallible and finds Value. To
  // name a form, a row must fill all four members before it, which is why the NoResult rows carry
  // an empty answer.
  ResultForm form = ResultForm::AnswerOrError;
};

// Names for the second member of a row, where a bare true would not tell the reader what it
// switches on. They are plain bools and not a type of their own, so the compiler does not stop
// another bool from being put there; the comparison with the registered mode is what catches a
// wrong one.
inline constexpr bool kAsync = true;
// Says only that the command is not registered as asynchronous. It implies nothing about failure
// or about the result form: "set_ui_zoom" is synchronous and answers with a value or an error,
// "get_chassis_hint" is synchronous and gives a plain value, and "set_local_storage_enabled" is
// synchronous and declares no result.
inline constexpr bool kSync = false;
using enum ResultForm;

// Must match the registered commands in both directions: a command without a row fails the
// signature test, and so does a row whose command is missing or is described without a body.
// Adding, renaming or removing a command therefore changes this table in the same step, and the
// generated web binding too, since the other test looks up every row there. The groups and their
// order serve the reader only, as the lookup walks the rows from the start. The array takes its
// length from the list, so there is no count to keep up to date.
inline constexpr auto kCommandContracts = std::to_array<CommandContract>({
    // Payload-free commands with primitive answers.
    {"is_authenticated", kSync, "", "bool"},
    {"force_refresh_session", kAsync, "", "bool"},
    {"open_account_page", kSync, "", "nothing"},
    {"is_offline_session", kSync, "", "bool"},
    {"get_device_id", kSync, "", "string"},

    // Shell, sign-in and hardware commands.
    {"start_login", kAsync, "loginHint: string?", "nothing"},
    {"handle_callback", kAsync, "code: string; receivedState: string", "AuthResult"},
    {"logout", kAsync, "full: bool?", "nothing"},
    {"list_remembered_accounts", kSync, "", "RememberedAccountsList", PlainValue},
    {"get_cpu_hardware_details", kSync, "", "CpuHardwareDetails", PlainValue},
    {"get_primary_storage_info", kSync, "", "PrimaryStorageInfo", PlainValue},
    {"get_chassis_hint", kSync, "", "ChassisHint", PlainValue},
    {"get_os_display_info", kSync, "", "OsDisplayInfo", PlainValue},
    {"bind_enrolled_account_key", kSync,
     "keyId: string; keyType: string; trustLevel: string; publicKeyFprHex: string; publicKeySpkiHex: string",
     "nothing"},

    // Library, collection and local store commands.
    {"get_owned_game_details", kAsync, "gameId: string", "OwnedGame?"},
    {"set_owned_game_favorite", kAsync, "ownedGameId: string; isFavorite: bool", "nothing"},
    {"set_owned_dlc_installed", kAsync, "ownedDlcId: string; installed: bool", "OwnedDLCUpdate"},
    {"set_owned_dlc_enabled", kAsync, "ownedDlcId: string; enabled: bool", "OwnedDLCUpdate"},
    {"create_library_collection", kAsync,
     "name: string; kind: CollectionKind; rules: RuleGroup?; manualItems: [CollectionManualItem]; sortOrder: i32?",
     "LibraryCollection"},
    {"update_library_collection", kAsync,
     "collectionId: string; name: string?; kind: CollectionKind?; rules: RuleGroup??; sortOrder: i32?",
     "LibraryCollection"},
    {"preview_library_collection", kAsync,
     "kind: CollectionKind; rules: RuleGroup?; manualItems: [CollectionManualItem]", "CollectionPreview"},
    {"set_collection_items", kAsync, "collectionId: string; manualItems: [CollectionManualItem]", "LibraryCollection"},
    {"set_library_rating", kSync, "key: string; rating: i32", "nothing"},
    {"local_store_get", kAsync, "store: LocalStoreName; key: string", "string?"},
    {"local_store_set", kAsync, "store: LocalStoreName; key: string; valueJson: string", "nothing"},
    {"local_store_delete", kAsync, "store: LocalStoreName; key: string", "bool"},

    // One state parameter and one payload argument of another kind than text,
    // or a unit, primitive or map result.
    {"forget_account", kAsync, "user_id: string", "nothing"},
    {"delete_library_collection", kAsync, "collection_id: string", "nothing"},
    {"confirm_recovery_phrase", kSync, "answers: [RecoveryChallengeWord]", "AccountKeyPublic"},
    {"update_auth_profile", kAsync, "body: UpdateAuthProfileBody", "AuthProfile"},

    // One state parameter and one text argument.
    {"switch_account", kAsync, "user_id: string", "AuthResult"},
    {"set_account_avatar", kAsync, "image: string", "AccountAvatar"},

    // Commands with payload arguments.
    {"get_library_rating", kSync, "key: string", "i32?"},
    {"local_store_save", kAsync, "store: LocalStoreName", "nothing"},
    {"local_store_entries", kAsync, "store: LocalStoreName", "[(string, string)]"},
    {"set_ui_zoom", kSync, "factor: f64", "f64"},
    {"create_game_desktop_shortcut", kAsync, "game_id: string; title: string", "string"},
    {"write_frontend_log", kSync, "level: string; message: string", "", NoResult},
    {"set_diagnostics_session", kSync, "session_id: string?", "nothing"},
    {"decode_ownership_payload", kSync, "payload_hex: string", "OwnershipPayloadView"},
    {"set_ui_locale", kSync, "locale: string", "nothing"},
    {"open_external_url", kSync, "url: string", "nothing"},
    {"open_web_link", kSync, "url: string", "nothing"},

    // List answers without payload arguments.
    {"get_user_library", kAsync, "", "[OwnedGameShort]"},
    {"get_user_library_list", kAsync, "", "[OwnedGameShort]"},
    {"get_cached_user_library_list", kAsync, "", "[OwnedGameShort]"},
    {"get_listable_dlc_games", kAsync, "", "[ListableDlcGame]"},
    {"get_owned_games_names", kAsync, "", "[GameName]"},
    {"get_owned_games_picker", kAsync, "", "[OwnedGameShort]"},
    {"get_library_collections", kAsync, "", "[LibraryCollection]"},

    // Record answers without payload arguments.
    {"auth_snapshot", kSync, "", "AuthSnapshot"},
    {"generate_recovery_phrase", kSync, "", "RecoveryPhrase"},
    {"create_ephemeral_account_key", kSync, "", "AccountKeyPublic"},
    {"get_local_account_key_info", kSync, "", "LocalAccountKeyInfo"},
    {"restore_session", kAsync, "", "RestoreSessionResult"},
    {"get_auth_profile", kAsync, "", "AuthProfile"},
    {"remove_account_avatar", kAsync, "", "AccountAvatar"},
    {"get_current_user", kSync, "", "User?"},
    {"two_factor_status", kSync, "", "bool?"},
    {"take_game_launch_request", kSync, "", "GameLaunchRequest?", PlainValue},

    // Download commands.
    {"start_game_download", kAsync, "gameId: string; title: string; cover: string", "DownloadProgressEvent"},
    {"pause_download", kAsync, "id: string", "nothing"},
    {"resume_download", kAsync, "id: string", "nothing"},
    {"cancel_download", kAsync, "id: string", "nothing"},
    {"get_download_progress", kAsync, "id: string", "DownloadProgressEvent"},
    {"list_downloads", kAsync, "", "[DownloadProgressEvent]"},
    {"clear_completed_downloads", kAsync, "", "nothing"},
    {"get_default_install_directory", kAsync, "", "string"},
    {"get_download_install_directory", kAsync, "", "string"},
    {"set_download_install_directory", kAsync, "path: string?", "nothing"},
    {"launch_owned_game", kAsync, "gameId: string; extraArgs: [string]?; joinCode: string?", "nothing"},

    // Lobbies, friends, chat and the real-time connection.
    {"get_lobby", kAsync, "lobbyId: string", "Lobby"},
    {"get_my_lobby", kAsync, "", "MyLobby?"},
    {"invite_to_lobby", kAsync, "lobbyId: string; toUserId: string", "InviteOk"},
    {"get_friends", kAsync, "", "[FriendUser]"},
    {"get_friend_requests", kAsync, "", "FriendRequests"},
    {"get_my_invite_code", kAsync, "", "InviteCodeResponse"},
    {"send_friend_request", kAsync, "body: SendFriendRequestBody", "StatusResponse"},
    {"accept_friend_request", kAsync, "friendshipId: string", "StatusResponse"},
    {"reject_friend_request", kAsync, "friendshipId: string", "StatusResponse"},
    {"remove_friend", kAsync, "userId: string", "StatusResponse"},
    {"get_conversations", kAsync, "", "[ChatConversation]"},
    {"create_conversation", kAsync, "body: CreateConversationBody", "ChatConversation"},
    {"get_conversation_messages", kAsync, "conversationId: string; before: string?; limit: i32?", "[ChatMessage]"},
    {"send_message", kAsync, "conversationId: string; body: SendMessageBody", "ChatMessage"},
    {"mark_messages_read", kAsync, "conversationId: string", "StatusResponse"},
    {"ws_connect", kAsync, "", "nothing"},
    {"ws_disconnect", kAsync, "", "nothing"},
    {"verify_game_integrity", kAsync, "gameId: string", "VerifyIntegrityResult"},

    // Local-storage and install-folder commands.
    {"get_local_storage", kAsync, "", "LocalStorageSnapshot"},
    {"measure_local_install", kAsync, "key: string?", "nothing"},
    {"open_local_install_folder", kAsync, "key: string", "nothing"},
    {"set_local_storage_enabled", kSync, "enabled: bool", "", NoResult},
    {"open_installed_apps_settings", kSync, "", "nothing"},
    {"get_game_install_path", kAsync, "gameId: string", "GameInstallPath"},
    {"open_game_install_folder", kAsync, "gameId: string", "nothing"},
    {"reveal_game_install_folder", kAsync, "gameId: string", "nothing"},
    {"get_game_install_size", kAsync, "gameId: string", "GameInstallSize"},

    // Uninstall commands.
    {"uninstall_owned_game", kAsync, "gameId: string; ownedGameId: string", "nothing"},
    {"uninstall_local_game", kAsync, "key: string; skipBackup: bool", "UninstallOutcome"},
    {"read_installer_name", kSync, "", "string?"},

    // Store, review and tag commands.
    {"get_store_collection", kAsync, "slug: string; limit: i32?; offset: i32?", "StoreCollectionPage"},
    {"browse_store", kAsync, "page: i32; limit: i32; filters: BrowseStoreFilters?", "BrowseResponse"},
    {"search_store", kAsync, "query: string; limit: i32", "[StoreSearchGame]"},
    {"get_all_tags", kAsync, "", "[string]"},
    {"get_tags_with_counts", kAsync, "", "[TagCount]"},
    {"add_tag_to_game", kAsync, "gameId: string; tagName: string", "StatusResponse"},
    {"remove_tag_from_game", kAsync, "gameId: string; tagName: string", "StatusResponse"},
    {"submit_review", kAsync, "gameId: string; payload: SubmitReviewBody", "SubmittedReview"},
    {"update_review", kAsync, "gameId: string; payload: SubmitReviewBody", "SubmittedReview"},
    {"react_to_review", kAsync, "reviewId: string; payload: ReactToReviewBody", "ReactToReviewResponse"},
    {"get_store_home", kAsync, "", "{string: [StoreHomeEntry]}"},
    {"get_store_home_editorial", kAsync, "", "StoreHomeEditorial"},
    {"get_store_home_me", kAsync, "", "StoreHomeMe"},
    {"get_store_market", kAsync, "", "StoreMarket"},
    {"get_upcoming_releases", kAsync, "limit: i32?", "UpcomingReleasesResponse"},
    {"get_store_for_you", kAsync, "limit: i32?", "StoreForYouResponse"},
    {"get_game_details", kAsync, "game_id: string", "GameDetailsResponse"},
    {"get_game_summary", kAsync, "game_id: string", "GameSummary"},
    {"get_dlc_details", kAsync, "dlc_id: string", "DlcDetailsResponse"},
    {"get_game_dlcs", kAsync, "game_id: string", "[StoreDLC]"},
    {"get_game_friends", kAsync, "game_id: string", "[StoreGameFriend]"},
    {"get_store_games_friends", kAsync, "game_ids: string", "{string: [StoreGameFriend]}"},
    {"check_game_compatibility", kAsync, "body: CompatibilityCheckBody", "CompatibilityCheckResponse"},
    {"get_my_review", kAsync, "game_id: string", "MyReviewResponse"},
    {"get_my_reactions", kAsync, "game_id: string", "[MyReaction]"},

    // Wishlist and cart commands.
    {"is_wishlisted", kAsync, "id: string", "bool"},
    {"add_to_wishlist", kAsync, "id: string", "nothing"},
    {"remove_from_wishlist", kAsync, "id: string", "StatusResponse"},
    {"get_wishlist", kAsync, "", "[WishlistEntry]"},
    {"get_cart", kAsync, "", "[CartEntry]"},
    {"add_to_cart", kAsync, "id: string", "nothing"},
    {"add_to_cart_used", kAsync, "id: string", "nothing"},
    {"remove_from_cart", kAsync, "cart_item_id: string", "StatusResponse"},
    {"clear_cart", kAsync, "", "StatusResponse"},
    // Account keys with the backend, ownership signatures and the account profile.
    {"create_software_account_key", kAsync, "pin: string", "AccountKeyPublic"},
    {"list_account_keys", kAsync, "", "ListAccountKeysResponse"},
    {"send_account_key_otp", kAsync, "", "AccountKeyOtpResponse"},
    {"prepare_account_key", kAsync, "body: PrepareAccountKeyBody", "PrepareAccountKeyResponse"},
    {"enroll_account_key", kAsync, "body: EnrollAccountKeyBody", "EnrolledAccountKeyResponse"},
    {"prepare_revoke_payload", kAsync, "keyId: string; revokedByKeyId: string; reason: string",
     "PrepareAccountKeyResponse"},
    {"revoke_account_key", kAsync, "keyId: string; body: RevokeAccountKeyBody", "RevokeAccountKeyResponse"},
    {"sign_ownership_payload", kAsync, "payloadHex: string; keyId: string; pin: string?", "SignOwnershipResult"},
    {"attach_ownership_signatures", kAsync, "body: AttachOwnershipSignaturesBody", "StatusResponse"},
    {"get_account_profile", kAsync, "", "AccountProfile"},
    {"update_account_profile", kAsync, "country: string?; birthdate: string?", "AccountProfile"},
    {"request_parental_consent", kAsync, "purpose: string; parentEmail: string; minorConsented: bool",
     "AccountProfile"},

    // Marketplace.
    {"get_marketplace", kAsync,
     "page: i32; limit: i32; tags: string?; priceMin: f64?; priceMax: f64?; search: string?; sortBy: string?; "
     "kind: string?",
     "MarketplacePaginatedResponse"},
    {"get_marketplace_tags_with_counts", kAsync, "", "[TagCount]"},
    {"get_owner_listings", kAsync, "", "[MyListing]"},
    {"get_game_prediction", kAsync, "gameId: string", "MarketPlaceGamePrediction"},
    {"get_game_history", kAsync, "gameId: string", "[MarketPlaceGamePoint]"},
    {"list_game", kAsync, "assetId: string; pin: string", "nothing"},
    {"cancel_listing", kAsync, "listingId: string", "nothing"},

    {"get_dlc_suggestions", kAsync, "", "[DLCSuggestionEntry]"},

    // The in-game store.
    {"get_in_game_store", kAsync, "gameId: string", "InGameStoreCatalog"},
    {"get_in_game_history", kAsync, "gameId: string", "[InGamePurchaseHistoryEntry]"},
    {"buy_in_game_soft", kAsync, "gameId: string; kind: string; id: string?", "InGameBuyResponse"},
    {"subscribe_in_game_membership", kAsync, "gameId: string; tierId: string", "InGameSubscribeResponse"},
    {"set_in_game_membership", kAsync, "gameId: string; tierId: string", "InGameStoreCatalog"},
    {"cancel_in_game_membership", kAsync, "gameId: string", "InGameStoreCatalog"},
    {"add_in_game_pack_to_cart", kAsync, "packId: string", "nothing"},

    // The user's devices and a game's performance on one.
    {"get_user_devices", kAsync, "", "DevicesResponse"},
    {"upsert_device_hardware", kAsync, "body: UpsertDeviceHardwareBody", "DeviceHardwareResponse"},
    {"get_device_game_performance", kAsync, "gameId: string; deviceId: string", "GamePerformanceResponse?"},

    // Pricing, opening, preparing and paying a purchase.
    {"get_game_pricing", kAsync, "gameId: string", "GamePricingResponse"},
    {"buy_self", kAsync, "assets: BuyBody", "BuyResponse"},
    {"preview_edition_checkout", kAsync, "editionId: string; promotionCode: string?", "EditionCheckoutPreviewResponse"},
    {"checkout_edition", kAsync, "editionId: string; useWallet: bool?; promotionCode: string?", "BuyResponse"},
    {"prepare_edition_checkout", kAsync, "editionId: string", "PrepareAssetsResponse"},
    {"confirm_store_payment", kAsync, "paymentTransactionId: string; confirmationToken: string",
     "ConfirmStorePaymentResponse"},
    {"delete_payment_transaction", kAsync, "", "StatusResponse"},
    {"get_held_purchases", kAsync, "", "[HeldPurchase]"},
    {"prepare_assets", kAsync, "assets: BuyBody", "PrepareAssetsResponse"},
    {"get_local_public_key", kAsync, "pin: string", "string"},
    {"execute_purchase", kAsync, "paymentTransactionId: string; paymentProviderId: string?", "StatusResponse"},
    // Product keys, promo codes and the supported creator.
    {"preview_activation_code", kAsync, "code: string", "ActivationPreview"},
    {"activate_code", kAsync, "code: string; acceptNoResale: bool", "ActivationResult"},
    {"preview_promo_code", kAsync, "code: string", "FreePlanGrant"},
    {"redeem_promo_code", kAsync, "code: string", "PromoRedeemResult"},
    {"get_supported_creator", kAsync, "", "SupportedCreatorResponse"},
    {"set_supported_creator", kAsync, "code: string", "SupportedCreatorResponse"},
    {"clear_supported_creator", kAsync, "", "SupportedCreatorResponse"},
    // The wallet.
    {"get_wallet_balance", kAsync, "", "BalanceResponse"},
    {"create_wallet_deposit", kAsync, "amount: i64", "DepositResponse"},
    {"confirm_wallet_deposit", kAsync, "payment_intent_id: string", "ConfirmDepositResponse"},
    {"complete_wallet_payment", kAsync, "payment_transaction_id: string", "CompleteWalletPaymentResponse"},
    // The premium plan.
    {"get_plan", kAsync, "", "Plan"},
    {"subscribe_plan", kAsync, "tier: string; interval: string; promotionCode: string?; immediateStart: bool?",
     "PlanCheckout"},
    {"preview_plan_change", kAsync, "tier: string; interval: string; promotionCode: string?", "PlanPreview"},
    {"get_plan_history", kAsync, "", "PlanHistory"},
    {"resume_premium_plan", kAsync, "", "Plan"},
    {"cancel_premium_plan", kAsync, "feedback: string?; comment: string?", "Plan"},
    {"withdraw_premium_plan", kAsync, "", "PlanWithdrawal"},
    {"cancel_scheduled_plan_change", kAsync, "", "Plan"},
    {"start_payment_method_update", kAsync, "", "PaymentMethodSetup"},
    {"confirm_payment_method_update", kAsync, "setupIntentId: string", "Plan"},
    {"retry_plan_payment", kAsync, "", "PlanPaymentRetry"},

    // Mod, game update and news commands.
    {"get_game_mods", kAsync, "game_id: string", "[Mod]"},
    {"get_trending_mods", kAsync, "limit: i32?", "[TrendingMod]"},
    {"get_mod_detail", kAsync, "mod_id: string", "ModDetail"},
    {"install_mod", kAsync, "modId: string", "ModInstallState"},
    {"uninstall_mod", kAsync, "modId: string", "ModInstallState"},
    {"set_mod_active", kAsync, "modId: string; active: bool", "ModInstallState"},
    {"apply_mod_update", kAsync, "modId: string", "ModInstallState"},
    {"reorder_mods", kAsync, "gameId: string; order: [string]", "StatusResponse"},
    {"set_mods_profile", kAsync, "gameId: string; activeIds: [string]", "StatusResponse"},
    {"add_mod_review", kAsync, "modId: string; payload: AddReviewBody", "AddReviewResponse"},
    {"vote_mod_review_helpful", kAsync, "reviewId: string; voted: bool", "HelpfulResponse"},
    {"get_game_updates", kAsync, "game_id: string", "[GameUpdateSummary]"},
    {"get_update_detail", kAsync, "updateId: string", "GameUpdateDetail"},
    {"get_recent_updates", kAsync, "limit: i32?", "[RecentGameUpdate]"},
    {"fetch_changelog_markdown", kAsync, "url: string", "string"},
    {"get_trending_news", kAsync, "limit: i32?", "[GameNewsSummary]"},
    {"get_game_news", kAsync, "game_id: string", "[GameNewsSummary]"},
    {"get_news_detail", kAsync, "news_id: string", "GameNewsDetail"},
    {"react_to_news", kAsync, "newsId: string; reactionType: string", "ToggleReactionResponse"},
    {"get_my_news_reactions", kAsync, "game_id: string", "[NewsReactionItem]"},
    {"add_news_comment", kAsync, "newsId: string; content: string", "AddNewsCommentResponse"},
    {"delete_news_comment", kAsync, "newsId: string; commentId: string", "DeleteNewsCommentResponse"},
    // Forum commands.
    {"get_forum_following", kAsync, "", "[ForumGameSummary]"},
    {"search_forums", kAsync, "query: string; limit: i32?; offset: i32?", "[ForumGameSummary]"},
    {"get_forum_overview", kAsync, "game_id: string", "ForumOverview"},
    {"get_forum_threads", kAsync, "game_id: string; category: string?", "[ForumThreadSummary]"},
    {"get_forum_thread", kAsync, "thread_id: string", "ForumThreadDetail"},
    {"create_forum_thread", kAsync,
     "game_id: string; title: string; category_id: string; body: string; tags: [string]?", "ForumCreateThreadResult"},
    {"create_forum_post", kAsync, "thread_id: string; body: string", "ForumCreatePostResult"},
    {"toggle_forum_post_like", kAsync, "post_id: string", "ForumLikeResult"},
    {"toggle_forum_follow", kAsync, "game_id: string", "ForumFollowResult"},
    {"get_forum_official", kAsync, "game_id: string", "ForumOfficialTab"},
    {"vote_forum_poll", kAsync, "game_id: string; option_id: string", "ForumPollVoteResult"},
    {"get_forum_community", kAsync, "game_id: string", "ForumCommunityTab"},
    {"toggle_forum_event_signup", kAsync, "event_id: string", "ForumEventSignupResult"},
    {"toggle_forum_lfg_join", kAsync, "lfg_id: string", "ForumLfgJoinResult"},
    {"get_forum_creations", kAsync, "game_id: string", "[ForumCreationSummary]"},
    {"get_forum_creation", kAsync, "creation_id: string", "ForumCreationDetail"},
    {"create_forum_creation", kAsync, "game_id: string; title: string; image_url: string; category: string",
     "ForumCreateCreationResult"},
    {"react_forum_creation", kAsync, "creation_id: string; reaction_type: string", "ForumReactCreationResult"},
    {"comment_forum_creation", kAsync, "creation_id: string; content: string", "ForumCreationComment"},

    // Guide commands.
    {"get_game_guides", kAsync, "game_id: string", "[Guide]"},
    {"get_popular_guides", kAsync, "limit: i32?", "[PopularGuide]"},
    {"get_guide_detail", kAsync, "guide_id: string", "GuideDetail"},
    {"set_guide_saved", kAsync, "guide_id: string; saved: bool", "GuideUserState"},
    {"vote_guide_helpful", kAsync, "guide_id: string; helpful: bool?", "GuideUserState"},
    {"register_guide_view", kAsync, "guide_id: string", "GuideViewResult"},
    {"create_guide", kAsync, "input: CreateGuideInput", "Guide"},
    {"get_guide_for_edit", kAsync, "guide_id: string", "Guide"},
    {"update_guide", kAsync, "guide_id: string; input: UpdateGuideInput", "Guide"},
    {"publish_guide", kAsync, "guide_id: string", "Guide"},
    {"unpublish_guide", kAsync, "guide_id: string", "Guide"},
    {"delete_guide", kAsync, "guide_id: string", "GuideDeleted"},
    {"upload_guide_image", kAsync, "guide_id: string; content_type: string; data: string", "GuideImageUpload"},

    // The library scan, the library items and the games of other launchers.
    {"scan_library", kAsync, "sources: [LibrarySource]?; cloudSaves: bool; emulators: bool", "ScanSummary"},
    {"get_library_items", kAsync, "cloudSaves: bool; emulators: bool", "[LibraryItem]"},
    // Emulators and ROM folders.
    {"list_emulator_catalog", kSync, "", "[Emulator]"},
    {"list_emulator_roots", kAsync, "", "[EmulatorSupport]"},
    {"identify_emulator_folder", kAsync, "start: string?", "EmulatorFolderIdentification?"},
    {"add_emulator_root", kSync, "emulatorSlug: string; path: string", "EmulatorRoot"},
    {"add_custom_emulator_root", kSync, "label: string; path: string", "EmulatorRoot"},
    {"remove_emulator_root", kSync, "emulatorSlug: string; path: string", "nothing"},
    {"forget_emulator", kAsync, "emulatorSlug: string", "nothing"},
    {"delete_emulator", kAsync, "emulatorSlug: string", "nothing"},
    {"list_forgotten_emulators", kSync, "", "[ForgottenEmulator]"},
    {"restore_emulator", kSync, "emulatorSlug: string", "nothing"},
    {"list_rom_folders", kSync, "", "[RomFolder]"},
    {"add_rom_folder", kAsync, "emulatorSlug: string?; start: string?", "RomFolder?"},
    {"remove_rom_folder", kSync, "emulatorSlug: string?; path: string", "nothing"},
    {"pick_emulator_executable", kAsync, "emulatorSlug: string; start: string?", "EmulatorExecutable?"},
    {"clear_emulator_executable", kSync, "emulatorSlug: string", "nothing"},
    {"refresh_library_items", kAsync, "cloudSaves: bool", "nothing"},
    {"add_manual_game_folder", kAsync, "", "LibraryItem?"},
    {"scan_folder_for_games", kAsync, "", "[LibraryItem]"},
    {"get_external_game_launch", kAsync, "externalGameId: string", "ExternalLaunch"},
    {"launch_external_game", kAsync, "externalGameId: string; extraArgs: [string]?", "nothing"},
    {"pick_external_game_app", kAsync, "externalGameId: string", "ExternalLaunch?"},
    {"clear_external_game_app", kAsync, "externalGameId: string", "ExternalLaunch"},
    {"reveal_external_game_folder", kAsync, "externalGameId: string", "nothing"},
    {"rename_external_game", kAsync, "itemKey: string; title: string?", "nothing"},
    {"forget_game_here", kAsync, "key: string; title: string", "nothing"},
    {"forget_external_game", kAsync, "externalGameId: string; deleteSaves: bool", "nothing"},
    {"discover_games", kAsync, "", "[DiscoveredGame]"},
    {"accept_discovered_games", kAsync, "keys: [string]", "[LibraryItem]"},
    {"reject_discovered_game", kSync, "key: string", "nothing"},
    {"list_forgotten_games", kSync, "", "[ForgottenGame]"},
    {"read_game_again", kSync, "key: string", "nothing"},

    // A title's save folder, backups, restores and conflicts, its cloud
    // settings and versions, storage, machines, shares and the save report.
    {"list_save_path_candidates", kAsync, "subject: string", "[SavePathCandidate]"},
    {"set_save_path", kAsync, "subject: string; path: string", "nothing"},
    {"pick_save_state_path", kAsync, "subject: string", "string?"},
    {"confirm_save_path", kAsync, "subject: string; answer: string", "string?"},
    {"reveal_save_folder", kAsync, "subject: string; path: string?", "nothing"},
    {"set_cloud_save_excluded", kAsync, "subject: string; excluded: bool", "nothing"},
    {"clear_cloud_save_excluded", kAsync, "subject: string", "nothing"},
    {"backup_save", kAsync, "subject: string", "nothing"},
    {"check_save_state", kAsync, "subject: string", "nothing"},
    {"backup_all_saves", kAsync, "", "nothing"},
    {"cancel_backup", kAsync, "subject: string", "nothing"},
    {"restore_save_version", kAsync, "subject: string; versionId: string; confirmed: bool", "nothing"},
    {"resolve_save_conflict", kAsync, "subject: string; keep: string; confirmed: bool", "ConflictResolution"},
    {"set_save_multi_save", kAsync, "subject: string; multiSave: bool?", "nothing"},
    {"set_save_player_exclude", kAsync, "subject: string; patterns: [string]", "nothing"},
    {"scan_save_folder", kAsync, "path: string; sub: string?", "SaveFolderListing"},
    {"choose_save_folder", kAsync, "subject: string?", "string?"},
    {"get_cloud_save_detail", kAsync, "subject: string", "CloudSaveDetail"},
    {"get_cloud_save_version_diff", kAsync, "subject: string; versionId: string", "CloudSaveVersionDiff"},
    {"delete_save_version", kAsync, "subject: string; versionId: string", "nothing"},
    {"trim_cloud_saves", kAsync, "subject: string?", "Usage"},
    {"get_cloud_save_usage", kAsync, "", "Usage"},
    {"get_detached_saves", kAsync, "", "[CloudSaveSummary]"},
    {"list_cloud_save_devices", kAsync, "", "CloudSaveMachines"},
    {"forget_cloud_save_device", kAsync, "deviceId: string", "nothing"},
    {"share_save_version", kAsync, "versionId: string; toUserId: string", "CloudSaveShare"},
    {"create_save_share_link", kAsync, "versionId: string", "CloudSaveShareLink"},
    {"claim_save_share", kAsync, "token: string", "CloudSaveShare"},
    {"revoke_save_share", kAsync, "shareId: string", "CloudSaveShare"},
    {"list_save_shares", kAsync, "direction: string", "[CloudSaveShare]"},
    {"accept_save_share", kAsync, "shareId: string", "CloudSaveDetail"},
    {"decline_save_share", kAsync, "shareId: string", "CloudSaveShare"},
    {"build_save_report_url", kAsync, "subject: string?", "string"},
    {"build_save_report", kAsync, "subject: string?", "ReportFields"},
    {"set_save_sync_anyway", kAsync, "subject: string; enabled: bool", "nothing"},

    // Support tickets, purchases, the unread count and fixed bug reports.
    {"list_support_tickets", kAsync, "gameId: string?; externalGameId: string?; origin: string?; status: string?",
     "SupportTicketList"},
    {"get_support_ticket", kAsync, "ticketId: string", "SupportTicketDetail"},
    {"create_support_ticket", kAsync, "body: CreateSupportTicketBody", "SupportTicketDetail"},
    {"reply_support_ticket", kAsync, "ticketId: string; body: string", "SupportTicketMessage"},
    {"close_support_ticket", kAsync, "ticketId: string", "StatusResponse"},
    {"get_support_purchases", kAsync, "", "SupportPurchaseList"},
    {"get_support_unread_count", kAsync, "", "SupportUnreadCount"},
    {"collect_support_diagnostics", kAsync, "gameId: string?", "SupportDiagnostics"},
    {"list_fixed_bug_reports", kAsync, "", "[FixedBugReport]"},
    {"acknowledge_fixed_bug_report", kAsync, "reportId: string", "nothing"},
    {"preview_bug_report_logs", kAsync, "windowMinutes: u32", "BugLogPreview"},
    {"send_bug_report", kAsync, "input: SendBugReportInput", "CreatedBugReport"},

    // The personal data export.
    {"request_data_export", kAsync, "", "DataExport"},
    {"get_data_export", kAsync, "", "DataExport?"},
    {"pick_data_export_folder", kAsync, "", "string?"},
    {"download_data_export", kAsync, "folder: string; includeSaves: bool", "string"},
});

}  // namespace pq::testing
