import { createRouter, createWebHistory, createMemoryHistory, type Router } from "vue-router";
import { analytics } from "@/platform/analytics";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { decideNavigation } from "./guard";
import { routes } from "./routes";

export function createAppRouter(memory = false): Router {
  const router = createRouter({
    history: memory ? createMemoryHistory() : createWebHistory("/"),
    routes,
  });
  router.beforeEach((to) => {
    const session = useSessionStore();
    const flags = useFlagsStore();
    return decideNavigation(to, {
      initialise: () => session.initialise(),
      signedIn: () => session.signedIn,
      offline: () => session.offline,
      waitForFlags: () => flags.waitForFlags(),
      flagOn: (f) => flags.isOn(f),
      recordPath: (p) => analytics.recordNavigation(p),
    });
  });
  return router;
}
