import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type {
  ForumCommunityTab,
  ForumCreationDetail,
  ForumCreationSummary,
  ForumGameSummary,
  ForumOfficialTab,
  ForumOverview,
  ForumPoll,
  ForumThreadDetail,
  ForumThreadSummary,
} from "@/ipc/generated/commands";
import type { GameUpdateSummary } from "@/ipc/types";
import { withReaction, type ForumLink } from "@/format/forum-links";
import { changelogOf } from "./community";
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

/** The followed list and the search results as shown at once after a follow
 *  or unfollow of one game: an unfollowed game leaves the followed list; a
 *  followed one is marked there or, when missing, put first from the search
 *  results; the results carry the new state. */
export function withFollow(
  following: readonly ForumGameSummary[],
  results: readonly ForumGameSummary[] | null,
  gameId: string,
  follow: boolean,
): { following: ForumGameSummary[]; results: ForumGameSummary[] | null } {
  const mark = (g: ForumGameSummary) => (g.game_id === gameId ? { ...g, is_following: follow } : g);
  const nextResults = results ? results.map(mark) : null;
  let nextFollowing: ForumGameSummary[];
  if (!follow) nextFollowing = following.filter((g) => g.game_id !== gameId);
  else if (following.some((g) => g.game_id === gameId)) nextFollowing = following.map(mark);
  else {
    const found = nextResults?.find((g) => g.game_id === gameId);
    nextFollowing = found ? [found, ...following] : [...following];
  }
  return { following: nextFollowing, results: nextResults };
}

/** The game switcher's forums: the followed ones, with the current game
 *  first when it is not among them. */
export function switcherGames(
  following: readonly ForumGameSummary[],
  current: { game_id: string; title: string } | null,
): { game_id: string; title: string }[] {
  const list = following.map((g) => ({ game_id: g.game_id, title: g.title }));
  if (current && !list.some((g) => g.game_id === current.game_id))
    list.unshift({ game_id: current.game_id, title: current.title });
  return list;
}

/** Forums: the followed ones and the search, a game forum's overview with its
 *  threads, one thread, and the official and community tabs. */
