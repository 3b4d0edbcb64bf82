import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type {
  ForumCommunityTab,
  ForumGameSummary,
  ForumOfficialTab,
  ForumOverview,
  ForumPoll,
  ForumThreadDetail,
  ForumThreadSummary,
} from "@/ipc/generated/commands";
import { createGeneration, registerPerUserReset } from "./generation";

/** The poll as shown at once after a vote: the chosen option gains one, the
 *  option voted before loses one, the total grows only for a first vote, and
 *  every share is its votes over the total, rounded (0 for no votes). A vote
 *  for the option already chosen changes nothing. */
export function withVote(poll: ForumPoll, optionId: string): ForumPoll {
  const before = poll.user_option_id ?? null;
  if (before === optionId) return poll;
  const total = poll.total_votes + (before === null ? 1 : 0);
  const options = poll.options.map((o) => {
    const votes = o.vote_count + (o.id === optionId ? 1 : 0) - (o.id === before ? 1 : 0);
    return { ...o, vote_count: Math.max(0, votes) };
  });
  return {
    ...poll,
    total_votes: total,
    user_option_id: optionId,
    options: options.map((o) => ({ ...o, pct: total === 0 ? 0 : Math.round((o.vote_count / total) * 100) })),
  };
}

/** An event's sign-up switched at once: the count moves by one, never below zero. */
export function withSignup<E extends { joined: boolean; signup_count: number }>(event: E): E {
  const joined = !event.joined;
  return { ...event, joined, signup_count: Math.max(0, event.signup_count + (joined ? 1 : -1)) };
}

/** Forums: the followed ones and the search, a game forum's overview with its
 *  threads, one thread, and the official and community tabs. */
export const useForumStore = defineStore("forum", () => {
  const generation = createGeneration();
  const following = ref<ForumGameSummary[]>([]);
  const overview = ref<ForumOverview | null>(null);
  const threads = ref<ForumThreadSummary[]>([]);
  const thread = ref<ForumThreadDetail | null>(null);
  const official = ref<ForumOfficialTab | null>(null);
  const community = ref<ForumCommunityTab | null>(null);

  const keep = <T>(value: T, apply: (v: T) => void) => generation.guard(async () => value, apply);

  async function loadFollowing(): Promise<void> {
    const list = unwrap(await commands.getForumFollowing());
    await keep(list, (v) => (following.value = v));
  }
  const search = async (query: string) => unwrap(await commands.searchForums(query, null, null));

  async function openForum(gameId: string, category: string | null = null): Promise<void> {
    const [o, t] = await Promise.all([
      commands.getForumOverview(gameId).then(unwrap),
      commands.getForumThreads(gameId, category).then(unwrap),
    ]);
    await keep([o, t] as const, ([ov, list]) => {
      overview.value = ov;
      threads.value = list;
    });
  }
  async function loadThreads(gameId: string, category: string | null): Promise<void> {
    const list = unwrap(await commands.getForumThreads(gameId, category));
    await keep(list, (v) => (threads.value = v));
  }
  async function openThread(threadId: string): Promise<void> {
    const detail = unwrap(await commands.getForumThread(threadId));
    await keep(detail, (v) => (thread.value = v));
  }
  async function createThread(gameId: string, title: string, categoryId: string, body: string, tags: string[]) {
    const made = unwrap(await commands.createForumThread(gameId, title, categoryId, body, tags.length ? tags : null));
    await loadThreads(gameId, null).catch(() => undefined);
    return made.thread_id;
  }
  async function reply(body: string): Promise<void> {
    const open = thread.value;
    if (!open || body.trim() === "") return;
    try {
      unwrap(await commands.createForumPost(open.id, body));
    } finally {
      await openThread(open.id).catch(() => undefined);
    }
  }
  async function toggleLike(postId: string): Promise<void> {
    const result = unwrap(await commands.toggleForumPostLike(postId));
    const open = thread.value;
    if (!open) return;
    thread.value = {
      ...open,
      posts: open.posts.map((p) =>
        p.id === postId && p.liked_by_me !== result.liked
          ? { ...p, liked_by_me: result.liked, like_count: Math.max(0, p.like_count + (result.liked ? 1 : -1)) }
          : p,
      ),
    };
  }
  async function toggleFollow(gameId: string): Promise<void> {
    const result = unwrap(await commands.toggleForumFollow(gameId));
    if (overview.value?.game_id === gameId) overview.value = { ...overview.value, is_following: result.is_following };
    await loadFollowing().catch(() => undefined);
  }

  async function loadOfficial(gameId: string): Promise<void> {
    const tab = unwrap(await commands.getForumOfficial(gameId));
    await keep(tab, (v) => (official.value = v));
  }
  /** Shown at once; whatever the answer, the tab is read again (restored first on a failure). */
  async function vote(gameId: string, optionId: string): Promise<void> {
    const before = official.value;
    if (before?.poll) official.value = { ...before, poll: withVote(before.poll, optionId) };
    try {
      unwrap(await commands.voteForumPoll(gameId, optionId));
    } catch (e) {
      official.value = before;
      throw e;
    } finally {
      await loadOfficial(gameId).catch(() => undefined);
    }
  }

  async function loadCommunity(gameId: string): Promise<void> {
    const tab = unwrap(await commands.getForumCommunity(gameId));
    await keep(tab, (v) => (community.value = v));
  }
  async function toggleEvent(gameId: string, eventId: string): Promise<void> {
    const before = community.value;
    if (before)
      community.value = { ...before, events: before.events.map((e) => (e.id === eventId ? withSignup(e) : e)) };
    try {
      const result = unwrap(await commands.toggleForumEventSignup(eventId));
      if (community.value)
        community.value = {
          ...community.value,
          events: community.value.events.map((e) => (e.id === eventId ? { ...e, ...result } : e)),
        };
    } catch (e) {
      community.value = before;
      throw e;
    } finally {
      await loadCommunity(gameId).catch(() => undefined);
    }
  }
  async function toggleGroup(gameId: string, lfgId: string): Promise<void> {
    const before = community.value;
    if (before)
      community.value = { ...before, lfg: before.lfg.map((l) => (l.id === lfgId ? { ...l, joined: !l.joined } : l)) };
    try {
      const result = unwrap(await commands.toggleForumLfgJoin(lfgId));
      if (community.value)
        community.value = {
          ...community.value,
          lfg: community.value.lfg.map((l) =>
            l.id === lfgId ? { ...l, joined: result.joined, slots_label: result.slots_label } : l,
          ),
        };
    } catch (e) {
      community.value = before;
      throw e;
    } finally {
      await loadCommunity(gameId).catch(() => undefined);
    }
  }

  function reset(): void {
    generation.bump();
    following.value = [];
    overview.value = null;
    threads.value = [];
    thread.value = null;
    official.value = null;
    community.value = null;
  }
  registerPerUserReset("forum", reset);

  return {
    following,
    overview,
    threads,
    thread,
    official,
    community,
    loadFollowing,
    search,
    openForum,
    loadThreads,
    openThread,
    createThread,
    reply,
    toggleLike,
    toggleFollow,
    loadOfficial,
    vote,
    loadCommunity,
    toggleEvent,
    toggleGroup,
    reset,
  };
});
