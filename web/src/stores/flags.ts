import { defineStore } from "pinia";
import { ref } from "vue";

export const FEATURE_FLAGS = [
  "forum",
  "marketplace",
  "mods",
  "guides",
  "store-pc-specs",
  "store-release-calendar",
  "store-for-you",
  "support",
  "store",
  "store-checkout",
  "store-wishlist",
  "store-reviews",
  "in-game-store",
  "game-news",
  "game-updates",
  "friends",
  "achievements",
  "p2p-lobbies",
  "wallet",
  "keys-redeem",
  "downloads",
  "account-keys",
  "local-storage",
  "library-sync",
  "cloud-saves",
  "cloud-saves-premium",
  "emulators",
  "save-sharing",
  "library-tab-collections",
  "library-tab-emulators",
  "library-tab-updates",
] as const;
export type FeatureFlag = (typeof FEATURE_FLAGS)[number];
export type FlagSource = "default" | "cache" | "local" | "analytics";
export type FlagMap = Record<FeatureFlag, boolean>;

export const FLAGS_CACHE_KEY = "pylora.feature-flags.cache";
const WAIT_LIMIT_MS = 1500;

export function allFlags(value: boolean): FlagMap {
  return Object.fromEntries(FEATURE_FLAGS.map((f) => [f, value])) as FlagMap;
}

/** Known flag names from a cached JSON object; only `true` counts as on. */
export function parseFlagCache(text: string | null): Partial<FlagMap> | null {
  if (!text) return null;
  try {
    const raw = JSON.parse(text) as unknown;
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
    const out: Partial<FlagMap> = {};
    for (const f of FEATURE_FLAGS) if (f in raw) out[f] = (raw as Record<string, unknown>)[f] === true;
    return out;
  } catch {
    return null;
  }
}

/**
 * The local flag source of builds without an analytics key: the build
 * setting VITE_PQ_FLAGS, a comma-separated list. "all" turns every flag on,
 * "none" every flag off, a name turns that flag on and "-name" off; items
 * apply in order. Unset means "all", so every page can be shown.
 */
export function parseLocalFlags(spec: string | undefined): FlagMap {
  const flags = allFlags(true);
  for (const item of (spec ?? "all")
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean)) {
    if (item === "all" || item === "none") Object.assign(flags, allFlags(item === "all"));
    else {
      const off = item.startsWith("-");
      const name = (off ? item.slice(1) : item) as FeatureFlag;
      if ((FEATURE_FLAGS as readonly string[]).includes(name)) flags[name] = !off;
    }
  }
  return flags;
}

/** Reloads the flags from the analytics service and hands them to `deliver`;
 *  installed at start-up when the service is configured. */
export type FlagReloader = () => Promise<void>;

