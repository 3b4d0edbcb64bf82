import { defineStore } from "pinia";
import { computed, ref, watch } from "vue";
import { commands } from "@/ipc/commands";
import type {
  ChatConversation,
  ChatMessage,
  FriendRequests,
  FriendUser,
  MyLobby,
  SendMessageMetadata,
} from "@/ipc/generated/commands";
import { subscribeOnce } from "@/ipc/events";
import { unwrap } from "@/ipc/result";
import { t as text } from "@/i18n";
import { createGeneration, registerPerUserReset } from "./generation";
import { useOwnedLibraryStore } from "./library";
import { useNotificationStore } from "./notifications";
import { usePreferencesStore } from "./preferences";
import { useRealtimeStore } from "./realtime";
import { useSessionStore } from "./session";

export type { ChatMessage };

export type FriendStatus = "online" | "in-game" | "playing-other" | "away" | "busy" | "offline";

export interface FriendSummary {
  id: string;
  pseudo: string;
  avatar_url?: string | null;
  status: FriendStatus;
  current_game?: string | null;
  current_game_id?: string | null;
  lobby_id?: string | null;
  joinable?: boolean;
  unread?: number;
  isFavorite?: boolean;
  since?: string | null;
  /** Counts the backend may add to a friend's record; unknown when absent. */
  gamesOwned?: number | null;
  mutualFriends?: number | null;
}

const countOf = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);

/** A presence event as the backend pushes it, with the time it arrived. */
interface Presence {
  at: number;
  status: string;
  gameId: string | null;
  lobbyId: string | null;
  joinable: boolean | null;
}

export const PAGE_SIZE = 30;
export const NO_LOBBY = "Start the game and open a lobby to invite.";
export const LOBBY_CLOSED = "This lobby is no longer open.";

const NO_CARD: SendMessageMetadata = {
  game_id: null,
  listing_id: null,
  news_id: null,
  update_id: null,
  guide_id: null,
  share_id: null,
};

