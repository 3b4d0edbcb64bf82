import { describe, expect, it, vi } from "vitest";
import { createGeneration, optimistic, queuedRefresh, shared } from "@/stores/generation";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("generation counter", () => {
  it("drops an answer that arrives after a reset", async () => {
    const g = createGeneration();
    let state = "empty";
    const late = deferred<string>();
    const run = g.guard(
      () => late.promise,
      (v) => (state = v),
    );
    g.bump();
    late.resolve("previous user's list");
    expect(await run).toBe(false);
    expect(state).toBe("empty");
    expect(
      await g.guard(
        async () => "mine",
        (v) => (state = v),
      ),
    ).toBe(true);
    expect(state).toBe("mine");
  });
});

describe("optimistic mutations", () => {
  it("patches first, restores on failure and rethrows, then re-reads", async () => {
    const g = createGeneration();
    let items = ["a", "b"];
    const settle = vi.fn();
    const failing = optimistic({
      generation: g,
      apply: () => {
        const before = items;
        items = items.filter((x) => x !== "a");
        return before;
      },
      restore: (before) => (items = before),
      run: async () => {
        expect(items).toEqual(["b"]);
        throw new Error("refused");
      },
      settle,
    });
    await expect(failing).rejects.toThrow("refused");
    expect(items).toEqual(["a", "b"]);
    expect(settle).toHaveBeenCalledOnce();
  });

  it("keeps the patch on success", async () => {
    const g = createGeneration();
    let n = 1;
    await optimistic({ generation: g, apply: () => n++, restore: (v) => (n = v), run: async () => "ok" });
    expect(n).toBe(2);
  });

  it("does not restore or re-read into a newer generation", async () => {
    const g = createGeneration();
    let items = ["a"];
    const settle = vi.fn();
    const answer = deferred<void>();
    const run = optimistic({
      generation: g,
      apply: () => {
        const before = items;
        items = [];
        return before;
      },
      restore: (before) => (items = before),
      run: () => answer.promise,
      settle,
    });
    g.bump();
    items = ["new user's item"];
    answer.reject(new Error("late failure"));
    await expect(run).rejects.toThrow("late failure");
    expect(items).toEqual(["new user's item"]);
    expect(settle).not.toHaveBeenCalled();
  });
});

describe("shared loads", () => {
  it("share one pending run between concurrent callers", async () => {
    const fn = vi.fn(async () => 7);
    const s = shared(fn);
    expect(await Promise.all([s.run(), s.run()])).toEqual([7, 7]);
    expect(fn).toHaveBeenCalledTimes(1);
    await s.run();
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it("queue one refresh requested while one runs", async () => {
    const gates = [deferred<void>(), deferred<void>()];
    let calls = 0;
    const refresh = queuedRefresh(() => gates[calls++]!.promise);
    const first = refresh();
    const second = refresh();
    const third = refresh();
    expect(second).toBe(third);
    expect(calls).toBe(1);
    gates[0]!.resolve();
    await first;
    await Promise.resolve();
    gates[1]!.resolve();
    await second;
    expect(calls).toBe(2);
  });
});
