import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { createInsightsClient, INSIGHTS_ID_KEY } from "@/platform/insights";
import FlagsSection from "@/shell/settings/FlagsSection.vue";
import { FEATURE_FLAGS, FLAGS_CACHE_KEY, useFlagsStore } from "@/stores/flags";
import { deferred, freshApp } from "./support";

// Every flag but "store-pc-specs", as the development service answers.
const answer = () => Object.fromEntries(FEATURE_FLAGS.filter((f) => f !== "store-pc-specs").map((f) => [f, true]));

beforeEach(() => {
  freshApp();
  window.localStorage.clear();
});

function section() {
  return mount(FlagsSection, { global: { plugins: [getActivePinia()!, i18n] } });
}
const row = (w: ReturnType<typeof section>, flag: string) =>
  w
    .find(`[data-testid="flag-${flag}"]`)
    .findAll("td")
    .map((td) => td.text());

describe("the feature flags section", () => {
  it("in a build without the analytics service: the build's flags, and nothing to refresh", () => {
    useFlagsStore().initialise({ remote: false, localSpec: "all,-mods" });
    const w = section();
    expect(w.find('[data-testid="flags-status"]').text()).toBe(
      "The analytics service is not configured in this build: the flags are the build's own.",
    );
    expect(row(w, "mods")).toEqual(["mods", "off", "Set in this build"]);
    expect(row(w, "store")).toEqual(["store", "on", "Set in this build"]);
    expect(w.find('[data-testid="flags-refresh"]').attributes("disabled")).toBeDefined();
    expect(w.findAll("tbody tr")).toHaveLength(FEATURE_FLAGS.length);
  });

  it("shows the cache while the service is awaited, then its answer, the key it left out, and the cache written", async () => {
    window.localStorage.setItem(FLAGS_CACHE_KEY, JSON.stringify({ store: true, forum: false }));
    const flags = useFlagsStore();
    flags.initialise({ remote: true, storage: window.localStorage });
    const reply = deferred<void>();
    flags.setReloader(async () => {
      await reply.promise;
      flags.deliver(answer(), window.localStorage);
    });
    const w = section();
    expect(w.find('[data-testid="flags-status"]').text()).toBe("Waiting for the flags from the analytics service…");
    expect(row(w, "store")).toEqual(["store", "on", "Cached on this machine"]);
    expect(row(w, "forum")).toEqual(["forum", "off", "Cached on this machine"]);
    expect(row(w, "mods")).toEqual(["mods", "off", "Built-in default"]);

    await w.find('[data-testid="flags-refresh"]').trigger("click");
    expect(w.find('[data-testid="flags-refresh"]').text()).toBe("Refreshing…");
    expect(w.find('[data-testid="flags-refresh"]').attributes("disabled")).toBeDefined();
    reply.resolve();
    await flushPromises();

    expect(w.find('[data-testid="flags-refresh"]').text()).toBe("Refresh flags");
    expect(w.find('[data-testid="flags-status"]').text()).toMatch(/^Last answer from the analytics service: .+\.$/);
    expect(row(w, "forum")).toEqual(["forum", "on", "Analytics service"]);
    expect(row(w, "store-pc-specs")).toEqual(["store-pc-specs", "off", "Built-in default"]);
    expect(w.find('[data-testid="flags-missing"]').text()).toBe("The service did not return store-pc-specs.");
    const cached = JSON.parse(window.localStorage.getItem(FLAGS_CACHE_KEY)!) as Record<string, boolean>;
    expect(cached.forum).toBe(true);
    expect("store-pc-specs" in cached).toBe(false);
  });

  it("a refresh that fails says so and keeps the flags and the last answer", async () => {
    const flags = useFlagsStore();
    flags.initialise({ remote: true, storage: window.localStorage });
    flags.deliver(answer(), window.localStorage);
    const at = flags.answeredAt;
    flags.setReloader(() => Promise.reject(new Error("connection refused")));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const w = section();
    await w.find('[data-testid="flags-refresh"]').trigger("click");
    await flushPromises();
    warn.mockRestore();
    expect(w.find('[data-testid="flags-failed"]').text()).toBe(
      "The analytics service could not be reached; the flags stay as they were.",
    );
    expect(flags.answeredAt).toBe(at);
    expect(row(w, "store")).toEqual(["store", "on", "Analytics service"]);
  });
});

describe("the analytics client's flags", () => {
  const fetchReturning = (status: number, body: unknown) =>
    vi.fn((_url: string, _init?: RequestInit) =>
      Promise.resolve(new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } })),
    );

  it("asks the service with the project key and this machine's id, kept across starts, then the user's", async () => {
    let n = 0;
    const newId = () => `id-${++n}`;
    const fetch = fetchReturning(200, { flags: { store: true } });
    const client = createInsightsClient({
      host: "http://127.0.0.1:1/insights/",
      projectKey: "pk",
      storage: window.localStorage,
      fetch: fetch as never,
      newId,
    });
    expect(await client.loadFlags()).toEqual({ store: true });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("http://127.0.0.1:1/insights/flags");
    expect(init).toMatchObject({ method: "POST", headers: { "content-type": "text/plain" } });
    expect(JSON.parse(init!.body as string)).toEqual({ project_key: "pk", distinct_id: "id-1" });
    expect(window.localStorage.getItem(INSIGHTS_ID_KEY)).toBe("id-1");

    const again = createInsightsClient({
      host: "h",
      projectKey: "pk",
      storage: window.localStorage,
      fetch: fetch as never,
      newId,
    });
    again.identify("user-7", {});
    await again.loadFlags();
    expect(JSON.parse(fetch.mock.calls[1]![1]!.body as string).distinct_id).toBe("user-7");
    again.reset();
    await again.loadFlags();
    expect(JSON.parse(fetch.mock.calls[2]![1]!.body as string).distinct_id).toBe("id-1");
  });

  it.each([
    ["a refusal", 401, { error: "unknown_project" }],
    ["an answer without flags", 200, { flag: {} }],
    ["flags that are no object", 200, { flags: [true] }],
  ])("rejects %s", async (_name, status, body) => {
    const client = createInsightsClient({ host: "h", projectKey: "pk", fetch: fetchReturning(status, body) as never });
    await expect(client.loadFlags()).rejects.toThrow();
  });

  it("sends events only while the user agreed", () => {
    const fetch = fetchReturning(200, {});
    const client = createInsightsClient({ host: "h", projectKey: "pk", fetch: fetch as never });
    client.capture("ignored", {});
    client.optIn();
    client.capture("app_first_launch", { install_token: null });
    client.optOut();
    client.capture("ignored", {});
    expect(fetch.mock.calls.map(([u, i]) => [u, JSON.parse(i!.body as string).event])).toEqual([
      ["h/capture", "app_first_launch"],
    ]);
  });
});
