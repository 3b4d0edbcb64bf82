import { createPinia, setActivePinia } from "pinia";
import { FakeIpc } from "@/ipc/fake";
import type { ChatConversation, ChatMessage, FriendUser } from "@/ipc/generated/commands";
import { resetSubscriptionsForTests } from "@/ipc/events";
import { setTransport } from "@/ipc/transport";
import { i18n } from "@/i18n";

/** A fresh store set over a fresh fake IPC. */
export function freshApp(): FakeIpc {
  const ipc = new FakeIpc();
  setTransport(ipc);
  resetSubscriptionsForTests();
  setActivePinia(createPinia());
  i18n.global.locale.value = "en";
  return ipc;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

/** A friend as get_friends answers it. */
export function friendRecord(id: string, pseudo: string, extra: Partial<FriendUser> = {}): FriendUser {
  return {
    friendship_id: `fs-${id}`,
    user: { id, pseudo, email: `${pseudo}@x.test`, avatar_url: null },
    since: null,
    is_online: true,
    online: true,
    playing_game_id: null,
    lobby_id: null,
    joinable: false,
    current_game_id: null,
    current_game_title: null,
    current_game_cover: null,
    ...extra,
  };
}

/** A one-to-one conversation with a friend. */
export function chatConversation(id: string, friendId: string): ChatConversation {
  const member = (m: string) => ({ id: m, pseudo: m, logto_id: null, avatar_url: null });
  return {
    id,
    name: "",
    is_group: false,
    avatar_url: null,
    created_at: "t",
    members: [member("me"), member(friendId)],
    messages: [],
  };
}

/** A stored chat message. */
export function chatMessage(id: string, sentAt: string, content = id, senderId = "f1"): ChatMessage {
  return {
    id,
    content,
    message_type: null,
    metadata: null,
    status: null,
    sent_at: sentAt,
    sender: { id: senderId, pseudo: senderId, logto_id: null, avatar_url: null },
  };
}

/** A card's six ids, none set. */
export const NO_CARD = {
  game_id: null,
  listing_id: null,
  news_id: null,
  update_id: null,
  guide_id: null,
  share_id: null,
};
