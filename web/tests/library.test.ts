import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeHandler, type FakeIpc } from "@/ipc/fake";
import type { DownloadProgressEvent, LocalGame, LocalStorageSnapshot, OwnedGameShort } from "@/ipc/types";
import { i18n } from "@/i18n";
import DownloadsPage from "@/pages/downloads/DownloadsPage.vue";
import LibraryPage from "@/pages/library/LibraryPage.vue";
import {
  automaticUpdates,
  filterGames,
  gameAction,
  relativeText,
  relativeTime,
  rowSize,
  sortGames,
  verifyMessage,
  type LibrarySort,
} from "@/pages/library/model";
import { speedGraph } from "@/pages/downloads/speed";
import { createAppRouter } from "@/router";
import { useDialogStore } from "@/stores/dialogs";
import { useDownloadsStore } from "@/stores/downloads";
import { CACHED_LIST_WAIT_MS, useOwnedLibraryStore } from "@/stores/library";
import { useLocalStorageStore } from "@/stores/local-storage";
import { usePreferencesStore } from "@/stores/preferences";
import { useToastStore } from "@/stores/toasts";
import { freshLibraryApp, job, mountLibrary, owned } from "./library-fixtures";
import { deferred } from "./support";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
});
afterEach(() => vi.restoreAllMocks());

async function mountAt(component: object, path: string) {
  const router = createAppRouter(true);
  await router.push(path);
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!, i18n, router] } });
  await flushPromises();
  return { wrapper, router };
}

