import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import SharePicker from "@/shell/SharePicker.vue";
import { useFriendsStore } from "@/stores/friends";
import type { FakeIpc } from "@/ipc/fake";
import { fakeError } from "@/ipc/fake";
import type { GameNewsDetail } from "@/ipc/types";
import {
  applyOrder,
  categoryCounts,
  conflictPairs,
  estimatedPositive,
  formatDownloads,
  installPatch,
  installedInOrder,
  moveInOrder,
  ratingLabel,
} from "@/pages/mods/mods-model";
import { changelogOf, reactionMap, useCommunityStore, withReaction } from "@/stores/community";
import { chatConversation, chatMessage, flush, freshApp, friendRecord, NO_CARD } from "./support";

const mod = (
  id: string,
  over: Partial<{ installed: boolean; active: boolean; order: number | null; conflicts: string[] }> = {},
) => ({
  id,
  installed: true,
  active: true,
  order: null as number | null,
  updateAvailable: false,
  conflicts: [] as string[],
  positive: 80,
  reviews: 10,
  ...over,
});

describe("mods", () => {
  it("counts the catalogue's categories in their listed order, leaving out empty ones", () => {
    const cases: [string[], [string, number][]][] = [
      [[], []],
      [
        ["Balancing", "UI", "Gameplay", "UI"],
        [
          ["Gameplay", 1],
          ["UI", 2],
          ["Balancing", 1],
        ],
      ],
      [
        ["Shaders", "Audio"],
        [
          ["Audio", 1],
          ["Shaders", 1],
        ],
      ],
    ];
    for (const [categories, counts] of cases)
      expect(categoryCounts(categories.map((category) => ({ category }))), categories.join()).toEqual(counts);
  });

  it("counts each conflicting pair of active mods once", () => {
    const mods = [
      mod("a", { conflicts: ["b"] }),
      mod("b", { conflicts: ["a"] }),
      mod("c", { conflicts: ["a"], active: false }),
      mod("d", { conflicts: ["a"], installed: false }),
      mod("e", { conflicts: ["b"] }),
    ];
    expect(conflictPairs(mods)).toEqual([
      ["a", "b"],
      ["b", "e"],
    ]);
  });

  it("moves a dragged mod to the place it is dropped on and numbers the order from 1", () => {
    expect(moveInOrder(["a", "b", "c", "d"], "d", "b")).toEqual(["a", "d", "b", "c"]);
    expect(moveInOrder(["a", "b", "c"], "a", "c")).toEqual(["b", "c", "a"]);
    const mods = [mod("a", { order: 1 }), mod("b", { order: 2 }), mod("x", { installed: false })];
    expect(installedInOrder(applyOrder(mods, ["b", "a"])).map((m) => [m.id, m.order])).toEqual([
      ["b", 1],
      ["a", 2],
    ]);
  });

  it("installs after the last installed mod, or first", () => {
    expect(installPatch([mod("a", { installed: false })], "a")[0]!.order).toBe(1);
    const mods = [mod("a", { order: 4 }), mod("b", { order: 2 }), mod("c", { installed: false })];
    expect(installPatch(mods, "c")[2]).toMatchObject({ installed: true, active: true, order: 5 });
  });

  it("estimates the rating a review makes and words counts and ratings", () => {
    expect(estimatedPositive(80, 10, true)).toBe(82);
    expect(estimatedPositive(80, 10, false)).toBe(73);
    expect(estimatedPositive(0, 0, true)).toBe(100);
    expect([950, 1000, 1250, 9999, 12_500].map(formatDownloads)).toEqual(["950", "1 k", "1.3 k", "10 k", "13 k"]);
    expect([95, 85, 70, 50, 49].map(ratingLabel)).toEqual([
      "Overwhelmingly positive",
      "Very positive",
      "Mostly positive",
      "Mixed",
      "Mostly negative",
    ]);
  });
});

