import { defineStore } from "pinia";
import { commands } from "@/ipc/commands";

type BrowseFilters = Parameters<typeof commands.browseStore>[2];
type ReviewBody = Parameters<typeof commands.submitReview>[1];
type ReactionBody = Parameters<typeof commands.reactToReview>[1];

/** The store's catalogue: the home page's blocks, browsing and search, one
 *  game's or add-on's page, and the user's reviews, tags and reactions there.
 *  Each read answers the command's result as it came; the pages decide what
 *  a failure shows. */
export const useCatalogueStore = defineStore("catalogue", () => {
  // The home page
  const home = () => commands.getStoreHome();
  const editorial = () => commands.getStoreHomeEditorial();
  const homeForMe = () => commands.getStoreHomeMe();
  const forYou = (limit: number) => commands.getStoreForYou(limit);
  const upcoming = (limit: number) => commands.getUpcomingReleases(limit);

  // Browsing and search
  const tagsWithCounts = () => commands.getTagsWithCounts();
  const collection = (slug: string, limit: number, offset: number) => commands.getStoreCollection(slug, limit, offset);
  const browse = (page: number, limit: number, filters: BrowseFilters) => commands.browseStore(page, limit, filters);
  const search = (query: string, limit: number) => commands.searchStore(query, limit);

  // A game and its add-ons
  const game = (gameId: string) => commands.getGameDetails(gameId);
  const gameSummary = (gameId: string) => commands.getGameSummary(gameId);
  const gameFriends = (gameId: string) => commands.getGameFriends(gameId);
  const gameDlcs = (gameId: string) => commands.getGameDlcs(gameId);
  const dlc = (dlcId: string) => commands.getDlcDetails(dlcId);

  // The user's review, tags and reactions on a game's page
  const myReview = (gameId: string) => commands.getMyReview(gameId);
  /** Sends the user's review: an update when one exists, else a new one. */
  const sendReview = (gameId: string, payload: ReviewBody, existing: boolean) =>
    existing ? commands.updateReview(gameId, payload) : commands.submitReview(gameId, payload);
  const setTag = (gameId: string, name: string, add: boolean) =>
    add ? commands.addTagToGame(gameId, name) : commands.removeTagFromGame(gameId, name);
  const myReactions = (gameId: string) => commands.getMyReactions(gameId);
  /** Every tag the store knows, for the tag dropdown. */
  const allTags = () => commands.getAllTags();
  /** The game's in-game store, when it has one. */
  const inGameStore = (gameId: string) => commands.getInGameStore(gameId);
  const react = (reviewId: string, body: ReactionBody) => commands.reactToReview(reviewId, body);

  return {
    home,
    editorial,
    homeForMe,
    forYou,
    upcoming,
    tagsWithCounts,
    collection,
    browse,
    search,
    game,
    gameSummary,
    gameFriends,
    gameDlcs,
    dlc,
    myReview,
    sendReview,
    setTag,
    allTags,
    inGameStore,
    myReactions,
    react,
  };
});