describe("library rows", () => {
  it.each<[number | null | undefined, string]>([
    [null, "—"],
    [0, "—"],
    [1, "1 MB"],
    [499_999, "1 MB"],
    [805_000, "1 MB"],
    [150_400_000, "150 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [9_940_000_000, "9.9 GB"],
    [12_600_000_000, "13 GB"],
  ])("sizes %s bytes as %s", (bytes, text) => {
    expect(rowSize(bytes, "en")).toBe(text);
  });

  it.each<[number, string]>([
    [805_000, "1 Mo"],
    [1_500_000, "2 Mo"],
    [9_940_000_000, "9,9 Go"],
    [55e9, "55 Go"],
  ])("sizes %s bytes in French as %s", (bytes, text) => {
    expect(rowSize(bytes, "fr")).toBe(text);
  });

  it("words times relative to now, reading a blank as T", () => {
    const now = Date.parse("2026-06-30T12:00:00Z");
    expect(relativeTime("2026-06-30 08:00:00Z", now)).toEqual({ key: "today" });
    expect(relativeTime("2026-06-01T12:00:00Z", now)).toEqual({ key: "daysAgo", n: 29 });
    expect(relativeTime("2026-05-31T12:00:00Z", now)).toEqual({ key: "monthsAgo", n: 1 });
    expect(relativeTime("2025-06-30T12:00:00Z", now)).toEqual({ key: "yearsAgo", n: 1 });
    expect(relativeTime("not a date", now)).toEqual({ key: "never" });
    expect(relativeTime(null, now)).toEqual({ key: "never" });
  });

  it.each<[LibrarySort, string[]]>([
    ["last_played", ["b", "a", "c", "d"]],
    ["added", ["c", "a", "b", "d"]],
    ["name", ["a", "b", "c", "d"]],
    ["playtime", ["c", "b", "a", "d"]],
    ["disk_size", ["d", "a", "b", "c"]],
  ])("sorts by %s", (sort, ids) => {
    const games = [
      owned("c", "Cobalt", { hours: 50, created_at: "2026-03-01T00:00:00Z" }),
      owned("a", "amber", { hours: 1, last_played: "2026-01-01 10:00:00", created_at: "2026-02-01T00:00:00Z" }),
      owned("d", "Dune"),
      owned("b", "Birch", { hours: 10, last_played: "2026-02-01T10:00:00Z", created_at: "2026-01-01T00:00:00Z" }),
    ];
    const sizes: Record<string, number> = { d: 9e9, a: 5e6 };
    expect(sortGames(games, sort, (g) => sizes[g.id] ?? null).map((g) => g.id)).toEqual(ids);
  });

  it("filters by title, case-insensitive", () => {
    const games = [owned("a", "Ember Cartographer"), owned("b", "Brass Lantern")];
    expect(filterGames(games, "  LANT ").map((g) => g.id)).toEqual(["b"]);
    expect(filterGames(games, "")).toHaveLength(2);
  });

  it.each<[string, Partial<OwnedGameShort>, Partial<DownloadProgressEvent> | null, boolean, object]>([
    ["paused job", {}, { status: "paused" }, true, { kind: "resume", jobId: "d1" }],
    ["failed job", {}, { status: "failed" }, true, { kind: "resume", jobId: "d1" }],
    ["queued job", {}, { status: "queued" }, true, { kind: "queued" }],
    ["running job", {}, { progress: 41.6 }, true, { kind: "downloading", progress: 42 }],
    ["update job", { installed: true }, { is_update: true, progress: 10 }, true, { kind: "updating", progress: 10 }],
    ["update waiting", { installed: true, has_update_available: true }, null, true, { kind: "update" }],
    ["update, downloads off", { installed: true, has_update_available: true }, null, false, { kind: "play" }],
    ["just installed", { has_update_available: true }, { status: "completed" }, true, { kind: "play" }],
    ["not installed", {}, null, true, { kind: "install" }],
    ["not installed, downloads off", {}, null, false, { kind: "unavailable" }],
  ])("primary action: %s", (_name, game, j, on, expected) => {
    expect(gameAction(owned("o1", "Ember", game), j ? job(j) : null, on)).toEqual(expected);
  });

  it("picks the automatic updates by policy, high priority first", () => {
    const games = [
      owned("a", "A", { installed: true, has_update_available: true }),
      owned("b", "B", { installed: true, has_update_available: true }),
      owned("c", "C", { installed: true, has_update_available: true }),
      owned("d", "D", { installed: true, has_update_available: true }),
      owned("e", "E", { installed: true, has_update_available: true }),
      owned("f", "F", { installed: false, has_update_available: true }),
      owned("g", "G", { installed: true, has_update_available: false }),
      owned("h", "H", { installed: true, has_update_available: true }),
    ];
    const policies: Record<string, "always" | "on_launch" | "high_priority"> = { b: "high_priority", c: "on_launch" };
    const jobs = [job({ game_id: "g-d", status: "paused" }), job({ game_id: "g-h", status: "failed" })];
    const due = automaticUpdates(games, jobs, new Set(["g-e"]), (g) => policies[g.id] ?? "always");
    expect(due.map((g) => g.id)).toEqual(["b", "a", "h"]);
  });

  it("words the integrity check", () => {
    expect(verifyMessage({ ok: true, checked: 12, failed: 0, missing: 0 })).toEqual({
      key: "library.verifiedAll",
      values: { checked: 12 },
    });
    const bad = { ok: false, checked: 12, failed: 2, missing: 1 };
    expect(i18n.global.t(verifyMessage(bad).key, verifyMessage(bad).values)).toBe(
      "Integrity check failed: 2 mismatched, 1 missing. Use Update to repair.",
    );
    expect(i18n.global.t(verifyMessage(bad, "files").key, verifyMessage(bad, "files").values)).toBe(
      "Integrity check failed: 2 mismatched, 1 missing (of 12). Use Update to repair.",
    );
  });

  it("draws the speed graph scaled to the highest value, at least 1", () => {
    expect(speedGraph([2])).toBeNull();
    expect(speedGraph([0, 4, 2])).toBe("0.0,40.0 60.0,0.0 120.0,20.0");
    expect(speedGraph([0.5, 0.25])).toBe("0.0,20.0 120.0,30.0");
  });
});

describe("downloads store operations", () => {
  it("shows a pause at once and re-lists when it settles, also after a failure", async () => {
    const store = useDownloadsStore();
    store.upsert(job());
    const answer = deferred<unknown>();
    ipc.on("pause_download", () => answer.promise as never);
    ipc.on("list_downloads", () => [job({ status: "failed", error: "disk full" })]);
    const pausing = store.pause("d1");
    expect(store.jobs[0]!.status).toBe("paused");
    answer.resolve(fakeError("no such job"));
    await expect(pausing).rejects.toThrow("no such job");
    expect(ipc.callsOf("list_downloads")).toHaveLength(1);
    expect(store.jobs[0]!.status).toBe("failed");
  });

  it("a job that runs again after it completed (a reinstall of the same build) completes again", () => {
    const store = useDownloadsStore();
    const finished: string[] = [];
    store.onCompletion((j) => finished.push(j.id));
    for (const status of ["downloading", "completed", "completed", "queued", "downloading", "completed"] as const)
      store.upsert(job({ id: "g-1:b-1", status }));
    expect(finished).toEqual(["g-1:b-1", "g-1:b-1"]);
  });

  it("drops completed jobs before clearing and lists a started job at once", async () => {
    const store = useDownloadsStore();
    store.upsert(job({ id: "done", status: "completed" }));
    store.upsert(job({ id: "d1" }));
    const cleared = deferred<null>();
    ipc.on("clear_completed_downloads", () => cleared.promise);
    const clearing = store.clearCompleted();
    expect(store.jobs.map((j) => j.id)).toEqual(["d1"]);
    cleared.resolve(null);
    await clearing;
    ipc.on("start_game_download", job({ id: "d9", game_id: "g-x", status: "queued" }));
    ipc.on("list_downloads", () => {
      throw "listing failed";
    });
    await store.start("g-x", "X", "x.png");
    expect(ipc.callsOf("start_game_download")[0]!.payload).toEqual({ gameId: "g-x", title: "X", cover: "x.png" });
    expect(store.jobFor("g-x")?.id).toBe("d9");
  });

  it("selection resumes queued or paused jobs and pauses running ones, one after another", async () => {
    const store = useDownloadsStore();
    ipc.on("resume_download", null).on("pause_download", null);
    for (const [id, status] of [
      ["q", "queued"],
      ["p", "paused"],
      ["r", "downloading"],
      ["u", "updating"],
      ["c", "completed"],
    ] as const) {
      store.upsert(job({ id, status }));
    }
    ipc.on("list_downloads", () => store.jobs);
    await store.resumeSelected(["q", "p", "r", "c"]);
    await store.pauseSelected(["q", "r", "u", "c"]);
    expect(ipc.callsOf("resume_download").map((c) => c.payload.id)).toEqual(["q", "p"]);
    expect(ipc.callsOf("pause_download").map((c) => c.payload.id)).toEqual(["r", "u"]);
  });
});

describe("library rows in French", () => {
  it.each<[string, string]>([
    ["2026-06-29T12:00:00Z", "il y a 1 jour"],
    ["2026-06-27T12:00:00Z", "il y a 3 jours"],
    ["2025-06-30T12:00:00Z", "il y a 1 an"],
    ["2023-06-30T12:00:00Z", "il y a 3 ans"],
  ])("words %s as %j", (at, text) => {
    i18n.global.locale.value = "fr";
    try {
      const now = Date.parse("2026-06-30T12:00:00Z");
      expect(relativeText(relativeTime(at, now), i18n.global.t)).toBe(text);
    } finally {
      i18n.global.locale.value = "en";
    }
  });
});

describe("first load", () => {
  it("shows the cached list at once, then asks for the fresh one once it is drawn", async () => {
    const fresh = deferred<OwnedGameShort[]>();
    let shownWhenAsked: string[] | null = null;
    ipc.on("get_cached_user_library_list", [owned("o1", "Ember")]).on("get_user_library_list", () => {
      shownWhenAsked = useOwnedLibraryStore().games.map((g) => g.id);
      return fresh.promise;
    });
    const { wrapper } = await mountAt(LibraryPage, "/");
    expect(wrapper.find('[data-testid="library-item-o1"]').exists()).toBe(true);
    await vi.waitFor(() => expect(shownWhenAsked).toEqual(["o1"]));
    fresh.resolve([owned("o1", "Ember"), owned("o2", "Tides")]);
    await flushPromises();
    expect(wrapper.findAll('[data-testid^="library-item-"]')).toHaveLength(2);
    wrapper.unmount();
  });

  it.each<[string, FakeHandler<"get_cached_user_library_list">]>([
    ["finds nothing", () => []],
    ["fails", () => fakeError("database is locked")],
    ["is slow", () => new Promise(() => undefined)],
  ])("a cache that %s does not hold the fresh list up", async (_, cached) => {
    ipc.on("get_cached_user_library_list", cached).on("get_user_library_list", [owned("o2", "Tides")]);
    const { wrapper } = await mountAt(LibraryPage, "/");
    await vi.waitFor(() => expect(wrapper.findAll('[data-testid^="library-item-"]')).toHaveLength(1), {
      timeout: CACHED_LIST_WAIT_MS + 1000,
    });
    wrapper.unmount();
  });

  // The items road repeats every owned game: read beside the owned list, a
  // large library's items would be read before its owned games are drawn.
  // They wait for the cached list and the fresh one asked, not for the
  // backend's answer (here it never comes).
  it.each<[string, FakeHandler<"get_cached_user_library_list">, string[]]>([
    ["draws its list", () => [owned("o1", "Ember")], ["o1"]],
    ["finds nothing", () => [], []],
    ["fails", () => fakeError("database is locked"), []],
    ["is slow", () => new Promise(() => undefined), []],
  ])("the items are read once a cache that %s has the fresh list asked", async (_, cached, shown) => {
    let freshAsked = false;
    let atItems: { shown: string[]; drawn: boolean; freshAsked: boolean } | null = null;
    let wrapper: Awaited<ReturnType<typeof mountAt>>["wrapper"] | null = null;
    ipc
      .on("get_cached_user_library_list", cached)
      .on("get_user_library_list", () => {
        freshAsked = true;
        return new Promise(() => undefined);
      })
      .on("get_library_items", () => {
        atItems ??= {
          shown: useOwnedLibraryStore().games.map((g) => g.id),
          drawn: wrapper?.find('[data-testid="library-item-o1"]').exists() ?? false,
          freshAsked,
        };
        return [];
      });
    ({ wrapper } = await mountAt(LibraryPage, "/"));
    await vi.waitFor(() => expect(atItems).toEqual({ shown, drawn: shown.length > 0, freshAsked: true }), {
      timeout: CACHED_LIST_WAIT_MS + 1000,
    });
    wrapper.unmount();
  });

  it("callers asking while the first read runs share it; one after it failed reads again", async () => {
    let fail = true;
    ipc
      .on("get_cached_user_library_list", [owned("o1", "Ember")])
      .on("get_user_library_list", () => (fail ? fakeError("offline") : [owned("o1", "Ember"), owned("o2", "Tides")]));
    const store = useOwnedLibraryStore();
    const first = await Promise.allSettled([store.ensure(), store.ensure(), store.freshAsked()]);
    expect(first.map((r) => r.status)).toEqual(["rejected", "rejected", "fulfilled"]);
    expect([ipc.callsOf("get_cached_user_library_list").length, ipc.callsOf("get_user_library_list").length]).toEqual([
      1, 1,
    ]);
    fail = false;
    expect((await store.ensure()).map((g) => g.id)).toEqual(["o1", "o2"]);
    // The cached list still shown: only the fresh one is asked again.
    expect([ipc.callsOf("get_cached_user_library_list").length, ipc.callsOf("get_user_library_list").length]).toEqual([
      1, 2,
    ]);
  });

  it("a cache answering after the fresh list never replaces it", async () => {
    const cached = deferred<OwnedGameShort[]>();
    ipc
      .on("get_cached_user_library_list", () => cached.promise)
      .on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Tides")]);
    const { wrapper } = await mountAt(LibraryPage, "/");
    await vi.waitFor(() => expect(wrapper.findAll('[data-testid^="library-item-"]')).toHaveLength(2), {
      timeout: CACHED_LIST_WAIT_MS + 1000,
    });
    cached.resolve([owned("o9", "Old")]);
    await flushPromises();
    expect(wrapper.find('[data-testid="library-item-o9"]').exists()).toBe(false);
    expect(wrapper.findAll('[data-testid^="library-item-"]')).toHaveLength(2);
    wrapper.unmount();
  });
});

describe("library cards", () => {
  it.each(["grid", "list"] as const)(
    "in the %s view, Install starts the download as the game page's does and Play launches, staying on the list",
    async (view) => {
      ipc
        .on("get_user_library_list", [owned("o1", "Ember", { installed: true }), owned("o2", "Tides")])
        .on("launch_owned_game", null)
        .on("start_game_download", job({ id: "d2", game_id: "g-o2", owned_game_id: "o2", status: "queued" }))
        .on("list_downloads", []);
      usePreferencesStore().prefs.libraryDefaultView = view;
      const { wrapper, router } = await mountAt(LibraryPage, "/");
      await wrapper.get('[data-testid="library-action-o1"]').trigger("click");
      await flushPromises();
      expect(ipc.callsOf("launch_owned_game")[0]!.payload).toEqual({ gameId: "g-o1", extraArgs: null, joinCode: null });
      expect(router.currentRoute.value.query.game).toBeUndefined();
      expect(wrapper.get('[data-testid="library-action-o2"]').text()).toBe("Install");
      await wrapper.get('[data-testid="library-action-o2"]').trigger("click");
      await flushPromises();
      expect(ipc.callsOf("start_game_download").map((c) => (c.payload as { gameId: string }).gameId)).toEqual(["g-o2"]);
      expect(router.currentRoute.value.query.game).toBeUndefined();
      wrapper.unmount();
    },
  );

  it("a failed launch from a card shows an error toast titled with the game", async () => {
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
      .on("launch_owned_game", () => fakeError(""));
    const { wrapper } = await mountAt(LibraryPage, "/");
    await wrapper.get('[data-testid="library-action-o1"]').trigger("click");
    await flushPromises();
    expect(useToastStore().toasts.map((x) => [x.title, x.status])).toEqual([["Ember", "Failed to launch game"]]);
    wrapper.unmount();
  });
});

describe("library page", () => {
  it("lists owned games with install state and installs from the game page with live progress", async () => {
    const queued = job({ id: "d2", game_id: "g-o2", owned_game_id: "o2", status: "queued" });
    // The backend's list says installed once the install job marked the game.
    let marked = false;
    ipc
      .on("get_user_library_list", () => [
        owned("o1", "Ember", { installed: true }),
        owned("o2", "Tides", { installed: marked }),
      ])
      .on("get_game_install_path", { path: "/games/g-o2", exists: false })
      .on("get_game_install_size", { bytes: 0, exists: false })
      .on("start_game_download", queued)
      .on("list_downloads", () => (ipc.callsOf("start_game_download").length > 0 ? [queued] : []));
    const { wrapper, router } = await mountAt(LibraryPage, "/");
    expect(wrapper.get('[data-testid="library-count"]').text()).toContain("2 of 2 titles");
    expect(wrapper.get('[data-testid="library-item-o1"]').attributes("data-installed")).toBe("true");
    expect(wrapper.get('[data-testid="library-action-o2"]').text()).toBe("Install");

    await wrapper.get('[data-testid="library-open-o2"]').trigger("click");
    await flushPromises();
    await wrapper.get('[data-testid="selection-open"]').trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query.game).toBe("o2");
    const primary = () => wrapper.get('[data-testid="game-primary"]');
    expect(primary().text()).toBe("Install");
    expect(wrapper.get('[data-testid="install-path"]').text()).toBe("Not installed");
    await primary().trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_game_download")[0]!.payload).toEqual({ gameId: "g-o2", title: "Tides", cover: "" });
    expect(primary().text()).toBe("Queued");
    // Disabled yet focusable, so the keyboard stays on it: a press starts nothing.
    expect(primary().attributes("aria-disabled")).toBe("true");
    expect(primary().attributes("disabled")).toBeUndefined();
    await primary().trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_game_download")).toHaveLength(1);

    ipc.emit("download-progress", job({ id: "d2", game_id: "g-o2", progress: 57.2 }));
    await flushPromises();
    expect(primary().text()).toBe("Downloading 57%");
    ipc.on("get_game_install_path", { path: "/games/g-o2", exists: true });
    ipc.on("get_game_install_size", { bytes: 2_500_000_000, exists: true });
    marked = true;
    ipc.emit("download-progress", job({ id: "d2", game_id: "g-o2", status: "completed", progress: 100 }));
    await flushPromises();
    expect(primary().text()).toBe("Play");
    expect(wrapper.get('[data-testid="install-path"]').text()).toBe("/games/g-o2");
    expect(wrapper.get('[data-testid="install-size"]').text()).toBe("2.5 GB");
    wrapper.unmount();
  });

  it("shows a failed start inline", async () => {
    ipc
      .on("get_user_library_list", [owned("o2", "Tides")])
      .on("get_game_install_path", { path: "/g", exists: false })
      .on("get_game_install_size", { bytes: 0, exists: false })
      .on("start_game_download", fakeError("API error 404: no build"));
    const { wrapper } = await mountAt(LibraryPage, "/?game=o2");
    await wrapper.get('[data-testid="game-primary"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="game-error"]').text()).toBe("API error 404: no build");
  });

  it.each([
    ["the opener's reason", "Failed to open folder: xdg-open exited with status 3"],
    ["the page's own sentence without one", ""],
  ])("shows a folder that could not be opened inline: %s", async (_name, error) => {
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 5_000_000, exists: true })
      .on("open_game_install_folder", fakeError(error));
    const { wrapper } = await mountAt(LibraryPage, "/?game=o1");
    expect(wrapper.find('[data-testid="files-error"]').exists()).toBe(false);
    await wrapper.get('[data-testid="game-browse"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("open_game_install_folder")[0]!.payload).toEqual({ gameId: "g-o1" });
    expect(wrapper.get('[data-testid="files-error"]').text()).toBe(error || "Failed to open folder");
  });

  it("verifies with progress from this game's events only, and uninstalls after confirming", async () => {
    const verified = deferred<unknown>();
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 5_000_000, exists: true })
      .on("verify_game_integrity", () => verified.promise as never)
      .on("uninstall_owned_game", null);
    const { wrapper } = await mountAt(LibraryPage, "/?game=o1");
    await wrapper.get('[data-testid="game-verify"]').trigger("click");
    await flushPromises();
    // No figures before the first event.
    expect(wrapper.find('[data-testid="verify-progress"]').exists()).toBe(false);
    ipc.emit("verify-progress", { game_id: "g-o1", checked: 3, total: 8, current_path: "a.pak" });
    ipc.emit("verify-progress", { game_id: "g-other", checked: 7, total: 9, current_path: "b.pak" });
    await flushPromises();
    expect(wrapper.get('[data-testid="verify-progress"]').text()).toBe("Checking 3/8…");
    verified.resolve({ ok: false, checked: 8, failed: 1, missing: 2, bytes_checked: 10 });
    await flushPromises();
    expect(wrapper.get('[data-testid="verify-result"]').text()).toBe(
      "Integrity check failed: 1 mismatched, 2 missing (of 8). Use Update to repair.",
    );
    expect(ipc.listenerCount("verify-progress")).toBe(0);

    const dialogs = useDialogStore();
    await wrapper.get('[data-testid="game-uninstall"]').trigger("click");
    expect(dialogs.confirmState?.request.title).toBe("Uninstall Ember?");
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: false })]);
    ipc.on("get_game_install_path", { path: "/games/g-o1", exists: false });
    dialogs.answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("uninstall_owned_game")[0]!.payload).toEqual({ gameId: "g-o1", ownedGameId: "o1" });
    expect(wrapper.get('[data-testid="game-primary"]').text()).toBe("Install");
    expect(wrapper.get('[data-testid="install-path"]').text()).toBe("Not installed");
  });
});