describe("reactions", () => {
  const post = { like_count: 3, dislike_count: 1 };
  it("takes a second press back and moves one count on a switch", () => {
    const liked = withReaction(post, null, "LIKE");
    expect(liked).toEqual({ post: { like_count: 4, dislike_count: 1 }, next: "LIKE" });
    expect(withReaction(liked.post, "LIKE", "LIKE")).toEqual({ post, next: null });
    expect(withReaction(liked.post, "LIKE", "DISLIKE")).toEqual({
      post: { like_count: 3, dislike_count: 2 },
      next: "DISLIKE",
    });
    expect(withReaction({ like_count: 0, dislike_count: 0 }, "LIKE", "LIKE").post.like_count).toBe(0);
  });

  it("keeps only likes and dislikes of the own reactions", () => {
    expect(
      reactionMap([
        { reaction_type: "LIKE", news: { id: "a" } },
        { reaction_type: "WOW", news: { id: "b" } },
        { reaction_type: "DISLIKE", news: { id: "c" } },
      ]),
    ).toEqual({ a: "LIKE", c: "DISLIKE" });
  });
});

describe("changelog source", () => {
  const fetched: string[] = [];
  const fetcher = async (url: string) => {
    fetched.push(url);
    return "## From file";
  };
  it.each<[string, string, string | null, string]>([
    ["## Inline", "https://x.test/c.md", null, "## Inline"],
    ["short", "https://x.test/c.md", "https://x.test/c.md", "## From file"],
    ["short", "/changelogs/c.md", "https://media.test/changelogs/c.md", "## From file"],
    ["short", "", null, "short"],
  ])("%s with %s", async (changelog, url, asked, text) => {
    fetched.length = 0;
    expect(await changelogOf({ changelog, changelog_url: url }, fetcher, "https://media.test")).toBe(text);
    expect(fetched).toEqual(asked ? [asked] : []);
  });
  it("refuses an address it cannot complete", async () => {
    await expect(changelogOf({ changelog: "", changelog_url: "ftp://x/c.md" }, fetcher)).rejects.toThrow(
      "Changelog CDN is not configured",
    );
    await expect(changelogOf({ changelog: "", changelog_url: "c.md" }, fetcher, "")).rejects.toThrow(
      "Changelog CDN is not configured",
    );
  });
});

describe("news article", () => {
  let ipc: FakeIpc;
  const article = (over: Partial<GameNewsDetail> = {}): GameNewsDetail => ({
    id: "n1",
    title: "T",
    excerpt: "E",
    body: "B",
    cover_image: "",
    published_at: "2026-01-01T00:00:00Z",
    like_count: 5,
    dislike_count: 2,
    comment_count: 1,
    game: { id: "g", title: "G", main_image: "", publisher: { id: "p", name: "P" } },
    comments: [{ id: "c1", content: "hi", created_at: "2026-01-01T00:00:00Z", user: { id: "me", pseudo: "me" } }],
    my_reaction: null,
    is_owner: true,
    news_type: null,
    ...over,
  });
  beforeEach(() => {
    ipc = freshApp();
  });

  it("restores the counts when a reaction fails and re-reads after", async () => {
    let served = article();
    ipc.on("get_news_detail", () => served).on("react_to_news", fakeError("API error 500 Internal Server Error: x"));
    const store = useCommunityStore();
    await store.loadArticle("n1");
    const pending = store.toggleReaction("DISLIKE");
    expect(store.article).toMatchObject({ like_count: 5, dislike_count: 3, my_reaction: "DISLIKE" });
    await pending;
    expect(store.article).toMatchObject({ like_count: 5, dislike_count: 2, my_reaction: null });
    expect(ipc.callsOf("get_news_detail")).toHaveLength(2);

    served = article({ is_owner: false });
    await store.loadArticle("n1");
    await store.toggleReaction("LIKE");
    expect(ipc.callsOf("react_to_news")).toHaveLength(1);
  });

  it("puts a comment back when the deletion fails or is refused", async () => {
    ipc.on("get_news_detail", () => article()).on("delete_news_comment", { success: false });
    const store = useCommunityStore();
    await store.loadArticle("n1");
    const pending = store.removeComment("c1");
    expect(store.article?.comments).toEqual([]);
    expect(store.article?.comment_count).toBe(0);
    await pending;
    await flush();
    expect(store.article?.comments.map((c) => c.id)).toEqual(["c1"]);
    expect(ipc.callsOf("delete_news_comment")[0]!.payload).toEqual({ newsId: "n1", commentId: "c1" });
  });

  it("sends a trimmed comment and nothing for a blank one", async () => {
    ipc
      .on("get_news_detail", () => article())
      .on("add_news_comment", (p) => ({
        comment: { id: "c2", content: p.content, created_at: "", user: { id: "me", pseudo: "me" } },
      }));
    const store = useCommunityStore();
    await store.loadArticle("n1");
    expect(await store.postComment("   ")).toBe(false);
    expect(await store.postComment("  nice  ")).toBe(true);
    expect(ipc.callsOf("add_news_comment").map((c) => c.payload)).toEqual([{ newsId: "n1", content: "nice" }]);
  });
});

