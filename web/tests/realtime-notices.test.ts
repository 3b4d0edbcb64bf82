import { flushPromises, mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { i18n } from "@/i18n";
import type { FakeIpc } from "@/ipc/fake";
import AddFriendDialog from "@/pages/friends/AddFriendDialog.vue";
import { provideFriendsPage } from "@/pages/friends/state";
import { useFriendsStore } from "@/stores/friends";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useNotificationStore } from "@/stores/notifications";
import { usePlanStore } from "@/stores/plan";
import { useRealtimeStore } from "@/stores/realtime";
import { useToastStore } from "@/stores/toasts";
import { chatMessage, freshApp, friendRecord } from "./support";

let ipc: FakeIpc;
beforeEach(async () => {
  ipc = freshApp().on("ws_connect", null);
  await useRealtimeStore().connect();
});

const push = async (type: string, data: unknown) => {
  ipc.emit("ws-event", { type, data });
  await flushPromises();
};
const shown = () => useNotificationStore().visible.map((n) => [n.type, n.title, n.message]);

describe("notifications of the backend's pushed events", () => {
  beforeEach(() => useNotificationStore().listen());

  it("a sale says what sold and what was credited", async () => {
    await push("asset_sold", { listing_id: "l1", asset_type: "dlc", payout: 1250 });
    await push("asset_sold", { listing_id: "l2", asset_type: "game" });
    await push("asset_sold", { listing_id: "l2", asset_type: "game" }); // the same sale once
    expect(shown().sort()).toEqual([
      ["sale", "Marketplace Sale", "Your DLC sold · $12.50 credited"],
      ["sale", "Marketplace Sale", "Your game sold"],
    ]);
  });

  it("a support reply is a notification only while it is unread", async () => {
    await push("support_ticket_updated", { id: "t1", number: 42, subject: "Crash", unread: 0 });
    expect(shown()).toEqual([]);
    await push("support_ticket_updated", { id: "t1", number: 42, subject: "Crash", unread: 2 });
    expect(shown()).toEqual([["support_reply", "Support Reply", "New reply on request #42 — Crash"]]);
  });

  it.each([
    [
      { has_payment_method: true, amount: 499, interval: "month" },
      "Then $4.99 every month, charged to your saved card.",
    ],
    [{ has_payment_method: true }, "Your saved card is charged then."],
    [
      { has_payment_method: false, amount: 4990, interval: "year" },
      "Add a card to keep Premium for $49.90 every year.",
    ],
    [{}, "Add a card to keep Premium."],
  ])("a trial that ends soon says what happens then: %j", async (extra, text) => {
    await push("plan_trial_ending", { trial_ends_at: "2026-02-01T00:00:00Z", ...extra });
    const [n] = useNotificationStore().visible;
    expect(n?.title).toBe("Your free trial ends soon");
    expect(n?.message).toContain(text);
  });
});

describe("what the pushed events read again", () => {
  it("a changed plan is read again once it was read", async () => {
    let reads = 0;
    ipc.on("get_plan", () => {
      reads += 1;
      return { tier: "free" } as never;
    });
    await push("plan_updated", {});
    expect(reads).toBe(0);
    await usePlanStore().load();
    await push("plan_updated", {});
    expect(reads).toBe(2);
  });

  it("new pictures read the library items again with the last read's switches", async () => {
    ipc.on("get_library_items", []);
    await useLibraryItemsStore().refresh(true, false);
    await push("library_media_updated", { game_ids: ["g1"] });
    expect(ipc.callsOf("get_library_items").map((c) => c.payload)).toEqual([
      { cloudSaves: true, emulators: false },
      { cloudSaves: true, emulators: false },
    ]);
  });

  it("a game that changed the user's lobby through the SDK has the lobby read again", async () => {
    ipc.on("get_friends", []).on("get_friend_requests", { incoming: [], outgoing: [] }).on("get_my_lobby", null);
    await useFriendsStore().bootstrap();
    const before = ipc.callsOf("get_my_lobby").length;
    ipc.emit("sdk-lobby-changed", null);
    await flushPromises();
    expect(ipc.callsOf("get_my_lobby").length).toBe(before + 1);
  });

  it("a friend's play invite in the chat is a notification naming the game", async () => {
    ipc.on("get_friends", [friendRecord("f1", "bea")]).on("get_friend_requests", { incoming: [], outgoing: [] });
    await useFriendsStore().bootstrap();
    const invite = {
      ...chatMessage("m1", "2026-01-01T10:00:00Z", "Come play Hollow Tide with me!"),
      message_type: "PLAY_INVITE",
    };
    invite.sender = { ...invite.sender, pseudo: "bea" };
    await push("new_message", { conversationId: "c1", message: invite });
    expect(shown()).toContainEqual(["play_invite", "Play Invite", "bea invited you to play Hollow Tide"]);
  });
});

describe("adding a friend", () => {
  it("a sent request says to whom", async () => {
    ipc
      .on("send_friend_request", { status: "sent" } as never)
      .on("get_friend_requests", { incoming: [], outgoing: [] })
      .on("get_my_invite_code", { invite_code: "012345678" });
    const Host = defineComponent({
      setup() {
        const page = provideFriendsPage();
        page.adding.value = true;
        page.addText.value = "  thunderbolt ";
        return () => h(AddFriendDialog);
      },
    });
    const wrapper = mount(Host, { global: { plugins: [i18n] }, attachTo: document.body });
    await flushPromises();
    (document.querySelector('[data-testid="add-send"]') as HTMLElement).click();
    await flushPromises();
    expect(ipc.callsOf("send_friend_request")[0]!.payload).toEqual({ body: { pseudo: "thunderbolt" } });
    expect(useToastStore().toasts.at(-1)).toMatchObject({
      title: "Friend request sent",
      status: "Sent",
      detail: "Request sent to thunderbolt",
    });
    wrapper.unmount();
  });
});
