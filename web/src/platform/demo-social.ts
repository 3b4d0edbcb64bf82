import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  ChatConversation,
  ChatMember,
  ChatMessage,
  ChatMessageMetadata,
  FriendRequest,
  FriendUser,
  Lobby,
  MyLobby,
} from "@/ipc/generated/commands";
import type { User } from "@/ipc/types";
import { demoGameCard } from "./demo-store";

// Friends, chat and lobbies of the browser demo, each command answered in its
// declared result form: four friends (one in the demo user's own game with an
// open lobby, one in a game the user does not own, one online, one offline),
// a pending request each way, a one-to-one conversation with a few messages
// and one holding exactly a page of them, a group, and the user's own lobby.
// Browser tests change `window.__pqDemo.social` and push real-time events
// through `window.__pqFake.emit("ws-event", …)`.

export interface DemoSocialState {
  friends: FriendUser[];
  requests: { incoming: FriendRequest[]; outgoing: FriendRequest[] };
  conversations: ChatConversation[];
  /** Messages per conversation, oldest first. */
  messages: Record<string, ChatMessage[]>;
  lobbies: Record<string, Lobby>;
  myLobby: MyLobby | null;
  inviteCode: string;
  /** Commands that fail with the given text. */
  failing: Record<string, string>;
}

const at = (minutesAgo: number) => new Date(Date.UTC(2026, 11, 18, 18, 0) - minutesAgo * 60_000).toISOString();

const person = (id: string, pseudo: string) => ({ id, pseudo, email: `${pseudo}@example.com`, avatar_url: null });

function friend(id: string, pseudo: string, online: boolean, extra: Partial<FriendUser> = {}): FriendUser {
  return {
    friendship_id: `fs-${id}`,
    user: person(id, pseudo),
    since: "2025-03-02T10:00:00Z",
    is_online: online,
    online,
    playing_game_id: null,
    lobby_id: null,
    joinable: false,
    current_game_id: null,
    current_game_title: null,
    current_game_cover: null,
    ...extra,
  };
}

export const NO_CARD: ChatMessageMetadata = {
  game_id: null,
  listing_id: null,
  game_title: null,
  game_image: null,
  game_price: null,
  game_sale_price: null,
  game_promo: null,
  seller_pseudo: null,
  marketplace_price: null,
  news_id: null,
  news_title: null,
  news_excerpt: null,
  news_image: null,
  update_id: null,
  update_version: null,
  update_status: null,
  update_excerpt: null,
  guide_id: null,
  guide_title: null,
  guide_summary: null,
  guide_category: null,
  guide_author: null,
  guide_avatar: null,
  guide_cover: null,
  guide_rating: null,
  share_id: null,
  share_status: null,
  share_title: null,
  share_version_created_at: null,
};

