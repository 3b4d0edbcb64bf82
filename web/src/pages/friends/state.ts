// What the friends page shares between its parts: the filter, who or which
// group is open and in which panel, the notice line, the friend menu, the
// chat's scroller, and the actions more than one part starts (opening a
// friend or a group, joining, inviting, removing; joining and inviting as
// useFriendActions does them, a failure shown as the notice). The page makes
// it and every part takes it; a part keeps its own view state to itself.

import { computed, inject, nextTick, provide, ref, type InjectionKey } from "vue";
import { useFriendActions } from "@/composables/useFriendActions";
import { errorText } from "@/errors/humanize";
import { t } from "@/i18n";
import { type FriendSummary, useFriendsStore } from "@/stores/friends";
import type { AppNotification } from "@/stores/notifications";

function createFriendsPage() {
  const friends = useFriendsStore();
  const actions = useFriendActions();

  const filter = ref("");
  const query = computed(() => filter.value.trim().toLowerCase());
  const selected = ref<string | null>(null);
  const selectedGroup = ref<string | null>(null);
  const panel = ref<"chat" | "profile">("chat");
  const notice = ref<string | null>(null);
  // The right-click menu of a friend.
  const menu = ref<{ friend: FriendSummary; x: number; y: number } | null>(null);
  // The dialogs: a new group, and adding a friend (its text kept between openings).
  const grouping = ref(false);
  const adding = ref(false);
  const addText = ref("");
  // A save sent in chat, as the receiver answered it here.
  const answered = ref(new Map<string, "accepted" | "declined" | "failed">());

  const current = computed(() => friends.friends.find((f) => f.id === selected.value) ?? null);
  const currentGroup = computed(() => friends.groups.find((g) => g.id === selectedGroup.value) ?? null);

  // The chat's message list: it scrolls to the bottom on opening and after sending.
  const list = ref<HTMLElement | null>(null);
  async function scrollToBottom(): Promise<void> {
    await nextTick();
    if (list.value) list.value.scrollTop = list.value.scrollHeight;
  }

  function statusText(f: FriendSummary): string {
    if (f.status === "in-game" || f.status === "playing-other")
      return f.current_game ? t("friendsPage.playing", { game: f.current_game }) : t("friendsPage.playingAGame");
    if (f.status === "busy") return t("friendsPage.busy");
    return t(`friendsPage.${f.status}`);
  }
  const dot = (f: FriendSummary) => (f.status === "in-game" || f.status === "playing-other" ? "online" : f.status);

  /** Runs an action; its failure becomes the notice. */
  async function noted(run: () => Promise<void>): Promise<void> {
    try {
      await run();
    } catch (e) {
      notice.value = errorText(e);
    }
  }

  async function select(f: FriendSummary): Promise<void> {
    selected.value = f.id;
    selectedGroup.value = null;
    panel.value = "chat";
    notice.value = null;
    await noted(async () => {
      await friends.open(f.id);
      await scrollToBottom();
    });
  }
  async function selectGroup(id: string): Promise<void> {
    selected.value = null;
    selectedGroup.value = id;
    panel.value = "chat";
    notice.value = null;
    await noted(async () => {
      await friends.openConversation(id);
      await scrollToBottom();
    });
  }
  async function viewProfile(f: FriendSummary): Promise<void> {
    await select(f);
    panel.value = "profile";
  }
  const removeFriend = (f: FriendSummary) =>
    noted(async () => {
      await friends.remove(f.id);
      selected.value = null;
      panel.value = "chat";
    });
  const join = (f: FriendSummary) => noted(() => actions.join(f));
  const joinInvite = (gameId: string) => noted(() => actions.joinInvite(gameId));
  const joinFromInvite = (n: AppNotification) => noted(() => actions.joinFromInvite(n));
  const invite = (f: FriendSummary) =>
    noted(async () => {
      notice.value = await actions.invite(f);
    });

  return {
    filter,
    query,
    selected,
    selectedGroup,
    panel,
    notice,
    menu,
    grouping,
    adding,
    addText,
    answered,
    current,
    currentGroup,
    list,
    scrollToBottom,
    statusText,
    dot,
    noted,
    select,
    selectGroup,
    viewProfile,
    removeFriend,
    join,
    joinInvite,
    joinFromInvite,
    invite,
    canJoin: actions.canJoin,
    canInvite: actions.canInvite,
  };
}

export type FriendsPageState = ReturnType<typeof createFriendsPage>;
const FRIENDS_PAGE: InjectionKey<FriendsPageState> = Symbol("friends page");

/** Makes the page's shared state and hands it to its parts. */
export function provideFriendsPage(): FriendsPageState {
  const page = createFriendsPage();
  provide(FRIENDS_PAGE, page);
  return page;
}

/** The shared state of the friends page a part sits in. */
export function useFriendsPage(): FriendsPageState {
  const page = inject(FRIENDS_PAGE);
  if (!page) throw new Error("a friends page part outside the friends page");
  return page;
}
