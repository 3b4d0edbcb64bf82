import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { applyLocale } from "@/i18n/apply";
import type { AuthResult, OwnedGameShort } from "@/ipc/types";
import { useDialogStore } from "@/stores/dialogs";
import { FLAGS_CACHE_KEY, allFlags, parseFlagCache, parseLocalFlags, useFlagsStore } from "@/stores/flags";
import { resetPerUserStores } from "@/stores/generation";
import { useOwnedLibraryStore } from "@/stores/library";
import { useNotificationStore, type AppNotification } from "@/stores/notifications";
import { usePreferencesStore } from "@/stores/preferences";
import { useRealtimeStore } from "@/stores/realtime";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { deferred, flush, freshApp } from "./support";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const game = (id: string, title: string): OwnedGameShort => ({
  id: `og-${id}`,
  installed: false,
  game: { id, title, main_image: "" },
  is_favorite: null,
});
const user = (id: string) => ({ id, email: `${id}@example.com`, name: null, pseudo: id, avatar_url: null });

describe("session store", () => {
  it("restores the session once and reads the snapshot", async () => {
    ipc
      .on("restore_session", { restored: true, offline: true })
      .on("auth_snapshot", { authenticated: true, offline: true, user: user("ada") });
    const session = useSessionStore();
    await Promise.all([session.initialise(), session.initialise()]);
    expect(ipc.callsOf("restore_session")).toHaveLength(1);
    expect(session.signedIn).toBe(true);
    expect(session.offline).toBe(true);
    expect(session.initialised).toBe(true);
  });

  it("is signed out when the stored session is no longer usable", async () => {
    ipc
      .on("restore_session", { restored: false, offline: false })
      .on("auth_snapshot", { authenticated: false, offline: false, user: user("ada") });
    const session = useSessionStore();
    await session.initialise();
    expect(session.signedIn).toBe(false);
    expect(session.user).toBeNull();
  });

  it.each<[string, unknown]>([
    ["a channel failure", new TypeError("Failed to fetch")],
    ["a native rejection", "command restore_session: state not registered"],
  ])("still reads the snapshot after %s of the restore", async (_name, failure) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc
      .on("restore_session", () => {
        throw failure;
      })
      .on("auth_snapshot", { authenticated: true, offline: false, user: user("ada") });
    const session = useSessionStore();
    await session.initialise();
    expect(session.user?.id).toBe("ada");
  });

  it("still finishes initialising when the native side is missing", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("restore_session", () => {
      throw new TypeError("Failed to fetch");
    });
    const session = useSessionStore();
    await session.initialise();
    expect(session.initialised).toBe(true);
    expect(session.signedIn).toBe(false);
  });

  it("signs in from a successful callback and not from a failed one", async () => {
    ipc.on("handle_callback", (p): AuthResult =>
      p.code === "good"
        ? { success: true, error: null, error_code: null, user: user("ada"), offline: false }
        : { success: false, error: null, error_code: "GrantInvalid", user: null, offline: false },
    );
    const session = useSessionStore();
    await session.handleCallback("bad", "s");
    expect(session.signedIn).toBe(false);
    await session.handleCallback("good", "s");
    expect(session.user?.id).toBe("ada");
    expect(ipc.callsOf("handle_callback")[0]!.payload).toEqual({ code: "bad", receivedState: "s" });
  });

  it("takes an account switch's answer as it comes, failures included", async () => {
    const failed: AuthResult = {
      success: false,
      error: "Session expired, please sign in again: invalid_grant",
      error_code: "GrantInvalid",
      user: null,
      offline: false,
    };
    ipc.on("switch_account", (p) =>
      p.userId === "ada" ? { success: true, error: null, error_code: null, user: user("ada"), offline: true } : failed,
    );
    const session = useSessionStore();
    expect(await session.switchAccount("gone")).toEqual(failed);
    expect(session.signedIn).toBe(false);
    expect((await session.switchAccount("ada")).success).toBe(true);
    expect(session.user?.id).toBe("ada");
    expect(session.offline).toBe(true);
  });

  it("re-reads the snapshot only when a forced refresh brought a token back", async () => {
    ipc.on("auth_snapshot", { authenticated: true, offline: false, user: user("ada") });
    const session = useSessionStore();
    session.setOffline(true);
    ipc.on("force_refresh_session", false);
    expect(await session.forceRefresh()).toBe(false);
    expect(ipc.callsOf("auth_snapshot")).toHaveLength(0);
    expect(session.offline).toBe(true);
    ipc.on("force_refresh_session", true);
    expect(await session.forceRefresh()).toBe(true);
    expect(session.offline).toBe(false);
    expect(session.user?.id).toBe("ada");
  });

  // These commands answer or fail: an error text arrives as an answer, not a
  // thrown value, and each caller keeps working.
  it.each<[string, () => Promise<void>]>([
    [
      "switch_account",
      async () => {
        const r = await useSessionStore().switchAccount("ada");
        expect(r).toEqual({ success: false, error: "Not authenticated", error_code: null, user: null, offline: false });
        expect(useSessionStore().signedIn).toBe(false);
      },
    ],
    [
      "force_refresh_session",
      async () => {
        expect(await useSessionStore().forceRefresh()).toBe(false);
        expect(ipc.callsOf("auth_snapshot")).toHaveLength(0);
      },
    ],
    [
      "set_ui_locale",
      async () => {
        expect(await applyLocale("fr")).toBe("fr");
        expect(document.documentElement.lang).toBe("fr");
      },
    ],
  ])("takes an error answer of %s without throwing", async (command, check) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc
      .on("auth_snapshot", { authenticated: true, offline: false, user: user("ada") })
      .on(command, fakeError("Not authenticated"));
    await check();
    expect(ipc.callsOf(command)).toHaveLength(1);
    if (command !== "switch_account")
      expect(warn.mock.calls.some((c) => String(c[1]) === "Not authenticated")).toBe(true);
  });
});