export function addDemoSocial(ipc: FakeIpc, me: User): DemoSocialState {
  const myMember = (): ChatMember => ({
    id: `member-${me.id}`,
    pseudo: me.pseudo ?? "",
    logto_id: me.id,
    avatar_url: null,
  });
  const member = (id: string, pseudo: string): ChatMember => ({ id, pseudo, logto_id: null, avatar_url: null });
  const mira = member("u-mira", "mira");
  const lune = member("u-lune", "lune");
  const tomas = member("u-tomas", "tomas");
  const message = (id: string, from: ChatMember, content: string, minutesAgo: number): ChatMessage => ({
    id,
    content,
    message_type: null,
    metadata: null,
    status: "delivered",
    sent_at: at(minutesAgo),
    sender: from,
  });
  const s: DemoSocialState = {
    friends: [
      friend("u-mira", "mira", true, { playing_game_id: "g-ember", lobby_id: "lobby-mira", joinable: true }),
      friend("u-tomas", "tomas", true, { playing_game_id: "g-3", lobby_id: "lobby-tomas", joinable: true }),
      friend("u-lune", "lune", true),
      friend("u-oskar", "oskar", false),
    ],
    requests: {
      incoming: [{ friendship_id: "fs-in-1", user: person("u-vera", "vera"), created_at: at(90) }],
      outgoing: [{ friendship_id: "fs-out-1", user: person("u-kai", "kai"), created_at: at(300) }],
    },
    conversations: [],
    messages: {},
    lobbies: {
      "lobby-mira": {
        lobby_id: "lobby-mira",
        join_code: "EMBER-42",
        host_user_id: "u-mira",
        host_payload: "",
        visibility: "friends",
        max_players: 4,
        members: [{ user_id: "u-mira", pseudo: "mira", payload: "", joined_at: at(20) }],
        expires_at: at(-120),
      },
      "lobby-tomas": {
        lobby_id: "lobby-tomas",
        join_code: "ORBIT-7",
        host_user_id: "u-tomas",
        host_payload: "",
        visibility: "friends",
        max_players: 2,
        members: [{ user_id: "u-tomas", pseudo: "tomas", payload: "", joined_at: at(10) }],
        expires_at: at(-120),
      },
    },
    myLobby: {
      lobby_id: "lobby-mine",
      game_id: "g-ember",
      join_code: "ADA-1",
      host_user_id: "me",
      host_payload: "",
      visibility: "friends",
      max_players: 4,
      members: [],
      expires_at: at(-120),
    },
    inviteCode: "012345678",
    failing: {},
  };
  const conversation = (id: string, members: ChatMember[], name = "", group = false): ChatConversation => ({
    id,
    name,
    is_group: group,
    avatar_url: null,
    created_at: at(10_000),
    members,
    messages: [],
  });
  s.conversations.push(
    conversation("c-mira", [myMember(), mira]),
    conversation("c-lune", [myMember(), lune]),
    conversation("c-crew", [myMember(), mira, tomas], "Friday crew", true),
  );
  s.messages["c-mira"] = [
    message("m-mira-1", mira, "Are you around tonight?", 40),
    message("m-mira-2", myMember(), "After dinner!", 35),
  ];
  // Exactly one page: the next page is empty.
  s.messages["c-lune"] = Array.from({ length: 30 }, (_, i) =>
    message(`m-lune-${i + 1}`, i % 2 ? myMember() : lune, `Line ${i + 1}`, 300 - i),
  );
  s.messages["c-crew"] = [message("m-crew-1", tomas, "Who is in for Friday?", 60)];

  const fail = (command: string) => (s.failing[command] ? fakeError(s.failing[command]!) : null);
  const ok = { status: "ok" };
  let next = 1;
  const last = (id: string) => {
    const m = s.messages[id]?.at(-1);
    return m ? [{ content: m.content, message_type: m.message_type, sent_at: m.sent_at, sender: m.sender }] : [];
  };

  ipc
    .on("get_friends", () => fail("get_friends") ?? s.friends)
    .on("get_friend_requests", () => fail("get_friend_requests") ?? s.requests)
    .on("get_my_invite_code", () => fail("get_my_invite_code") ?? { invite_code: s.inviteCode })
    .on("send_friend_request", (p) => {
      const text = p.body.pseudo.trim();
      if (!text) return fakeError("API error 400 Bad Request: pseudo required");
      s.requests.outgoing.push({
        friendship_id: `fs-out-${++next}`,
        user: person(`u-${text}`, text),
        created_at: at(0),
      });
      return fail("send_friend_request") ?? ok;
    })
    .on("accept_friend_request", (p) => {
      const r = s.requests.incoming.find((x) => x.friendship_id === p.friendshipId);
      if (!r) return fakeError("API error 404 Not Found");
      s.requests.incoming = s.requests.incoming.filter((x) => x !== r);
      s.friends.push(friend(r.user.id, r.user.pseudo, true, { friendship_id: r.friendship_id }));
      return ok;
    })
    .on("reject_friend_request", (p) => {
      s.requests.incoming = s.requests.incoming.filter((x) => x.friendship_id !== p.friendshipId);
      return ok;
    })
    .on("remove_friend", (p) => {
      s.friends = s.friends.filter((f) => f.user.id !== p.userId);
      return ok;
    })
    .on(
      "get_conversations",
      () => fail("get_conversations") ?? s.conversations.map((c) => ({ ...c, messages: last(c.id) })),
    )
    .on("create_conversation", (p) => {
      const f = s.friends.find((x) => x.user.id === p.body.friend_id);
      const members = f
        ? [myMember(), member(f.user.id, f.user.pseudo)]
        : [myMember(), ...(p.body.member_ids ?? []).map((id) => member(id, id))];
      const c = conversation(`c-${++next}`, members, p.body.name ?? "", !f);
      s.conversations.push(c);
      s.messages[c.id] = [];
      return fail("create_conversation") ?? c;
    })
    .on("get_conversation_messages", (p) => {
      const all = s.messages[p.conversationId];
      if (!all) return fakeError("API error 404 Not Found");
      const before = p.before === null ? all : all.filter((m) => m.sent_at < p.before!);
      return fail("get_conversation_messages") ?? before.slice(-(p.limit ?? 50)).reverse();
    })
    .on("send_message", (p) => {
      const failed = fail("send_message");
      if (failed) return failed;
      const list = (s.messages[p.conversationId] ??= []);
      const sent: ChatMessage = {
        id: `m-sent-${++next}`,
        content: p.body.content,
        message_type: p.body.message_type ?? null,
        metadata: p.body.metadata
          ? {
              ...NO_CARD,
              ...p.body.metadata,
              ...(p.body.metadata.game_id ? (demoGameCard(p.body.metadata.game_id) ?? {}) : {}),
            }
          : null,
        status: "delivered",
        sent_at: new Date().toISOString(),
        sender: myMember(),
      };
      list.push(sent);
      return sent;
    })
    .on("mark_messages_read", ok)
    .on("get_my_lobby", () => fail("get_my_lobby") ?? s.myLobby)
    .on("get_lobby", (p) => s.lobbies[p.lobbyId] ?? fakeError("API error 404 Not Found: LOBBY_NOT_FOUND"))
    .on("invite_to_lobby", () => fail("invite_to_lobby") ?? { ok: true });
  return s;
}
