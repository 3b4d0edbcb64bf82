// What the store home reads and shares between its sections: the shelves,
// the editorial blocks, the personal blocks and the coming releases, read
// together on opening, and the ways out of a section (a game's page from a
// card, a collection in the browse page). The page makes it and every
// section takes it; a section keeps its own view state (the featured game
// shown, the offer chip, the copied code) to itself.

import { computed, inject, onMounted, provide, ref, type InjectionKey } from "vue";
import { useRouter } from "vue-router";
import { formatDate } from "@/format/dates";
import type { StoreBrowseGame, StoreHomeEditorial, StoreHomeEntry, StoreHomeMe } from "@/ipc/types";
import { catalogue } from "@/stores/catalogue";
import { useFlagsStore } from "@/stores/flags";
import { useFriendsStore } from "@/stores/friends";
import { useOwnershipStore } from "@/stores/ownership";
import { useSessionStore } from "@/stores/session";
import { useWishlistStore } from "@/stores/wishlist";
import { friendMarks, loadInto, toCard, wishlistIds } from "../model";
import { reportCardClick } from "../page-analytics";

function createStoreHome() {
  const router = useRouter();
  const wishlist = useWishlistStore();
  const flags = useFlagsStore();
  const session = useSessionStore();
  const ownership = useOwnershipStore();
  const friendsStore = useFriendsStore();
  const home = ref<Partial<Record<string, StoreHomeEntry[]>> | null>(null);
  const editorial = ref<StoreHomeEditorial | null>(null);
  const me = ref<StoreHomeMe | null>(null);
  const upcoming = ref<StoreBrowseGame[]>([]);
  const loading = ref(true);

  const warn = (what: string) => (e: unknown) => console.warn(what, e);
  async function load() {
    loading.value = true;
    const wantMe = session.signedIn && !session.offline && (flags.isOn("friends") || flags.isOn("store-wishlist"));
    await Promise.all([
      loadInto(catalogue.home, (v) => (home.value = v), "Failed to load store home:"),
      wishlist.refresh().catch(warn("Failed to load store home:")),
      loadInto(catalogue.editorial, (v) => (editorial.value = v), "Failed to load store editorial:"),
      wantMe ? loadInto(catalogue.homeForMe, (v) => (me.value = v), "Failed to load personal store blocks:") : null,
      flags.isOn("store-release-calendar")
        ? loadInto(
            () => catalogue.upcoming(60),
            (v) => (upcoming.value = v.games),
            "Failed to load release calendar:",
          )
        : null,
    ]);
    loading.value = false;
  }
  onMounted(() => {
    void ownership.init().catch(warn("Failed to load store home:"));
    void load();
  });
  /** Neither the shelves nor the editorial blocks came: the page has nothing to show but a retry. */
  const unreachable = computed(() => !loading.value && home.value === null && editorial.value === null);

  const wished = computed(() => wishlistIds(wishlist.entries));
  const entries = (name: string) => home.value?.[name] ?? [];
  /** A shelf's game as a card, with the friends who own it. */
  const card = (e: StoreHomeEntry) => ({
    ...toCard(e.game, wished.value),
    friends: friendMarks(e.friends ?? [], e.game, friendsStore.friends),
  });
  const cards = (name: string) => entries(name).map(card);
  /** Opens a game's page from a card of `section` at `position` (from 1). */
  const open = (
    id: string,
    section: string | null = null,
    position: number | null = null,
    query: Record<string, string> = {},
  ) => {
    reportCardClick("store_home", section, position, { id });
    void router.push({ name: "game-store", params: { gameId: id }, query });
  };
  const browseCollection = (slug: string) => void router.push({ name: "browse", query: { collection: slug } });
  const shortDate = (d: string) => formatDate(d, "medium");

  // What the page lays out in pairs: the featured game beside the
  // happenings, the friends' circle beside the watched wishlist.
  const featured = computed(() => cards("FEATURED"));
  const happenings = computed(() => (editorial.value?.happenings ?? []).slice(0, 3));
  const personal = computed(() => session.signedIn && !session.offline);
  const circle = computed(() => (personal.value && flags.isOn("friends") ? (me.value?.circle ?? []) : []));
  const watchList = computed(() =>
    personal.value && flags.isOn("store-wishlist") ? (me.value?.wishlist_watch ?? []) : [],
  );

  return {
    home,
    editorial,
    upcoming,
    loading,
    load,
    unreachable,
    wished,
    entries,
    card,
    cards,
    open,
    browseCollection,
    shortDate,
    featured,
    happenings,
    circle,
    watchList,
  };
}

export type StoreHome = ReturnType<typeof createStoreHome>;
const STORE_HOME: InjectionKey<StoreHome> = Symbol("store home");

/** Makes the store home's shared state and hands it to its sections. */
export function provideStoreHome(): StoreHome {
  const page = createStoreHome();
  provide(STORE_HOME, page);
  return page;
}

/** The shared state of the store home a section sits in. */
export function useStoreHome(): StoreHome {
  const page = inject(STORE_HOME);
  if (!page) throw new Error("a store home section outside the store home");
  return page;
}
