import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import type { LocalStoreName } from "@/ipc/types";
import { shared } from "./generation";

// Per-game preferences in "game-local.json" under "games": game key (owned
// game id or library item key) -> record. The native side reads the file too.

export const GAME_PREFS_STORE: LocalStoreName = "game-local.json";
export const GAME_PREFS_KEY = "games";

export type AutoUpdate = "always" | "on_launch" | "high_priority";

export interface GamePrefs {
  launchOptions: string;
  autoUpdate: AutoUpdate | null;
  rating: number | null;
}

export function validateGamePrefs(raw: unknown): GamePrefs {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const rating =
    typeof r.rating === "number" && Number.isFinite(r.rating) && r.rating >= 1 && r.rating <= 5
      ? Math.round(r.rating)
      : null;
  return {
    launchOptions: typeof r.launchOptions === "string" ? r.launchOptions : "",
    autoUpdate:
      r.autoUpdate === "always" || r.autoUpdate === "on_launch" || r.autoUpdate === "high_priority"
        ? r.autoUpdate
        : null,
    rating,
  };
}

/** Launch options as arguments: split at unquoted whitespace; double quotes
 *  group text and are removed. */
export function splitLaunchOptions(text: string): string[] {
  const args: string[] = [];
  let current = "";
  let quoted = false;
  let started = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && /\s/.test(ch)) {
      if (started) args.push(current);
      current = "";
      started = false;
    } else {
      current += ch;
      started = true;
    }
  }
  if (started) args.push(current);
  return args;
}

/** The game's own policy, else "always" when auto-update is on, else "on_launch". */
export function autoUpdatePolicy(prefs: GamePrefs | undefined, autoUpdateGames: boolean): AutoUpdate {
  return prefs?.autoUpdate ?? (autoUpdateGames ? "always" : "on_launch");
}

export const useGamePrefsStore = defineStore("gamePrefs", () => {
  const games = ref<Record<string, GamePrefs>>({});
  const loaded = ref(false);

  const loader = shared(async () => {
    try {
      const r = await commands.localStoreGet(GAME_PREFS_STORE, GAME_PREFS_KEY);
      if (r.status === "error") throw r.error;
      const raw = r.data === null ? {} : (JSON.parse(r.data) as unknown);
      const out: Record<string, GamePrefs> = {};
      if (typeof raw === "object" && raw !== null && !Array.isArray(raw)) {
        for (const [k, v] of Object.entries(raw)) out[k] = validateGamePrefs(v);
      }
      games.value = out;
    } catch (e) {
      console.warn("[game prefs] read failed:", e);
    }
    loaded.value = true;
  });

  /** Reads once per session; later calls use the cache. */
  function load(): Promise<void> {
    return loaded.value ? Promise.resolve() : loader.run();
  }

  function get(key: string): GamePrefs {
    return games.value[key] ?? validateGamePrefs({});
  }

  /** Merges into the game's record, then writes the whole object and saves. */
  async function set(key: string, patch: Partial<GamePrefs>): Promise<void> {
    await load();
    games.value = { ...games.value, [key]: validateGamePrefs({ ...get(key), ...patch }) };
    const w = await commands.localStoreSet(GAME_PREFS_STORE, GAME_PREFS_KEY, JSON.stringify(games.value));
    if (w.status === "error") throw new Error(w.error);
    const s = await commands.localStoreSave(GAME_PREFS_STORE);
    if (s.status === "error") throw new Error(s.error);
  }

  /** Rates a game (1-5, 0 clears it) through the native side, which writes
   *  the same file; the cache follows. */
  async function rate(key: string, rating: number): Promise<void> {
    await load();
    const r = await commands.setLibraryRating(key, rating);
    if (r.status === "error") throw new Error(r.error);
    games.value = { ...games.value, [key]: validateGamePrefs({ ...get(key), rating }) };
  }

  /** The rating the native side keeps for a game (null: unrated); the
   *  cache follows it. A failed read leaves the cached rating. */
  async function storedRating(key: string): Promise<number | null> {
    await load();
    const r = await commands.getLibraryRating(key);
    if (r.status === "error") return get(key).rating;
    const rating = r.data === null || r.data === 0 ? null : r.data;
    if (rating !== get(key).rating) games.value = { ...games.value, [key]: validateGamePrefs({ ...get(key), rating }) };
    return get(key).rating;
  }

  return { games, loaded, load, get, set, rate, storedRating };
});
