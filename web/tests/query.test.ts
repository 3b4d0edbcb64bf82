import { describe, expect, it, vi } from "vitest";
import { createQueryClient, managedQuery } from "@/query/client";
import { deferred } from "./support";

describe("query cache", () => {
  it("never retries, never goes stale and ignores the browser's network state", () => {
    const q = createQueryClient().getDefaultOptions().queries!;
    expect(q).toMatchObject({
      staleTime: Infinity,
      retry: false,
      refetchOnWindowFocus: false,
      refetchOnMount: false,
      refetchOnReconnect: false,
      networkMode: "always",
    });
  });

  it("stays idle until ensure, loads again on load, and copies every result", async () => {
    const client = createQueryClient();
    let n = 0;
    const fetcher = vi.fn(async () => ++n);
    const copies: number[] = [];
    const q = managedQuery(client, ["friends"], fetcher, (d) => copies.push(d));
    await Promise.resolve();
    expect(fetcher).not.toHaveBeenCalled();
    expect(await q.ensure()).toBe(1);
    expect(await q.ensure()).toBe(1);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(await q.load()).toBe(2);
    expect(copies.at(-1)).toBe(2);
    q.stop();
    await client.invalidateQueries({ queryKey: ["friends"] });
    expect(fetcher).toHaveBeenCalledTimes(2);
  });

  it("does not retry a failed fetch", async () => {
    const client = createQueryClient();
    const gate = deferred<number>();
    const fetcher = vi.fn(() => gate.promise);
    const q = managedQuery(client, ["cart"], fetcher, () => undefined);
    const loading = q.ensure();
    gate.reject(new Error("API error 500: null"));
    await expect(loading).rejects.toThrow("API error 500");
    expect(fetcher).toHaveBeenCalledTimes(1);
  });
});
