import { defineStore } from "pinia";
import { computed, ref } from "vue";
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

  return { friends, unreadTotal, generation, reset };
});
