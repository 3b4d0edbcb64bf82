import { watch } from "vue";
import type { Router } from "vue-router";
import { t } from "@/i18n";
import { analytics } from "@/platform/analytics";
import { useAccountKeysStore } from "@/stores/account-keys";
import { useCartStore } from "@/stores/cart";
import { useDialogStore } from "@/stores/dialogs";
import { useDownloadsStore } from "@/stores/downloads";
import { resetPerUserStores } from "@/stores/generation";
import { useFlagsStore } from "@/stores/flags";
import { useOwnedLibraryStore } from "@/stores/library";
import { useProfileStore } from "@/stores/profile";
import { useLocalStorageStore } from "@/stores/local-storage";
import { useFriendsStore } from "@/stores/friends";
import { useNotificationStore, worded } from "@/stores/notifications";
import { useRealtimeStore } from "@/stores/realtime";
import { useSupportStore } from "@/stores/support";
import { followSignInEvents, useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { useWalletStore } from "@/stores/wallet";

export interface BootstrapStep {
  /** Logged with the error when the step fails, e.g. "Cart bootstrap skipped:". */
  warning: string;
  run: () => Promise<unknown>;
  /** Also runs while signed in but offline. */
  offline?: boolean;
  /** Logged instead of `warning` when it fails while offline. */
  offlineWarning?: string;
}

// The session bootstrap: each feature registers its step; the steps run in
// registration order, each in its own guard.
const steps: BootstrapStep[] = [];

export function registerBootstrapStep(step: BootstrapStep): void {
  steps.push(step);
}

export function bootstrapStepsForTests(): BootstrapStep[] {
  return steps;
}

/** Runs every step; a failing one is logged and the next still runs. */
export async function runBootstrap(offline: boolean, list: readonly BootstrapStep[] = steps): Promise<void> {
  for (const step of list) {
    if (offline && !step.offline) continue;
    try {
      await step.run();
    } catch (e) {
      console.warn(offline ? (step.offlineWarning ?? step.warning) : step.warning, e);
    }
  }
}

let realtimeHandlersInstalled = false;
let notificationSourcesInstalled = false;

/** Local causes of notifications: a finished download. */
export function installNotificationSources(): void {
  if (notificationSourcesInstalled) return;
  notificationSourcesInstalled = true;
  const notifications = useNotificationStore();
  useDownloadsStore().onCompletion((job) => {
    notifications.add({
      id: `download:${job.id}`,
      type: "download_complete",
      ...worded(
        { key: "notifications.downloadComplete" },
        { key: "notifications.readyToPlay", values: { title: job.title } },
      ),
      timestamp: Date.now(),
      actionable: false,
      data: { gameId: job.game_id },
    });
  });
}

/** The steps the foundation owns: the WebSocket and the shell's real-time
 *  subscriptions (purchase toasts, fixed bug reports). */
export function registerShellBootstrapSteps(): void {
  registerBootstrapStep({
    // The account-key state is this machine's own: read offline too.
    warning: "Wallet bootstrap skipped:",
    offline: true,
    offlineWarning: "Wallet bootstrap skipped (offline):",
    run: async () => {
      if (useFlagsStore().isOn("account-keys")) await useAccountKeysStore().bootstrap();
    },
  });
  registerBootstrapStep({ warning: "Cart bootstrap skipped:", run: () => useCartStore().refresh() });
  registerBootstrapStep({
    warning: "WebSocket connect skipped:",
    run: () => useRealtimeStore().connect(),
  });
  registerBootstrapStep({ warning: "Balance bootstrap skipped:", run: () => useWalletStore().refresh() });
  registerBootstrapStep({ warning: "Profile bootstrap skipped:", run: () => useProfileStore().load() });
  registerBootstrapStep({
    warning: "Realtime subscribe skipped:",
    run: async () => {
      const realtime = useRealtimeStore();
      if (!realtimeHandlersInstalled) {
        realtimeHandlersInstalled = true;
        const toasts = useToastStore();
        const wallet = useWalletStore();
        realtime.on("asset_purchased", (data) => {
          const id = (data as { asset_id?: unknown } | null)?.asset_id;
          if (typeof id === "string") toasts.assetPurchased(id);
        });
        realtime.on("balance_updated", (data) => wallet.balanceUpdated(data));
        realtime.on(
          "asset_sold",
          (data) => void wallet.assetSold(data).catch((e) => console.warn("[wallet] refresh failed:", e)),
        );
      }
      useNotificationStore().listen();
      await useNotificationStore().loadFixedBugs();
    },
  });
  registerBootstrapStep({
    warning: "Support unread count unavailable:",
    run: async () => {
      if (!useFlagsStore().isOn("support")) return;
      useSupportStore().subscribe();
      await useSupportStore().loadUnread();
    },
  });
  registerBootstrapStep({ warning: "Friends bootstrap skipped:", run: () => useFriendsStore().bootstrap() });
}

/** Signed-in, signed-out and account-switch reactions, for the app's life. */
export function installSessionReactions(router: Router): void {
  const session = useSessionStore();
  watch(
    () => [session.signedIn, session.user?.id ?? null] as const,
    async ([signedIn, userId], [wasSignedIn, previousId]) => {
      if (signedIn && !wasSignedIn) {
        await runBootstrap(session.offline);
      } else if (!signedIn && wasSignedIn) {
        resetPerUserStores();
      } else if (signedIn && userId !== previousId && previousId !== null) {
        const library = useOwnedLibraryStore();
        const hadLibrary = library.loaded;
        resetPerUserStores();
        await runBootstrap(session.offline);
        if (hadLibrary) await library.refresh().catch((e) => console.warn("Library bootstrap skipped:", e));
        await library.loadCollections(true).catch((e) => console.warn("Collections bootstrap skipped:", e));
      }
    },
  );
  const flags = useFlagsStore();
  const localStorage = useLocalStorageStore();
  // A folder of the owned library gone from this device: its entry no longer
  // says installed once the list is read again.
  const library = useOwnedLibraryStore();
  localStorage.setRemovedHandler((source) => {
    if (source !== "pylora" || !library.loaded) return;
    void library.refresh().catch((e) => console.warn("[library] refresh after a removal failed:", e));
  });
  watch(
    () => flags.isOn("local-storage") && session.signedIn,
    (active) => void localStorage.setActive(active),
    { immediate: true },
  );
  watch(
    () => session.offline,
    (offline) => {
      if (offline && router.currentRoute.value.meta.cloudOnly) void router.replace({ name: "library" });
    },
  );
  watch(
    () => session.user,
    (user) => {
      if (user) analytics.identify(user);
      else analytics.resetIdentity();
    },
  );
}

/** Subscribes the shell to the sign-in events. */
export async function subscribeSignInEvents(router: Router): Promise<void> {
  const session = useSessionStore();
  const toasts = useToastStore();
  const str = (v: unknown) => (typeof v === "string" ? v : undefined);
  await followSignInEvents({
    oauthCallback: (p) => {
      const { code, state } = (p ?? {}) as { code?: unknown; state?: unknown };
      void router.push({ name: "callback", query: { code: str(code), state: str(state) } });
    },
    oauthCallbackError: (p) => {
      const { error, error_description } = (p ?? {}) as { error?: unknown; error_description?: unknown };
      const query: Record<string, string> = { error: str(error) ?? "unknown_error" };
      if (str(error_description)) query.error_description = str(error_description)!;
      void router.push({ name: "callback", query });
    },
    offlineChanged: (p) => {
      session.setOffline((p as { offline?: unknown } | null)?.offline === true);
    },
    sessionLost: () => {
      session.clear(t("session.expired"));
      void router.replace("/login");
    },
    storageError: () => {
      toasts.showError(t("toasts.storageErrorTitle"), t("toasts.storageErrorStatus"));
    },
    verified: (p) => {
      if (session.signedIn) return;
      const email = str((p as { email?: unknown } | null)?.email) ?? null;
      void router.replace("/login");
      void session.startLogin(email);
    },
  });
}

/** Launch requests from deep links: taken whenever one is signalled while
 *  signed in, or when the user becomes signed in. One still waiting when the
 *  user leaves (signs out, loses the session, changes account) was signalled
 *  while signed in and is dropped: a later sign-in asks only for a link
 *  opened while nobody was signed in. */
export async function installLaunchRequests(): Promise<void> {
  const session = useSessionStore();
  const library = useOwnedLibraryStore();
  const take = async () => {
    if (!session.signedIn) return;
    try {
      const request = await library.takeLaunchRequest();
      if (request) await handleLaunchRequest(request.game_id, request.join_code);
    } catch (e) {
      console.warn("[launch] taking the launch request failed:", e);
    }
  };
  await library.onLaunchRequest("shell:game-launch-request", () => void take());
  const drop = async () => {
    try {
      await library.takeLaunchRequest();
    } catch (e) {
      console.warn("[launch] dropping the launch request failed:", e);
    }
  };
  watch(
    () => session.user?.id ?? null,
    (userId, previous) => {
      if (previous != null && userId !== previous) void drop();
    },
  );
  watch(
    () => session.signedIn,
    (signedIn) => {
      if (signedIn) void take();
    },
    { immediate: true },
  );
}

export async function handleLaunchRequest(gameId: string, joinCode: string | null): Promise<void> {
  const dialogs = useDialogStore();
  const library = useOwnedLibraryStore();
  let games;
  try {
    games = await library.ensure();
  } catch (e) {
    dialogs.reportError(e);
    return;
  }
  const owned = games.find((g) => g.game.id === gameId || g.id === gameId);
  if (!owned) {
    dialogs.reportError(t("launch.notOwned"));
    return;
  }
  const title = owned.game.title;
  const ok = await dialogs.confirm({
    title: joinCode ? t("launch.titleJoin", { title }) : t("launch.title", { title }),
    message: t("launch.message"),
    confirmLabel: t("launch.confirm"),
  });
  if (!ok) return;
  const result = await library.launch(gameId, null, joinCode);
  if (result.status === "error") dialogs.reportError(result.error);
}