describe("scope bar disk use", () => {
  // What the storage view answers: the games' measured bytes and the free space.
  let disk = { games: 0, free: 0 };
  const snapshot = (): LocalStorageSnapshot => ({
    games: disk.games ? [{ key: "pylora:o1", size_bytes: disk.games } as LocalGame] : [],
    disks: [
      {
        mount: "/",
        name: "root",
        is_system: true,
        total_bytes: 500e9,
        free_bytes: disk.free,
        games_bytes: disk.games,
        almost_full: false,
      },
    ],
    worker: { phase: "idle", reason: null, running_title: null, remaining: 0, current_key: null, checked_at: null },
    os: "windows",
  });

  it.each([
    ["the context menu", "/", "menu-uninstall"],
    ["the game page", "/?game=o1", "game-uninstall"],
  ])("is read again when a download completes and after an uninstall from %s", async (_name, path, button) => {
    disk = { games: 0, free: 100e9 };
    ipc
      .on("get_user_library_list", [owned("o1", "Ember")])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 2e9, exists: true })
      .on("set_local_storage_enabled", null)
      .on("get_local_storage", snapshot)
      .on("uninstall_owned_game", null);
    await useLocalStorageStore().setActive(true);
    const { wrapper, router } = await mountLibrary("/", true);
    const bar = () => wrapper.get('[data-testid="library-manage-storage"]').text();
    expect(bar()).toBe("0 B on this PC · System 100 GB free");

    disk = { games: 2e9, free: 98e9 };
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: true })]);
    ipc.emit("download-progress", job({ id: "d1", game_id: "g-o1", status: "completed", progress: 100 }));
    await flushPromises();
    expect(bar()).toBe("2.0 GB on this PC · System 98 GB free");

    disk = { games: 0, free: 100e9 };
    ipc.on("get_user_library_list", [owned("o1", "Ember")]);
    await router.push(path);
    await flushPromises();
    if (button === "menu-uninstall") await wrapper.get('[data-testid="library-item-o1"]').trigger("contextmenu");
    await wrapper.get(`[data-testid="${button}"]`).trigger("click");
    await flushPromises();
    useDialogStore().answerConfirm(true);
    await flushPromises();
    expect(ipc.callsOf("uninstall_owned_game")).toHaveLength(1);
    await router.push("/");
    await flushPromises();
    expect(bar()).toBe("0 B on this PC · System 100 GB free");
    wrapper.unmount();
  });

  it.each([
    [{ mount: "/", name: "root", is_system: true }, "0 B on this PC · System 100 GB free"],
    [{ mount: "/mnt/games", name: "Games", is_system: false }, "0 B on this PC · Games 100 GB free"],
    [{ mount: "/mnt/games", name: "", is_system: false }, "0 B on this PC · /mnt/games 100 GB free"],
  ])("names each disk as the storage settings do: %o", async (named, text) => {
    disk = { games: 0, free: 100e9 };
    ipc
      .on("get_user_library_list", [owned("o1", "Ember")])
      .on("set_local_storage_enabled", null)
      .on("get_local_storage", () => {
        const s = snapshot();
        return { ...s, disks: [{ ...s.disks[0]!, ...named }] };
      });
    await useLocalStorageStore().setActive(true);
    const { wrapper } = await mountLibrary("/", true);
    expect(wrapper.get('[data-testid="library-manage-storage"]').text()).toBe(text);
    wrapper.unmount();
  });

  it("leaves out an uninstalled game the storage view still lists", async () => {
    // The disk measuring keeps a game's last figure until its next pass.
    disk = { games: 479e6, free: 100e9 };
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 479e6, exists: true })
      .on("set_local_storage_enabled", null)
      .on("get_local_storage", snapshot)
      .on("uninstall_owned_game", null);
    await useLocalStorageStore().setActive(true);
    const { wrapper, router } = await mountLibrary("/?game=o1", true);
    const bar = () => wrapper.get('[data-testid="library-manage-storage"]').text();
    ipc.on("get_user_library_list", [owned("o1", "Ember")]);
    await wrapper.get('[data-testid="game-uninstall"]').trigger("click");
    await flushPromises();
    useDialogStore().answerConfirm(true);
    await flushPromises();
    await router.push("/");
    await flushPromises();
    expect(bar()).toBe("0 B on this PC · System 100 GB free");
    wrapper.unmount();
  });
});

