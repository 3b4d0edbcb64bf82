import { describe, expect, it } from "vitest";
import type { ForumGameSummary, ForumPoll, Guide } from "@/ipc/generated/commands";
import { switcherGames, withFollow, withSignup, withVote } from "@/stores/forum";
import { NO_GUIDE_FILTERS, featuredGuide, guideHub, type GuideFilters } from "@/stores/guides";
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

  const g = (id: string, over: Partial<Guide> = {}) =>
    ({
      id,
      title: `Guide ${id}`,
      author: "someone",
      summary: "",
      category: "TipsTricks",
      difficulty: "Medium",
      views: 0,
      rating: 0,
      featured: false,
      status: "published",
      saved: false,
      isMine: false,
      ...over,
    }) as Guide;
  const list = [
    g("a", { views: 10, rating: 4, featured: true, status: "draft", isMine: true }),
    g("b", { views: 30, rating: 2, featured: true, category: "Walkthrough", difficulty: "Hard" }),
    g("c", { views: 20, rating: 5, saved: true, author: "Marlow", summary: "Charting the REEF" }),
    g("d", { views: 5, rating: 3, status: "draft", isMine: true, difficulty: "Hard" }),
  ];
  const hub = (f: Partial<GuideFilters>) => {
    const r = guideHub(list, { ...NO_GUIDE_FILTERS, ...f });
    return { featured: r.featured?.id ?? null, list: r.list.map((x) => x.id), empty: r.empty };
  };
  it.each<[string, Partial<GuideFilters>, ReturnType<typeof hub>]>([
    // The featured draft is never featured; the featured one is not repeated; drafts lead.
    ["no filter, popular", {}, { featured: "b", list: ["a", "d", "c"], empty: null }],
    ["no filter, top rated", { sort: "top" }, { featured: "b", list: ["a", "d", "c"], empty: null }],
    ["no filter, recent", { sort: "recent" }, { featured: "b", list: ["a", "d", "c"], empty: null }],
    ["a category by its shown name", { category: "Walkthrough" }, { featured: null, list: ["b"], empty: null }],
    [
      "a category sent under another value",
      { category: "Tips & tricks", sort: "top" },
      { featured: null, list: ["c", "a", "d"], empty: null },
    ],
    ["a difficulty", { difficulty: "Hard" }, { featured: null, list: ["b", "d"], empty: null }],
    ["saved only", { saved: true }, { featured: null, list: ["c"], empty: null }],
    ["mine only, top rated", { mine: true, sort: "top" }, { featured: null, list: ["a", "d"], empty: null }],
    ["search on the author", { search: "  marlow " }, { featured: null, list: ["c"], empty: null }],
    ["search on the summary", { search: "reef" }, { featured: null, list: ["c"], empty: null }],
    ["search on the title", { search: "guide d" }, { featured: null, list: ["d"], empty: null }],
    ["nothing mine", { mine: true, difficulty: "Easy" }, { featured: null, list: [], empty: "mine" }],
    ["nothing saved", { saved: true, category: "Speedrun" }, { featured: null, list: [], empty: "saved" }],
    ["no match", { search: "zzz" }, { featured: null, list: [], empty: "filters" }],
  ])("%s", (_what, filters, expected) => {
    expect(hub(filters)).toEqual(expected);
  });
  it("says so when the game has no guide at all", () => {
    expect(guideHub([], NO_GUIDE_FILTERS)).toEqual({ featured: null, list: [], empty: "none" });
  });
});

describe("forum follows and the game switcher", () => {
  const forum = (game_id: string, is_following: boolean) =>
    ({ game_id, title: game_id.toUpperCase(), is_following }) as ForumGameSummary;
  const ids = (l: readonly ForumGameSummary[] | null) => l?.map((x) => `${x.game_id}:${x.is_following}`) ?? null;
  it.each<[string, ForumGameSummary[], ForumGameSummary[] | null, string, boolean, string[], string[] | null]>([
    ["unfollow removes it", [forum("a", true), forum("b", true)], null, "a", false, ["b:true"], null],
    [
      "follow from the results puts the result first",
      [forum("a", true)],
      [forum("b", false), forum("c", false)],
      "b",
      true,
      ["b:true", "a:true"],
      ["b:true", "c:false"],
    ],
    ["unfollow from the results marks them too", [forum("a", true)], [forum("a", true)], "a", false, [], ["a:false"]],
    ["follow of a game in neither list keeps the list", [forum("a", true)], null, "z", true, ["a:true"], null],
  ])("%s", (_what, following, results, id, follow, expectFollowing, expectResults) => {
    const next = withFollow(following, results, id, follow);
    expect(ids(next.following)).toEqual(expectFollowing);
    expect(ids(next.results)).toEqual(expectResults);
  });
  it("lists the current game first only when it is not followed", () => {
    const followed = [forum("a", true), forum("b", true)];
    expect(switcherGames(followed, { game_id: "c", title: "C" }).map((x) => x.game_id)).toEqual(["c", "a", "b"]);
    expect(switcherGames(followed, { game_id: "b", title: "B" }).map((x) => x.game_id)).toEqual(["a", "b"]);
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