export const useForumStore = defineStore("forum", () => {
  const generation = createGeneration();
  const following = ref<ForumGameSummary[]>([]);
  const results = ref<ForumGameSummary[] | null>(null);
  const overview = ref<ForumOverview | null>(null);
  const threads = ref<ForumThreadSummary[]>([]);
  const thread = ref<ForumThreadDetail | null>(null);
  const official = ref<ForumOfficialTab | null>(null);
  const community = ref<ForumCommunityTab | null>(null);
  const creations = ref<ForumCreationSummary[]>([]);
  const creation = ref<ForumCreationDetail | null>(null);

  const keep = <T>(value: T, apply: (v: T) => void) => generation.guard(async () => value, apply);

  async function loadFollowing(): Promise<void> {
    const list = unwrap(await commands.getForumFollowing());
    await keep(list, (v) => (following.value = v));
  }
  /** Searches with the trimmed text; an empty text shows no results. */
  async function search(query: string): Promise<void> {
    const text = query.trim();
    if (text === "") {
      results.value = null;
      return;
    }
    const found = unwrap(await commands.searchForums(text, null, null));
    await keep(found, (v) => (results.value = v));
  }

  /** The overview first, then (unless `current` says a newer opening began)
   *  the followed list for the game switcher and the category's threads. */
  async function openForum(gameId: string, category: string | null = null, current = () => true): Promise<void> {
    currentCategory = category;
    const ov = unwrap(await commands.getForumOverview(gameId));
    if (!current()) return;
    await keep(ov, (v) => (overview.value = v));
    const [list] = await Promise.all([
      commands.getForumThreads(gameId, category).then(unwrap),
      loadFollowing().catch(() => undefined),
    ]);
    if (current()) await keep(list, (v) => (threads.value = v));
  }
  let currentCategory: string | null = null;
  async function loadThreads(gameId: string, category: string | null): Promise<void> {
    currentCategory = category;
    const list = unwrap(await commands.getForumThreads(gameId, category));
    await keep(list, (v) => (threads.value = v));
  }
  async function openThread(threadId: string): Promise<void> {
    const detail = unwrap(await commands.getForumThread(threadId));
    await keep(detail, (v) => (thread.value = v));
  }
  async function createThread(gameId: string, title: string, categoryId: string, body: string, tags: string[]) {
    const made = unwrap(await commands.createForumThread(gameId, title, categoryId, body, tags.length ? tags : null));
    await Promise.all([
      loadThreads(gameId, currentCategory).catch(() => undefined),
      commands
        .getForumOverview(gameId)
        .then(unwrap)
        .then((v) => keep(v, (o) => (overview.value = o)))
        .catch(() => undefined),
    ]);
    return made.thread_id;
  }
  /** Posts a reply; the thread and the game's thread lists are read again. */
  async function reply(body: string): Promise<void> {
    const open = thread.value;
    if (!open || body.trim() === "") return;
    unwrap(await commands.createForumPost(open.id, body));
    await Promise.all([
      openThread(open.id).catch(() => undefined),
      loadThreads(open.game_id, currentCategory).catch(() => undefined),
    ]);
  }
  /** Flipped at once with the count moved by one; the answer's state is
   *  kept, a failure puts the post back. */
  async function toggleLike(postId: string): Promise<void> {
    const before = thread.value;
    const patch = (liked: boolean) => {
      const open = thread.value;
      if (!open) return;
      thread.value = {
        ...open,
        posts: open.posts.map((p) =>
          p.id === postId && p.liked_by_me !== liked
            ? { ...p, liked_by_me: liked, like_count: Math.max(0, p.like_count + (liked ? 1 : -1)) }
            : p,
        ),
      };
    };
    const post = before?.posts.find((p) => p.id === postId);
    if (post) patch(!post.liked_by_me);
    try {
      patch(unwrap(await commands.toggleForumPostLike(postId)).liked);
    } catch (e) {
      if (thread.value?.id === before?.id) thread.value = before;
      throw e;
    }
  }
  /** Shown at once in the overview, the followed list and the search
   *  results; the overview then takes the server's state. A failure puts
   *  everything back. */
  async function toggleFollow(gameId: string): Promise<void> {
    const before = { overview: overview.value, following: following.value, results: results.value };
    const current =
      overview.value?.game_id === gameId
        ? overview.value.is_following
        : (results.value?.find((g) => g.game_id === gameId)?.is_following ??
          following.value.some((g) => g.game_id === gameId));
    const patched = withFollow(following.value, results.value, gameId, !current);
    following.value = patched.following;
    results.value = patched.results;
    if (overview.value?.game_id === gameId) overview.value = { ...overview.value, is_following: !current };
    try {
      const result = unwrap(await commands.toggleForumFollow(gameId));
      if (overview.value?.game_id === gameId) overview.value = { ...overview.value, is_following: result.is_following };
    } catch (e) {
      overview.value = before.overview;
      following.value = before.following;
      results.value = before.results;
      throw e;
    }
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

  // ---- creations ----

  async function loadCreations(gameId: string): Promise<void> {
    const list = unwrap(await commands.getForumCreations(gameId));
    await keep(list, (v) => (creations.value = v));
  }
  async function openCreation(creationId: string): Promise<void> {
    const detail = unwrap(await commands.getForumCreation(creationId));
    await keep(detail, (v) => (creation.value = v));
  }
  async function shareCreation(gameId: string, title: string, imageUrl: string, category: string): Promise<string> {
    const made = unwrap(await commands.createForumCreation(gameId, title, imageUrl, category));
    await loadCreations(gameId).catch(() => undefined);
    return made.id;
  }
  /** Shown at once; the answer's reaction is kept, a failure restores the counts. */
  async function react(kind: "like" | "fire" | "star"): Promise<void> {
    const before = creation.value;
    if (!before) return;
    const { creation: shown, reaction } = withReaction(before, before.my_reaction, kind);
    creation.value = { ...shown, my_reaction: reaction };
    try {
      const answer = unwrap(await commands.reactForumCreation(before.id, kind));
      if (creation.value?.id === before.id) creation.value = { ...creation.value, my_reaction: answer.reaction };
    } catch (e) {
      creation.value = before;
      throw e;
    }
  }
  async function comment(content: string): Promise<void> {
    const open = creation.value;
    if (!open || content.trim() === "") return;
    const made = unwrap(await commands.commentForumCreation(open.id, content.trim()));
    if (creation.value?.id === open.id)
      creation.value = { ...creation.value, comments: [...creation.value.comments, made] };
  }

  // ---- official patch notes and the link picker ----

  const patches = async (gameId: string): Promise<GameUpdateSummary[]> => unwrap(await commands.getGameUpdates(gameId));
  const patchNotes = (u: GameUpdateSummary): Promise<string> =>
    changelogOf({ changelog: u.changelog, changelog_url: u.changelog_url ?? "" }, async (url) =>
      unwrap(await commands.fetchChangelogMarkdown(url)),
    );

  /** What a text may link to: this game's threads, creations, mods and guides. */
  async function linkTargets(gameId: string): Promise<Record<ForumLink["type"], (ForumLink & { sub: string })[]>> {
    const [t, c, m, g] = await Promise.all([
      commands.getForumThreads(gameId, "all").then(unwrap),
      commands.getForumCreations(gameId).then(unwrap),
      commands.getGameMods(gameId).then((r) => (r.status === "ok" ? r.data : [])),
      commands.getGameGuides(gameId).then((r) => (r.status === "ok" ? r.data : [])),
    ]);
    return {
      thread: t.map((x) => ({ type: "thread", id: x.id, label: x.title, gameId, sub: x.category_label })),
      creation: c.map((x) => ({ type: "creation", id: x.id, label: x.title, gameId, sub: x.category_label })),
      mod: m.map((x) => ({ type: "mod", id: x.id, label: x.title, gameId, sub: x.author })),
      guide: g.map((x) => ({ type: "guide", id: x.id, label: x.title, gameId, sub: x.author })),
    };
  }

  function reset(): void {
    generation.bump();
    creations.value = [];
    creation.value = null;
    following.value = [];
    results.value = null;
    overview.value = null;
    threads.value = [];
    thread.value = null;
    official.value = null;
    community.value = null;
  }
  registerPerUserReset("forum", reset);

  return {
    following,
    results,
    overview,
    threads,
    thread,
    official,
    community,
    creations,
    creation,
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
    loadCreations,
    openCreation,
    shareCreation,
    react,
    comment,
    patches,
    patchNotes,
    linkTargets,
    reset,
  };
});