describe("account switch", () => {
  it("drops the previous user's late answer and leaves the new session's store empty", async () => {
    const answer = deferred<OwnedGameShort[]>();
    ipc.on("get_user_library_list", () => answer.promise);
    const library = useOwnedLibraryStore();
    const loading = library.refresh();
    resetPerUserStores();
    answer.resolve([game("g1", "Previous user's game")]);
    await loading;
    expect(library.games).toEqual([]);
    expect(library.loaded).toBe(false);

    ipc.on("get_user_library_list", [game("g2", "New user's game")]);
    await library.refresh();
    expect(library.games.map((g) => g.game.title)).toEqual(["New user's game"]);
  });
});

describe("notifications", () => {
  const note = (id: string, type: AppNotification["type"], timestamp: number): AppNotification => ({
    id,
    type,
    title: id,
    message: "",
    timestamp,
    actionable: false,
  });

  it("drops repeats, keeps the newest 100 and hides types switched off", async () => {
    const store = useNotificationStore();
    expect(store.add(note("a", "sale", 1))).toBe(true);
    expect(store.add(note("a", "sale", 2))).toBe(false);
    for (let i = 0; i < 120; i++) store.add(note(`n${i}`, "download_complete", 10 + i));
    expect(store.items).toHaveLength(100);
    expect(store.visible[0]!.id).toBe("n119");
    usePreferencesStore().prefs.notificationPrefs.downloadsComplete = false;
    expect(store.unreadCount).toBe(0);
  });

  it("restores an acknowledged fixed bug when the command fails, and never sends twice at once", async () => {
    const store = useNotificationStore();
    const reply = deferred<ReturnType<typeof fakeError>>();
    ipc.on("list_fixed_bug_reports", [
      { id: "r1", reference: "BUG-1", description: "d", fixed_in: null, fixed_at: null },
    ]);
    ipc.on("acknowledge_fixed_bug_report", () => reply.promise);
    await store.loadFixedBugs();
    const first = store.acknowledgeFixedBug("r1");
    const second = store.acknowledgeFixedBug("r1");
    expect(store.fixedBugs).toEqual([]);
    reply.resolve(fakeError("API error 500: null"));
    await expect(first).rejects.toThrow("API error 500: null");
    await second;
    expect(ipc.callsOf("acknowledge_fixed_bug_report")).toHaveLength(1);
    expect(store.fixedBugs.map((b) => b.id)).toEqual(["r1"]);
  });
});

describe("toasts", () => {
  it("dismisses success toasts after 6 s and keeps loading toasts", () => {
    vi.useFakeTimers();
    const toasts = useToastStore();
    toasts.show({ title: "Saved", status: "Done" });
    toasts.show({ title: "Working", status: "…", phase: "loading" });
    vi.advanceTimersByTime(5999);
    expect(toasts.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toasts.toasts.map((t) => t.title)).toEqual(["Working"]);
  });

  it("completes a pending purchase once every asset arrived, in any case and order", () => {
    vi.useFakeTimers();
    const toasts = useToastStore();
    const done = vi.fn();
    toasts.assetPurchased("ASSET-B");
    const id = toasts.showPendingLibraryPurchase("Ember Cartographer", ["asset-a", "asset-b"], done);
    expect(toasts.toasts[0]!.phase).toBe("loading");
    toasts.assetPurchased("Asset-A");
    expect(toasts.toasts[0]).toMatchObject({ id, status: "Added to library", phase: "success" });
    expect(done).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(120_000);
    expect(toasts.toasts).toHaveLength(0);
  });

  it("turns a purchase that never arrives into an error after 120 s", () => {
    vi.useFakeTimers();
    const toasts = useToastStore();
    toasts.showPendingLibraryPurchase("Brass Lantern", ["x"]);
    vi.advanceTimersByTime(120_000);
    expect(toasts.toasts[0]).toMatchObject({ title: "Check your library", variant: "error" });
    vi.advanceTimersByTime(10_000);
    expect(toasts.toasts).toHaveLength(0);
  });
});