export const useFlagsStore = defineStore("flags", () => {
  const flags = ref<FlagMap>(allFlags(false));
  const sources = ref<Record<FeatureFlag, FlagSource>>(
    Object.fromEntries(FEATURE_FLAGS.map((f) => [f, "default"])) as Record<FeatureFlag, FlagSource>,
  );
  const payloadSource = ref<FlagSource>("default");
  const payloadAt = ref<number | null>(null);
  const missing = ref<FeatureFlag[]>([]);
  const cacheHeld = ref(false);
  const remote = ref(false);
  // The last answer of the analytics service, and whether the last try to
  // reach it failed (the flags then stay as they were).
  const answeredAt = ref<number | null>(null);
  const lastFailed = ref(false);
  const refreshing = ref(false);
  let reloader: FlagReloader | null = null;
  let delivered: Promise<void> | null = null;
  let resolveDelivered: (() => void) | null = null;

  function publish(map: Partial<FlagMap>, source: FlagSource): void {
    const next = { ...flags.value };
    const nextSources = { ...sources.value };
    for (const f of FEATURE_FLAGS) {
      if (f in map) {
        next[f] = map[f] === true;
        nextSources[f] = source;
      }
    }
    flags.value = next;
    sources.value = nextSources;
    payloadSource.value = source;
    payloadAt.value = Date.now();
  }

  /** Start-up: the local source when no analytics service is configured,
   *  else the cache, else the defaults. */
  function initialise(options: { remote: boolean; localSpec?: string; storage?: Storage | null }): void {
    remote.value = options.remote;
    let absent: FeatureFlag[] = [];
    if (!options.remote) {
      publish(parseLocalFlags(options.localSpec), "local");
      cacheHeld.value = true;
    } else {
      const cached = parseFlagCache(options.storage?.getItem(FLAGS_CACHE_KEY) ?? null);
      if (cached && Object.keys(cached).length) {
        publish(cached, "cache");
        cacheHeld.value = true;
        absent = FEATURE_FLAGS.filter((f) => !(f in cached));
      } else {
        payloadSource.value = "default";
        absent = [...FEATURE_FLAGS];
      }
    }
    const on = FEATURE_FLAGS.filter((f) => flags.value[f] && !absent.includes(f));
    const off = FEATURE_FLAGS.filter((f) => !flags.value[f] && !absent.includes(f));
    const list = (l: FeatureFlag[]) => l.join(", ") || "none";
    console.info(`[flags] source ${payloadSource.value}; on: ${list(on)}; off: ${list(off)}; absent: ${list(absent)}`);
  }

  /** A delivery from the analytics service replaces the flags and the cache. */
  function deliver(map: Record<string, unknown>, storage?: Storage | null): void {
    const known: Partial<FlagMap> = {};
    const absent: FeatureFlag[] = [];
    for (const f of FEATURE_FLAGS) {
      if (f in map) known[f] = map[f] === true;
      else absent.push(f);
    }
    publish({ ...allFlags(false), ...known }, "analytics");
    for (const f of absent) sources.value[f] = "default";
    missing.value = absent;
    answeredAt.value = Date.now();
    lastFailed.value = false;
    try {
      storage?.setItem(FLAGS_CACHE_KEY, JSON.stringify(known));
    } catch (e) {
      console.warn("[flags] cache write failed:", e);
    }
    const on = FEATURE_FLAGS.filter((f) => flags.value[f]);
    console.info(
      `[flags] delivered by the analytics service; on: ${on.join(", ") || "none"}; missing: ${absent.join(", ") || "none"}`,
    );
    resolveDelivered?.();
  }

  /** A delivery that failed to load: the current flags stay. */
  function deliveryFailed(error: unknown): void {
    lastFailed.value = true;
    console.warn("[flags] the analytics service's flags could not be loaded:", error);
  }

  function setReloader(reload: FlagReloader | null): void {
    reloader = reload;
  }

  /** Asks the analytics service for the flags again (the settings' "Refresh
   *  flags"); one reload at a time. */
  async function refresh(): Promise<void> {
    if (!reloader || refreshing.value) return;
    refreshing.value = true;
    try {
      await reloader();
    } catch (e) {
      deliveryFailed(e);
    } finally {
      refreshing.value = false;
    }
  }

  /** Resolves at once when the cache or local source held flags, or analytics
   *  is off; else on the first delivery or after 1500 ms. */
  function waitForFlags(limitMs = WAIT_LIMIT_MS): Promise<void> {
    if (cacheHeld.value || !remote.value || payloadSource.value === "analytics") return Promise.resolve();
    delivered ??= new Promise<void>((resolve) => {
      resolveDelivered = resolve;
    });
    return Promise.race([delivered, new Promise<void>((r) => setTimeout(r, limitMs))]);
  }

  const isOn = (flag: FeatureFlag) => flags.value[flag];

  /** Test helper: sets flags directly. */
  function set(map: Partial<FlagMap>): void {
    publish(map, "local");
  }

  return {
    flags,
    sources,
    payloadSource,
    payloadAt,
    missing,
    remote,
    answeredAt,
    lastFailed,
    refreshing,
    initialise,
    deliver,
    deliveryFailed,
    setReloader,
    refresh,
    waitForFlags,
    isOn,
    set,
  };
});
