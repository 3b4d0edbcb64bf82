import { flushPromises, mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h, type Component } from "vue";
import { shownChatText } from "@/format/chat-text";
import { i18n } from "@/i18n";
import type { ChatMessageMetadata } from "@/ipc/generated/commands";
import ChatCard from "@/pages/friends/ChatCard.vue";
import FriendProfile from "@/pages/friends/FriendProfile.vue";
import { provideFriendsPage } from "@/pages/friends/state";
import { useFriendsStore } from "@/stores/friends";
import { chatMessage, freshApp, friendRecord } from "./support";

beforeEach(() => {
  freshApp();
});

const inPage = (child: Component, props: Record<string, unknown>) =>
  mount(
    defineComponent({
      setup() {
        provideFriendsPage();
        return () => h(child, props);
      },
    }),
    { global: { plugins: [i18n] } },
  );

const card = (type: string, md: Partial<ChatMessageMetadata>) => ({
  ...chatMessage("m1", "2026-01-01T10:00:00Z", "x"),
  message_type: type,
  metadata: { game_id: "g1", listing_id: "l1", ...md } as ChatMessageMetadata,
});

describe("a play invitation's card", () => {
  it("offers Join to the one invited, not to the one who sent it", async () => {
    const invite = (sender: string) => ({
      ...chatMessage("m1", "2026-01-01T10:00:00Z", "Come play Hollow Tide with me!", sender),
      message_type: "PLAY_INVITE",
      metadata: { game_id: "g1", listing_id: null, game_title: "Hollow Tide" } as ChatMessageMetadata,
    });
    const received = inPage(ChatCard, { message: invite("f1") });
    const sent = inPage(ChatCard, { message: invite("me") });
    await flushPromises();
    expect(received.find('[data-testid="card-join"]').exists()).toBe(true);
    expect(sent.find('[data-testid="card-join"]').exists()).toBe(false);
    received.unmount();
    sent.unmount();
  });
});

describe("the chat's cards", () => {
  it.each([
    [
      "a game on sale",
      card("GAME_LINK", {
        game_title: "Hollow Tide",
        game_image: "https://cdn.example/h.jpg",
        game_price: 1999,
        game_sale_price: 999,
      }),
      ["Hollow Tide", "$9.99", "$19.99"],
    ],
    [
      "a game at its price",
      card("GAME_LINK", { game_title: "Star Pilot", game_price: 1499 }),
      ["Star Pilot", "$14.99"],
    ],
    [
      "an offer",
      card("MARKETPLACE_OFFER", { game_title: "Lumen Drift", marketplace_price: 750, seller_pseudo: "bea" }),
      ["Lumen Drift", "$7.50", "sold by bea"],
    ],
  ])("%s shows its picture, title and price", async (_name, message, texts) => {
    const w = inPage(ChatCard, { message });
    await flushPromises();
    const face = w.get('[data-testid="card-face"]');
    for (const text of texts) expect(face.text()).toContain(text);
    if (message.metadata.game_image) expect(face.get("img").attributes("src")).toContain("h.jpg");
  });

  it("a card without its game's fields shows no face", async () => {
    const w = inPage(ChatCard, { message: card("GAME_LINK", {}) });
    await flushPromises();
    expect(w.find('[data-testid="card-face"]').exists()).toBe(false);
  });
});

describe("the friend's profile", () => {
  it("shows the games owned and mutual friends the record carries, else a dash", async () => {
    const friends = useFriendsStore();
    friends.records = [
      { ...friendRecord("f1", "bea"), games_owned: 12, mutual_friends: 3 } as never,
      friendRecord("f2", "cy"),
    ];
    const [bea, cy] = friends.friends;
    let w = inPage(FriendProfile, { friend: bea });
    expect(w.get('[data-testid="profile-games"]').text()).toBe("Games 12");
    expect(w.get('[data-testid="profile-mutual"]').text()).toBe("Mutual 3");
    w.unmount();
    w = inPage(FriendProfile, { friend: cy });
    expect(w.get('[data-testid="profile-games"]').text()).toBe("Games —");
  });
});

describe("a shared game's card", () => {
  it("keeps the title it was sent with when the answer leaves it out", async () => {
    const ipc = freshApp();
    const sent = {
      ...chatMessage("m-srv", "2026-01-01T10:00:00Z", "Check out Hollow Tide!"),
      message_type: "GAME_LINK",
      metadata: { game_id: "g1", game_title: null, game_image: null } as unknown as ChatMessageMetadata,
    };
    ipc
      .on("get_conversations", [])
      .on("create_conversation", { id: "c1" } as never)
      .on("send_message", sent)
      .on("get_conversation_messages", []);
    const friends = useFriendsStore();
    friends.records = [friendRecord("f1", "bea")];
    await friends.shareGame("f1", { id: "g1", title: "Hollow Tide", image: "h.jpg" });
    const stored = [...friends.messages.values()].flat().find((m) => m.id === "m-srv");
    expect(stored?.metadata).toMatchObject({ game_id: "g1", game_title: "Hollow Tide", game_image: "h.jpg" });
  });
});

describe("a shared card's text in the reader's language", () => {
  it.each<[string | null, string, string, string]>([
    ["GAME_LINK", "Check out Hollow Tide!", "Découvrez Hollow Tide !", "Check out Hollow Tide!"],
    ["MARKETPLACE_OFFER", "Check out this deal on Hollow Tide!", "Découvrez cette offre sur Hollow Tide !", ""],
    ["PLAY_INVITE", "Come play Hollow Tide with me!", "Venez jouer à Hollow Tide avec moi !", ""],
    ["NEWS_LINK", "Check out this news: Season 2", "Découvrez cette actualité : Season 2", ""],
    ["UPDATE_LINK", "Check out patch v1.3 for Hollow Tide", "Découvrez le patch v1.3 de Hollow Tide", ""],
    ["GUIDE_LINK", "Check out this guide: Boss rush", "Découvrez ce guide : Boss rush", ""],
    ["SAVE_SHARE", "Sent you a save of Hollow Tide", "Vous a envoyé une sauvegarde de Hollow Tide", ""],
    // What a friend typed is shown as typed.
    ["GAME_LINK", "look at this one", "look at this one", "look at this one"],
    [null, "Check out Hollow Tide!", "Check out Hollow Tide!", "Check out Hollow Tide!"],
  ])("%s %s", (type, sent, french, english) => {
    i18n.global.locale.value = "fr";
    expect(shownChatText(sent, type)).toBe(french);
    i18n.global.locale.value = "en";
    expect(shownChatText(sent, type)).toBe(english || sent);
  });
});
