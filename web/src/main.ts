import { createApp } from "vue";
import { createPinia } from "pinia";
import { VueQueryPlugin } from "@tanstack/vue-query";
import "./styles.css";
import App from "./App.vue";
import { i18n } from "./i18n";
import { commands, events } from "./ipc/commands";
import { subscribeOnce } from "./ipc/events";
import { framework } from "./ipc/framework";
import { NativeTransport } from "./ipc/native";
import { setTransport } from "./ipc/transport";
import { analytics } from "./platform/analytics";
import { createInsightsClient } from "./platform/insights";
import { installConsoleForwarding } from "./platform/console";
import { installLinkInterception } from "./platform/links";
import { keepFocusInPage } from "./design/focus-keeper";
import { queryClient } from "./query/client";
import { createAppRouter } from "./router";
import { registerShellBootstrapSteps } from "./shell/lifecycle";
import { useDialogStore } from "./stores/dialogs";
import { useFlagsStore } from "./stores/flags";
import { usePreferencesStore } from "./stores/preferences";

// The embedded page is served from the program's own scheme; anywhere else
// (a plain browser, the dev server, browser tests) the scripted fake answers,
// loaded only there: the program's page never fetches it.
if (window.location.protocol === "app:") {
  setTransport(new NativeTransport());
} else {
  const { createDemoIpc } = await import("./platform/demo");
  const { ipc, state } = createDemoIpc();
  ipc.answersInTask = true;
  setTransport(ipc);
  Object.assign(window, { __pqFake: ipc, __pqDemo: state });
}

const pinia = createPinia();
const app = createApp(App);
app.use(pinia);

// Feature flags take effect at once: the local source without an analytics
// key, else the cache or the defaults.
const flags = useFlagsStore();
flags.initialise({
  remote: analytics.configured,
  localSpec: import.meta.env.VITE_PQ_FLAGS,
  storage: window.localStorage,
});

// With a project key and an ingestion endpoint the analytics service is reached; its flags are asked
// for once now, and again from the settings or when the user's choice about
// usage data changes.
if (analytics.projectKey && analytics.host) {
  try {
    const client = createInsightsClient({
      host: analytics.host,
      projectKey: analytics.projectKey,
      storage: window.localStorage,
    });
    analytics.attach(client);
    analytics.onFlags(
      (map) => flags.deliver(map, window.localStorage),
      (e) => flags.deliveryFailed(e),
    );
    flags.setReloader(() => analytics.reloadFlags());
    analytics.onSessionId(client.sessionId);
    void flags.refresh();
  } catch (e) {
    console.warn("[analytics] could not start; the app runs without it:", e);
  }
}

const environment = (async () => {
  const [version, platform, platformVersion, platformArch] = await Promise.all([
    framework.appVersion().catch(() => null),
    framework.platform().catch(() => null),
    framework.osVersion().catch(() => null),
    framework.osArch().catch(() => null),
  ]);
  analytics.register({
    app_version: version,
    platform,
    platform_version: platformVersion,
    platform_arch: platformArch,
    client: "desktop",
  });
})();

if (analytics.configured) {
  void subscribeOnce("analytics:api-error", events.apiError, (p) =>
    analytics.capture("api_error", (p ?? {}) as Record<string, unknown>),
  );
}

installConsoleForwarding((level, message) => commands.writeFrontendLog(level, message));
installLinkInterception((url) => commands.openWebLink(url));
keepFocusInPage();

const dialogs = useDialogStore();
app.config.errorHandler = (err) => {
  console.error(err);
  dialogs.reportError(err);
};
window.addEventListener("unhandledrejection", (e) => dialogs.reportError(e.reason));

const router = createAppRouter();
app.use(VueQueryPlugin, { queryClient });
app.use(i18n);
app.use(router);
registerShellBootstrapSteps();

void usePreferencesStore()
  .load()
  .catch((e) => console.warn("Failed to load app prefs:", e))
  .finally(async () => {
    app.mount("#app");
    await environment;
    await sendFirstLaunch();
  });

const FIRST_LAUNCH_KEY = "pylora.first-launch-sent";

async function sendFirstLaunch(): Promise<void> {
  if (!analytics.capturing || window.localStorage.getItem(FIRST_LAUNCH_KEY)) return;
  try {
    const name = await commands.readInstallerName();
    if (name.status === "ok" && name.data) {
      const m = /_pq-([0-9a-f]{16})/i.exec(name.data);
      analytics.capture("app_first_launch", { install_token: m ? m[1]!.toLowerCase() : null });
    }
  } finally {
    window.localStorage.setItem(FIRST_LAUNCH_KEY, new Date().toISOString());
  }
}
