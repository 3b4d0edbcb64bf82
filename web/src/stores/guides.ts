import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { Guide, PopularGuide } from "@/ipc/generated/commands";
import { GUIDE_CATEGORIES } from "@/format/guide-blocks";
import { createGeneration, registerPerUserReset } from "./generation";

export type GuideSort = "popular" | "top" | "recent";
export interface GuideFilters {
  /** A display category ("Tips & tricks"), or null for all. */
  category: string | null;
  difficulty: string | null;
  saved: boolean;
  mine: boolean;
  search: string;
  sort: GuideSort;
}
export const NO_GUIDE_FILTERS: GuideFilters = {
  category: null,
  difficulty: null,
  saved: false,
  mine: false,
  search: "",
  sort: "popular",
};

/** The hub's featured guide and list under the filters: popular by views,
 *  top rated by rating, recent in the answer's order. With no filter at all
 *  the featured guide stands apart and the list shows drafts first; with
 *  filters, only the matches. `empty` names why an empty list is empty. */
export function guideHub(
  list: readonly Guide[],
  f: GuideFilters,
): { featured: Guide | null; list: Guide[]; empty: "mine" | "saved" | "filters" | "none" | null } {
  const text = f.search.trim().toLowerCase();
  const value = f.category === null ? null : (GUIDE_CATEGORIES[f.category] ?? f.category);
  const filtered = f.category !== null || f.difficulty !== null || f.saved || f.mine || text !== "";
  const sorted = [...list];
  if (f.sort === "popular") sorted.sort((a, b) => b.views - a.views);
  if (f.sort === "top") sorted.sort((a, b) => b.rating - a.rating);
  if (!filtered) {
    const featured = featuredGuide(list);
    const rest = sorted.filter((g) => g !== featured);
    const drafts = rest.filter((g) => g.status === "draft");
    const shown = [...drafts, ...rest.filter((g) => g.status !== "draft")];
    return { featured, list: shown, empty: shown.length || featured ? null : "none" };
  }
  const matches = sorted.filter(
    (g) =>
      (value === null || g.category === value || g.category === f.category) &&
      (f.difficulty === null || g.difficulty === f.difficulty) &&
      (!f.saved || g.saved) &&
      (!f.mine || g.isMine) &&
      (text === "" || [g.title, g.author, g.summary].some((s) => (s ?? "").toLowerCase().includes(text))),
  );
  return {
    featured: null,
    list: matches,
    empty: matches.length ? null : f.mine ? "mine" : f.saved ? "saved" : "filters",
  };
}

/** The hub's featured guide: the first that is featured and not a draft. */
export function featuredGuide(list: readonly Guide[]): Guide | null {
  return list.find((g) => g.featured && g.status !== "draft") ?? null;
}

/** A game's guides, one guide's body, bookmarks, helpful votes and views,
 *  and the popular guides across games. */
export const useGuidesStore = defineStore("guides", () => {
  const generation = createGeneration();
  const guides = ref<Guide[]>([]);
  const gameId = ref<string | null>(null);

  async function loadGame(id: string): Promise<void> {
    const list = unwrap(await commands.getGameGuides(id));
    await generation.guard(
      async () => list,
      (v) => {
        guides.value = v;
        gameId.value = id;
        loaded.value = new Set();
        failed.value = new Set();
      },
    );
  }

  const replace = (id: string, patch: Partial<Guide>) =>
    (guides.value = guides.value.map((g) => (g.id === id ? { ...g, ...patch } : g)));
  const find = (id: string) => guides.value.find((g) => g.id === id);

  /** Guides whose body has come, and those whose body failed to come. */
  const loaded = ref<Set<string>>(new Set());
  const failed = ref<Set<string>>(new Set());

  /** The sections of one guide, put in place of its list entry's. */
  async function openGuide(id: string): Promise<void> {
    failed.value = new Set([...failed.value].filter((x) => x !== id));
    try {
      const detail = unwrap(await commands.getGuideDetail(id));
      replace(id, { sections: detail.sections });
      loaded.value = new Set([...loaded.value, id]);
    } catch (e) {
      failed.value = new Set([...failed.value, id]);
      throw e;
    }
  }
  /** A view counts at once; the server's count follows. */
  async function registerView(id: string): Promise<void> {
    const before = find(id)?.views;
    if (before !== undefined) replace(id, { views: before + 1 });
    const r = await commands.registerGuideView(id);
    if (r.status === "ok") replace(id, { views: r.data.views });
    else if (before !== undefined) replace(id, { views: before });
  }
  const logFailure = (e: unknown) => console.warn("[guides] sync failed, reverting:", e);
  /** Flipped at once; then the server's `saved` and `helpful`, or back on a failure. */
  async function setSaved(id: string, saved: boolean): Promise<void> {
    const before = find(id);
    replace(id, { saved });
    try {
      const state = unwrap(await commands.setGuideSaved(id, saved));
      replace(id, { saved: state.saved, helpful: state.helpful });
    } catch (e) {
      logFailure(e);
      if (before) replace(id, { saved: before.saved });
      throw e;
    }
  }
  async function vote(id: string, helpful: boolean | null): Promise<void> {
    const before = find(id);
    replace(id, { helpful });
    try {
      const state = unwrap(await commands.voteGuideHelpful(id, helpful));
      replace(id, { saved: state.saved, helpful: state.helpful });
    } catch (e) {
      logFailure(e);
      if (before) replace(id, { helpful: before.helpful });
      throw e;
    }
  }
  const popular = async (limit = 3): Promise<PopularGuide[]> => unwrap(await commands.getPopularGuides(limit));

  function reset(): void {
    generation.bump();
    guides.value = [];
    gameId.value = null;
    loaded.value = new Set();
    failed.value = new Set();
  }
  registerPerUserReset("guides", reset);

  return {
    guides,
    gameId,
    loaded,
    failed,
    loadGame,
    openGuide,
    registerView,
    setSaved,
    vote,
    popular,
    reset,
  };
});