describe("sharing news and updates", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp()
      .on("create_conversation", chatConversation("c-1", "f-1"))
      .on("send_message", chatMessage("m-1", "t"));
  });

  it("sends the chat's news and patch links with their texts and ids", async () => {
    const friends = useFriendsStore();
    await friends.sendNewsLink("f-1", "n-7", "Winter festival");
    await friends.sendUpdateLink("f-2", "u-3", "1.3.0", "Ember Cartographer");
    expect(ipc.callsOf("create_conversation").map((c) => c.payload)).toEqual([
      { body: { friend_id: "f-1", name: null, member_ids: null } },
      { body: { friend_id: "f-2", name: null, member_ids: null } },
    ]);
    expect(ipc.callsOf("send_message").map((c) => c.payload)).toEqual([
      {
        conversationId: "c-1",
        body: {
          content: "Check out this news: Winter festival",
          message_type: "NEWS_LINK",
          metadata: { ...NO_CARD, news_id: "n-7" },
        },
      },
      {
        conversationId: "c-1",
        body: {
          content: "Check out patch v1.3.0 for Ember Cartographer",
          message_type: "UPDATE_LINK",
          metadata: { ...NO_CARD, update_id: "u-3" },
        },
      },
    ]);
  });

  it("lists friends by initial, pseudo and presence, sends to the chosen one and closes", async () => {
    const sent: string[] = [];
    const mountPicker = () =>
      mount(SharePicker, {
        props: { heading: "Share news", empty: "No friends yet", send: async (id: string) => void sent.push(id) },
        global: { plugins: [getActivePinia()!, i18n] },
      });
    let w = mountPicker();
    expect(w.get('[data-testid="share-picker-empty"]').text()).toBe("No friends yet");
    w.unmount();

    const friends = useFriendsStore();
    friends.records = [
      friendRecord("f-1", "ada", { playing_game_id: "g-t", current_game_id: "g-t", current_game_title: "Tides" }),
      friendRecord("f-2", ""),
    ];
    friends.onPresence({ userId: "f-2", status: "away" });
    w = mountPicker();
    const texts = (selector: string) => w.findAll(selector).map((e) => e.text());
    expect([texts(".pq-share-picker__avatar"), texts("strong"), texts("small")]).toEqual([
      ["A", "?"],
      ["ada", ""],
      ["Playing Tides", "Away"],
    ]);
    await w.get('[data-testid="share-friend-f-2"]').trigger("click");
    await flushPromises();
    expect(sent).toEqual(["f-2"]);
    expect(w.emitted("close")).toHaveLength(1);
    w.unmount();
  });
});