describe("one size per game", () => {
  it("an installed game measured by nobody yet counts in the header of the grid, read once from its folder", async () => {
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true }), owned("o2", "Brass")])
      .on("get_game_install_size", { bytes: 402_000, exists: true })
      .on("set_local_storage_enabled", null)
      .on("get_local_storage", {
        games: [],
        disks: [],
        worker: { phase: "idle", reason: null, running_title: null, remaining: 0, current_key: null, checked_at: null },
        os: "windows",
      });
    await useLocalStorageStore().setActive(true);
    const { wrapper } = await mountLibrary("/", true);
    // Sizes read from folders are applied together, a task after they come.
    await vi.waitFor(() =>
      expect(wrapper.get('[data-testid="library-manage-storage"]').text()).toBe("402 KB on this PC"),
    );
    expect(ipc.callsOf("get_game_install_size").map((c) => c.payload)).toEqual([{ gameId: "g-o1" }]);
    wrapper.unmount();
  });

  it("the header and the list rows add up the same figure the game page read", async () => {
    ipc
      .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
      .on("get_game_install_path", { path: "/games/g-o1", exists: true })
      .on("get_game_install_size", { bytes: 150_400_000, exists: true })
      .on("set_local_storage_enabled", null)
      .on("get_local_storage", {
        // Measured by nobody yet: the disk measuring has no figure for it.
        games: [{ key: "pylora:o1", size_bytes: null } as LocalGame],
        disks: [],
        worker: { phase: "idle", reason: null, running_title: null, remaining: 0, current_key: null, checked_at: null },
        os: "windows",
      });
    await useLocalStorageStore().setActive(true);
    usePreferencesStore().prefs.libraryDefaultView = "list";
    const { wrapper, router } = await mountLibrary("/?game=o1", true);
    expect(wrapper.get('[data-testid="install-size"]').text()).toBe("150 MB");
    await router.push("/");
    await flushPromises();
    expect(wrapper.get('[data-testid="library-manage-storage"]').text()).toBe("150 MB on this PC");
    expect(wrapper.get('[data-testid="library-row-size"]').text()).toBe("150 MB");
    wrapper.unmount();
  });
});

