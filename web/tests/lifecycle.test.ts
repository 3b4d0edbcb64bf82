import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { FakeIpc } from "@/ipc/fake";
import type { GameLaunchRequest, LocalStorageSnapshot } from "@/ipc/types";
import { createAppRouter } from "@/router";
import {
  handleLaunchRequest,
  installLaunchRequests,
  installSessionReactions,
  runBootstrap,
  subscribeSignInEvents,
} from "@/shell/lifecycle";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useOwnedLibraryStore } from "@/stores/library";
import { useRealtimeStore } from "@/stores/realtime";
import { useNotificationStore } from "@/stores/notifications";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { deferred, flush, freshApp } from "./support";

let ipc: FakeIpc;
const user = (id: string) => ({ id, email: `${id}@example.com`, name: null, pseudo: id, avatar_url: null });
const library = [
  {
    id: "og-1",
    installed: true,
    game: { id: "g-ember", title: "Ember Cartographer", main_image: "" },
    is_favorite: null,
  },
];

beforeEach(() => {
  ipc = freshApp();
  ipc
    .on("restore_session", { restored: true, offline: false })
    .on("auth_snapshot", { authenticated: true, offline: false, user: user("ada") })
    .on("get_user_library_list", library)
    .on("launch_owned_game", null)
    .on("ws_connect", null)
    .on("ws_disconnect", null)
    .on("list_fixed_bug_reports", []);
});
afterEach(() => vi.restoreAllMocks());

describe("session bootstrap", () => {
  it("logs a failing step and runs the next ones; offline runs only offline steps", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const ran: string[] = [];
    const steps = [
      { warning: "Wallet bootstrap skipped:", offline: true, run: async () => void ran.push("wallet") },
      { warning: "Cart bootstrap skipped:", run: async () => Promise.reject(new Error("no cart")) },
      { warning: "Friends bootstrap skipped:", run: async () => void ran.push("friends") },
    ];
    await runBootstrap(false, steps);
    expect(ran).toEqual(["wallet", "friends"]);
    expect(warn).toHaveBeenCalledWith("Cart bootstrap skipped:", expect.any(Error));
    ran.length = 0;
    await runBootstrap(true, steps);
    expect(ran).toEqual(["wallet"]);
  });
});

describe("the shell's own bootstrap steps", () => {
  it("signed in offline, only the account-key state is read, and its failure says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { bootstrapStepsForTests, registerShellBootstrapSteps } = await import("@/shell/lifecycle");
    if (bootstrapStepsForTests().length === 0) registerShellBootstrapSteps();
    const steps = bootstrapStepsForTests().filter((s) => s.offline);
    expect(steps.map((s) => s.warning)).toEqual(["Wallet bootstrap skipped:"]);
    const failing = steps.map((s) => ({ ...s, run: () => Promise.reject(new Error("no keys")) }));
    await runBootstrap(true, failing);
    expect(warn).toHaveBeenCalledWith("Wallet bootstrap skipped (offline):", expect.any(Error));
    await runBootstrap(false, failing);
    expect(warn).toHaveBeenCalledWith("Wallet bootstrap skipped:", expect.any(Error));
  });
});

