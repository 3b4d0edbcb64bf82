import { flushPromises, mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "@/i18n";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { MyLobby } from "@/ipc/generated/commands";
import { runBootstrap } from "@/shell/lifecycle";
import { LOBBY_CLOSED, NO_LOBBY, PAGE_SIZE, useFriendsStore } from "@/stores/friends";
import { useOwnedLibraryStore } from "@/stores/library";
import { useRealtimeStore } from "@/stores/realtime";
import SharePicker from "@/shell/SharePicker.vue";
import { byDay, clampMenu, clockTime, dayHeading } from "@/pages/friends/chat-days";
import { owned } from "./library-fixtures";
import { chatConversation, chatMessage, freshApp, friendRecord, NO_CARD } from "./support";

const lobby = (gameId: string): MyLobby => ({
  lobby_id: "l-1",
  game_id: gameId,
  join_code: "J1",
  host_user_id: "me",
  host_payload: "",
  visibility: "friends",
  max_players: 4,
  members: [],
  expires_at: "e",
});

describe("friends store", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp();
  });

  async function live() {
    ipc.on("ws_connect", null);
    const friends = useFriendsStore();
    await useRealtimeStore().connect();
    await friends.bootstrap();
    return friends;
  }

  it("shows a message that arrives twice once, and counts it unread once", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]);
    const friends = await live();
    const message = chatMessage("m-9", "2026-01-01T10:00:00Z", "hi");
    ipc.emit("ws-event", { type: "new_message", data: { conversationId: "c1", message } });
    ipc.emit("ws-event", { type: "new_message", data: { conversationId: "c1", message } });
    expect(friends.messages.get("c1")!.map((m) => m.id)).toEqual(["m-9"]);
    friends.conversations = [chatConversation("c1", "f1")];
    ipc.on("get_conversation_messages", [message]);
    await friends.open("f1");
    expect(friends.messages.get("c1")!.map((m) => m.id)).toEqual(["m-9"]);
    expect(friends.unreadTotal).toBe(0);
  });

  it("tells playing the own lobby's game from playing another, and drops presence older than the list", async () => {
    let answer = [friendRecord("f1", "bea"), friendRecord("f2", "cy")];
    ipc.on("get_friends", () => answer).on("get_my_lobby", lobby("g-1"));
    const friends = await live();
    await friends.loadPage().catch(() => {});
    ipc.emit("ws-event", { type: "presence", data: { userId: "f1", status: "online", game_id: "g-1" } });
    ipc.emit("ws-event", { type: "presence", data: { userId: "f2", status: "online", game_id: "g-2" } });
    ipc.emit("ws-event", { type: "presence", data: { userId: "stranger", status: "online" } });
    expect(friends.friends.map((f) => [f.id, f.status])).toEqual([
      ["f1", "in-game"],
      ["f2", "playing-other"],
    ]);
    // A fresh list read after those events wins over them.
    vi.useFakeTimers({ now: Date.now() + 1000 });
    answer = [friendRecord("f1", "bea", { online: false, is_online: false }), friendRecord("f2", "cy")];
    await friends.loadFriends();
    vi.useRealTimers();
    expect(friends.friends.map((f) => [f.id, f.status])).toEqual([
      ["f1", "offline"],
      ["f2", "online"],
    ]);
  });

  it("reloads the list, the requests and the lobby when the connection comes back, not at the first open", async () => {
    ipc
      .on("get_friends", [friendRecord("f1", "bea")])
      .on("get_conversations", [])
      .on("get_friend_requests", { incoming: [], outgoing: [] })
      .on("get_my_lobby", null);
    await live();
    const counts = () => ["get_friends", "get_friend_requests", "get_my_lobby"].map((c) => ipc.callsOf(c).length);
    const before = counts();
    ipc.emit("ws-status", { connected: true });
    await flushPromises();
    expect(counts()).toEqual(before);
    ipc.emit("ws-status", { connected: false });
    ipc.emit("ws-status", { connected: true });
    await flushPromises();
    expect(counts()).toEqual(before.map((n) => n + 1));
  });

  it("names a game no owned entry knows by its store summary, asked once", async () => {
    ipc
      .on("get_friends", [friendRecord("f1", "bea"), friendRecord("f2", "cy")])
      .on("get_game_summary", (p) => ({ id: p.gameId, title: "Quiet Orbit", main_image: "" }));
    const friends = await live();
    ipc.emit("ws-event", { type: "presence", data: { userId: "f1", status: "online", game_id: "g-9" } });
    ipc.emit("ws-event", { type: "presence", data: { userId: "f2", status: "online", game_id: "g-9" } });
    void friends.friends;
    await flushPromises();
    expect(friends.friends.map((f) => f.current_game)).toEqual(["Quiet Orbit", "Quiet Orbit"]);
    expect(ipc.callsOf("get_game_summary").map((c) => c.payload)).toEqual([{ gameId: "g-9" }]);
  });

  it("says so when there is no lobby to invite into, and sends nothing", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]).on("get_my_lobby", null);
    const friends = await live();
    expect(await friends.inviteToMyGame("f1")).toBe(NO_LOBBY);
    expect(ipc.callsOf("invite_to_lobby")).toEqual([]);
    expect(ipc.callsOf("send_message")).toEqual([]);
  });

  it("invites into the open lobby and posts the invite card with the game", async () => {
    ipc
      .on("get_friends", [friendRecord("f1", "bea")])
      .on("get_my_lobby", lobby("g-1"))
      .on("invite_to_lobby", { ok: true })
      .on("create_conversation", chatConversation("c1", "f1"))
      .on("send_message", chatMessage("m1", "t"));
    const friends = await live();
    expect(await friends.inviteToMyGame("f1")).toBe("Invited bea.");
    expect(ipc.callsOf("invite_to_lobby")[0]!.payload).toEqual({ lobbyId: "l-1", toUserId: "f1" });
    expect(ipc.callsOf("send_message")[0]!.payload).toEqual({
      conversationId: "c1",
      body: {
        content: "Come play a game with me!",
        message_type: "PLAY_INVITE",
        metadata: { ...NO_CARD, game_id: "g-1" },
      },
    });
  });

  it("joins a friend's lobby only with the game installed; else gives its store page", async () => {
    const joinable = friendRecord("f1", "bea", { playing_game_id: "g-1", lobby_id: "l-9", joinable: true });
    ipc.on("get_friends", [joinable, friendRecord("f2", "cy")]).on("get_lobby", { ...lobby("g-1"), join_code: "J9" });
    ipc.on("launch_owned_game", null);
    const friends = await live();
    expect(await friends.joinFriend("f1")).toEqual({ storePage: "/store/game/g-1" });
    expect(ipc.callsOf("launch_owned_game")).toEqual([]);
    useOwnedLibraryStore().games = [owned("o1", "Tides", { game_id: "g-1", installed: true })];
    expect(await friends.joinFriend("f1")).toBeNull();
    expect(ipc.callsOf("launch_owned_game")[0]!.payload).toEqual({ gameId: "g-1", extraArgs: null, joinCode: "J9" });
    await expect(friends.joinFriend("f2")).rejects.toThrow(LOBBY_CLOSED);
  });

  it("pages a chat 30 at a time until an empty page ends the history", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]).on("get_conversations", [chatConversation("c1", "f1")]);
    const page = (from: number, n: number) =>
      Array.from({ length: n }, (_, i) =>
        chatMessage(`m${from + i}`, `2026-01-01T00:${String(from + i).padStart(2, "0")}:00Z`),
      );
    const pages = [page(30, PAGE_SIZE), page(0, PAGE_SIZE), []];
    ipc.on("get_conversation_messages", () => pages.shift()!);
    const friends = await live();
    await friends.loadPage();
    await friends.open("f1");
    expect(friends.hasMore.get("c1")).toBe(true);
    await friends.loadOlder("c1");
    expect(friends.hasMore.get("c1")).toBe(true);
    await friends.loadOlder("c1");
    expect(friends.hasMore.get("c1")).toBe(false);
    await friends.loadOlder("c1");
    const calls = ipc.callsOf("get_conversation_messages").map((c) => c.payload);
    expect(calls).toEqual([
      { conversationId: "c1", before: null, limit: 30 },
      { conversationId: "c1", before: "2026-01-01T00:30:00Z", limit: 30 },
      { conversationId: "c1", before: "2026-01-01T00:00:00Z", limit: 30 },
    ]);
    expect(friends.messages.get("c1")).toHaveLength(60);
  });

  it("fills the share pickers from the bootstrap's list", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]);
    await live();
    const w = mount(SharePicker, {
      props: { heading: "Share", empty: "No friends yet", send: async () => {} },
      global: { plugins: [i18n] },
      attachTo: document.body,
    });
    expect(document.body.textContent).toContain("bea");
    w.unmount();
  });

  it("logs a failed friends step and runs the next one", async () => {
    ipc
      .on("get_friends", fakeError("API error 500: down"))
      .on("get_conversations", [])
      .on("get_friend_requests", { incoming: [], outgoing: [] })
      .on("get_my_lobby", null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let next = false;
    await runBootstrap(false, [
      { warning: "Friends bootstrap skipped:", run: () => useFriendsStore().bootstrap() },
      { warning: "Next skipped:", run: async () => void (next = true) },
    ]);
    expect(warn.mock.calls[0]![0]).toBe("Friends bootstrap skipped:");
    expect(next).toBe(true);
    warn.mockRestore();
  });

  it("turns friend requests, acceptances and play invites into notifications", async () => {
    ipc.on("get_friends", []).on("get_friend_requests", { incoming: [], outgoing: [] });
    await live();
    ipc.emit("ws-event", { type: "friend_request", data: { friendship_id: "fs1", user: { pseudo: "bea" } } });
    ipc.emit("ws-event", { type: "friend_accepted", data: { user: { pseudo: "cy" } } });
    ipc.emit("ws-event", {
      type: "p2p_invite",
      data: { lobby_id: "l1", game_id: "g1", join_code: "J", from: { pseudo: "di" } },
    });
    await flushPromises();
    const { useNotificationStore } = await import("@/stores/notifications");
    expect(
      useNotificationStore()
        .items.map((n) => [n.type, n.title, n.message])
        .sort(),
    ).toEqual([
      ["friend_accepted", "Friend Accepted", "cy accepted your friend request"],
      ["friend_request", "Friend Request", "bea wants to be your friend"],
      ["play_invite", "Play Invite", "di invited you to play a game"],
    ]);
    expect(useFriendsStore().inviteJoinCode("g1")).toBe("J");
  });
  it("creates a group with its name and members, or keeps a refused one on this device", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea"), friendRecord("f2", "cy")]);
    const friends = await live();
    let refuse = false;
    ipc.on("create_conversation", (p) =>
      refuse
        ? fakeError("API error 503")
        : { ...chatConversation("g-1", "f1"), is_group: true, name: p.body.name ?? "" },
    );
    ipc.on("get_conversation_messages", []);
    expect(await friends.createGroup("Raid", ["f1", "f2"])).toBe("g-1");
    expect(ipc.callsOf("create_conversation").at(-1)?.payload).toEqual({
      body: { friend_id: null, name: "Raid", member_ids: ["f1", "f2"] },
    });
    refuse = true;
    const local = await friends.createGroup("Later", ["f2"]);
    expect(local).toMatch(/^group-\d+$/);
    expect(friends.groups.map((g) => g.name)).toEqual(["Raid", "Later"]);
    expect(friends.groups[1]!.members.map((m) => m.id)).toEqual(["f2"]);
    // The local group opens without asking the backend for its messages.
    const asked = ipc.callsOf("get_conversation_messages").length;
    await friends.openConversation(local);
    expect(friends.openChat).toBe(local);
    expect(ipc.callsOf("get_conversation_messages").length).toBe(asked);
  });

  it("sends a marketplace offer as its card with the listing id", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]);
    const friends = await live();
    friends.conversations = [chatConversation("c1", "f1")];
    ipc.on("send_message", (p) => ({ ...chatMessage("m-1", "2026-01-01T10:00:00Z"), content: p.body.content }));
    await friends.shareOffer("f1", { listingId: "lst-4", title: "Quiet Orbit" });
    expect(ipc.callsOf("send_message").at(-1)?.payload).toEqual({
      conversationId: "c1",
      body: {
        content: "Check out this deal on Quiet Orbit!",
        message_type: "MARKETPLACE_OFFER",
        metadata: { ...NO_CARD, listing_id: "lst-4" },
      },
    });
  });
});

