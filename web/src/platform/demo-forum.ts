import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  ForumCategory,
  ForumCommunityTab,
  ForumCreationComment,
  ForumCreationDetail,
  ForumGameSummary,
  ForumOfficialTab,
  ForumOverview,
  ForumPost,
  ForumThreadDetail,
  ForumThreadSummary,
  Guide,
  GuideSection,
} from "@/ipc/generated/commands";

// Forums and guides of the browser demo, each command answered in its
// declared result form: every demo game has a forum with two categories and
// two threads, an official tab with a poll, a community tab with an event
// and a looking-for-group post, two creations; and three guides, the first
// holding a block of every kind (its second video has an id the reader must
// refuse). Browser tests steer failures through `failing`.

export interface DemoForumState {
  following: Set<string>;
  threads: Record<string, ForumThreadDetail[]>;
  polls: Record<string, ForumOfficialTab["poll"]>;
  community: Record<string, ForumCommunityTab>;
  creations: Record<string, ForumCreationDetail[]>;
  guides: Record<string, Guide[]>;
  /** Guide saves as the demo service received them, newest last. */
  saves: { guideId: string; at: number }[];
  /** When set, every `update_guide` waits this long before it answers. */
  saveDelayMs: number;
  failing: Record<string, string>;
}

const TITLES: Record<string, string> = {
  "g-ember": "Ember Cartographer",
  "g-tides": "Tides of Éloria",
  "g-brass": "Brass Lantern",
};
const NOW = "2026-02-01T12:00:00Z";

const categories = (gameId: string): ForumCategory[] => [
  { id: `${gameId}-cat-all`, slug: "all", label: "All discussions", color: "#999999", thread_count: 2 },
  { id: `${gameId}-cat-general`, slug: "general", label: "General", color: "#c87533", thread_count: 1 },
  { id: `${gameId}-cat-help`, slug: "help", label: "Help", color: "#4a9eda", thread_count: 1 },
];

const post = (threadId: string, n: number, body: string, author: string, role: string | null): ForumPost => ({
  id: `${threadId}-p${n}`,
  post_number: n,
  body,
  created_at: NOW,
  time_label: `${n + 1}h ago`,
  is_op: n === 1,
  author_id: `u-${author.toLowerCase()}`,
  author_pseudo: author,
  author_avatar: null,
  author_role: role,
  post_count: 10 * n,
  post_count_label: `${10 * n} posts`,
  like_count: 3 - n,
  liked_by_me: false,
});

function seedThreads(gameId: string): ForumThreadDetail[] {
  const make = (k: number, title: string, category: ForumCategory, body: string): ForumThreadDetail => {
    const id = `${gameId}-t${k}`;
    return {
      id,
      game_id: gameId,
      title,
      pinned: k === 1,
      reply_count: 1,
      view_count: 40 + k,
      category_label: category.label,
      category_color: category.color,
      author_pseudo: "Marlow",
      author_avatar: null,
      posts: [post(id, 1, body, "Marlow", null), post(id, 2, "Same here, thanks!", "Quenfel", "dev")],
    };
  };
  const [, general, help] = categories(gameId);
  return [
    make(1, "Welcome to the forum", general!, `Say hello! See also [[thread:${gameId}-t2|Stuck on the ferry]].`),
    make(2, "Stuck on the ferry", help!, "How do I get past the ferry puzzle?"),
  ];
}

const summary = (gameId: string, t: ForumThreadDetail): ForumThreadSummary => {
  const cat = categories(gameId).find((c) => c.label === t.category_label)!;
  return {
    id: t.id,
    title: t.title,
    excerpt: t.posts[0]?.body.slice(0, 80) ?? "",
    tags: [],
    pinned: t.pinned,
    replies: t.posts.length - 1,
    views: String(t.view_count),
    view_count: t.view_count,
    last_activity_at: NOW,
    last_activity_label: "1h ago",
    author: t.author_pseudo,
    author_id: "u-marlow",
    author_avatar: null,
    author_role: null,
    category_slug: cat.slug,
    category_label: cat.label,
    category_color: cat.color,
  };
};

