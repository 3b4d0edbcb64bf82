import type { RouteLocationNormalized, RouteLocationRaw, RouteParamsRawGeneric } from "vue-router";
import type { FeatureFlag } from "@/stores/flags";
import { FEATURE_GATES, routes } from "./routes";

export interface GuardState {
  initialise(): Promise<void>;
  signedIn(): boolean;
  offline(): boolean;
  waitForFlags(): Promise<void>;
  flagOn(flag: FeatureFlag): boolean;
  recordPath(path: string): void;
}

/** Parameter names of a named route's path (":gameId" -> "gameId"). */
function paramsOf(name: string): string[] {
  const route = routes.find((r) => r.name === name);
  return route ? [...route.path.matchAll(/:(\w+)/g)].map((m) => m[1]!) : [];
}

/** The redirect target of a gate, keeping the parameters the target takes. */
export function gateRedirect(target: string, params: RouteParamsRawGeneric): RouteLocationRaw {
  const kept: RouteParamsRawGeneric = {};
  for (const p of paramsOf(target)) if (params[p] !== undefined) kept[p] = params[p];
  return { name: target, params: kept };
}

/** Decides one navigation: true to continue, or where to go instead. */
export async function decideNavigation(
  to: Pick<RouteLocationNormalized, "name" | "path" | "params" | "meta">,
  state: GuardState,
): Promise<true | RouteLocationRaw> {
  state.recordPath(to.path);
  await state.initialise();
  const name = typeof to.name === "string" ? to.name : "";
  const requiresAuth = to.meta.requiresAuth !== false;
  const signedIn = state.signedIn();

  if (requiresAuth && !signedIn) return { name: "login" };
  if (to.meta.isAuthPage && signedIn && name !== "callback") return { name: "library" };
  if (signedIn && state.offline() && requiresAuth && name !== "library") return { name: "library" };

  const gate = FEATURE_GATES[name];
  if (gate) {
    await state.waitForFlags();
    if (!state.flagOn(gate.flag)) return gateRedirect(gate.redirect, to.params);
  }
  return true;
}