describe("global dialogs", () => {
  it("keeps one error dialog for the same text", () => {
    const dialogs = useDialogStore();
    dialogs.reportError("Cart is empty");
    const first = dialogs.errorText;
    dialogs.reportError(new Error("Cart is empty"));
    expect(dialogs.errorText).toBe(first);
    dialogs.reportError("code_invalid");
    expect(dialogs.errorText).toBe("This code is not valid or has already been used.");
  });

  it("declines an open confirmation when a new one opens", async () => {
    const dialogs = useDialogStore();
    const first = dialogs.confirm({ title: "A", message: "" });
    const second = dialogs.confirm({ title: "B", message: "" });
    expect(await first).toBe(false);
    dialogs.answerConfirm(true);
    expect(await second).toBe(true);
    expect(dialogs.confirmState).toBeNull();
  });
});

describe("feature flags", () => {
  it.each<[string | undefined, string[], string[]]>([
    [undefined, ["store", "forum"], []],
    ["none,store,friends", ["store", "friends"], ["forum"]],
    ["all,-marketplace,bogus", ["store"], ["marketplace"]],
  ])("local source %j", (spec, on, off) => {
    const flags = parseLocalFlags(spec);
    for (const f of on) expect(flags[f as keyof typeof flags]).toBe(true);
    for (const f of off) expect(flags[f as keyof typeof flags]).toBe(false);
  });

  it("reads only known names from the cache, and only true counts as on", () => {
    expect(parseFlagCache('{"store":true,"forum":"yes","nonsense":true}')).toEqual({ store: true, forum: false });
    expect(parseFlagCache("not json")).toBeNull();
    expect(parseFlagCache("[1]")).toBeNull();
  });

  it("waits for a delivery at most 1500 ms when nothing was cached", async () => {
    vi.useFakeTimers();
    const flags = useFlagsStore();
    flags.initialise({ remote: true, storage: null });
    let resolved = false;
    void flags.waitForFlags().then(() => (resolved = true));
    await vi.advanceTimersByTimeAsync(1499);
    expect(resolved).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved).toBe(true);
  });

  it("resolves on a delivery, which replaces the flags and writes the cache", async () => {
    const storage = window.localStorage;
    storage.clear();
    const flags = useFlagsStore();
    flags.initialise({ remote: true, storage });
    const waiting = flags.waitForFlags();
    flags.deliver({ store: true, forum: false, unknown: true }, storage);
    await waiting;
    expect(flags.isOn("store")).toBe(true);
    expect(flags.sources.store).toBe("analytics");
    expect(flags.missing).toContain("marketplace");
    expect(JSON.parse(storage.getItem(FLAGS_CACHE_KEY)!)).toEqual({ store: true, forum: false });
  });

  it("starts from the cache when one is held, without waiting", async () => {
    window.localStorage.setItem(FLAGS_CACHE_KEY, JSON.stringify({ ...allFlags(false), guides: true }));
    const flags = useFlagsStore();
    flags.initialise({ remote: true, storage: window.localStorage });
    await flags.waitForFlags();
    expect(flags.isOn("guides")).toBe(true);
    expect(flags.sources.guides).toBe("cache");
    await flush();
  });
});

describe("real-time store", () => {
  it("subscribes before connecting and dispatches data by type or event_type", async () => {
    ipc.on("ws_connect", () => {
      expect(ipc.listenerCount("ws-event")).toBe(1);
      return null;
    });
    const realtime = useRealtimeStore();
    const seen: unknown[] = [];
    realtime.on("balance_updated", (d) => seen.push(d));
    await realtime.connect();
    await realtime.connect();
    expect(ipc.listenerCount("ws-event")).toBe(1);
    ipc.emit("ws-status", { connected: true });
    expect(realtime.connected).toBe(true);
    ipc.emit("ws-event", { type: "balance_updated", data: { balance: 5 } });
    ipc.emit("ws-event", { event_type: "balance_updated", data: { balance: 6 } } as never);
    ipc.emit("ws-event", { type: "presence", data: {} });
    ipc.emit("ws-event", "garbage" as never);
    expect(seen).toEqual([{ balance: 5 }, { balance: 6 }]);
  });
});
