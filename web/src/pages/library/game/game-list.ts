import { onMounted, ref, watch, type Ref } from "vue";

export type GameListState = "loading" | "failed" | "ready";

/**
 * A list read for the game shown (its news, its updates): read on mount and
 * again when the game changes, an answer for a game no longer shown dropped.
 * `unavailable` names why there is nothing to read (offline), before any read.
 */
export function useGameList<T>(
  gameId: () => string,
  read: (id: string) => Promise<T[]>,
  failure: (e: unknown) => string,
  unavailable: () => string | null = () => null,
): { list: Ref<T[]>; state: Ref<GameListState>; error: Ref<string | null> } {
  const list = ref<T[]>([]) as Ref<T[]>;
  const state = ref<GameListState>("loading");
  const error = ref<string | null>(null);

  function fail(text: string): void {
    list.value = [];
    error.value = text;
    state.value = "failed";
  }
  async function load(): Promise<void> {
    const id = gameId();
    const why = unavailable();
    if (why !== null) return fail(why);
    state.value = "loading";
    try {
      const got = await read(id);
      if (id !== gameId()) return;
      list.value = got;
      state.value = "ready";
    } catch (e) {
      if (id !== gameId()) return;
      fail(failure(e));
    }
  }
  onMounted(load);
  watch(gameId, load);
  return { list, state, error };
}