function str(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

/** Friends and chat: the list with presence (filled by the session's
 *  bootstrap, kept live by the real-time events), requests, conversations,
 *  messages and the user's own lobby. The shell reads the list for search,
 *  the share pickers and the rail's unread count. */
export const useFriendsStore = defineStore("friends", () => {
  const records = ref<FriendUser[]>([]);
  const presence = ref(new Map<string, Presence>());
  const listFetchedAt = ref(0);
  const requests = ref<FriendRequests>({ incoming: [], outgoing: [] });
  const conversations = ref<ChatConversation[]>([]);
  /** Messages per conversation, oldest first. */
  const messages = ref(new Map<string, ChatMessage[]>());
  const hasMore = ref(new Map<string, boolean>());
  const unread = ref(new Map<string, number>());
  const openChat = ref<string | null>(null);
  const myLobby = ref<MyLobby | null>(null);
  const inviteCode = ref<string | null>(null);
  const generation = createGeneration();
  const loadingOlder = new Set<string>();
  /** Conversations opened for a friend in this session. */
  const directFor = new Map<string, string>();
  /** Titles of games friends play, fetched once per game. */
  const titles = ref(new Map<string, string>());
  const titleAsked = new Set<string>();
  const favorites = ref(new Set<string>());
  let subscribed = false;
  let initialised = false;

  function statusOf(f: FriendUser, p: Presence | undefined): Pick<FriendSummary, "status" | "current_game_id"> {
    const online = p ? p.status !== "offline" : f.online || f.is_online;
    const gameId = p ? p.gameId : (f.playing_game_id ?? f.current_game_id ?? null);
    if (!online) return { status: "offline", current_game_id: null };
    if (gameId) {
      const same = myLobby.value !== null && myLobby.value.game_id === gameId;
      return { status: same ? "in-game" : "playing-other", current_game_id: gameId };
    }
    const s = p?.status;
    return { status: s === "away" || s === "busy" ? s : "online", current_game_id: null };
  }

  function titleOf(gameId: string | null | undefined, f?: FriendUser): string | null {
    if (!gameId) return null;
    const owned = useOwnedLibraryStore().games.find((g) => g.game_id === gameId || g.game.id === gameId);
    if (owned) return owned.game.title;
    if (f && (f.current_game_id === gameId || f.playing_game_id === gameId) && f.current_game_title)
      return f.current_game_title;
    const known = titles.value.get(gameId);
    if (known) return known;
    askTitle(gameId);
    return null;
  }

  function askTitle(gameId: string): void {
    if (titleAsked.has(gameId)) return;
    titleAsked.add(gameId);
    const gen = generation.value;
    void commands
      .getGameSummary(gameId)
      .then((r) => {
        if (r.status !== "ok" || gen !== generation.value) return;
        titles.value = new Map(titles.value).set(gameId, r.data.title);
      })
      .catch(() => {});
  }

  const friends = computed<FriendSummary[]>(() =>
    records.value.map((f) => {
      const p = presence.value.get(f.user.id);
      // Presence counts only while newer than the list it overlays.
      const live = p && p.at >= listFetchedAt.value ? p : undefined;
      const s = statusOf(f, live);
      return {
        id: f.user.id,
        pseudo: f.user.pseudo,
        avatar_url: f.user.avatar_url ?? null,
        status: s.status,
        current_game_id: s.current_game_id,
        current_game: titleOf(s.current_game_id, f),
        lobby_id: live?.lobbyId ?? f.lobby_id ?? null,
        joinable: live?.joinable ?? f.joinable,
        unread: unread.value.get(conversationFor(f.user.id) ?? "") ?? 0,
        isFavorite: favorites.value.has(f.user.id),
        since: f.since,
        gamesOwned: countOf((f as Record<string, unknown>).games_owned),
        mutualFriends: countOf((f as Record<string, unknown>).mutual_friends),
      };
    }),
  );
  const unreadTotal = computed(() => [...unread.value.values()].reduce((n, u) => n + u, 0));
  const onlineCount = computed(() => friends.value.filter((f) => f.status !== "offline" && f.status !== "busy").length);
  const groups = computed(() => conversations.value.filter((c) => c.is_group));

  /** The user's own member id in chat: the member signed in with the
   *  user's account, else in a one-to-one conversation the member who is
   *  not a friend. */
  const myMemberId = computed<string | null>(() => {
    const userId = useSessionStore().user?.id ?? null;
    for (const c of conversations.value) {
      const m = c.members.find((x) => userId !== null && x.logto_id === userId);
      if (m) return m.id;
    }
    const friendIds = new Set(records.value.map((f) => f.user.id));
    for (const c of conversations.value) {
      if (c.is_group || c.members.length !== 2) continue;
      const other = c.members.find((x) => !friendIds.has(x.id));
      if (other && c.members.some((x) => friendIds.has(x.id))) return other.id;
    }
    return null;
  });
  const isMine = (m: ChatMessage) => m.sender.id === "me" || m.sender.id === myMemberId.value;
  function toggleFavorite(friendId: string): void {
    const next = new Set(favorites.value);
    if (!next.delete(friendId)) next.add(friendId);
    favorites.value = next;
  }

  function reset(): void {
    generation.bump();
    records.value = [];
    presence.value = new Map();
    listFetchedAt.value = 0;
    requests.value = { incoming: [], outgoing: [] };
    conversations.value = [];
    messages.value = new Map();
    hasMore.value = new Map();
    unread.value = new Map();
    openChat.value = null;
    myLobby.value = null;
    inviteCode.value = null;
    titles.value = new Map();
    titleAsked.clear();
    favorites.value = new Set();
    initialised = false;
    directFor.clear();
    localGroups.clear();
    loadingOlder.clear();
  }
  registerPerUserReset("friends", reset);

  async function loadFriends(): Promise<void> {
    const started = Date.now();
    await generation.guard(
      async () => unwrap(await commands.getFriends()),
      (list) => {
        records.value = list;
        listFetchedAt.value = started;
      },
    );
  }
  async function loadRequests(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getFriendRequests()),
      (r) => {
        requests.value = r;
        // Each waiting request is a notification, at every start, while the switch is on.
        if (!usePreferencesStore().prefs.notificationPrefs.friendRequests) return;
        const notes = useNotificationStore();
        for (const q of r.incoming) {
          const at = q.created_at ? Date.parse(q.created_at) : NaN;
          notes.add({
            id: `friend_request:${q.friendship_id}`,
            type: "friend_request",
            title: text("notifications.friendRequest"),
            message: text("notifications.wantsFriend", { pseudo: q.user.pseudo }),
            timestamp: Number.isFinite(at) ? at : Date.now(),
            actionable: true,
            data: { friendship_id: q.friendship_id, from: q.user },
          });
        }
      },
    );
  }
  async function loadConversations(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getConversations()),
      (list) => (conversations.value = list),
    );
  }
  async function loadMyLobby(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getMyLobby()),
      (lobby) => (myLobby.value = lobby),
    );
  }

  function onPresence(data: unknown): void {
    const d = (data ?? {}) as Record<string, unknown>;
    const id = str(d.userId);
    if (!id || !records.value.some((f) => f.user.id === id)) return;
    const next = new Map(presence.value);
    next.set(id, {
      at: Date.now(),
      status: typeof d.status === "string" ? d.status : "offline",
      gameId: str(d.game_id),
      lobbyId: str(d.lobby_id),
      joinable: typeof d.joinable === "boolean" ? d.joinable === true : null,
    });
    presence.value = next;
  }

  function conversationFor(friendId: string): string | null {
    const known = directFor.get(friendId);
    if (known) return known;
    const c = conversations.value.find(
      (c) => !c.is_group && c.members.length === 2 && c.members.some((m) => m.id === friendId),
    );
    return c?.id ?? null;
  }

  /** Adds messages to a conversation, each id once, oldest first. */
  function merge(conversationId: string, incoming: ChatMessage[]): void {
    const have = messages.value.get(conversationId) ?? [];
    const ids = new Set(have.map((m) => m.id));
    const added = incoming.filter((m) => !ids.has(m.id));
    const next = new Map(messages.value);
    next.set(
      conversationId,
      [...have, ...added].sort((a, b) => (a.sent_at < b.sent_at ? -1 : a.sent_at > b.sent_at ? 1 : 0)),
    );
    messages.value = next;
  }

  function onNewMessage(data: unknown): void {
    const d = (data ?? {}) as { conversationId?: unknown; message?: ChatMessage };
    const id = str(d.conversationId);
    const m = d.message;
    if (!id || !m || typeof m.id !== "string") return;
    const before = messages.value.get(id)?.length ?? 0;
    merge(id, [m]);
    if ((messages.value.get(id)?.length ?? 0) === before) return;
    // From someone not mapped yet: remember the conversation as theirs.
    const known = conversations.value.some((c) => c.id === id);
    if (!known && records.value.some((f) => f.user.id === m.sender.id) && !directFor.has(m.sender.id))
      directFor.set(m.sender.id, id);
    preview(id, m);
    // A play invite from a friend is also a notification.
    if (m.message_type === "PLAY_INVITE" && records.value.some((f) => f.user.id === m.sender.id))
      notify("play_invite", { ...m, sender: m.sender, conversationId: id }, text("notifications.playInvite"));
    if (openChat.value !== id) {
      const next = new Map(unread.value);
      next.set(id, (next.get(id) ?? 0) + 1);
      unread.value = next;
    }
  }

  /** The conversation's last-message preview. */
  function preview(conversationId: string, m: ChatMessage | null): void {
    conversations.value = conversations.value.map((c) =>
      c.id !== conversationId
        ? c
        : {
            ...c,
            messages: m
              ? [{ content: m.content, message_type: m.message_type, sent_at: m.sent_at, sender: m.sender }]
              : [],
          },
    );
  }

  function notify(type: "friend_request" | "friend_accepted" | "play_invite", data: unknown, title: string) {
    const d = (data ?? {}) as Record<string, unknown>;
    const from = (d.from ?? d.user ?? d.sender ?? {}) as Record<string, unknown>;
    const who = str(from.pseudo) ?? str(d.pseudo) ?? "";
    const prefs = usePreferencesStore().prefs.notificationPrefs;
    if ((type === "play_invite" && !prefs.playInvites) || (type !== "play_invite" && !prefs.friendRequests)) return;
    const message =
      type === "friend_accepted"
        ? text("notifications.friendAcceptedBody", { pseudo: who || text("notifications.someone") })
        : type === "play_invite"
          ? text("notifications.playInviteBody", { pseudo: who, game: inviteGame(d) })
          : text("notifications.wantsFriend", { pseudo: who });
    useNotificationStore().add({
      id:
        type === "friend_request" && str(d.friendship_id)
          ? `friend_request:${str(d.friendship_id)}`
          : `${type}:${str(d.friendship_id) ?? str(d.lobby_id) ?? who}:${Date.now()}`,
      type,
      title,
      message,
      timestamp: Date.now(),
      actionable: type !== "friend_accepted",
      data: d,
    });
  }

  /** The game a play invite names: its metadata's title, else the one in the
   *  invite's own words, else "a game". */
  function inviteGame(d: Record<string, unknown>): string {
    const meta = (d.metadata ?? (d.message as Record<string, unknown> | undefined)?.metadata ?? {}) as Record<
      string,
      unknown
    >;
    const named = str(meta.game_title) ?? str(d.game_title);
    if (named) return named;
    const content = str(d.content) ?? str((d.message as Record<string, unknown> | undefined)?.content) ?? "";
    const m = /Come play (.+) with me!/.exec(content);
    return m?.[1] ?? text("notifications.aGame");
  }

  /** The bootstrap's step: the list, then the live events (once). */
  async function bootstrap(): Promise<void> {
    if (!subscribed) {
      subscribed = true;
      const rt = useRealtimeStore();
      rt.on("presence", onPresence);
      rt.on("new_message", onNewMessage);
      rt.on("friend_request", (d) => {
        notify("friend_request", d, text("notifications.friendRequest"));
        void loadRequests().catch((e) => console.warn("Failed to load friend requests:", e));
      });
      rt.on("friend_rejected", () => void loadRequests().catch(() => {}));
      rt.on("friend_accepted", (d) => {
        notify("friend_accepted", d, text("notifications.friendAccepted"));
        void Promise.all([loadFriends(), loadRequests()]).catch((e) => console.warn("Failed to load friends:", e));
      });
      rt.on("friend_removed", (d) => {
        const id = str((d as Record<string, unknown> | null)?.userId);
        if (id) records.value = records.value.filter((f) => f.user.id !== id);
      });
      rt.on("p2p_invite", (d) => notify("play_invite", d, text("notifications.playInvite")));
      // A game of ours changed the user's lobby through the local SDK.
      void subscribeOnce("friends:sdk-lobby", "sdk-lobby-changed", () => {
        void loadMyLobby().catch((e) => console.warn("Failed to load lobby:", e));
      });
      for (const t of ["p2p_member_joined", "p2p_member_left", "p2p_lobby_closed"])
        rt.on(t, () => void loadMyLobby().catch(() => {}));
      // The connection back after a loss: what may have changed meanwhile.
      let lost = false;
      watch(
        () => rt.connected,
        (now, was) => {
          if (!now && was) lost = true;
          if (!now || was || !lost || !initialised) return;
          void loadRequests().catch((e) => console.warn("Failed to load friend requests:", e));
          void loadFriends().catch((e) => console.warn("Failed to load friends:", e));
          void loadMyLobby().catch((e) => console.warn("Failed to load lobby:", e));
        },
        { flush: "sync" },
      );
    }
    initialised = true;
    const others = Promise.all([
      loadConversations().catch((e) => console.warn("Failed to load conversations:", e)),
      loadRequests().catch((e) => console.warn("Failed to load friend requests:", e)),
      loadMyLobby().catch((e) => console.warn("Failed to load lobby:", e)),
    ]);
    try {
      await loadFriends();
    } finally {
      await others;
    }
  }

  /** The friends page's own reads; each failure is logged and the others go on. */
  async function loadPage(): Promise<void> {
    await Promise.all([
      loadFriends().catch((e) => console.warn("Failed to load friends:", e)),
      loadConversations().catch((e) => console.warn("Failed to load conversations:", e)),
      loadRequests().catch((e) => console.warn("Failed to load friend requests:", e)),
      loadMyLobby().catch((e) => console.warn("Failed to load lobby:", e)),
    ]);
  }

  async function ensureConversation(friendId: string): Promise<string> {
    const known = conversationFor(friendId);
    if (known) return known;
    const c = unwrap(await commands.createConversation({ friend_id: friendId, name: null, member_ids: null }));
    directFor.set(friendId, c.id);
    conversations.value = [...conversations.value.filter((x) => x.id !== c.id), c];
    return c.id;
  }

  /** Groups kept on this device only: their creation failed. */
  const localGroups = new Set<string>();

  /** Creates a group of friends and gives its id; when the backend refuses,
   *  a group kept on this device stands in its place. */
  async function createGroup(name: string, memberIds: string[]): Promise<string> {
    const gen = generation.value;
    let c: ChatConversation;
    try {
      c = unwrap(await commands.createConversation({ friend_id: null, name, member_ids: memberIds }));
    } catch (e) {
      console.warn("[friends] group creation failed, kept locally:", e);
      const members = records.value
        .filter((f) => memberIds.includes(f.user.id))
        .map((f) => ({ id: f.user.id, pseudo: f.user.pseudo, logto_id: null, avatar_url: f.user.avatar_url ?? null }));
      c = {
        id: `group-${Date.now()}`,
        name,
        is_group: true,
        avatar_url: null,
        created_at: new Date().toISOString(),
        members,
        messages: [],
      };
      localGroups.add(c.id);
    }
    if (gen !== generation.value) return c.id;
    conversations.value = [...conversations.value.filter((x) => x.id !== c.id), c];
    return c.id;
  }

  /** Opens a conversation by its id (a group): the latest page, unread cleared. */
  async function openConversation(id: string): Promise<void> {
    openChat.value = id;
    const next = new Map(unread.value);
    next.delete(id);
    unread.value = next;
    if (localGroups.has(id)) {
      hasMore.value = new Map(hasMore.value).set(id, false);
      return;
    }
    const page = unwrap(await commands.getConversationMessages(id, null, PAGE_SIZE));
    merge(id, page);
    hasMore.value = new Map(hasMore.value).set(id, page.length === PAGE_SIZE);
  }

  /** Opens a friend's chat: the latest page, unread cleared. */
  async function open(friendId: string): Promise<string> {
    const id = await ensureConversation(friendId);
    openChat.value = id;
    const next = new Map(unread.value);
    next.delete(id);
    unread.value = next;
    const page = unwrap(await commands.getConversationMessages(id, null, PAGE_SIZE));
    merge(id, page);
    hasMore.value = new Map(hasMore.value).set(id, page.length === PAGE_SIZE);
    return id;
  }

  /** The page before the oldest message shown; an empty page ends the history. */
  async function loadOlder(conversationId: string): Promise<void> {
    if (loadingOlder.has(conversationId) || hasMore.value.get(conversationId) === false) return;
    const oldest = messages.value.get(conversationId)?.[0];
    if (!oldest) return;
    loadingOlder.add(conversationId);
    try {
      const page = unwrap(await commands.getConversationMessages(conversationId, oldest.sent_at, PAGE_SIZE));
      merge(conversationId, page);
      hasMore.value = new Map(hasMore.value).set(conversationId, page.length === PAGE_SIZE);
    } finally {
      loadingOlder.delete(conversationId);
    }
  }

  /** Sends a text to the open chat: shown at once, replaced by the stored one,
   *  taken back on failure. */
  async function sendText(conversationId: string, text: string): Promise<void> {
    const content = text.trim();
    if (!content) return;
    const temp: ChatMessage = {
      id: `msg-${Date.now()}`,
      content,
      message_type: null,
      metadata: null,
      status: "sent",
      sent_at: new Date().toISOString(),
      sender: { id: "me", pseudo: "", logto_id: null, avatar_url: null },
    };
    const previous = conversations.value.find((c) => c.id === conversationId)?.messages[0] ?? null;
    merge(conversationId, [temp]);
    preview(conversationId, temp);
    const drop = (id: string) => {
      const next = new Map(messages.value);
      next.set(
        conversationId,
        (next.get(conversationId) ?? []).filter((m) => m.id !== id),
      );
      messages.value = next;
    };
    try {
      const stored = unwrap(
        await commands.sendMessage(conversationId, { content, message_type: null, metadata: null }),
      );
      drop(temp.id);
      merge(conversationId, [{ ...stored, status: stored.status ?? "delivered" }]);
      preview(conversationId, stored);
    } catch (e) {
      drop(temp.id);
      conversations.value = conversations.value.map((c) =>
        c.id === conversationId ? { ...c, messages: previous ? [previous] : [] } : c,
      );
      throw e;
    }
  }

  /** Sends a card to a friend, opening the conversation with them first; the
   *  card's own fields (`shown`) stay on the sent message where the answer
   *  leaves them out. */
  async function sendLink(
    friendId: string,
    content: string,
    messageType: string,
    card: Partial<SendMessageMetadata>,
    shown: Partial<NonNullable<ChatMessage["metadata"]>> = {},
  ) {
    const id = await ensureConversation(friendId);
    const stored = unwrap(
      await commands.sendMessage(id, { content, message_type: messageType, metadata: { ...NO_CARD, ...card } }),
    );
    const metadata = stored.metadata ? { ...stored.metadata } : null;
    if (metadata)
      for (const [k, v] of Object.entries(shown) as [keyof typeof metadata, never][])
        if (metadata[k] === null || metadata[k] === undefined) metadata[k] = v;
    merge(id, [{ ...stored, metadata }]);
  }

  const shareGame = (friendId: string, game: { id: string; title: string; image?: string | null }) =>
    sendLink(
      friendId,
      `Check out ${game.title}!`,
      "GAME_LINK",
      { game_id: game.id },
      { game_title: game.title, game_image: game.image ?? null },
    );
  const sendNewsLink = (friendId: string, newsId: string, title: string) =>
    sendLink(friendId, `Check out this news: ${title}`, "NEWS_LINK", { news_id: newsId });
  const sendUpdateLink = (friendId: string, updateId: string, version: string, gameTitle: string) =>
    sendLink(friendId, `Check out patch v${version} for ${gameTitle}`, "UPDATE_LINK", { update_id: updateId });
  const sendSaveShare = (friendId: string, shareId: string, title: string) =>
    sendLink(friendId, `Sent you a save of ${title}`, "SAVE_SHARE", { share_id: shareId });
  const shareOffer = (friendId: string, offer: { listingId: string; title: string }) =>
    sendLink(friendId, `Check out this deal on ${offer.title}!`, "MARKETPLACE_OFFER", { listing_id: offer.listingId });
  /** The first page of marketplace offers, for the chat's offer picker. */
  async function shareableOffers(): Promise<{ id: string; title: string; count: number }[]> {
    const page = unwrap(await commands.getMarketplace(1, 20, null, null, null, null, null, null));
    return page.items.map((i) => ({ id: i.lowest_listing_id, title: i.title, count: i.available_copies }));
  }
  const sendGuideLink = (friendId: string, guide: { id: string; title: string }, gameId: string) =>
    sendLink(friendId, `Check out this guide: ${guide.title}`, "GUIDE_LINK", { guide_id: guide.id, game_id: gameId });

  /** Invites a friend into the user's open lobby, then posts the invite in
   *  chat (its failure is only logged). Gives the text to show. */
  async function inviteToMyGame(friendId: string): Promise<string> {
    const lobby = unwrap(await commands.getMyLobby());
    myLobby.value = lobby;
    if (!lobby) return NO_LOBBY;
    unwrap(await commands.inviteToLobby(lobby.lobby_id, friendId));
    const friend = friends.value.find((f) => f.id === friendId);
    const title = titleOf(lobby.game_id) ?? "a game";
    await sendLink(friendId, `Come play ${title} with me!`, "PLAY_INVITE", { game_id: lobby.game_id }).catch((e) =>
      console.warn("[friends] play invite message failed:", e),
    );
    return `Invited ${friend?.pseudo ?? ""}.`;
  }

  /** Launches a game with a join code when it is installed; otherwise gives
   *  the store page to open instead. */
  /** The owned entry of a game, the library read first when not loaded yet. */
  async function ownedEntry(gameId: string) {
    const library = useOwnedLibraryStore();
    const games = await library.ensure().catch((e) => {
      console.warn("[friends] library unavailable:", e);
      return library.games;
    });
    return games.find((g) => g.game_id === gameId || g.game.id === gameId) ?? null;
  }

  async function joinGame(gameId: string, joinCode: string | null): Promise<{ storePage: string } | null> {
    const owned = await ownedEntry(gameId);
    if (!owned || !owned.installed) return { storePage: `/store/game/${gameId}` };
    unwrap(await commands.launchOwnedGame(gameId, null, joinCode));
    return null;
  }

  /** Joins the lobby a friend is in. */
  async function joinFriend(friendId: string): Promise<{ storePage: string } | null> {
    const f = friends.value.find((x) => x.id === friendId);
    if (!f?.lobby_id || !f.current_game_id) throw new Error(LOBBY_CLOSED);
    const owned = await ownedEntry(f.current_game_id);
    if (!owned || !owned.installed) return { storePage: `/store/game/${f.current_game_id}` };
    const lobby = unwrap(await commands.getLobby(f.lobby_id));
    return joinGame(f.current_game_id, lobby.join_code ?? null);
  }

  /** The join code of a play-invite notification for this game, if one came. */
  function inviteJoinCode(gameId: string): string | null {
    for (const n of useNotificationStore().items) {
      if (n.type === "play_invite" && n.data?.game_id === gameId) return str(n.data?.join_code);
    }
    return null;
  }

  async function loadInviteCode(): Promise<string> {
    const code = unwrap(await commands.getMyInviteCode()).invite_code;
    inviteCode.value = code;
    return code;
  }
  async function sendRequest(text: string): Promise<void> {
    unwrap(await commands.sendFriendRequest({ pseudo: text.trim() }));
    await loadRequests();
  }
  async function accept(friendshipId: string): Promise<void> {
    const before = requests.value;
    requests.value = { ...before, incoming: before.incoming.filter((r) => r.friendship_id !== friendshipId) };
    try {
      unwrap(await commands.acceptFriendRequest(friendshipId));
      await loadFriends();
    } catch (e) {
      requests.value = before;
      throw e;
    }
  }
  async function reject(friendshipId: string): Promise<void> {
    const before = requests.value;
    requests.value = { ...before, incoming: before.incoming.filter((r) => r.friendship_id !== friendshipId) };
    try {
      unwrap(await commands.rejectFriendRequest(friendshipId));
    } catch (e) {
      requests.value = before;
      throw e;
    }
  }
  async function remove(userId: string): Promise<void> {
    const before = records.value;
    records.value = before.filter((f) => f.user.id !== userId);
    if (openChat.value && openChat.value === conversationFor(userId)) openChat.value = null;
    try {
      unwrap(await commands.removeFriend(userId));
    } catch (e) {
      records.value = before;
      throw e;
    }
  }

  return {
    friends,
    records,
    requests,
    conversations,
    messages,
    hasMore,
    openChat,
    myLobby,
    inviteCode,
    unreadTotal,
    onlineCount,
    generation,
    reset,
    bootstrap,
    loadPage,
    loadFriends,
    onPresence,
    onNewMessage,
    conversationFor,
    groups,
    myMemberId,
    isMine,
    toggleFavorite,
    openConversation,
    open,
    loadOlder,
    sendText,
    shareGame,
    shareOffer,
    sendSaveShare,
    shareableOffers,
    createGroup,
    sendNewsLink,
    sendUpdateLink,
    sendGuideLink,
    inviteToMyGame,
    joinGame,
    joinFriend,
    inviteJoinCode,
    loadInviteCode,
    sendRequest,
    accept,
    reject,
    remove,
  };
});
