// The pages an owned game links to from its page's tabs and its card menu,
// each while its feature is on.

import type { RouteLocationRaw } from "vue-router";

export type PageTab = "guides" | "mods" | "store" | "forums" | "support";

/** Each page with the feature flag that shows it. */
export const PAGE_TABS: [PageTab, "guides" | "mods" | "store" | "forum" | "support"][] = [
  ["guides", "guides"],
  ["mods", "mods"],
  ["store", "store"],
  ["forums", "forum"],
  ["support", "support"],
];

export function pageRoute(k: PageTab, gameId: string): RouteLocationRaw {
  switch (k) {
    case "guides":
      return { name: "guides", query: { gameId } };
    case "mods":
      return { name: "mods", query: { gameId } };
    case "store":
      return { name: "game-store", params: { gameId } };
    case "forums":
      return { name: "game-forum", params: { gameId } };
    case "support":
      return { name: "support", query: { game: gameId } };
  }
}
