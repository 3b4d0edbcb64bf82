import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { Guide, PopularGuide } from "@/ipc/generated/commands";
import { createGeneration, registerPerUserReset } from "./generation";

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
      },
    );
  }

  const replace = (id: string, patch: Partial<Guide>) =>
    (guides.value = guides.value.map((g) => (g.id === id ? { ...g, ...patch } : g)));

  /** The sections of one guide, put in place of its list entry's. */
  async function openGuide(id: string): Promise<void> {
    const detail = unwrap(await commands.getGuideDetail(id));
    replace(id, { sections: detail.sections });
    commands.registerGuideView(id).then((r) => {
      if (r.status === "ok") replace(id, { views: r.data.views });
    });
  }
  async function setSaved(id: string, saved: boolean): Promise<void> {
    const state = unwrap(await commands.setGuideSaved(id, saved));
    replace(id, { saved: state.saved, helpful: state.helpful });
  }
  async function vote(id: string, helpful: boolean | null): Promise<void> {
    const state = unwrap(await commands.voteGuideHelpful(id, helpful));
    replace(id, { saved: state.saved, helpful: state.helpful });
  }
  const popular = async (limit = 3): Promise<PopularGuide[]> => unwrap(await commands.getPopularGuides(limit));

  function reset(): void {
    generation.bump();
    guides.value = [];
    gameId.value = null;
  }
  registerPerUserReset("guides", reset);

  return { guides, gameId, loadGame, openGuide, setSaved, vote, popular, reset };
});
