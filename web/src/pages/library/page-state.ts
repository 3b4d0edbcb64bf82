// What the library page shares between its parts: the filter, the sort and
// the view, the open tab, the card menus, the game selected beside the list,
// the game whose page is open, and the actions more than one part starts
// (opening a game, a card's button, a card menu's choice). The page makes it
// and every part takes it; what the list shows is read in entries.ts.

import { computed, inject, provide, ref, watch, type ComponentPublicInstance, type InjectionKey } from "vue";
import { useI18n } from "vue-i18n";
import { useRoute, useRouter } from "vue-router";
import { useLibraryItemState } from "@/composables/useLibraryItemState";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useFlagsStore } from "@/stores/flags";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLibraryItemsStore } from "@/stores/library-items";
import { usePreferencesStore } from "@/stores/preferences";
import { useToastStore } from "@/stores/toasts";
import { useOwnedGameActions } from "./actions";
import { useItemPrimary } from "./list/card-action";
import { useLibraryEntries } from "./list/entries";
import { defaultFilter, scopeFilter, scopeOf, type LibraryFilter, type Scope } from "./filters/filters";
import type LibraryExternal from "./external/LibraryExternal.vue";
import type { ExternalMenuAction } from "./manage/LibraryExternalMenu.vue";
import { LIBRARY_SORTS, type LibrarySort } from "./list/sort";
import type { LibraryTab } from "./updates/updates";

