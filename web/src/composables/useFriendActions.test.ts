import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createApp } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { type FriendSummary, useFriendsStore } from "@/stores/friends";
import type { AppNotification } from "@/stores/notifications";
import { useFriendActions } from "./useFriendActions";

const friend = (over: Partial<FriendSummary> = {}): FriendSummary => ({
  id: "f1",
  pseudo: "bea",
  status: "online",
  ...over,
});
const invite = (data: Record<string, unknown>) =>
  ({ id: "n1", type: "play_invite", data }) as unknown as AppNotification;

describe("what can be done with a friend", () => {
  let router: Router;
  let actions: ReturnType<typeof useFriendActions>;
  beforeEach(async () => {
    const pinia = createPinia();
    setActivePinia(pinia);
    router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: "/:rest(.*)*", component: { render: () => null } }],
    });
    await router.push("/friends");
    const app = createApp({}).use(pinia).use(router);
    actions = app.runWithContext(() => useFriendActions());
  });

  it("opens the store page of a friend's game that is not on this PC, and stays when the game starts", async () => {
    const friends = useFriendsStore();
    const join = vi.spyOn(friends, "joinFriend").mockResolvedValueOnce({ storePage: "/store/game/g-1" });
    await actions.join(friend());
    expect(join).toHaveBeenCalledWith("f1");
    expect(router.currentRoute.value.fullPath).toBe("/store/game/g-1");
    await router.push("/friends");
    join.mockResolvedValueOnce(null);
    await actions.join(friend());
    expect(router.currentRoute.value.fullPath).toBe("/friends");
  });

  it("joins an invite's game with its code, and nothing for an invite without a game", async () => {
    const joinGame = vi.spyOn(useFriendsStore(), "joinGame").mockResolvedValue(null);
    await actions.joinFromInvite(invite({ game_id: "g-2", join_code: "J2" }));
    await actions.joinFromInvite(invite({ game_id: "g-3" }));
    await actions.joinFromInvite(invite({ join_code: "J4" }));
    expect(joinGame.mock.calls).toEqual([
      ["g-2", "J2"],
      ["g-3", null],
    ]);
  });

  it("offers the invite only with a lobby open, to a friend not offline, and the join while joinable", () => {
    const friends = useFriendsStore();
    expect(actions.canInvite(friend())).toBe(false);
    friends.myLobby = { lobby_id: "l-1" } as NonNullable<typeof friends.myLobby>;
    expect([friend(), friend({ status: "away" }), friend({ status: "offline" })].map(actions.canInvite)).toEqual([
      true,
      true,
      false,
    ]);
    expect([friend({ joinable: true }), friend({ joinable: false }), friend()].map(actions.canJoin)).toEqual([
      true,
      false,
      false,
    ]);
  });
});
