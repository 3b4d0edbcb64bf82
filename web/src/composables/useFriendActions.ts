// What can be done with a friend wherever they show (the list's menu, the
// chat's head, their profile, an invite in the list or the inbox): join the
// game they play or were invited to, where a game not on this PC opens its
// store page instead; invite them into one's own open lobby; and when the
// join and the invite are offered.

import { useRouter } from "vue-router";
import { type FriendSummary, useFriendsStore } from "@/stores/friends";
import type { AppNotification } from "@/stores/notifications";

export function useFriendActions() {
  const friends = useFriendsStore();
  const router = useRouter();

  /** A join answered with the store page of a game not on this PC goes there. */
  async function follow(instead: { storePage: string } | null): Promise<void> {
    if (instead) await router.push(instead.storePage);
  }

  /** Joins the game the friend plays. */
  const join = async (f: FriendSummary) => follow(await friends.joinFriend(f.id));
  /** Joins a game one was invited to in the chat, with the invite's code. */
  const joinInvite = async (gameId: string) => follow(await friends.joinGame(gameId, friends.inviteJoinCode(gameId)));
  /** Joins the game of a play invite notification; one without a game does nothing. */
  async function joinFromInvite(n: AppNotification): Promise<void> {
    const gameId = typeof n.data?.game_id === "string" ? n.data.game_id : null;
    if (!gameId) return;
    const code = typeof n.data?.join_code === "string" ? n.data.join_code : null;
    await follow(await friends.joinGame(gameId, code));
  }
  /** Invites the friend into one's own lobby; answers what to tell the user. */
  const invite = (f: FriendSummary) => friends.inviteToMyGame(f.id);

  /** "Join game" is offered while the friend's game can be joined. */
  const canJoin = (f: FriendSummary) => f.joinable === true;
  /** "Invite to my game" is offered with a lobby open, to a friend not offline. */
  const canInvite = (f: FriendSummary) => friends.myLobby !== null && f.status !== "offline";

  return { join, joinInvite, joinFromInvite, invite, canJoin, canInvite };
}
