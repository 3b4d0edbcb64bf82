import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  GameNewsDetail,
  GameNewsSummary,
  GameUpdateDetail,
  GameUpdateSummary,
  Mod,
  ModInstallState,
  ModReview,
} from "@/ipc/generated/commands";

// News, game updates and mods of the browser demo, each command answered in
// its declared result form: a game's five mods with per-game install state,
// three updates (the newest with sections inline, the older ones with a
// changelog file), and three posts per game with reactions and comments.
// Browser tests steer failures through `failing`.

export interface DemoCommunityState {
  mods: Record<string, Mod[]>;
  reactions: Record<string, "LIKE" | "DISLIKE">;
  comments: Record<string, GameNewsDetail["comments"]>;
  failing: Record<string, string>;
  /** The demo user's id, for the author of new comments. */
  userId: string;
}

const TITLES: Record<string, string> = {
  "g-ember": "Ember Cartographer",
  "g-tides": "Tides of Éloria",
  "g-brass": "Brass Lantern",
};
const MOD_TITLES = ["Extended Campaign", "Midnight Skins", "Frontier Maps", "Clean HUD", "Rebalanced Economy"];
const CATEGORIES = ["Gameplay", "Skins", "Maps", "UI", "Balancing"];

const review = (modId: string, i: number): ModReview => ({
  id: `${modId}-r${i}`,
  user: i ? "Corvid" : "Marlow",
  avatar: null,
  recommend: i === 0,
  date: `${2 + i * 5} days ago`,
  text: i ? "Clashes with other UI mods." : "Works great with the latest patch.",
  helpful: 3 + i,
  voted: false,
});

function seedMods(gameId: string): Mod[] {
  return MOD_TITLES.map((title, k) => {
    const id = `${gameId}-mod-${k}`;
    return {
      id,
      title,
      author: k % 2 ? "Corvid" : "Marlow",
      category: CATEGORIES[k]!,
      verified: k !== 4,
      cover: `demo/${gameId}.jpg`,
      shots: [`demo/${gameId}-1.jpg`],
      positive: 50,
      reviews: 2,
      downloads: 1200 * (k + 1) + k * 9000,
      size: 0.25 * (k + 1),
      version: `1.${k + 2}.0`,
      updated: `${3 + k * 4} days ago`,
      installed: k < 3,
      active: k < 3,
      order: k < 3 ? k + 1 : null,
      updateAvailable: k === 1,
      requires: k === 3 ? `${gameId}-mod-0` : null,
      conflicts: k === 2 ? [`${gameId}-mod-0`] : k === 0 ? [`${gameId}-mod-2`] : [],
      short: `${title} for ${TITLES[gameId] ?? gameId}.`,
      long: `## What it does\n\n${title} reworks part of the game.`,
      changelog: `## 1.${k + 2}.0\n- Compatible with the latest update`,
      reviewsList: [review(id, 0), review(id, 1)],
    };
  });
}

function update(gameId: string, k: number): GameUpdateSummary {
  return {
    id: `${gameId}-u${k}`,
    version: `1.${3 - k}.0`,
    date: new Date(Date.now() - (k * 20 + 2) * 86_400_000).toISOString(),
    status: ["stable", "beta", "stable"][k]!,
    changelog:
      k === 0
        ? "## [Feature] New region\n- The salt flats\n- Two companions\n\n## Bug fixes\n- Saves load after a crash\n\n" +
          "## Balance\n- [NERF] Damage: 10 → 8\n```diff\n- Range: 20\n+ Range: 24\n# buff\n# delta\n```"
        : "Stability improvements.",
    changelog_url: k === 0 ? "" : `changelogs/${gameId}-${k}.md`,
    portal_title: k === 0 ? "Patch notes" : null,
  };
}

function post(gameId: string, k: number, s: DemoCommunityState): GameNewsSummary {
  const id = `${gameId}-n${k}`;
  const mine = s.reactions[id];
  return {
    id,
    title: ["Patch 1.3 is live", "The winter tournament starts Friday", "Fan art spotlight"][k]!,
    excerpt: "What changed, and what comes next.",
    cover_image: `demo/${gameId}.jpg`,
    published_at: new Date(Date.now() - (k * 3 + 1) * 86_400_000).toISOString(),
    like_count: 10 + k + (mine === "LIKE" ? 1 : 0),
    dislike_count: k + (mine === "DISLIKE" ? 1 : 0),
    comment_count: 1 + (s.comments[id]?.length ?? 0),
    game: { id: gameId, title: TITLES[gameId] ?? gameId, main_image: `demo/${gameId}.jpg` },
    is_owner: gameId !== "g-brass",
    news_type: k === 0 ? "hotfix" : null,
  };
}

