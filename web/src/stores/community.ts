import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type {
  GameNewsDetail,
  GameNewsSummary,
  GameUpdateDetail,
  GameUpdateSummary,
  Mod,
  ModInstallState,
  ModReview,
  RecentGameUpdate,
  TrendingMod,
} from "@/ipc/generated/commands";
import { mediaConfig } from "@/format/media";
import { classifyNewsType } from "@/format/news-type";
import { createGeneration, optimistic, registerPerUserReset } from "./generation";

export type Reaction = "LIKE" | "DISLIKE";

/** The post with its type replaced by the classified one. */
export function normaliseNews(post: GameNewsSummary): GameNewsSummary {
  return { ...post, news_type: classifyNewsType(post.news_type, post.title, post.excerpt) };
}

/** The reactions that count, by news id. */
export function reactionMap(items: { reaction_type: string; news: { id: string } }[]): Record<string, Reaction> {
  const out: Record<string, Reaction> = {};
  for (const i of items)
    if (i.reaction_type === "LIKE" || i.reaction_type === "DISLIKE") out[i.news.id] = i.reaction_type;
  return out;
}

const countKey = (r: Reaction) => (r === "LIKE" ? "like_count" : "dislike_count");

/** A reaction pressed on a post: the current one is taken back (a second
 *  press of the same one leaves none), the chosen one counted. */
export function withReaction<P extends { like_count: number; dislike_count: number }>(
  post: P,
  current: Reaction | null,
  pressed: Reaction,
): { post: P; next: Reaction | null } {
  const out = { ...post };
  if (current) out[countKey(current)] = Math.max(0, out[countKey(current)] - 1);
  const next = current === pressed ? null : pressed;
  if (next) out[countKey(next)] += 1;
  return { post: out, next };
}

/** The changelog text of an update: its own notes when they hold sections,
 *  else the file its address names, else its notes as they are. */