describe("automatic updates", () => {
  it("start once per session on the library's load, skipping a game without a build silently", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc
      .on("get_user_library_list", [
        owned("au1", "Always", { installed: true, has_update_available: true }),
        owned("au2", "Gone", { installed: true, has_update_available: true }),
        owned("au3", "Broken", { installed: true, has_update_available: true }),
      ])
      .on("start_game_download", (p) =>
        p.gameId === "g-au2"
          ? fakeError("API error 404: no build")
          : p.gameId === "g-au3"
            ? fakeError("API error 500: down")
            : job({ id: "u1", game_id: p.gameId, status: "updating", is_update: true }),
      );
    const first = await mountAt(LibraryPage, "/");
    expect(ipc.callsOf("start_game_download").map((c) => c.payload.gameId)).toEqual(["g-au1", "g-au2", "g-au3"]);
    expect(warn.mock.calls.filter((c) => String(c[0]).includes("automatic update")).map((c) => String(c[0]))).toEqual([
      "[library] automatic update of Broken failed:",
    ]);
    first.wrapper.unmount();
    ipc.on("list_downloads", []);
    const again = await mountAt(LibraryPage, "/");
    expect(
      ipc
        .callsOf("start_game_download")
        .map((c) => c.payload.gameId)
        .slice(3),
    ).toEqual(["g-au2", "g-au3"]);
    again.wrapper.unmount();
  });
});

