// What one game's store page reads and shares between its sections: the game,
// the user's review and reactions, friends who own it, the in-game store link,
// the review filter and every tag the store knows. The page makes it and
// every section takes it; a section keeps its own view state (the shown
// media, the picked add-ons, the review being written) to itself.

import { computed, inject, provide, ref, watch, type InjectionKey } from "vue";
import { useRoute } from "vue-router";
import { unwrap } from "@/ipc/result";
import type { GameDetailsResponse, MyReviewResponse, StoreGameFriend, StoreReview } from "@/ipc/types";
import { catalogue } from "@/stores/catalogue";
import { useCartStore } from "@/stores/cart";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useOwnershipStore } from "@/stores/ownership";
import { useWishlistStore } from "@/stores/wishlist";
import {
  editionsOf,
  reviewPayload,
  toggleReaction,
  type EditionView,
  type ReactionType,
  type ReviewFilter,
} from "../model";

function createGamePage() {
  const route = useRoute();
  const cart = useCartStore();
  const flags = useFlagsStore();
  const ownership = useOwnershipStore();
  const wishlist = useWishlistStore();

  const gameId = computed(() => String(route.params.gameId));
  const game = ref<GameDetailsResponse | null>(null);
  // Reading the game failed (a later read failing keeps what is shown).
  const failed = ref(false);
  const myReview = ref<MyReviewResponse | null>(null);
  const friends = ref<StoreGameFriend[]>([]);
  const inGameStore = ref(false);
  const reactions = ref<Record<string, Set<ReactionType>>>({});
  const filter = ref<ReviewFilter>({ verdict: "all", minHours: 0, sort: "recent" });
  const allTags = ref<string[]>([]);
  const allTagsState = ref<"idle" | "loading" | "loaded">("idle");

  /** Runs a read of the current game; its answer is dropped when the page
   *  moved on to another game meanwhile. */
  async function readFor<T>(read: (id: string) => Promise<T>, apply: (answer: T) => void, what: string) {
    const id = gameId.value;
    try {
      const answer = await read(id);
      if (id === gameId.value) apply(answer);
    } catch (e) {
      console.warn(what, e);
    }
  }

  async function load() {
    const id = gameId.value;
    try {
      const answer = unwrap(await catalogue.game(id));
      if (id !== gameId.value) return;
      game.value = answer;
      failed.value = false;
    } catch (e) {
      console.warn("Failed to load game details:", e);
      if (id === gameId.value && !game.value) failed.value = true;
    }
  }
  const loadFriends = () =>
    readFor(
      async (id) => unwrap(await catalogue.gameFriends(id)),
      (list) => (friends.value = list),
      "Failed to load game friends:",
    );
  const loadReactions = () =>
    readFor(
      async (id) => unwrap(await catalogue.myReactions(id)),
      (mine) => {
        const by: Record<string, Set<ReactionType>> = {};
        for (const r of mine) (by[r.review.id] ??= new Set()).add(r.reaction_type as ReactionType);
        reactions.value = by;
      },
      "Failed to load game details:",
    );
  const loadMyReview = () =>
    readFor(
      async (id) => unwrap(await catalogue.myReview(id)),
      (answer) => (myReview.value = answer),
      "Failed to load game details:",
    );
  // The in-game store link: only when the game has one and its feature is on.
  async function loadInGameStore() {
    inGameStore.value = false;
    if (!flags.isOn("in-game-store")) return;
    await readFor(
      async (id) => unwrap(await catalogue.inGameStore(id)),
      (answer) => (inGameStore.value = answer.enabled === true),
      "Failed to load game details:",
    );
  }

  /** Every tag the store knows, read when the tag dropdown first opens. */
  async function loadAllTags() {
    if (allTagsState.value !== "idle") return;
    allTagsState.value = "loading";
    try {
      allTags.value = unwrap(await catalogue.allTags());
      allTagsState.value = "loaded";
    } catch (e) {
      console.warn("Failed to load tags:", e);
      allTagsState.value = "idle";
    }
  }

  function loadAll() {
    game.value = null;
    failed.value = false;
    void loadInGameStore();
    myReview.value = null;
    reactions.value = {};
    filter.value = { ...filter.value, version: null };
    friends.value = [];
    void load();
    void loadFriends();
    void loadMyReview();
    void ownership.loadDlcs(gameId.value).catch((e) => console.warn("Failed to load game details:", e));
    void loadReactions();
    void wishlist.check(gameId.value).catch((e) => console.warn("Failed to load game details:", e));
    void cart.refresh().catch((e) => console.warn("[cart] refresh failed:", e));
  }

  const editions = computed(() => (game.value ? editionsOf(game.value) : []));
  const tags = computed(() => {
    const g = game.value;
    if (!g) return [];
    return [
      ...g.tags.map((name) => ({ name, mine: false })),
      ...(g.my_tags ?? []).map((name) => ({ name, mine: true })),
    ];
  });
  const ownedAsset = (id: string) => (id === gameId.value ? ownership.isOwned(id) : ownership.isOwnedDlc(id));
  const gameOwned = computed(() => ownership.isOwned(gameId.value) || myReview.value?.owned === true);
  const editionOwned = (e: EditionView) => e.assets.every(ownedAsset);

  /** Sends the user's review (false when it has no verdict), then reads the
   *  review and the game again. */
  async function sendReview(verdict: boolean | null, body: string, locale: string): Promise<boolean> {
    const payload = reviewPayload(verdict, body, locale);
    if (!payload) return false;
    unwrap(await catalogue.sendReview(gameId.value, payload, !!myReview.value?.review));
    await Promise.all([loadMyReview(), load()]);
    return true;
  }

  async function changeTag(name: string, add: boolean) {
    try {
      unwrap(await catalogue.setTag(gameId.value, name, add));
    } catch (e) {
      useDialogStore().reportError(e);
    }
    await load();
  }

  /** Toggles the user's reaction at once, and takes it back when the store
   *  refuses it. */
  async function react(review: StoreReview, type: ReactionType) {
    const g = game.value!;
    const before = { mine: reactions.value[review.id] ?? new Set<ReactionType>(), review };
    const after = toggleReaction(before.mine, review, type);
    const patch = (r: StoreReview) => (g.reviews = g.reviews.map((x) => (x.id === r.id ? r : x)));
    reactions.value = { ...reactions.value, [review.id]: after.mine };
    patch(after.review);
    try {
      unwrap(await catalogue.react(review.id, { reaction_type: type }));
    } catch (e) {
      console.warn("Failed to toggle reaction:", e);
      reactions.value = { ...reactions.value, [review.id]: before.mine };
      patch(before.review);
      useDialogStore().reportError(e);
    }
  }

  // The page stays mounted from one game to the next (a similar title, a
  // search result): everything is read again for the new game, and the
  // sections, shown only with a game, start afresh.
  watch(gameId, () => loadAll(), { immediate: true });

  return {
    gameId,
    game,
    failed,
    myReview,
    friends,
    inGameStore,
    reactions,
    filter,
    allTags,
    allTagsState,
    editions,
    tags,
    gameOwned,
    ownedAsset,
    editionOwned,
    load,
    loadAllTags,
    sendReview,
    changeTag,
    react,
  };
}

export type GamePage = ReturnType<typeof createGamePage>;
const GAME_PAGE: InjectionKey<GamePage> = Symbol("game page");

/** Makes the page's shared state and hands it to its sections. */
export function provideGamePage(): GamePage {
  const page = createGamePage();
  provide(GAME_PAGE, page);
  return page;
}

/** The shared state of the game page a section sits in. */
export function useGamePage(): GamePage {
  const page = inject(GAME_PAGE);
  if (!page) throw new Error("a game page section outside the game page");
  return page;
}

/** The game a section shows: sections are shown only once it is read. */
export function useShownGame() {
  const page = useGamePage();
  return computed(() => page.game.value!);
}