export async function changelogOf(
  detail: Pick<GameUpdateDetail, "changelog" | "changelog_url">,
  fetchMarkdown: (url: string) => Promise<string>,
  mediaBase = mediaConfig.mediaBase,
): Promise<string> {
  const notes = detail.changelog ?? "";
  if (notes.includes("##")) return notes;
  const raw = detail.changelog_url;
  if (raw) {
    const url = /^[a-z][a-z0-9+.-]*:/i.test(raw) ? raw : mediaBase ? `${mediaBase}/${raw.replace(/^\/+/, "")}` : raw;
    if (url.trim() === "") throw new Error("Changelog URL is missing");
    if (!/^https?:\/\//i.test(url)) throw new Error("Changelog CDN is not configured");
    return fetchMarkdown(url);
  }
  return notes;
}

/** News, game updates and mods: the game news lists with the user's own
 *  reactions, one article with reactions and comments, update notes and
 *  changelogs, and a game's mods with their install state. */
export const useCommunityStore = defineStore("community", () => {
  const generation = createGeneration();
  const newsByGame = ref<Record<string, GameNewsSummary[]>>({});
  const reactionsByGame = ref<Record<string, Record<string, Reaction>>>({});
  const article = ref<GameNewsDetail | null>(null);

  // ---- news ----

  /** A game's posts and the user's reactions; an error on the reactions
   *  counts as none. */
  async function loadGameNews(gameId: string): Promise<GameNewsSummary[]> {
    const posts = unwrap(await commands.getGameNews(gameId)).map(normaliseNews);
    let mine: Record<string, Reaction> = {};
    try {
      mine = reactionMap(unwrap(await commands.getMyNewsReactions(gameId)));
    } catch {
      mine = {};
    }
    await generation.guard(
      async () => null,
      () => {
        newsByGame.value[gameId] = posts;
        reactionsByGame.value[gameId] = mine;
      },
    );
    return posts;
  }

  const trendingNews = async (limit = 20) => unwrap(await commands.getTrendingNews(limit)).map(normaliseNews);

  async function loadArticle(newsId: string): Promise<GameNewsDetail> {
    const detail = unwrap(await commands.getNewsDetail(newsId));
    await generation.guard(
      async () => null,
      () => (article.value = detail),
    );
    return detail;
  }

  /** The lists of every game whose posts were read, read again. */
  async function refreshLists(): Promise<void> {
    await Promise.all(Object.keys(newsByGame.value).map((g) => loadGameNews(g).catch(() => undefined)));
  }

  async function settleArticle(newsId: string): Promise<void> {
    await Promise.all([loadArticle(newsId).catch(() => undefined), refreshLists()]);
  }

  /** Owners only; patches the open article at once, restores it on failure. */
  async function toggleReaction(pressed: Reaction): Promise<void> {
    const open = article.value;
    if (!open || !open.is_owner) return;
    const current = (open.my_reaction as Reaction | null) ?? null;
    await optimistic({
      generation,
      apply: () => {
        const before = article.value;
        const { post, next } = withReaction(open, current, pressed);
        article.value = { ...post, my_reaction: next };
        return before;
      },
      restore: (before) => (article.value = before),
      run: async () => unwrap(await commands.reactToNews(open.id, pressed)),
      settle: () => settleArticle(open.id),
    }).catch(() => undefined);
  }

  /** Owners only; the trimmed text, nothing when it is empty. */
  async function postComment(text: string): Promise<boolean> {
    const open = article.value;
    const content = text.trim();
    if (!open || !open.is_owner || content === "") return false;
    try {
      unwrap(await commands.addNewsComment(open.id, content));
      return true;
    } finally {
      await settleArticle(open.id);
    }
  }

  /** Drops the comment at once; a failure, or a deletion the backend did
   *  not carry out, puts it back. */
  async function removeComment(commentId: string): Promise<void> {
    const open = article.value;
    if (!open) return;
    await optimistic({
      generation,
      apply: () => {
        const before = article.value;
        article.value = {
          ...open,
          comments: open.comments.filter((c) => c.id !== commentId),
          comment_count: Math.max(0, open.comment_count - 1),
        };
        return before;
      },
      restore: (before) => (article.value = before),
      run: async () => {
        const answer = unwrap(await commands.deleteNewsComment(open.id, commentId));
        if (!answer.success) throw new Error("The comment could not be deleted");
      },
      settle: () => settleArticle(open.id),
    }).catch(() => undefined);
  }

  const closeArticle = () => (article.value = null);

  // ---- updates ----

  const gameUpdates = async (gameId: string): Promise<GameUpdateSummary[]> =>
    unwrap(await commands.getGameUpdates(gameId));
  const recentUpdates = async (limit = 3): Promise<RecentGameUpdate[]> =>
    unwrap(await commands.getRecentUpdates(limit));

  async function updateWithChangelog(updateId: string): Promise<{ detail: GameUpdateDetail; markdown: string }> {
    const detail = unwrap(await commands.getUpdateDetail(updateId));
    const markdown = await changelogOf(detail, async (url) => unwrap(await commands.fetchChangelogMarkdown(url)));
    return { detail, markdown };
  }

  // ---- mods ----

  const gameMods = async (gameId: string): Promise<Mod[]> => unwrap(await commands.getGameMods(gameId));
  const trendingMods = async (limit = 3): Promise<TrendingMod[]> => unwrap(await commands.getTrendingMods(limit));
  const modDetail = async (modId: string) => unwrap(await commands.getModDetail(modId));
  const install = async (modId: string): Promise<ModInstallState> => unwrap(await commands.installMod(modId));
  const uninstall = async (modId: string): Promise<ModInstallState> => unwrap(await commands.uninstallMod(modId));
  const setActive = async (modId: string, active: boolean): Promise<ModInstallState> =>
    unwrap(await commands.setModActive(modId, active));
  const applyUpdate = async (modId: string): Promise<ModInstallState> => unwrap(await commands.applyModUpdate(modId));
  const reorder = async (gameId: string, order: string[]) => unwrap(await commands.reorderMods(gameId, order));
  const setProfile = async (gameId: string, activeIds: string[]) =>
    unwrap(await commands.setModsProfile(gameId, activeIds));
  const review = async (modId: string, recommend: boolean, text: string) =>
    unwrap(await commands.addModReview(modId, { recommend, text: text.trim() }));
  const voteHelpful = async (r: ModReview) => unwrap(await commands.voteModReviewHelpful(r.id, !r.voted));

  function reset(): void {
    generation.bump();
    newsByGame.value = {};
    reactionsByGame.value = {};
    article.value = null;
  }
  registerPerUserReset("community", reset);

  return {
    newsByGame,
    reactionsByGame,
    article,
    loadGameNews,
    trendingNews,
    loadArticle,
    toggleReaction,
    postComment,
    removeComment,
    closeArticle,
    gameUpdates,
    recentUpdates,
    updateWithChangelog,
    gameMods,
    trendingMods,
    modDetail,
    install,
    uninstall,
    setActive,
    applyUpdate,
    reorder,
    setProfile,
    review,
    voteHelpful,
    reset,
  };
});