describe("chat days", () => {
  // Wednesday 16 December 2026, 00:30 local time: close to the day's edge.
  const now = new Date(2026, 11, 16, 0, 30);
  const local = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).toISOString();
  it.each([
    [local(16, 0, 1), { key: "today" }],
    [local(15, 23, 59), { key: "yesterday" }],
    [local(14, 12), "Monday"],
    [local(10, 9), "Thursday"],
    [local(9, 9), "Dec 9"],
    ["not a time", ""],
  ])("heads a message sent at %s", (sentAt, heading) => {
    expect(dayHeading(sentAt, now, "en-US")).toEqual(heading);
  });

  it("shows 24-hour times and splits the messages by local day", () => {
    expect(clockTime(local(15, 21, 5), "en-US")).toBe("21:05");
    const runs = byDay([
      chatMessage("a", local(15, 23, 59)),
      chatMessage("b", local(16, 0, 1)),
      chatMessage("c", local(16, 0, 2)),
    ]);
    expect(runs.map((r) => r.messages.map((m) => m.id))).toEqual([["a"], ["b", "c"]]);
  });

  it.each([
    [100, 100, { left: 100, top: 100 }],
    [1300, 850, { left: 1360 - 228, top: 880 - 288 }],
    [-5, -5, { left: 8, top: 8 }],
  ])("keeps the menu inside the window for a pointer at %i, %i", (x, y, at) => {
    expect(clampMenu(x, y, 1360, 880)).toEqual(at);
  });
});