const seedCommunity = (gameId: string): ForumCommunityTab => ({
  challenge: {
    title: "Chart 500 islands",
    reward: "Cartographer badge",
    pct: 40,
    progress_current: 200,
    progress_target: 500,
    progress_label: "200 / 500",
    time_left: "3 days left",
  },
  events: [
    {
      id: `${gameId}-ev1`,
      day: "14",
      month: "FEB",
      title: "Community race",
      meta: "20:00 UTC",
      signup_count: 0,
      joined: false,
    },
  ],
  feed: [
    {
      author: "Marlow",
      author_avatar: null,
      action: "replied to",
      target: "Stuck on the ferry",
      target_color: "#4a9eda",
      time_label: "5m ago",
    },
  ],
  profile: {
    name: "ada",
    avatar: null,
    level: 4,
    xp_current: 300,
    xp_target: 500,
    xp_label: "300 / 500 XP",
    level_progress_pct: 60,
    badges: [],
  },
  lfg: [{ id: `${gameId}-lfg1`, title: "Co-op run tonight", meta: "EU · voice", slots_label: "2/4", joined: false }],
  members_week: [{ name: "Marlow", avatar: null, rep: 120, rep_label: "120 rep", rank: 1, status_color: "#3c3" }],
  members_all: [{ name: "Quenfel", avatar: null, rep: 4000, rep_label: "4k rep", rank: 1, status_color: "#3c3" }],
  staff: [
    {
      name: "Quenfel",
      avatar: null,
      role: "dev",
      role_label: "Developer",
      title: "Lead designer",
      status_color: "#3c3",
    },
  ],
  is_owned: gameId !== "g-brass",
});

const seedCreations = (gameId: string): ForumCreationDetail[] =>
  [
    ["Sunrise over the delta", "capture", "Screenshot"],
    ["Brass lighthouse", "fan_art", "Fan art"],
  ].map(([title, category, label], k) => ({
    id: `${gameId}-cr${k + 1}`,
    game_id: gameId,
    title: title!,
    image_url: `demo/${gameId}-creation-${k + 1}.jpg`,
    category: category!,
    category_label: label!,
    category_color: "#c87533",
    author: "Marlow",
    author_avatar: null,
    like_count: 4,
    fire_count: 1,
    star_count: 0,
    my_reaction: null,
    comments: [],
  }));

const everyBlock = (gameId: string): GuideSection[] => [
  {
    id: "basics",
    title: "Basics",
    blocks: [
      { t: "p", text: "Start at the **lighthouse** and head north." },
      { t: "h3", text: "Controls" },
      { t: "steps", items: ["Open the map", "Pick a bearing"] },
      { t: "list", items: ["Compass", "Sextant"] },
      { t: "tip", title: "Tip", text: "Sail at dawn.", items: ["Calm seas"] },
      { t: "warn", text: "Storms sink small boats." },
      { t: "info", text: "The ferry runs hourly." },
      { t: "key", items: ["Chart early", "Save often"] },
      { t: "spoiler", title: "Ending", text: "The island was the map." },
    ],
  },
  {
    id: "media",
    title: "Media",
    blocks: [
      { t: "gallery", images: [{ src: `demo/${gameId}-shot-1.jpg`, caption: "The delta" }], caption: "Shots" },
      { t: "video", provider: "youtube", videoId: "pq-demo-trailer", caption: "Route" },
      { t: "video", provider: "youtube", videoId: "bad id/../x", caption: "Broken" },
      {
        t: "table",
        head: ["Item", "Cost"],
        rows: [
          ["Compass", "10"],
          ["Sextant", "25"],
        ],
      },
      { t: "keys", title: "Keys", binds: [{ keys: ["Ctrl", "M"], action: "Open map" }] },
      { t: "checklist", title: "Collectibles", items: ["Shell", "Pearl", "Coin"] },
      { t: "figure", seed: "old-figure", caption: "An older image" },
    ],
  },
];

function seedGuides(gameId: string): Guide[] {
  const base = (k: number, over: Partial<Guide>): Guide => ({
    id: `${gameId}-gd${k}`,
    featured: false,
    category: "Tips & tricks",
    difficulty: "Medium",
    title: `Guide ${k}`,
    author: "Marlow",
    avatar: null,
    cover: `${gameId}-gd${k}`,
    rating: 4.5 - k * 0.5,
    votes: 10 * k,
    views: 100 * (4 - k),
    readTime: 5,
    updated: "2026-01-20",
    writingVersion: "1.2",
    summary: "A guide to charting the whole archipelago without losing a boat.",
    sections: [],
    status: "published",
    isMine: false,
    authorIsDev: false,
    saved: false,
    helpful: null,
    ...over,
  });
  return [
    base(1, { title: "Every island, charted", featured: true, category: "Walkthrough", sections: everyBlock(gameId) }),
    base(2, {
      title: "Fast sailing tricks",
      sections: [{ id: "wind", title: "Wind", blocks: [{ t: "p", text: "Tack early." }] }],
    }),
    base(3, { title: "My draft", status: "draft", isMine: true, author: "ada", sections: [] }),
  ];
}

