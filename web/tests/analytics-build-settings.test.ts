// The analytics service is reached only with both build settings: no
// ingestion endpoint and no project key are built in.
import { afterEach, describe, expect, it, vi } from "vitest";
import { analytics } from "@/platform/analytics";

afterEach(() => vi.unstubAllEnvs());

describe("the analytics build settings", () => {
  it.each([
    ["neither", "", "", false],
    ["only a key", "", "pqk_x", false],
    ["only a host", "https://ingest.example", "", false],
    ["both", "https://ingest.example", "pqk_x", true],
  ])("with %s built in", (_what, host, key, configured) => {
    vi.stubEnv("VITE_PQ_ANALYTICS_HOST", host);
    vi.stubEnv("VITE_PQ_ANALYTICS_KEY", key);
    expect(analytics.host).toBe(host || undefined);
    expect(analytics.configured).toBe(configured);
  });
});
