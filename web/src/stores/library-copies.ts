import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { createGeneration, registerPerUserReset } from "./generation";
import { useOwnedLibraryStore } from "./library";

/** The identities the user shows as separate games. */
export const SPLIT_KEY = "splitIdentities";
/** Identity to the item key Play from the library starts. */
export const PREFERRED_KEY = "preferredCopies";

const readList = (text: string | null): string[] => {
  try {
    const v: unknown = text === null ? null : JSON.parse(text);
    return Array.isArray(v) ? [...new Set(v.filter((x): x is string => typeof x === "string"))] : [];
  } catch {
    return [];
  }
};

const readMap = (text: string | null): Record<string, string> => {
  try {
    const v: unknown = text === null ? null : JSON.parse(text);
    if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    return {};
  }
};

/** The library's copies of one game: which identities the user splits into
 *  separate games and which copy Play starts, kept in "library-local.json".
 *  A change shows at once and is undone when it cannot be written. */
export const useLibraryCopiesStore = defineStore("libraryCopies", () => {
  const split = ref<string[]>([]);
  const preferred = ref<Record<string, string>>({});
  const loaded = ref(false);
  const generation = createGeneration();
  let loading: Promise<void> | null = null;

  const settings = computed(() => ({ split: split.value, preferred: preferred.value }));

  /** Reads both records once; an unreadable one counts as empty. */
  function load(): Promise<void> {
    loading ??= generation
      .guard(
        async () => {
          const library = useOwnedLibraryStore();
          const read = (key: string) =>
            library.readLocal(key).catch((e) => {
              console.warn(`[library] ${key} unreadable:`, e);
              return null;
            });
          return Promise.all([read(SPLIT_KEY), read(PREFERRED_KEY)]);
        },
        ([s, p]) => {
          split.value = readList(s);
          preferred.value = readMap(p);
          loaded.value = true;
        },
      )
      .then(() => undefined)
      .finally(() => {
        if (!loaded.value) loading = null;
      });
    return loading;
  }

  async function write<T>(key: string, state: { value: T }, next: T): Promise<void> {
    const started = generation.value;
    const before = state.value;
    state.value = next;
    try {
      await useOwnedLibraryStore().writeLocal(key, JSON.stringify(next));
    } catch (e) {
      if (started === generation.value) state.value = before;
      throw e;
    }
  }

  /** Shows the identity's copies as one game (false) or one row each (true). */
  async function setSplit(identity: string, separate: boolean): Promise<void> {
    await load();
    const rest = split.value.filter((x) => x !== identity);
    await write(SPLIT_KEY, split, separate ? [...rest, identity] : rest);
  }

  /** The copy Play from the library starts for the identity. */
  async function setPreferred(identity: string, itemKey: string): Promise<void> {
    await load();
    await write(PREFERRED_KEY, preferred, { ...preferred.value, [identity]: itemKey });
  }

  function reset(): void {
    generation.bump();
    split.value = [];
    preferred.value = {};
    loaded.value = false;
    loading = null;
  }
  registerPerUserReset("library-copies", reset);

  return { split, preferred, loaded, settings, load, setSplit, setPreferred, reset };
});
