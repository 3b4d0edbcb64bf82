import { commands } from "@/ipc/commands";

type BrowseFilters = Parameters<typeof commands.browseStore>[2];
type ReviewBody = Parameters<typeof commands.submitReview>[1];
type ReactionBody = Parameters<typeof commands.reactToReview>[1];

/** The store's catalogue reads and writes: the home page's blocks, browsing
 *  and search, one game's or add-on's page, and the user's reviews, tags and
 *  reactions there. It holds nothing, so it is a plain set of calls rather
 *  than a store: each answers the command's result as it came, and the pages
 *  keep what they show and decide what a failure shows. */
export const catalogue = {
  // The home page
  home: () => commands.getStoreHome(),
  editorial: () => commands.getStoreHomeEditorial(),
  homeForMe: () => commands.getStoreHomeMe(),
  forYou: (limit: number) => commands.getStoreForYou(limit),
  upcoming: (limit: number) => commands.getUpcomingReleases(limit),

  // Browsing and search
  tagsWithCounts: () => commands.getTagsWithCounts(),
  collection: (slug: string, limit: number, offset: number) => commands.getStoreCollection(slug, limit, offset),
  browse: (page: number, limit: number, filters: BrowseFilters) => commands.browseStore(page, limit, filters),
  search: (query: string, limit: number) => commands.searchStore(query, limit),

  // A game and its add-ons
  game: (gameId: string) => commands.getGameDetails(gameId),
  gameSummary: (gameId: string) => commands.getGameSummary(gameId),
  gameFriends: (gameId: string) => commands.getGameFriends(gameId),
  gameDlcs: (gameId: string) => commands.getGameDlcs(gameId),
  dlc: (dlcId: string) => commands.getDlcDetails(dlcId),

  // The user's review, tags and reactions on a game's page
  myReview: (gameId: string) => commands.getMyReview(gameId),
  /** Sends the user's review: an update when one exists, else a new one. */
  sendReview: (gameId: string, payload: ReviewBody, existing: boolean) =>
    existing ? commands.updateReview(gameId, payload) : commands.submitReview(gameId, payload),
  setTag: (gameId: string, name: string, add: boolean) =>
    add ? commands.addTagToGame(gameId, name) : commands.removeTagFromGame(gameId, name),
  myReactions: (gameId: string) => commands.getMyReactions(gameId),
  /** Every tag the store knows, for the tag dropdown. */
  allTags: () => commands.getAllTags(),
  /** The game's in-game store, when it has one. */
  inGameStore: (gameId: string) => commands.getInGameStore(gameId),
  react: (reviewId: string, body: ReactionBody) => commands.reactToReview(reviewId, body),
};
