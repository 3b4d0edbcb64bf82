import { beforeEach, describe, expect, it } from "vitest";
import { createAppRouter } from "@/router";
import { decideNavigation, type GuardState } from "@/router/guard";
import { routes } from "@/router/routes";
import type { FeatureFlag } from "@/stores/flags";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";

interface World {
  signedIn: boolean;
  offline: boolean;
  off?: FeatureFlag[];
}

function state(w: World, recorded: string[] = []): GuardState {
  return {
    initialise: async () => undefined,
    signedIn: () => w.signedIn,
    offline: () => w.offline,
    waitForFlags: async () => undefined,
    flagOn: (f) => !(w.off ?? []).includes(f),
    recordPath: (p) => recorded.push(p),
  };
}

function target(name: string, params: Record<string, string> = {}) {
  const route = routes.find((r) => r.name === name)!;
  return { name, path: route.path, params, meta: route.meta ?? {} };
}

describe("navigation guard", () => {
  it.each<[string, World, string, unknown]>([
    ["signed out to the library", { signedIn: false, offline: false }, "library", { name: "login" }],
    ["signed out to the sign-in page", { signedIn: false, offline: false }, "login", true],
    ["signed in to the sign-in page", { signedIn: true, offline: false }, "login", { name: "library" }],
    ["signed in to the callback page", { signedIn: true, offline: false }, "callback", true],
    ["offline to the store", { signedIn: true, offline: true }, "store", { name: "library" }],
    ["offline to downloads", { signedIn: true, offline: true }, "downloads", { name: "library" }],
    ["offline to the library", { signedIn: true, offline: true }, "library", true],
    ["online to the store", { signedIn: true, offline: false }, "store", true],
    ["store off", { signedIn: true, offline: false, off: ["store"] }, "store", { name: "library", params: {} }],
  ])("%s", async (_name, world, route, expected) => {
    expect(await decideNavigation(target(route), state(world))).toEqual(expected);
  });

  it("redirects a gated route keeping the parameters its target takes", async () => {
    const w = { signedIn: true, offline: false, off: ["guides" as FeatureFlag] };
    expect(await decideNavigation(target("store-game-guides", { gameId: "g-42" }), state(w))).toEqual({
      name: "game-store",
      params: { gameId: "g-42" },
    });
    const forum = { signedIn: true, offline: false, off: ["forum" as FeatureFlag] };
    expect(await decideNavigation(target("game-forum", { gameId: "g-42" }), state(forum))).toEqual({
      name: "library",
      params: {},
    });
  });

  it("records the path of a navigation, never its query", async () => {
    const recorded: string[] = [];
    const router = createAppRouter(true);
    freshApp();
    useSessionStore().$patch({
      initialised: true,
      authenticated: true,
      user: { id: "u", email: null, name: null, pseudo: null, avatar_url: null },
    });
    useFlagsStore().set({ store: true });
    const { analytics } = await import("@/platform/analytics");
    await router.push({ name: "browse", query: { q: "secret search" } });
    recorded.push(analytics.lastPath!);
    expect(recorded).toEqual(["/browse"]);
  });
});

describe("router", () => {
  beforeEach(() => {
    freshApp()
      .on("restore_session", { restored: false, offline: false })
      .on("auth_snapshot", { authenticated: false, offline: false, user: null });
  });

  it("sends a signed-out start to the sign-in page", async () => {
    const router = createAppRouter(true);
    await router.push("/");
    expect(router.currentRoute.value.name).toBe("login");
  });

  it("lands on the redirect of a gate that is off with the same game", async () => {
    const session = useSessionStore();
    await session.initialise();
    session.$patch({ authenticated: true, user: { id: "u", email: null, name: null, pseudo: null, avatar_url: null } });
    useFlagsStore().set({ store: true, "in-game-store": false });
    const router = createAppRouter(true);
    await router.push("/store/game/g-7/in-game-store");
    expect(router.currentRoute.value.fullPath).toBe("/store/game/g-7");
  });
});
