// Generation counters: every store bumps its generation on reset, and work
// started under an older generation drops its results and rollbacks, so a
// sign-out or account switch never lets a late answer of the previous user
// into the new state.

export interface Generation {
  readonly value: number;
  bump(): void;
  /** Runs `work`; its answer reaches `apply` only while the generation that
   *  started it is still current. Answers whether it was applied. */
  guard<T>(work: () => Promise<T>, apply: (value: T) => void): Promise<boolean>;
}

export function createGeneration(): Generation {
  let value = 0;
  return {
    get value() {
      return value;
    },
    bump() {
      value++;
    },
    async guard(work, apply) {
      const started = value;
      const result = await work();
      if (started !== value) return false;
      apply(result);
      return true;
    },
  };
}

export interface OptimisticMutation<S, R> {
  generation: Generation;
  /** Patches the state at once; answers what `restore` needs to undo it. */
  apply: () => S;
  restore: (snapshot: S) => void;
  run: () => Promise<R>;
  /** Re-reads the affected state once the mutation settled (same generation only). */
  settle?: () => unknown;
}

/** Optimistic update: patch first, run, restore the previous state on
 *  failure, re-read when settled. Stale generations touch nothing. */
export async function optimistic<S, R>(m: OptimisticMutation<S, R>): Promise<R> {
  const started = m.generation.value;
  const snapshot = m.apply();
  try {
    return await m.run();
  } catch (e) {
    if (started === m.generation.value) m.restore(snapshot);
    throw e;
  } finally {
    if (started === m.generation.value && m.settle) {
      try {
        await m.settle();
      } catch (e) {
        console.warn("[stores] refresh after mutation failed:", e);
      }
    }
  }
}

/** Shares one pending run between concurrent callers. */
export function shared<T>(fn: () => Promise<T>): { run: () => Promise<T>; readonly pending: boolean } {
  let pending: Promise<T> | null = null;
  return {
    run() {
      if (!pending) {
        pending = fn().finally(() => {
          pending = null;
        });
      }
      return pending;
    },
    get pending() {
      return pending !== null;
    },
  };
}

/** Shares a pending run; a refresh requested while one runs is queued once
 *  and runs after it. `drop` lets go of the run under way and the one queued
 *  (another user's, on a reset): the next request runs at once, and the
 *  queued one never does. */
export function queuedRefresh(fn: () => Promise<void>): (() => Promise<void>) & { drop(): void } {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  let round = 0;
  const start = (): Promise<void> => {
    const run: Promise<void> = fn().finally(() => {
      if (running === run) running = null;
    });
    running = run;
    return run;
  };
  const request = () => {
    if (!running) return start();
    if (!queued) {
      const at = round;
      const next: Promise<void> = running
        .catch(() => undefined)
        .then(() => {
          if (at !== round) return;
          queued = null;
          return start();
        });
      queued = next;
    }
    return queued;
  };
  return Object.assign(request, {
    drop() {
      round++;
      running = null;
      queued = null;
    },
  });
}

// The resets that the shell runs on sign-out and account switch.
const perUserResets = new Map<string, () => void>();

export function registerPerUserReset(name: string, reset: () => void): void {
  perUserResets.set(name, reset);
}

export function resetPerUserStores(): void {
  for (const [name, reset] of perUserResets) {
    try {
      reset();
    } catch (e) {
      console.warn(`[stores] reset of ${name} failed:`, e);
    }
  }
}
