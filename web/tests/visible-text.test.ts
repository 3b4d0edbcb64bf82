import { flushPromises, mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { renderStoreText, storeTextToPlain } from "@/format/rich-text";
import { visibleText } from "@/format/visible-text";
import ForumText from "@/pages/forum/ForumText.vue";
import ShareGame from "@/pages/library/game/ShareGame.vue";
import { i18n } from "@/i18n";
import { useFriendsStore } from "@/stores/friends";
import { freshApp, friendRecord } from "./support";

describe("visible text", () => {
  it("shows what reorders or hides text escaped, and keeps what builds emoji", () => {
    const cases: [string, string, string][] = [
      ["plain text", "Bea · ナナ · مرحبا", "Bea · ナナ · مرحبا"],
      ["bidi override", "bea\u202egpj.exe", "bea\\u{202E}gpj.exe"],
      ["isolates and marks", "a\u2066b\u2069c\u200fd\u061ce", "a\\u{2066}b\\u{2069}c\\u{200F}d\\u{061C}e"],
      ["zero-width characters", "ad\u200bmi\u200cn\u2060\ufeff", "ad\\u{200B}mi\\u{200C}n\\u{2060}\\u{FEFF}"],
      ["invisible fillers and joiners", "a\u034fb\u3164c\u00add", "a\\u{034F}b\\u{3164}c\\u{00AD}d"],
      ["controls and separators", "a\nb\u2028c\u0085d", "a\\u{000A}b\\u{2028}c\\u{0085}d"],
      ["tags outside a flag", "a\u{e0041}b", "a\\u{E0041}b"],
      ["a selector with nothing to select", "\ufe0f\u{e0100}x\ufe0f\ufe0f", "\\u{FE0F}\\u{E0100}x\ufe0f\\u{FE0F}"],
      ["a joiner between letters", "a\u200db", "a\\u{200D}b"],
      [
        "joiners of scripts that write with them",
        "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 \u0915\u094d\u200d\u0937",
        "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 \u0915\u094d\u200d\u0937",
      ],
      ["a joiner at the edge of such a word", "\u200c\u0645 \u0645\u200c", "\\u{200C}\u0645 \u0645\\u{200C}"],
      [
        "emoji sequences",
        "\u{1f468}\u200d\u{1f469}\u200d\u{1f467} \u2764\ufe0f\u200d\u{1f525} 1\ufe0f\u20e3",
        "\u{1f468}\u200d\u{1f469}\u200d\u{1f467} \u2764\ufe0f\u200d\u{1f525} 1\ufe0f\u20e3",
      ],
      ["a skin tone before a joiner", "\u{1f469}\u{1f3fd}\u200d\u{1f4bb}", "\u{1f469}\u{1f3fd}\u200d\u{1f4bb}"],
      [
        "a subdivision flag",
        "\u{1f3f4}\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f}!",
        "\u{1f3f4}\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f}!",
      ],
      ["no text", "", ""],
    ];
    for (const [what, text, shown] of cases) expect(visibleText(text), what).toBe(shown);
    expect(visibleText(null)).toBe("");
    expect(visibleText("line one\n\tline two\u202e", { multiline: true })).toBe("line one\n\tline two\\u{202E}");
  });

  it("is what friends' names, forum posts and store texts show", async () => {
    const ipc = freshApp();
    ipc.on("get_friends", [friendRecord("f1", "bea\u202egpj.exe")]);
    await useFriendsStore().loadFriends();
    const share = mount(ShareGame, { props: { gameId: "g-1", title: "Forge" }, global: { plugins: [i18n] } });
    await share.get('[data-testid="game-share"]').trigger("click");
    await flushPromises();
    expect(share.get(".pq-friend-row__name").text()).toBe("bea\\u{202E}gpj.exe");

    const post = mount(ForumText, { props: { text: "first line\nsee\u200b here\u202e" } });
    expect(post.text()).toBe("first line\nsee\\u{200B} here\\u{202E}");

    const description = renderStoreText("**Forge**\u202e your way\n\nnext\u200b");
    expect(description).toBe("<p><strong>Forge</strong>\\u{202E} your way</p>\n<p>next\\u{200B}</p>");
    expect(storeTextToPlain("Forge\u202e\u200d")).toBe("Forge\\u{202E}\\u{200D}");
  });
});
