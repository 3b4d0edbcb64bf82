import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { DiscoveredGame } from "@/ipc/generated/commands";
import { errorText } from "@/errors/humanize";
import { useFlagsStore } from "./flags";
import { createGeneration, optimistic, registerPerUserReset } from "./generation";

/** The games found on this PC outside any launcher, waiting for the user's
 *  answer: added to the library, refused as not a game, or left for later. */
export const useDiscoveryStore = defineStore("discovery", () => {
  const games = ref<DiscoveredGame[]>([]);
  const running = ref(false);
  const error = ref<string | null>(null);
  /** "Not now" on the banner: hidden until the next start. */
  const dismissed = ref(false);
  const generation = createGeneration();

  /** One discovery pass, once the flags are known and only with library
   *  sync on; a failure is logged and finds nothing. */
  async function discover(): Promise<DiscoveredGame[]> {
    const flags = useFlagsStore();
    await flags.waitForFlags();
    if (!flags.isOn("library-sync")) return [];
    running.value = true;
    let found: DiscoveredGame[] = [];
    try {
      await generation.guard(
        async () => {
          try {
            return unwrap(await commands.discoverGames());
          } catch (e) {
            console.warn("[discovery] discovering games failed:", e);
            return [];
          }
        },
        (list) => {
          found = list;
          games.value = list;
          dismissed.value = false;
          error.value = null;
        },
      );
    } finally {
      running.value = false;
    }
    return found;
  }

  /** The chosen games join the library: their rows go at once and come back
   *  when the command fails; `added` re-reads the library. True when added. */
  async function accept(keys: string[], added: () => Promise<void>): Promise<boolean> {
    if (keys.length === 0) return false;
    const ok = await without(keys, async () => unwrap(await commands.acceptDiscoveredGames(keys)));
    if (ok) await added();
    return ok;
  }

  /** "Not a game": the row goes at once and comes back when refusing fails. */
  async function reject(key: string): Promise<boolean> {
    return without([key], async () => unwrap(await commands.rejectDiscoveredGame(key)));
  }

  /** Runs `run` with these rows gone, put back where they were on failure. */
  async function without(keys: string[], run: () => Promise<unknown>): Promise<boolean> {
    try {
      await optimistic({
        generation,
        apply: () => {
          const before = games.value;
          games.value = before.filter((g) => !keys.includes(g.key));
          return before;
        },
        // Only these rows come back: another answer given meanwhile stands.
        restore: (before) => {
          const now = new Set(games.value.map((g) => g.key));
          games.value = before.filter((g) => keys.includes(g.key) || now.has(g.key));
        },
        run,
      });
      error.value = null;
      return true;
    } catch (e) {
      error.value = errorText(e);
      return false;
    }
  }

  function dismiss(): void {
    dismissed.value = true;
  }

  function reset(): void {
    generation.bump();
    games.value = [];
    running.value = false;
    error.value = null;
    dismissed.value = false;
  }
  registerPerUserReset("discovery", reset);

  return { games, running, error, dismissed, discover, accept, reject, dismiss, reset };
});
