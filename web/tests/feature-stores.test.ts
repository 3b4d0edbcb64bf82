import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeError, type FakeIpc, type FakeOutcome } from "@/ipc/fake";
import type { DownloadProgressEvent, LocalGame, LocalStorageSnapshot, OwnedGameShort } from "@/ipc/types";
import { installNotificationSources } from "@/shell/lifecycle";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLocalStorageStore } from "@/stores/local-storage";
import { rowStatus, sortRows, toRow, useDownloadsStore } from "@/stores/downloads";
import { autoUpdatePolicy, splitLaunchOptions, useGamePrefsStore, validateGamePrefs } from "@/stores/game-prefs";
import { notificationText, useNotificationStore } from "@/stores/notifications";
import { i18n } from "@/i18n";
import { useFriendsStore } from "@/stores/friends";
import { usePreferencesStore } from "@/stores/preferences";
import { useRealtimeStore } from "@/stores/realtime";
import { deferred, flush, freshApp } from "./support";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
});
afterEach(() => vi.restoreAllMocks());

describe("per-game preferences", () => {
  it.each<[unknown, object]>([
    [
      { launchOptions: "-fps 60", autoUpdate: "always", rating: 4 },
      { launchOptions: "-fps 60", autoUpdate: "always", rating: 4 },
    ],
    [
      { autoUpdate: "weekly", rating: 4.6 },
      { launchOptions: "", autoUpdate: null, rating: 5 },
    ],
    [{ rating: 0 }, { launchOptions: "", autoUpdate: null, rating: null }],
    [{ rating: 6 }, { launchOptions: "", autoUpdate: null, rating: null }],
    [{ rating: "5" }, { launchOptions: "", autoUpdate: null, rating: null }],
    [null, { launchOptions: "", autoUpdate: null, rating: null }],
  ])("validates %j", (raw, expected) => {
    expect(validateGamePrefs(raw)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    ["-windowed  -fps 60", ["-windowed", "-fps", "60"]],
    ['--profile "My Save Folder" -x', ["--profile", "My Save Folder", "-x"]],
    ['--name=""', ["--name="]],
    ['""', [""]],
    ["   ", []],
    ['a"b c"d', ["ab cd"]],
  ])("splits %j", (text, args) => {
    expect(splitLaunchOptions(text)).toEqual(args);
  });

  it("takes the game's own update policy before the global switch", () => {
    expect(autoUpdatePolicy({ launchOptions: "", autoUpdate: "high_priority", rating: null }, false)).toBe(
      "high_priority",
    );
    expect(autoUpdatePolicy(undefined, true)).toBe("always");
    expect(autoUpdatePolicy({ launchOptions: "", autoUpdate: null, rating: null }, false)).toBe("on_launch");
  });

  it("reads once, merges a write into the game's record and saves the whole object", async () => {
    let stored = JSON.stringify({ g1: { launchOptions: "-a", rating: 3 }, g2: { rating: 9 } });
    ipc
      .on("local_store_get", () => stored)
      .on("local_store_set", (p) => {
        stored = String(p.valueJson);
        return null;
      })
      .on("local_store_save", null);
    const store = useGamePrefsStore();
    await Promise.all([store.load(), store.load()]);
    await store.set("g1", { autoUpdate: "always" });
    expect(ipc.callsOf("local_store_get")).toHaveLength(1);
    expect(JSON.parse(stored)).toEqual({
      g1: { launchOptions: "-a", autoUpdate: "always", rating: 3 },
      g2: { launchOptions: "", autoUpdate: null, rating: null },
    });
    expect(ipc.callsOf("local_store_save")[0]!.payload).toEqual({ store: "game-local.json" });
  });
});

const job = (patch: Partial<DownloadProgressEvent> = {}): DownloadProgressEvent => ({
  id: "d1",
  game_id: "g1",
  owned_game_id: "o1",
  title: "Ember Cartographer",
  cover: "",
  status: "downloading",
  progress: 50,
  downloaded_bytes: 500,
  total_bytes: 1000,
  current_speed_bps: 0,
  peak_speed_bps: 0,
  error: null,
  is_update: false,
  ...patch,
});

describe("downloads", () => {
  it("shows failed and cancelled jobs as paused", () => {
    expect(["failed", "cancelled", "queued", "completed"].map((s) => rowStatus(s as never))).toEqual([
      "paused",
      "paused",
      "queued",
      "completed",
    ]);
  });

  it("tells a job paused by a lost connection from one the user paused", () => {
    const cases: [Partial<DownloadProgressEvent>, boolean][] = [
      [{ status: "paused", error: "Waiting for the network" }, true],
      [{ status: "paused", error: null }, false],
      [{ status: "failed", error: "Waiting for the network" }, false],
      [{ status: "failed", error: "chunk download failed: refused" }, false],
      [{ status: "downloading", error: null }, false],
    ];
    for (const [patch, waiting] of cases)
      expect(toRow(job(patch)).waitingForNetwork, JSON.stringify(patch)).toBe(waiting);
  });

  it("clamps progress, words the remaining time and labels updates", () => {
    expect(toRow(job({ progress: 140, current_speed_bps: 0 }))).toMatchObject({ progress: 100, remaining: null });
    expect(toRow(job({ downloaded_bytes: 0, total_bytes: 95_000, current_speed_bps: 1000 })).remaining).toBe("01:35");
    expect(toRow(job({ downloaded_bytes: 1000, current_speed_bps: 1000 })).remaining).toBeNull();
    expect(toRow(job({ is_update: true, progress: 33.4 })).label).toEqual({ key: "UPDATING", percent: 33 });
    const sorted = sortRows([job({ id: "a", status: "queued" }), job({ id: "b", status: "updating" })].map(toRow));
    expect(sorted.map((r) => r.job.id)).toEqual(["b", "a"]);
  });

  it("keeps the last 32 speeds in MiB/s and counts pending and active jobs", () => {
    const store = useDownloadsStore();
    for (let i = 1; i <= 40; i++) store.upsert(job({ current_speed_bps: i * 1048576 }));
    store.upsert(job({ current_speed_bps: 0 }));
    expect(store.speeds.d1).toHaveLength(32);
    expect(store.speeds.d1![0]).toBe(9);
    expect(store.speeds.d1!.at(-1)).toBe(40);
    store.upsert(job({ id: "d2", status: "failed" }));
    store.upsert(job({ id: "d3", status: "completed" }));
    expect(store.jobs).toHaveLength(3);
    expect(store.pendingCount).toBe(2);
    expect(store.activeCount).toBe(1);
  });

  // A list answer taken before a job's last events can reach the page after
  // them (answers and events travel apart): it must not take the job back.
  it("keeps what events said while a re-list was under way", async () => {
    const listed = deferred<FakeOutcome<"list_downloads">>();
    ipc.on("start_game_download", job({ id: "d1", game_id: "g1", status: "queued", progress: 0 }));
    ipc.on("list_downloads", () => listed.promise);
    const store = useDownloadsStore();
    store.use();
    const started = store.start("g1", "Ember Cartographer", "");
    await vi.waitFor(() => expect(ipc.callsOf("list_downloads")).toHaveLength(1));
    ipc.emit("download-progress", job({ id: "d1", game_id: "g1", status: "completed", progress: 100 }));
    ipc.emit("download-progress", job({ id: "d9", game_id: "g9", status: "downloading" }));
    await flush();
    listed.resolve([
      job({ id: "d1", game_id: "g1", status: "downloading", progress: 40 }),
      job({ id: "d2", game_id: "g2" }),
    ]);
    await started;
    expect(store.jobFor("g1")?.status).toBe("completed");
    expect(store.jobs.map((j) => j.id)).toEqual(["d1", "d2", "d9"]);
    // Without an event in between, the answer is taken as it is.
    ipc.on("list_downloads", [job({ id: "d1", game_id: "g1", status: "completed" })]);
    await store.list();
    expect(store.jobs.map((j) => j.id)).toEqual(["d1"]);
    store.release();
  });

  // Cancel ends a download: its row goes at once, and neither its last event
  // nor a list answer that was on its way brings it back.
  it("drops a cancelled job for good", async () => {
    const listed = deferred<FakeOutcome<"list_downloads">>();
    ipc.on("cancel_download", null);
    ipc.on("list_downloads", () => listed.promise);
    const store = useDownloadsStore();
    store.use();
    store.upsert(job({ id: "d1", status: "downloading", current_speed_bps: 1048576 }));
    store.upsert(job({ id: "d2", game_id: "g2", status: "paused" }));
    const cancelled = store.cancel("d1");
    expect(store.jobs.map((j) => j.id)).toEqual(["d2"]);
    await vi.waitFor(() => expect(ipc.callsOf("list_downloads")).toHaveLength(1));
    expect(ipc.callsOf("cancel_download").map((c) => c.payload)).toEqual([{ id: "d1" }]);
    ipc.emit("download-progress", job({ id: "d1", status: "cancelled" }));
    await flush();
    listed.resolve([job({ id: "d1", status: "downloading" }), job({ id: "d2", game_id: "g2", status: "paused" })]);
    await cancelled;
    expect(store.jobs.map((j) => j.id)).toEqual(["d2"]);
    expect(store.speeds.d1).toBeUndefined();
    expect(store.jobFor("g1")).toBeNull();
    // A cancelled job a list still holds (written before) is not shown either.
    ipc.on("list_downloads", [job({ id: "d3", game_id: "g3", status: "cancelled" })]);
    await store.list();
    expect(store.jobs).toEqual([]);
    store.release();
  });

  it("handles a completion once: launches when asked and notifies", async () => {
    ipc.on("launch_owned_game", null);
    usePreferencesStore().prefs.launchOnComplete = true;
    installNotificationSources();
    const store = useDownloadsStore();
    store.upsert(job({ status: "completed" }));
    store.upsert(job({ status: "completed" }));
    await Promise.resolve();
    expect(ipc.callsOf("launch_owned_game").map((c) => c.payload)).toEqual([
      { gameId: "g1", extraArgs: null, joinCode: null },
    ]);
    const notes = useNotificationStore().items;
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({
      type: "download_complete",
      title: "Download Complete",
      message: "Ember Cartographer is ready to play",
    });
    // The inbox is worded again in the language chosen afterwards.
    i18n.global.locale.value = "fr";
    try {
      expect(notificationText(notes[0]!)).toEqual({
        title: "Téléchargement terminé",
        message: "Ember Cartographer est prêt à être joué",
      });
    } finally {
      i18n.global.locale.value = "en";
    }
    // A notification given as text (a service's) keeps its text.
    expect(notificationText({ ...notes[0]!, says: undefined, title: "As sent", message: "Kept" })).toEqual({
      title: "As sent",
      message: "Kept",
    });
  });
});

describe("achievement notifications", () => {
  const unlocked = (over: Record<string, unknown> = {}) => ({
    type: "achievement_unlocked",
    data: {
      game_id: "g-1",
      achievement_id: "a-1",
      key: "first-launch",
      title: "First launch",
      icon_url: "https://media.example/a-1.png",
      unlocked_at: "2026-03-01T10:00:00Z",
      ...over,
    },
  });

  it("an unlock over the real-time link shows once, with its title and icon, only while the switch is on", async () => {
    ipc.on("ws_connect", null);
    await useRealtimeStore().connect();
    const notes = useNotificationStore();
    notes.listen();
    notes.listen();
    ipc.emit("ws-event", unlocked());
    ipc.emit("ws-event", unlocked());
    expect(notes.visible.map((n) => [n.type, n.title, n.message, n.data?.icon])).toEqual([
      ["achievement", "Achievement Unlocked", "First launch", "https://media.example/a-1.png"],
    ]);
    expect(notes.visible[0]!.timestamp).toBe(Date.parse("2026-03-01T10:00:00Z"));

    usePreferencesStore().prefs.notificationPrefs.achievements = false;
    ipc.emit("ws-event", unlocked({ achievement_id: "a-2", title: "Marathon" }));
    usePreferencesStore().prefs.notificationPrefs.achievements = true;
    expect(notes.visible.map((n) => n.message)).toEqual(["First launch"]);
    // Without a title there is nothing to say.
    ipc.emit("ws-event", unlocked({ achievement_id: "a-3", title: "", key: null }));
    expect(notes.items).toHaveLength(1);
  });
});

describe("notifications across a restart", () => {
  it("fixed reports and waiting friend requests come back at each start, once each, until acted on", async () => {
    const start = async () => {
      const app = freshApp()
        .on("list_fixed_bug_reports", [
          { id: "r1", reference: "PQ-12", description: "d", fixed_in: "1.4.0", fixed_at: "2026-03-01T10:00:00Z" },
          { id: "r2", reference: "PQ-13", description: "d", fixed_in: null, fixed_at: null },
        ])
        .on("get_friend_requests", {
          incoming: [
            {
              friendship_id: "fs1",
              user: { id: "u9", pseudo: "bea", email: "" },
              created_at: "2026-03-02T10:00:00Z",
            },
          ],
          outgoing: [],
        });
      const notes = useNotificationStore();
      app.on("get_friends", []);
      await notes.loadFixedBugs();
      await notes.loadFixedBugs();
      await useFriendsStore().bootstrap();
      return { app, notes };
    };
    const shown = (n: ReturnType<typeof useNotificationStore>) => n.visible.map((x) => [x.type, x.message]);
    const expected = [
      ["friend_request", "bea wants to be your friend"],
      ["bug_fixed", "PQ-12 is fixed in Pylora 1.4.0."],
      ["bug_fixed", "PQ-13 is fixed. Update Pylora to get the fix."],
    ];
    expect(shown((await start()).notes).sort()).toEqual([...expected].sort());
    // A new start of the application: nothing kept in memory, the same list.
    const again = await start();
    expect(shown(again.notes).sort()).toEqual([...expected].sort());

    // The live event of a request already listed is the same notification.
    again.app.on("ws_connect", null);
    await useRealtimeStore().connect();
    again.app.emit("ws-event", { type: "friend_request", data: { friendship_id: "fs1", from: { pseudo: "bea" } } });
    expect(again.notes.items.filter((n) => n.type === "friend_request")).toHaveLength(1);
  });
});

describe("owned library", () => {
  const owned = (): OwnedGameShort[] => [
    {
      id: "og-1",
      installed: true,
      is_favorite: false,
      game: { id: "g-1", title: "Ember Cartographer", main_image: "" },
    },
    { id: "og-2", installed: false, is_favorite: false, game: { id: "g-2", title: "Brass Lantern", main_image: "" } },
  ];

  it("shows a favourite at once and restores it when the command fails", async () => {
    ipc.on("get_user_library_list", owned());
    const reply = deferred<FakeOutcome<"set_owned_game_favorite">>();
    ipc.on("set_owned_game_favorite", () => reply.promise);
    const store = useOwnedLibraryStore();
    await store.ensure();
    const switching = store.setFavorite("og-1", true);
    expect(store.games[0]!.is_favorite).toBe(true);
    reply.resolve(fakeError("API error 500: null"));
    await expect(switching).rejects.toThrow();
    expect(store.games[0]!.is_favorite).toBe(false);
    expect(ipc.callsOf("set_owned_game_favorite")[0]!.payload).toEqual({ ownedGameId: "og-1", isFavorite: true });
  });

  it("reads the list again once an install completes, so the game stays installed after its job is cleared", async () => {
    let installedNow = false;
    ipc.on("get_user_library_list", () =>
      owned().map((g) => (g.id === "og-2" ? { ...g, installed: installedNow } : g)),
    );
    const store = useOwnedLibraryStore();
    const downloads = useDownloadsStore();
    downloads.use();
    await store.ensure();
    expect(store.games[1]!.installed).toBe(false);
    ipc.emit("download-progress", job({ game_id: "g-2", owned_game_id: "og-2", status: "downloading" }));
    await flush();
    expect(ipc.callsOf("get_user_library_list")).toHaveLength(1);
    installedNow = true;
    ipc.emit("download-progress", job({ game_id: "g-2", owned_game_id: "og-2", status: "completed", progress: 100 }));
    await vi.waitFor(() => expect(store.games[1]!.installed).toBe(true));
    // The same completion seen again (a re-list) reads nothing more.
    downloads.upsert(job({ game_id: "g-2", owned_game_id: "og-2", status: "completed", progress: 100 }));
    await flush();
    expect(ipc.callsOf("get_user_library_list")).toHaveLength(2);
    downloads.release();
  });

  it("copies hours and last play time after a playtime event", async () => {
    ipc.on("get_user_library_list", owned());
    ipc.on("get_owned_game_details", {
      id: "og-2",
      installed: false,
      hours: 12,
      last_played: "2026-12-01T10:00:00Z",
      game: { id: "g-2", title: "Brass Lantern", main_image: "" },
    });
    const store = useOwnedLibraryStore();
    await store.ensure();
    ipc.emit("library-playtime-updated", { game_id: "g-2", hours: 12 });
    await vi.waitFor(() => expect(store.games[1]!.hours).toBe(12));
    expect(store.games[1]!.last_played).toBe("2026-12-01T10:00:00Z");
    expect(ipc.callsOf("get_owned_game_details")[0]!.payload).toEqual({ gameId: "og-2" });
    ipc.emit("library-playtime-updated", { game_id: "unknown", hours: 1 });
    expect(ipc.callsOf("get_owned_game_details")).toHaveLength(1);
  });
});

function localGame(key: string): LocalGame {
  return {
    key,
    source: "steam",
    title: key,
    cover_url: null,
    install_path: `/games/${key}`,
    size_bytes: null,
    size_source: null,
    measured_at: null,
    measuring: false,
    uninstall: null,
    uninstall_target: null,
    saves_inside: false,
    game_id: null,
    owned_game_id: null,
    disk_mount: null,
    last_played: null,
  };
}

function snapshotOf(games: LocalGame[]): LocalStorageSnapshot {
  const worker: LocalStorageSnapshot["worker"] = {
    phase: "idle",
    reason: null,
    running_title: null,
    remaining: 0,
    current_key: null,
    checked_at: null,
  };
  return { games, disks: [], worker, os: "windows" };
}

describe("local storage measuring", () => {
  it("measures while on, follows its events, and clears when switched off", async () => {
    let reads = 0;
    ipc.on("set_local_storage_enabled", null).on("get_local_storage", () => snapshotOf([localGame(`k${++reads}`)]));
    const store = useLocalStorageStore();
    const removed: (string | null)[] = [];
    store.setRemovedHandler((s) => removed.push(s));
    await store.setActive(true);
    expect(store.snapshot?.games.map((g) => g.key)).toEqual(["k1"]);
    ipc.emit("local-storage-changed", null);
    await vi.waitFor(() => expect(store.snapshot?.games.map((g) => g.key)).toEqual(["k2"]));
    ipc.emit("local-storage-removed", { key: "k2", source: "steam" });
    expect(removed).toEqual(["steam"]);
    await store.setActive(false);
    expect(store.snapshot).toBeNull();
    expect(ipc.listenerCount("local-storage-changed")).toBe(0);
    expect(ipc.callsOf("set_local_storage_enabled").map((c) => c.payload.enabled)).toEqual([true, false]);
  });

  it("keeps the cached snapshot when a read fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("set_local_storage_enabled", null).on("get_local_storage", snapshotOf([localGame("a")]));
    const store = useLocalStorageStore();
    await store.setActive(true);
    ipc.on("get_local_storage", fakeError("probe failed"));
    await store.read();
    expect(store.snapshot?.games.map((g) => g.key)).toEqual(["a"]);
  });
});