function createLibraryPage() {
  const { t } = useI18n();
  const route = useRoute();
  const router = useRouter();
  const library = useOwnedLibraryStore();
  const prefs = usePreferencesStore();
  const flags = useFlagsStore();
  const libraryItems = useLibraryItemsStore();
  const itemState = useLibraryItemState();
  const { ownedItem, ownedCloud } = itemState;

  // The search outlives the page as the sort does.
  const filter = ref<LibraryFilter>({ ...defaultFilter(), q: library.search });
  watch(
    () => filter.value.q,
    (q) => (library.search = q),
  );
  const scope = computed(() => scopeOf({ ...filter.value, q: "" }));
  function setScope(s: Scope): void {
    filter.value = { ...scopeFilter(s), q: filter.value.q };
  }
  const railOpen = ref(false);
  const tab = ref<LibraryTab>("all");
  const menu = ref<{ game: OwnedGameShort; x: number; y: number } | null>(null);
  const externalMenu = ref<{ item: LibraryItem; x: number; y: number } | null>(null);
  // The sort outlives the page and the launcher: back from a game page, the
  // store, a purchase or a restart, the list comes in the order it was left in.
  void library.loadSort();
  const sort = computed<LibrarySort>({
    get: () => (LIBRARY_SORTS.includes(library.sort as LibrarySort) ? (library.sort as LibrarySort) : "last_played"),
    set: (v) => void library.setSort(v),
  });
  const view = ref<string>(prefs.prefs.libraryDefaultView);

  // A game to open: an owned game id, or the item key of an owned game.
  const openGameId = computed(() => {
    if (typeof route.query.game === "string") return route.query.game;
    const item = route.query.item;
    return typeof item === "string" && item.startsWith("pylora:") ? item.slice("pylora:".length) : null;
  });
  // Looked up only while one is asked for: a library of thousands is not
  // scanned for no game at each change of its list.
  const openGame = computed(() => {
    const id = openGameId.value;
    return id === null ? null : (library.games.find((g) => g.id === id || g.game.id === id) ?? null);
  });

  // Another launcher's game to open: "?item=external:…" (with "tab=saves" the
  // list opens its save page in place instead).
  const openExternal = computed(() => {
    const key = route.query.item;
    if (typeof key !== "string" || key.startsWith("pylora:") || route.query.tab === "saves") return null;
    const item = libraryItems.itemOfKey(key);
    return item && !item.pylora ? item : null;
  });

  const lists = useLibraryEntries(filter, sort, itemState);
  // The game at the top of the grid or list when it was last left, to come
  // back to (not reactive: only the list reads it, as it comes back).
  const listAnchor: { key: string | null } = { key: null };
  const { externals, forgottenOthers, listGroups } = lists;

  // A card menu's choice on another launcher's game is run where its dialogs,
  // its save page and its messages live.
  const external = ref<InstanceType<typeof LibraryExternal> | null>(null);
  /** Takes the part as its template ref hands it over. */
  function holdExternal(part: Element | ComponentPublicInstance | null): void {
    external.value = part as InstanceType<typeof LibraryExternal> | null;
  }
  function runExternal(what: ExternalMenuAction, item: LibraryItem): void {
    // Play and read again take the card button's own road.
    if (what === "play") void itemPrimary.press(lists.playOf(item));
    else if (what === "read") void itemPrimary.readAgain(item);
    else void external.value?.run(what, item);
  }

  const actions = useOwnedGameActions();
  const toasts = useToastStore();

  async function launchOwned(g: OwnedGameShort): Promise<void> {
    const failed = await actions.runPrimary(g);
    if (failed) toasts.showError(g.game.title, failed.text || t(`library.${failed.fallback}`));
  }

  async function primary(g: OwnedGameShort): Promise<void> {
    const item = ownedItem(g);
    // Forgotten here: read it again first.
    if (item?.forgotten_here) return itemPrimary.readAgain(item);
    // A card's Install starts the install, as the game page's does.
    const kind = actions.actionOf(g).kind;
    // A save in conflict is settled before the game starts.
    const cloud = ownedCloud(g);
    if (kind === "play" && flags.isOn("cloud-saves") && cloud?.state === "conflict") {
      saves.conflictFor = { subject: cloud.subject, launch: () => launchOwned(g) };
      return;
    }
    await launchOwned(g);
  }

  // The game selected in the grid or list, shown in the panel beside it: an
  // owned game by its id, another by its item key.
  const selectedKey = ref<string | null>(null);
  const selected = computed(() => {
    const key = selectedKey.value;
    return key === null ? null : (library.games.find((g) => g.id === key) ?? null);
  });
  // Another game as its card shows it (copies of one game as one).
  const selectedItem = computed(() => {
    const key = selectedKey.value;
    if (key === null) return null;
    return externals.value.find((i) => i.key === key) ?? forgottenOthers.value.find((i) => i.key === key) ?? null;
  });
  // A double click starts with a click that opens the panel and reflows the
  // grid: its second click and the double click itself land on whatever card
  // has moved under the pointer. Within the double-click time they are the
  // first card's: the second click changes nothing, the double click opens it.
  const DOUBLE_CLICK_MS = 500;
  let lastPick: { at: number; game: OwnedGameShort | null; item: LibraryItem | null } | null = null;
  const pickedJustNow = () => lastPick !== null && Date.now() - lastPick.at < DOUBLE_CLICK_MS;
  const secondClick = (e?: MouseEvent) => !!e && e.detail > 1 && pickedJustNow();
  function select(g: OwnedGameShort, e?: MouseEvent): void {
    if (secondClick(e)) return;
    lastPick = { at: Date.now(), game: g, item: null };
    selectedKey.value = selectedKey.value === g.id ? null : g.id;
  }
  function selectItem(item: LibraryItem, e?: MouseEvent): void {
    if (secondClick(e)) return;
    lastPick = { at: Date.now(), game: null, item };
    selectedKey.value = selectedKey.value === item.key ? null : item.key;
  }
  // The sidebar's own first pick, while it stands (see sidebarFirst), and
  // whether it still follows the list's first game.
  let firstPick: string | null = null;
  let firstFollows = true;
  /** A sidebar row opens its game in the panel beside the list, in place of
   *  a game page opened there. */
  function sidebarSelect(key: string): void {
    firstPick = null;
    firstFollows = false;
    selectedKey.value = key;
    if (route.query.game !== undefined || route.query.item !== undefined) back();
  }
  /** The sidebar row marked as current: the game whose page or panel is open. */
  const sidebarKey = computed(() => openGame.value?.id ?? openExternal.value?.key ?? selectedKey.value);
  // The sidebar view opened with no game chosen shows its first one; that
  // pick is the view's own and goes with it (the grid and the list open with
  // no panel until a game is chosen there). Until the user chooses or closes,
  // it follows the list's first game as the lists come in (the owned games
  // and the other launchers' games arrive in either order); a panel closed
  // stays closed.
  function sidebarFirst(key: string): void {
    if (!firstFollows) return;
    if (selectedKey.value !== firstPick) {
      firstFollows = false;
      return;
    }
    selectedKey.value = key;
    firstPick = key;
  }
  watch(view, (v) => {
    if (v !== "sidebar" && firstPick !== null && selectedKey.value === firstPick) selectedKey.value = null;
    firstPick = null;
    firstFollows = true;
  });
  // A filter that hides the selected game closes its panel in the grid and the
  // list; the sidebar view filters its own rows and keeps its panel.
  watch(
    filter,
    () => {
      const key = selectedKey.value;
      if (key === null || view.value === "sidebar") return;
      if (!listGroups.value.some((g) => g.entries.some((e) => e.key === key))) selectedKey.value = null;
    },
    { deep: true },
  );
  const saves = useCloudSavesStore();
  const itemPrimary = useItemPrimary({
    cloudSaves: () => flags.isOn("cloud-saves"),
    emulators: () => flags.isOn("emulators"),
    select: (item) => (selectedKey.value = item.key),
    openPage: openItem,
  });
  /** The card menu of the selected game, from the panel's "Manage and more". */
  function panelMenu(x: number, y: number): void {
    if (selected.value) menu.value = { game: selected.value, x, y };
    else if (selectedItem.value) externalMenu.value = { item: selectedItem.value, x, y };
  }

  function open(g: OwnedGameShort): void {
    void router.push({ name: "library", query: { ...route.query, game: g.id } });
  }
  /** Opens a library item's page: an owned game's, or another launcher's. */
  function openItem(item: LibraryItem): void {
    void router.push({ name: "library", query: { ...route.query, game: undefined, item: item.key } });
  }
  /** A card's double click: the page of the card its first click picked. */
  function doubleClicked(g: OwnedGameShort | null, item: LibraryItem | null): void {
    const pick = pickedJustNow() ? lastPick! : { game: g, item };
    lastPick = null;
    if (pick.game)
      void router.push({ name: "library", query: { ...route.query, item: undefined, game: pick.game.id } });
    else if (pick.item) openItem(pick.item);
  }
  const openByDoubleClick = (g: OwnedGameShort) => doubleClicked(g, null);
  const openItemByDoubleClick = (item: LibraryItem) => doubleClicked(null, item);
  function back(): void {
    const { game: _game, item: _item, ...rest } = route.query;
    void router.push({ name: "library", query: rest });
  }

  return {
    ...itemState,
    ...lists,
    filter,
    listAnchor,
    scope,
    setScope,
    railOpen,
    tab,
    menu,
    externalMenu,
    sort,
    view,
    openGame,
    openExternal,
    holdExternal,
    runExternal,
    primary,
    selectedKey,
    selected,
    selectedItem,
    select,
    selectItem,
    sidebarSelect,
    sidebarFirst,
    sidebarKey,
    itemPrimary,
    panelMenu,
    open,
    openItem,
    openByDoubleClick,
    openItemByDoubleClick,
    back,
  };
}

export type LibraryPageState = ReturnType<typeof createLibraryPage>;
const LIBRARY_PAGE: InjectionKey<LibraryPageState> = Symbol("library page");

/** Makes the page's shared state and hands it to its parts. */
export function provideLibraryPage(): LibraryPageState {
  const page = createLibraryPage();
  provide(LIBRARY_PAGE, page);
  return page;
}

/** The shared state of the library page a part sits in. */
export function useLibraryPage(): LibraryPageState {
  const page = inject(LIBRARY_PAGE);
  if (!page) throw new Error("a library page part outside the library page");
  return page;
}