describe("launch requests", () => {
  beforeEach(async () => {
    await useSessionStore().initialise();
  });

  it("reports a game that is not owned and launches nothing", async () => {
    await handleLaunchRequest("g-unknown", null);
    expect(useDialogStore().errorText).toBe("This link points to a game that is not in your library.");
    expect(ipc.callsOf("launch_owned_game")).toHaveLength(0);
  });

  it("launches only after confirmation, with the join code", async () => {
    const dialogs = useDialogStore();
    const declined = handleLaunchRequest("g-ember", null);
    await vi.waitFor(() => expect(dialogs.confirmState).not.toBeNull());
    expect(dialogs.confirmState!.request.title).toBe("Launch Ember Cartographer?");
    dialogs.answerConfirm(false);
    await declined;
    expect(ipc.callsOf("launch_owned_game")).toHaveLength(0);

    const accepted = handleLaunchRequest("g-ember", "JOIN42");
    await vi.waitFor(() => expect(dialogs.confirmState).not.toBeNull());
    expect(dialogs.confirmState!.request.title).toBe("Launch Ember Cartographer and join a friend's lobby?");
    expect(dialogs.confirmState!.request.confirmLabel).toBe("Launch");
    dialogs.answerConfirm(true);
    await accepted;
    expect(ipc.callsOf("launch_owned_game")[0]!.payload).toEqual({
      gameId: "g-ember",
      extraArgs: null,
      joinCode: "JOIN42",
    });
  });

  it("takes the request when signalled while signed in, and on signing in", async () => {
    const session = useSessionStore();
    session.clear();
    let pending: GameLaunchRequest | null = { game_id: "g-unknown", join_code: null };
    ipc.on("take_game_launch_request", () => {
      const r = pending;
      pending = null;
      return r;
    });
    await installLaunchRequests();
    ipc.emit("game-launch-request", null);
    await flush();
    expect(ipc.callsOf("take_game_launch_request")).toHaveLength(0);
    session.$patch({ authenticated: true, user: user("ada") });
    await vi.waitFor(() => expect(useDialogStore().errorText).not.toBeNull());
    expect(ipc.callsOf("take_game_launch_request")).toHaveLength(1);
    ipc.emit("game-launch-request", null);
    await flush();
    expect(ipc.callsOf("take_game_launch_request")).toHaveLength(2);
  });

  it("drops a request still waiting when the user leaves: the next sign-in asks nothing", async () => {
    const session = useSessionStore();
    const dialogs = useDialogStore();
    let pending: GameLaunchRequest | null = null;
    ipc.on("take_game_launch_request", () => {
      const r = pending;
      pending = null;
      return r;
    });
    await installLaunchRequests();
    await flush();
    // Kept by the launcher while this session ran, its signal never taken.
    pending = { game_id: "g-ember", join_code: null };
    session.clear("Your session has expired.");
    await flush();
    expect(pending).toBeNull();
    session.$patch({ authenticated: true, user: user("ada") });
    await flush();
    expect(dialogs.confirmState).toBeNull();

    // A change of account drops it too; one opened while signed out is asked.
    pending = { game_id: "g-ember", join_code: null };
    session.$patch({ user: user("bob") });
    await flush();
    expect(pending).toBeNull();
    session.clear();
    await flush();
    pending = { game_id: "g-ember", join_code: null };
    session.$patch({ authenticated: true, user: user("ada") });
    await vi.waitFor(() => expect(dialogs.confirmState).not.toBeNull());
    expect(dialogs.confirmState!.request.title).toBe("Launch Ember Cartographer?");
  });
});

describe("sign-in events", () => {
  async function setup() {
    const router = createAppRouter(true);
    useFlagsStore().set({ store: true });
    await router.push("/");
    await subscribeSignInEvents(router);
    installSessionReactions(router);
    return router;
  }

  it("ends a lost session on the sign-in page with its message", async () => {
    const router = await setup();
    expect(router.currentRoute.value.name).toBe("library");
    ipc.emit("auth-session-lost", { reason: "unauthorized" });
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe("login"));
    expect(useSessionStore().error).toBe("Your session expired. Please sign in again.");
  });

  it("follows the offline flag and leaves a cloud-only page for the library", async () => {
    const router = await setup();
    await router.push("/store");
    ipc.emit("auth-offline-changed", { offline: true });
    expect(useSessionStore().offline).toBe(true);
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe("library"));
  });

  it("opens the callback page for every sign-in callback", async () => {
    const session = useSessionStore();
    await session.initialise();
    session.clear();
    const router = await setup();
    ipc.emit("oauth-callback", { code: "c1", state: "s1" });
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ code: "c1", state: "s1" }));
    ipc.emit("oauth-callback", { code: "c2", state: "s2" });
    await vi.waitFor(() => expect(router.currentRoute.value.query.code).toBe("c2"));
    // The native side always sends both keys; a missing description is null.
    ipc.emit("oauth-callback-error", { error: "access_denied", error_description: null });
    await vi.waitFor(() => expect(router.currentRoute.value.query).toEqual({ error: "access_denied" }));
    ipc.emit("oauth-callback-error", {
      error: "invalid_response",
      error_description: "The sign-in service returned no authorization code",
    });
    await vi.waitFor(() =>
      expect(router.currentRoute.value.query).toEqual({
        error: "invalid_response",
        error_description: "The sign-in service returned no authorization code",
      }),
    );
  });

  it("shows a toast when the sign-in could not be stored", async () => {
    await setup();
    ipc.emit("auth-storage-error", null);
    expect(useToastStore().toasts[0]).toMatchObject({ title: "Sign-in could not be saved", variant: "error" });
  });
});