// Answers of one command can come back out of order: a store reads one at a
// time, so the older answer never lands after the newer one.
describe("re-reads", () => {
  it.each([
    {
      name: "download list",
      command: "list_downloads" as const,
      read: () => useDownloadsStore().list(),
      answer: (status: "downloading" | "completed") => [job({ id: "d1", status })],
      shown: () => useDownloadsStore().jobs.map((j) => j.status as string),
    },
    {
      name: "disk use",
      command: "get_local_storage" as const,
      read: () => useLocalStorageStore().read(),
      answer: (status: "downloading" | "completed") => snapshotOf([localGame(status)]),
      shown: () => useLocalStorageStore().snapshot?.games.map((g) => g.key) ?? [],
    },
  ])("apply the $name in the order it was asked for", async ({ command, read, answer, shown }) => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    ipc.on(command, (() => answers[asked++]!.promise) as never);
    const first = read();
    const second = read();
    await flush();
    // When both were sent, the later answer arrives first.
    if (asked === 2) answers[1]!.resolve(answer("completed"));
    answers[0]!.resolve(answer("downloading"));
    await vi.waitFor(() => expect(asked).toBe(2));
    answers[1]!.resolve(answer("completed"));
    await Promise.all([first, second]);
    expect(shown()).toEqual(["completed"]);
  });
});