export function addDemoCommunity(ipc: FakeIpc, userId: string): DemoCommunityState {
  const s: DemoCommunityState = { mods: {}, reactions: {}, comments: {}, failing: {}, userId };
  const fail = (command: string) => (s.failing[command] ? fakeError(s.failing[command]!) : null);
  const modsOf = (gameId: string) => (s.mods[gameId] ??= seedMods(gameId));
  const findMod = (modId: string) => {
    const gameId = modId.split("-mod-")[0]!;
    return modsOf(gameId).find((m) => m.id === modId) ?? null;
  };
  const state = (m: Mod): ModInstallState => ({
    id: m.id,
    installed: m.installed,
    active: m.active,
    order: m.order,
    updateAvailable: m.updateAvailable,
  });
  const gameOfPost = (newsId: string) => newsId.split("-n")[0]!;
  const detail = (newsId: string): GameNewsDetail | null => {
    const gameId = gameOfPost(newsId);
    const k = Number(newsId.split("-n")[1]);
    if (!TITLES[gameId] || !(k >= 0 && k < 3)) return null;
    const p = post(gameId, k, s);
    return {
      ...p,
      body: `${p.excerpt}\n\n## Highlights\n- A fresh look\n- See https://example.com/notes\n\n@[video](https://example.com/trailer.mp4)`,
      game: { ...p.game, publisher: { id: "p-0", name: "Lumen Works" } },
      comments: [
        {
          id: `${newsId}-c0`,
          content: "Finally!",
          created_at: p.published_at,
          user: { id: "u-other", pseudo: "Marlow" },
        },
        ...(s.comments[newsId] ?? []),
      ],
      my_reaction: s.reactions[newsId] ?? null,
    };
  };

  ipc
    .on("get_game_mods", (p) => fail("get_game_mods") ?? modsOf(p.gameId))
    .on("get_trending_mods", (p) =>
      Object.keys(TITLES)
        .slice(0, Math.min(20, Math.max(1, p.limit ?? 3)))
        .map((gameId) => {
          const m = modsOf(gameId)[0]!;
          return {
            id: m.id,
            title: m.title,
            author: m.author,
            cover: m.cover,
            downloads: m.downloads,
            game_id: gameId,
            game_title: TITLES[gameId]!,
          };
        }),
    )
    .on("get_mod_detail", (p) => {
      const m = findMod(p.modId);
      return m
        ? { id: m.id, long: m.long, changelog: m.changelog, reviewsList: m.reviewsList }
        : fakeError("API error 404 Not Found: MOD_NOT_FOUND");
    })
    .on("install_mod", (p) => {
      const m = findMod(p.modId);
      if (!m) return fakeError("API error 404 Not Found: MOD_NOT_FOUND");
      const highest = Math.max(
        0,
        ...modsOf(p.modId.split("-mod-")[0]!)
          .filter((x) => x.installed)
          .map((x) => x.order ?? 0),
      );
      Object.assign(m, { installed: true, active: true, order: highest + 1 });
      return state(m);
    })
    .on("uninstall_mod", (p) => {
      const m = findMod(p.modId);
      if (!m) return fakeError("API error 404 Not Found: MOD_NOT_FOUND");
      Object.assign(m, { installed: false, active: false, order: null, updateAvailable: false });
      return state(m);
    })
    .on("set_mod_active", (p) => {
      const m = findMod(p.modId);
      if (!m) return fakeError("API error 404 Not Found: MOD_NOT_FOUND");
      m.active = p.active;
      return state(m);
    })
    .on("apply_mod_update", (p) => {
      const m = findMod(p.modId);
      if (!m) return fakeError("API error 404 Not Found: MOD_NOT_FOUND");
      m.updateAvailable = false;
      return state(m);
    })
    .on("reorder_mods", (p) => {
      const failed = fail("reorder_mods");
      if (failed) return failed;
      p.order.forEach((id, i) => {
        const m = findMod(id);
        if (m) m.order = i + 1;
      });
      return { status: "ok" };
    })
    .on("set_mods_profile", (p) => {
      for (const m of modsOf(p.gameId)) if (m.installed) m.active = p.activeIds.includes(m.id);
      return { status: "ok" };
    })
    .on("add_mod_review", (p) => {
      const m = findMod(p.modId);
      if (!m) return fakeError("API error 404 Not Found: MOD_NOT_FOUND");
      const r: ModReview = {
        ...review(m.id, 0),
        id: `${m.id}-mine-${m.reviewsList.length}`,
        user: "ada",
        recommend: p.payload.recommend,
        date: "just now",
        text: p.payload.text ?? "",
        helpful: 0,
      };
      m.reviewsList = [r, ...m.reviewsList];
      const yes = m.reviewsList.filter((x) => x.recommend).length;
      m.reviews = m.reviewsList.length;
      m.positive = Math.round((yes / m.reviews) * 100);
      return { positive: m.positive, reviews: m.reviews, review: r };
    })
    .on("vote_mod_review_helpful", (p) => {
      for (const list of Object.values(s.mods))
        for (const m of list)
          for (const r of m.reviewsList)
            if (r.id === p.reviewId) {
              if (r.voted !== p.voted) r.helpful += p.voted ? 1 : -1;
              r.voted = p.voted;
              return { helpful: r.helpful, voted: r.voted };
            }
      return fakeError("API error 404 Not Found: REVIEW_NOT_FOUND");
    })
    .on(
      "get_game_updates",
      (p) => fail("get_game_updates") ?? (TITLES[p.gameId] ? [0, 1, 2].map((k) => update(p.gameId, k)) : []),
    )
    .on("get_update_detail", (p) => {
      const [gameId, k] = p.updateId.split("-u");
      if (!gameId || !TITLES[gameId]) return fakeError("API error 404 Not Found: UPDATE_NOT_FOUND");
      const u = update(gameId, Number(k));
      const d: GameUpdateDetail = {
        id: u.id,
        version: u.version,
        date: u.date,
        status: u.status,
        changelog: u.changelog,
        changelog_url: u.changelog_url ?? "",
        game: {
          id: gameId,
          title: TITLES[gameId]!,
          main_image: `demo/${gameId}.jpg`,
          publisher: { id: "p-0", name: "Lumen Works" },
        },
      };
      return d;
    })
    .on("get_recent_updates", (p) =>
      Object.keys(TITLES)
        .slice(0, Math.min(20, Math.max(1, p.limit ?? 3)))
        .map((gameId) => {
          const u = update(gameId, 0);
          return {
            id: u.id,
            game_id: gameId,
            game_title: TITLES[gameId]!,
            game_image: `demo/${gameId}.jpg`,
            version: u.version,
            title: u.portal_title ?? null,
            date: u.date,
          };
        }),
    )
    .on(
      "fetch_changelog_markdown",
      (p) =>
        fail("fetch_changelog_markdown") ??
        `## Bug fixes\n- Fixed what ${p.url.split("/").pop()} lists\n\n## Performance\n- Faster loading`,
    )
    .on("get_trending_news", (p) =>
      Object.keys(TITLES)
        .flatMap((g) => [0, 1, 2].map((k) => post(g, k, s)))
        .slice(0, p.limit ?? 20),
    )
    .on(
      "get_game_news",
      (p) => fail("get_game_news") ?? (TITLES[p.gameId] ? [0, 1, 2].map((k) => post(p.gameId, k, s)) : []),
    )
    .on("get_my_news_reactions", (p) =>
      Object.entries(s.reactions)
        .filter(([id]) => gameOfPost(id) === p.gameId)
        .map(([id, reaction_type]) => ({ reaction_type, news: { id } })),
    )
    .on("get_news_detail", (p) => detail(p.newsId) ?? fakeError("API error 404 Not Found: NEWS_NOT_FOUND"))
    .on("react_to_news", (p) => {
      const failed = fail("react_to_news");
      if (failed) return failed;
      const same = s.reactions[p.newsId] === p.reactionType;
      if (same) delete s.reactions[p.newsId];
      else s.reactions[p.newsId] = p.reactionType as "LIKE" | "DISLIKE";
      return { toggled: !same };
    })
    .on("add_news_comment", (p) => {
      const failed = fail("add_news_comment");
      if (failed) return failed;
      const comment = {
        id: `${p.newsId}-mine-${Date.now()}`,
        content: p.content,
        created_at: new Date().toISOString(),
        user: { id: s.userId, pseudo: "ada" },
      };
      (s.comments[p.newsId] ??= []).push(comment);
      return { comment };
    })
    .on("delete_news_comment", (p) => {
      const failed = fail("delete_news_comment");
      if (failed) return failed;
      const list = s.comments[p.newsId] ?? [];
      const at = list.findIndex((c) => c.id === p.commentId);
      if (at < 0) return { success: false };
      list.splice(at, 1);
      return { success: true };
    });
  return s;
}
