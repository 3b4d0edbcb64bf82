import { describe, expect, it } from "vitest";
import type { ForumPoll, Guide } from "@/ipc/generated/commands";
import { withSignup, withVote } from "@/stores/forum";
import { featuredGuide } from "@/stores/guides";
import { insertToken, linkToken, roadmapDone, splitForumText, withReaction } from "@/format/forum-links";

const poll = (user: string | null, votes: [number, number], total: number): ForumPoll => ({
  id: "p",
  question: "Q",
  total_votes: total,
  user_option_id: user,
  options: [
    { id: "a", label: "A", vote_count: votes[0], pct: 0 },
    { id: "b", label: "B", vote_count: votes[1], pct: 0 },
  ],
});
const shares = (p: ForumPoll) => p.options.map((o) => [o.vote_count, o.pct]);

describe("forum arithmetic shown before the answer", () => {
  it.each([
    [
      "a first vote adds to the total",
      poll(null, [1, 2], 3),
      "a",
      4,
      [
        [2, 50],
        [2, 50],
      ],
    ],
    [
      "a changed vote moves one vote over",
      poll("b", [1, 2], 3),
      "a",
      3,
      [
        [2, 67],
        [1, 33],
      ],
    ],
    [
      "a first vote in an empty poll",
      poll(null, [0, 0], 0),
      "b",
      1,
      [
        [0, 0],
        [1, 100],
      ],
    ],
  ])("%s", (_what, before, option, total, expected) => {
    const after = withVote(before, option);
    expect(after.total_votes).toBe(total);
    expect(after.user_option_id).toBe(option);
    expect(shares(after)).toEqual(expected);
  });

  it("a re-vote for the option already chosen changes nothing", () => {
    const before = poll("a", [3, 1], 4);
    expect(withVote(before, "a")).toEqual(before);
  });

  it.each([
    [
      { joined: false, signup_count: 4 },
      { joined: true, signup_count: 5 },
    ],
    [
      { joined: true, signup_count: 5 },
      { joined: false, signup_count: 4 },
    ],
    [
      { joined: true, signup_count: 0 },
      { joined: false, signup_count: 0 },
    ],
  ])("an event sign-up %o switches to %o", (before, after) => {
    expect(withSignup(before)).toEqual(after);
  });
});

describe("guides hub", () => {
  const guide = (id: string, featured: boolean, status: string) => ({ id, featured, status }) as Guide;
  it("features the first featured guide that is not a draft", () => {
    expect(
      featuredGuide([guide("a", true, "draft"), guide("b", false, "published"), guide("c", true, "published")])?.id,
    ).toBe("c");
    expect(featuredGuide([guide("a", false, "published")])).toBeNull();
  });
});

describe("forum link tokens", () => {
  it("cleans a label so the token still parses", () => {
    const token = linkToken({ type: "thread", id: "t-1", label: "  Boss | loot ]guide  ", gameId: "g" });
    expect(token).toBe("[[thread:t-1|Boss · loot guide]]");
    expect(splitForumText(`see ${token}!`)).toEqual([
      { kind: "text", text: "see " },
      { kind: "link", type: "thread", id: "t-1", label: "Boss · loot guide", gameId: null },
      { kind: "text", text: "!" },
    ]);
  });

  it.each([
    ["mod", "[[mod:m-1|Skins|g-ember]]", "g-ember"],
    ["guide", "[[guide:gd-1|Route|g-tides]]", "g-tides"],
  ] as const)("a %s token carries its game", (type, token, gameId) => {
    expect(linkToken({ type, id: token.split(":")[1]!.split("|")[0]!, label: token.split("|")[1]!, gameId })).toBe(
      token,
    );
    expect(splitForumText(token)).toEqual([
      { kind: "link", type, id: token.split(":")[1]!.split("|")[0], label: token.split("|")[1], gameId },
    ]);
  });

  it.each([
    ["plain text", "no links here"],
    ["an unknown type", "[[user:u-1|Ada]]"],
    ["an unclosed token", "[[thread:t-1|Half"],
    ["the empty text", ""],
  ])("keeps %s as one plain part", (_what, text) => {
    expect(splitForumText(text)).toEqual([{ kind: "text", text }]);
  });

  it("puts a token in place of the selection with the cursor after it", () => {
    expect(insertToken("abcdef", 2, 4, "[[x]]")).toEqual({ text: "ab[[x]]ef", cursor: 7 });
  });
});

describe("forum creation reactions and the roadmap", () => {
  const counts = (like: number, fire: number, star: number) => ({
    like_count: like,
    fire_count: fire,
    star_count: star,
  });
  it.each([
    ["a first reaction", null, "fire", counts(1, 1, 0), "fire"],
    ["the same one again clears it", "like", "like", counts(0, 0, 0), null],
    ["another one moves it", "like", "star", counts(0, 0, 1), "star"],
    ["never below zero", "fire", "like", counts(2, 0, 0), "like"],
  ] as const)("%s", (_what, current, pressed, after, reaction) => {
    // One like to start with; "fire" as the current reaction has a count of 0.
    const out = withReaction(counts(1, 0, 0), current, pressed);
    expect(out.reaction).toBe(reaction);
    expect(out.creation).toEqual(after);
  });

  it.each([
    [{ done: ["a"], in_progress: ["b"], planned: ["c"] }, 33],
    [{ done: ["a", "b"], in_progress: [], planned: [] }, 100],
    [{ done: [], in_progress: [], planned: [] }, 0],
  ])("the roadmap %o is %i% done", (roadmap, pct) => {
    expect(roadmapDone(roadmap)).toBe(pct);
  });
});