describe("session reactions", () => {
  it("resets every per-user store on sign-out and drops the previous user's late answers", async () => {
    const router = createAppRouter(true);
    const session = useSessionStore();
    await session.initialise();
    installSessionReactions(router);
    await useRealtimeStore().connect();
    const notifications = useNotificationStore();
    notifications.add({ id: "n", type: "sale", title: "", message: "", timestamp: 1, actionable: false });
    const owned = useOwnedLibraryStore();
    const late = deferred<typeof library>();
    ipc.on("get_user_library_list", () => late.promise);
    const loading = owned.refresh();

    ipc.on("logout", null);
    await session.logout(true);
    await nextTick();
    late.resolve(library);
    await loading;
    expect(notifications.items).toEqual([]);
    expect(owned.games).toEqual([]);
    expect(ipc.callsOf("ws_disconnect")).toHaveLength(1);
  });

  // The native side reports a game folder gone from this device; the owned
  // library is read again only for its own games.
  it.each([
    { source: "pylora", installed: false },
    { source: "steam", installed: true },
  ] as const)("after a $source folder is removed the owned game reads installed: $installed", async (c) => {
    const empty: LocalStorageSnapshot = {
      games: [],
      disks: [],
      worker: { phase: "idle", reason: null, running_title: null, remaining: 0, current_key: null, checked_at: null },
      os: "windows",
    };
    let snapshotReads = 0;
    ipc.on("set_local_storage_enabled", null).on("get_local_storage", () => {
      snapshotReads++;
      return empty;
    });
    const router = createAppRouter(true);
    await useSessionStore().initialise();
    useFlagsStore().set({ "local-storage": true });
    const owned = useOwnedLibraryStore();
    await owned.ensure();
    installSessionReactions(router);
    await vi.waitFor(() => expect(snapshotReads).toBe(1));

    ipc.on("get_user_library_list", [{ ...library[0]!, installed: false }]);
    ipc.emit("local-storage-removed", { key: "k", source: c.source });
    await vi.waitFor(() => expect(snapshotReads).toBe(2));
    await flush();
    expect(owned.games[0]?.installed).toBe(c.installed);
  });

  it("on an account switch resets the stores, then bootstraps and reloads the library", async () => {
    const router = createAppRouter(true);
    const session = useSessionStore();
    await session.initialise();
    const owned = useOwnedLibraryStore();
    await owned.ensure();
    installSessionReactions(router);
    const other = [
      {
        id: "og-9",
        installed: true,
        game: { id: "g-9", title: "Other user's game", main_image: "" },
        is_favorite: null,
      },
    ];
    ipc.on("get_user_library_list", other);
    const collections = [{ id: "c-bob", name: "Bob's", kind: "manual" }];
    ipc.on("get_library_collections", collections as never);
    ipc.on("switch_account", { success: true, error: null, error_code: null, user: user("bob"), offline: false });
    await session.switchAccount("bob");
    await vi.waitFor(() => expect(owned.games).toEqual(other));
    // The collections are the new account's.
    await vi.waitFor(() => expect(owned.collectionList.map((c) => c.id)).toEqual(["c-bob"]));
  });
});
