import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";

export interface FriendSummary {
  id: string;
  pseudo: string;
  avatar_url?: string | null;
  status: "online" | "in-game" | "away" | "busy" | "offline";
  current_game?: string | null;
  unread?: number;
}

/** Friends and chat: the shell reads the list for search and the unread
 *  count for the rail; the friends page fills it. */
export const useFriendsStore = defineStore("friends", () => {
  const friends = ref<FriendSummary[]>([]);
  const generation = createGeneration();
  const unreadTotal = computed(() => friends.value.reduce((n, f) => n + (f.unread ?? 0), 0));

  function reset(): void {
    generation.bump();
    friends.value = [];
  }
  registerPerUserReset("friends", reset);

  /** Sends a link message to a friend, opening the conversation with them
   *  first. */
  async function sendLink(friendId: string, content: string, messageType: string, metadata: Record<string, string>) {
    const conversation = unwrap(await commands.createConversation({ friend_id: friendId }));
    unwrap(await commands.sendMessage(conversation.id, { content, message_type: messageType, metadata }));
  }

  const shareGame = (friendId: string, game: { id: string; title: string }) =>
    sendLink(friendId, `Check out ${game.title}!`, "GAME_LINK", { game_id: game.id });
  const sendNewsLink = (friendId: string, newsId: string, title: string) =>
    sendLink(friendId, `Check out this news: ${title}`, "NEWS_LINK", { news_id: newsId });
  const sendUpdateLink = (friendId: string, updateId: string, version: string, gameTitle: string) =>
    sendLink(friendId, `Check out patch v${version} for ${gameTitle}`, "UPDATE_LINK", { update_id: updateId });
  const sendGuideLink = (friendId: string, guide: { id: string; title: string }, gameId: string) =>
    sendLink(friendId, `Check out this guide: ${guide.title}`, "GUIDE_LINK", { guide_id: guide.id, game_id: gameId });

  return { friends, unreadTotal, generation, reset, shareGame, sendNewsLink, sendUpdateLink, sendGuideLink };
});