export function addDemoForum(ipc: FakeIpc): DemoForumState {
  const s: DemoForumState = {
    following: new Set(["g-ember"]),
    threads: {},
    polls: {},
    community: {},
    creations: {},
    guides: {},
    saves: [],
    saveDelayMs: 0,
    failing: {},
  };
  const fail = (command: string) => (s.failing[command] ? fakeError(s.failing[command]!) : null);
  const known = (gameId: string) => TITLES[gameId] !== undefined;
  const threadsOf = (gameId: string) => (s.threads[gameId] ??= seedThreads(gameId));
  const communityOf = (gameId: string) => (s.community[gameId] ??= seedCommunity(gameId));
  const creationsOf = (gameId: string) => (s.creations[gameId] ??= seedCreations(gameId));
  const guidesOf = (gameId: string) => (s.guides[gameId] ??= seedGuides(gameId));
  const pollOf = (gameId: string) =>
    (s.polls[gameId] ??= {
      id: `${gameId}-poll`,
      question: "What should we build next?",
      total_votes: 4,
      user_option_id: null,
      options: [
        { id: `${gameId}-o1`, label: "More islands", vote_count: 3, pct: 75 },
        { id: `${gameId}-o2`, label: "Co-op", vote_count: 1, pct: 25 },
      ],
    });
  const gameOf = (id: string) => id.split(/-(?:t|cr|ev|lfg|gd)\d/)[0]!;
  const findThread = (threadId: string) => threadsOf(gameOf(threadId)).find((t) => t.id === threadId) ?? null;
  const findPost = (postId: string) => findThread(postId.split("-p")[0]!)?.posts.find((p) => p.id === postId) ?? null;
  const findCreation = (id: string) => creationsOf(gameOf(id)).find((c) => c.id === id) ?? null;
  const findGuide = (id: string) => (known(gameOf(id)) ? guidesOf(gameOf(id)).find((g) => g.id === id) : null) ?? null;
  const gameSummary = (gameId: string): ForumGameSummary => ({
    game_id: gameId,
    title: TITLES[gameId]!,
    cover_image: `demo/${gameId}.jpg`,
    member_count: 1200,
    posts_today: 14,
    online_count: 37,
    thread_count: threadsOf(gameId).length,
    last_activity_at: NOW,
    is_following: s.following.has(gameId),
    is_owned: gameId !== "g-brass",
  });
  const notFound = (what: string) => fakeError(`API error 404 Not Found: ${what}_NOT_FOUND`);
  let nextId = 100;

  ipc
    .on("get_forum_following", () => fail("get_forum_following") ?? [...s.following].map(gameSummary))
    .on("search_forums", (p) => {
      const q = p.query.trim().toLowerCase();
      return Object.keys(TITLES)
        .filter((id) => q !== "" && TITLES[id]!.toLowerCase().includes(q))
        .slice(p.offset ?? 0, (p.offset ?? 0) + (p.limit ?? 20))
        .map(gameSummary);
    })
    .on("get_forum_overview", (p): ForumOverview | ReturnType<typeof fakeError> => {
      if (!known(p.gameId)) return notFound("GAME");
      const g = gameSummary(p.gameId);
      return {
        game_id: g.game_id,
        title: g.title,
        cover_image: g.cover_image,
        member_count: g.member_count,
        posts_today: g.posts_today,
        online_count: g.online_count,
        is_following: g.is_following,
        is_owned: g.is_owned,
        can_post: g.is_owned,
        categories: categories(p.gameId),
      };
    })
    .on("get_forum_threads", (p) => {
      const slug = p.category ?? "all";
      return threadsOf(p.gameId)
        .map((t) => summary(p.gameId, t))
        .filter((t) => slug === "all" || t.category_slug === slug);
    })
    .on("get_forum_thread", (p) => findThread(p.threadId) ?? notFound("THREAD"))
    .on("create_forum_thread", (p) => {
      const list = threadsOf(p.gameId);
      const cat = categories(p.gameId).find((c) => c.id === p.categoryId) ?? categories(p.gameId)[1]!;
      const id = `${p.gameId}-t${list.length + 1}`;
      list.unshift({
        id,
        game_id: p.gameId,
        title: p.title,
        pinned: false,
        reply_count: 0,
        view_count: 0,
        category_label: cat.label,
        category_color: cat.color,
        author_pseudo: "ada",
        author_avatar: null,
        posts: [{ ...post(id, 1, p.body, "ada", null), like_count: 0 }],
      });
      return { thread_id: id };
    })
    .on("create_forum_post", (p) => {
      const failure = fail("create_forum_post");
      if (failure) return failure;
      const t = findThread(p.threadId);
      if (!t) return notFound("THREAD");
      const n = t.posts.length + 1;
      t.posts.push({ ...post(t.id, n, p.body, "ada", null), like_count: 0, is_op: false });
      t.reply_count++;
      return { post_id: `${t.id}-p${n}` };
    })
    .on("toggle_forum_post_like", (p) => {
      const found = findPost(p.postId);
      if (!found) return notFound("POST");
      found.liked_by_me = !found.liked_by_me;
      found.like_count = Math.max(0, found.like_count + (found.liked_by_me ? 1 : -1));
      return { liked: found.liked_by_me };
    })
    .on("toggle_forum_follow", (p) => {
      if (s.following.has(p.gameId)) s.following.delete(p.gameId);
      else s.following.add(p.gameId);
      return { is_following: s.following.has(p.gameId) };
    })
    .on("get_forum_official", (p) => ({
      patch: {
        id: `${p.gameId}-u0`,
        version: "1.3.0",
        title: "The Tides update",
        date: "2026-01-28",
        changelog: "## Features\n- New tides\n## Fixes\n- Ferry no longer sinks",
        highlights: ["New tides", "Ferry fixes"],
      },
      poll: pollOf(p.gameId),
      roadmap: { done: ["Tides"], in_progress: ["Co-op"], planned: ["Mod tools", "Photo mode"] },
      issues: [
        { id: "i1", label: "Map flickers on some GPUs", status: "Investigating", status_key: "open", color: "#e0a030" },
      ],
    }))
    .on("vote_forum_poll", (p) => {
      const poll = pollOf(p.gameId)!;
      const before = poll.user_option_id;
      if (before !== p.optionId) {
        if (before === null) poll.total_votes++;
        for (const o of poll.options) {
          if (o.id === p.optionId) o.vote_count++;
          if (o.id === before) o.vote_count = Math.max(0, o.vote_count - 1);
        }
        for (const o of poll.options) o.pct = Math.round((o.vote_count / poll.total_votes) * 100);
        poll.user_option_id = p.optionId;
      }
      return { option_id: p.optionId };
    })
    .on("get_forum_community", (p) => communityOf(p.gameId))
    .on("toggle_forum_event_signup", (p) => {
      const e = communityOf(gameOf(p.eventId)).events.find((x) => x.id === p.eventId);
      if (!e) return notFound("EVENT");
      e.joined = !e.joined;
      e.signup_count = Math.max(0, e.signup_count + (e.joined ? 1 : -1));
      return { joined: e.joined, signup_count: e.signup_count };
    })
    .on("toggle_forum_lfg_join", (p) => {
      const l = communityOf(gameOf(p.lfgId)).lfg.find((x) => x.id === p.lfgId);
      if (!l) return notFound("LFG");
      l.joined = !l.joined;
      const filled = l.joined ? 3 : 2;
      l.slots_label = `${filled}/4`;
      return { joined: l.joined, slots_filled: filled, slots_label: l.slots_label };
    })
    .on("get_forum_creations", (p) =>
      creationsOf(p.gameId).map((c) => ({
        id: c.id,
        title: c.title,
        image_url: c.image_url,
        category: c.category,
        category_label: c.category_label,
        category_color: c.category_color,
        author: c.author,
        author_avatar: c.author_avatar,
        like_count: c.like_count,
        fire_count: c.fire_count,
        star_count: c.star_count,
        total_reactions: c.like_count + c.fire_count + c.star_count,
        comment_count: c.comments.length,
      })),
    )
    .on("get_forum_creation", (p) => findCreation(p.creationId) ?? notFound("CREATION"))
    .on("create_forum_creation", (p) => {
      const list = creationsOf(p.gameId);
      const id = `${p.gameId}-cr${list.length + 1}`;
      list.unshift({
        ...seedCreations(p.gameId)[0]!,
        id,
        title: p.title,
        image_url: p.imageUrl,
        category: p.category,
        category_label: p.category,
        author: "ada",
        like_count: 0,
        fire_count: 0,
      });
      return { id };
    })
    .on("react_forum_creation", (p) => {
      const c = findCreation(p.creationId);
      if (!c) return notFound("CREATION");
      const key = (r: string) => `${r}_count` as "like_count" | "fire_count" | "star_count";
      if (c.my_reaction) c[key(c.my_reaction)] = Math.max(0, c[key(c.my_reaction)] - 1);
      c.my_reaction = c.my_reaction === p.reactionType ? null : p.reactionType;
      if (c.my_reaction) c[key(c.my_reaction)]++;
      return { reaction: c.my_reaction };
    })
    .on("comment_forum_creation", (p) => {
      const c = findCreation(p.creationId);
      if (!c) return notFound("CREATION");
      const comment: ForumCreationComment = {
        id: `${c.id}-c${c.comments.length + 1}`,
        author: "ada",
        author_avatar: null,
        content: p.content,
        time_label: "just now",
      };
      c.comments.push(comment);
      return comment;
    })
    // ---- guides ----
    .on(
      "get_game_guides",
      (p) =>
        fail("get_game_guides") ?? (known(p.gameId) ? guidesOf(p.gameId).map((g) => ({ ...g, sections: [] })) : []),
    )
    .on("get_popular_guides", (p) =>
      Object.keys(TITLES)
        .slice(0, Math.min(20, Math.max(1, p.limit ?? 3)))
        .map((gameId) => {
          const g = guidesOf(gameId)[0]!;
          return {
            id: g.id,
            title: g.title,
            author: g.author,
            views_7d: g.views,
            game_id: gameId,
            game_title: TITLES[gameId]!,
          };
        }),
    )
    .on("get_guide_detail", (p) => {
      const g = findGuide(p.guideId);
      return fail("get_guide_detail") ?? (g ? { id: g.id, sections: g.sections } : notFound("GUIDE"));
    })
    .on("set_guide_saved", (p) => {
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      g.saved = p.saved;
      return { id: g.id, saved: g.saved, helpful: g.helpful ?? null };
    })
    .on("vote_guide_helpful", (p) => {
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      g.helpful = p.helpful;
      return { id: g.id, saved: g.saved ?? false, helpful: g.helpful };
    })
    .on("register_guide_view", (p) => {
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      g.views++;
      return { id: g.id, views: g.views };
    })
    .on("create_guide", (p) => {
      if (!known(p.input.game_id)) return notFound("GAME");
      const g: Guide = {
        ...seedGuides(p.input.game_id)[2]!,
        id: `${p.input.game_id}-gd${nextId++}`,
        title: p.input.title,
        category: p.input.category,
        difficulty: p.input.difficulty,
        summary: p.input.summary ?? "",
        writingVersion: p.input.version_label ?? "",
        views: 0,
        rating: 0,
        votes: 0,
      };
      guidesOf(p.input.game_id).unshift(g);
      return g;
    })
    .on("get_guide_for_edit", (p) => findGuide(p.guideId) ?? notFound("GUIDE"))
    .on("update_guide", async (p) => {
      if (s.saveDelayMs > 0) await new Promise((r) => setTimeout(r, s.saveDelayMs));
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      const failure = fail("update_guide");
      if (failure) return failure;
      s.saves.push({ guideId: g.id, at: Date.now() });
      const i = p.input;
      Object.assign(g, {
        ...(i.title != null ? { title: i.title } : {}),
        ...(i.category != null ? { category: i.category } : {}),
        ...(i.difficulty != null ? { difficulty: i.difficulty } : {}),
        ...(i.summary != null ? { summary: i.summary } : {}),
        ...(i.version_label != null ? { writingVersion: i.version_label } : {}),
        ...(i.cover_image != null ? { cover: i.cover_image } : {}),
        ...(i.sections != null ? { sections: i.sections } : {}),
      });
      return g;
    })
    .on("publish_guide", (p) => {
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      g.status = "published";
      return g;
    })
    .on("unpublish_guide", (p) => {
      const g = findGuide(p.guideId);
      if (!g) return notFound("GUIDE");
      g.status = "draft";
      return g;
    })
    .on("delete_guide", (p) => {
      const gameId = gameOf(p.guideId);
      if (!findGuide(p.guideId)) return notFound("GUIDE");
      s.guides[gameId] = guidesOf(gameId).filter((g) => g.id !== p.guideId);
      return { id: p.guideId };
    })
    .on("upload_guide_image", (p) =>
      findGuide(p.guideId)
        ? {
            key: `guides/${p.guideId}/${nextId}`,
            url: `https://media.pylora.example/guides/${p.guideId}/${nextId++}.png`,
          }
        : notFound("GUIDE"),
    );
  return s;
}
