import { describe, expect, it } from "vitest";
import type { ForumPoll, Guide } from "@/ipc/generated/commands";
import { withSignup, withVote } from "@/stores/forum";
import { featuredGuide } from "@/stores/guides";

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