describe("downloads page", () => {
  it.each([
    ["its own cover", "https://cdn/job.png", "https://cdn/job.png"],
    ["its game's picture from the library when it kept none", "", "https://cdn/ember.png"],
  ])("a job shows %s", async (_name, cover, shown) => {
    ipc.on("get_user_library_list", [
      owned("o1", "Ember", { game: { id: "g-o1", title: "Ember", main_image: "https://cdn/ember.png" } }),
    ]);
    ipc.on("list_downloads", [job({ cover, status: "completed", progress: 100 })]);
    const { wrapper } = await mountAt(DownloadsPage, "/downloads");
    await flushPromises();
    expect(wrapper.get('[data-testid="download-d1"] [data-testid="download-cover"]').attributes("src")).toBe(shown);
    wrapper.unmount();
  });

  it("a stored cover that no longer loads gives way to the game's picture", async () => {
    ipc.on("get_user_library_list", [
      owned("o1", "Ember", { game: { id: "g-o1", title: "Ember", main_image: "https://cdn/ember.png" } }),
    ]);
    ipc.on("list_downloads", [job({ cover: "http://127.0.0.1:40111/media/games/1/cover.png", status: "paused" })]);
    const { wrapper } = await mountAt(DownloadsPage, "/downloads");
    await flushPromises();
    const cover = () => wrapper.get('[data-testid="download-d1"] [data-testid="download-cover"]');
    await cover().trigger("error");
    expect(cover().attributes("src")).toBe("https://cdn/ember.png");
    wrapper.unmount();
  });

  const order = (w: { findAll: (s: string) => { attributes: (n: string) => string | undefined }[] }) =>
    w.findAll("[data-status]").map((r) => r.attributes("data-testid"));

  it("rows keep their places while the pointer is over the list, then take the order rule again", async () => {
    ipc.on("list_downloads", [job({ id: "d1", title: "Ember" }), job({ id: "d2", title: "Brass", status: "paused" })]);
    const { wrapper } = await mountAt(DownloadsPage, "/downloads");
    await flushPromises();
    expect(order(wrapper)).toEqual(["download-d1", "download-d2"]);
    await wrapper.get('[data-testid="downloads-rows"]').trigger("pointerenter");
    ipc.emit("download-progress", job({ id: "d1", title: "Ember", status: "paused" }));
    ipc.emit("download-progress", job({ id: "d2", title: "Brass", status: "downloading" }));
    ipc.emit("download-progress", job({ id: "d3", title: "Cinder", status: "downloading" }));
    await flushPromises();
    expect(order(wrapper)).toEqual(["download-d1", "download-d2", "download-d3"]);
    await wrapper.get('[data-testid="downloads-rows"]').trigger("pointerleave");
    expect(order(wrapper)).toEqual(["download-d2", "download-d3", "download-d1"]);
    wrapper.unmount();
  });

  it("cancels a job that is not finished; a finished or cancelled one offers no cancel", async () => {
    ipc.on("cancel_download", null);
    ipc.on("list_downloads", [
      job({ id: "d1" }),
      job({ id: "d2", status: "completed", progress: 100 }),
      job({ id: "d3", status: "cancelled" }),
    ]);
    const { wrapper } = await mountAt(DownloadsPage, "/downloads");
    await flushPromises();
    expect(wrapper.find('[data-testid="download-cancel-d2"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="download-cancel-d3"]').exists()).toBe(false);
    await wrapper.get('[data-testid="download-cancel-d1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("cancel_download").map((c) => c.payload)).toEqual([{ id: "d1" }]);
    wrapper.unmount();
  });

  it("shows the queue from events, acts per row and clears completed jobs", async () => {
    ipc.on("pause_download", null).on("clear_completed_downloads", null);
    const { wrapper } = await mountAt(DownloadsPage, "/downloads");
    expect(wrapper.get('[data-testid="downloads-empty"]').text()).toContain("No downloads in queue");
    ipc.emit("download-progress", job({ current_speed_bps: 2 * 1048576, peak_speed_bps: 3 * 1048576 }));
    ipc.emit("download-progress", job({ id: "d0", title: "Brass", status: "completed", progress: 100 }));
    await flushPromises();
    expect(wrapper.get('[data-testid="downloads-count"]').text()).toBe("1 in queue");
    const row = wrapper.get('[data-testid="download-d1"]');
    expect(row.get('[data-testid="download-status"]').text()).toBe("Downloading");
    expect(row.text()).toContain("2.0 MB/s");
    expect(row.text()).toContain("peak 3.0 MB/s");
    expect(row.text()).toContain("00:00 Remaining");
    expect(wrapper.get('[data-testid="download-action-d0"]').text()).toBe("Play");

    ipc.on("list_downloads", () => useDownloadsStore().jobs);
    await row.get('[data-testid="download-action-d1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("pause_download")[0]!.payload).toEqual({ id: "d1" });
    expect(wrapper.get('[data-testid="download-d1"]').attributes("data-status")).toBe("paused");
    expect(wrapper.get('[data-testid="download-action-d1"]').text()).toBe("Resume");

    await wrapper.get('[data-testid="downloads-clear"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="download-d0"]').exists()).toBe(false);
    expect(ipc.callsOf("clear_completed_downloads")).toHaveLength(1);
    wrapper.unmount();
    await flushPromises();
    expect(ipc.listenerCount("download-progress")).toBe(0);
  });
});
