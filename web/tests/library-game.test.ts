import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { i18n } from "@/i18n";
import type { CollectionManualItem, CompatibilityCheckResponse, OwnedGame } from "@/ipc/types";
import { compatLine, COMPAT_SLOW_MS, dlcRows } from "@/pages/library/game/info";
import { updateState } from "@/pages/library/updates/updates";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useFriendsStore } from "@/stores/friends";
import { useGamePrefsStore } from "@/stores/game-prefs";
import { useOwnedLibraryStore } from "@/stores/library";
import { useToastStore } from "@/stores/toasts";
import { useWalletStore } from "@/stores/wallet";
import { freshLibraryApp, job, mountLibrary, owned } from "./library-fixtures";
import { chatConversation, chatMessage, deferred, friendRecord, NO_CARD } from "./support";

const requirements = {
  id: "r1",
  game: null,
  storage_type: "SSD",
  min_storage_size: 20,
  min_ram: 8,
  min_cpu: "Quad core",
  min_gpu: "GTX 960",
  reco_storage_size: 20,
  reco_ram: 16,
  reco_cpu: "Eight core",
  reco_gpu: "RTX 2060",
  os: "Windows 10",
} as OwnedGame["game"]["game_requirements"] extends (infer R)[] | null | undefined ? R : never;

const dlc = (id: string, title: string) =>
  ({ id, title, description: "", main_image: "", dlc_type: "expansion" }) as NonNullable<
    OwnedGame["game"]["dlc"]
  >[number];

const details = (over: Partial<OwnedGame> = {}): OwnedGame => ({
  id: "o1",
  installed: true,
  hours: 12,
  last_played: null,
  game: {
    id: "g-o1",
    title: "Ember",
    main_image: "",
    game_requirements: [requirements],
    dlc: [dlc("d1", "Ashes"), dlc("d2", "Cinders")],
  },
  owned_dlc: [
    { id: "od1", dlc_id: "d1", installed: true, enabled: true, hours: 0, last_played: null, resale_eligible: true },
  ],
  ...over,
});

const verdict = (v: string) => ({ verdict: v }) as CompatibilityCheckResponse;

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp()
    .on("get_user_library_list", [owned("o1", "Ember", { installed: true })])
    .on("get_owned_game_details", details())
    .on("get_game_install_path", { path: "/games/g-o1", exists: true })
    .on("get_game_install_size", { bytes: 805_000, exists: true });
});
afterEach(() => vi.useRealTimers());

// The first mount of the library page compiles its chunk: slow on a busy machine.
describe("compatibility line", { timeout: 15000 }, () => {
  it.each<[string, string]>([
    ["ready", "library.info.compat.ready"],
    ["playable", "library.info.compat.playable"],
    ["below", "library.info.compat.below"],
    ["", "library.info.compat.partial"],
    ["unheard", "library.info.compat.partial"],
  ])("verdict %j reads %s", (v, key) => {
    expect(compatLine(verdict(v))).toEqual({ kind: "verdict", key });
  });

  async function openDrawer() {
    const { wrapper } = await mountLibrary("/?game=o1", true);
    await wrapper.get('[data-testid="game-info-open"]').trigger("click");
    await flushPromises();
    return wrapper;
  }
  const line = (w: Awaited<ReturnType<typeof openDrawer>>) => w.get('[data-testid="game-info-compat"]').text();

  it("opens with every fact while the check is still running, then shows its verdict", async () => {
    const answer = deferred<CompatibilityCheckResponse>();
    ipc.on("check_game_compatibility", () => answer.promise);
    const w = await openDrawer();
    expect(w.get('[data-testid="game-info-path"]').text()).toBe("/games/g-o1");
    expect(line(w)).toBe("checking…");
    answer.resolve(verdict("playable"));
    await flushPromises();
    expect(line(w)).toBe("Your PC meets the minimum specs.");
    expect(ipc.callsOf("check_game_compatibility")[0]!.payload).toMatchObject({
      body: { game_id: "g-o1", requirements: { min_ram: 8, reco_gpu: "RTX 2060", os: "Windows 10" } },
    });
    w.unmount();
  });

  it("a slow check shows the fallback, and an answer that comes later still replaces it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const answer = deferred<CompatibilityCheckResponse>();
    ipc.on("check_game_compatibility", () => answer.promise);
    const w = await openDrawer();
    vi.advanceTimersByTime(COMPAT_SLOW_MS);
    await flushPromises();
    expect(line(w)).toBe("Compatibility check failed");
    answer.resolve(verdict("ready"));
    await flushPromises();
    expect(line(w)).toBe("Your PC exceeds the recommended specs.");
    w.unmount();
  });

  it("without the game's details, shows the list's facts, the failure and a retry that fills the rest", async () => {
    ipc.on("get_owned_game_details", fakeError("API error 503 Service Unavailable"));
    const w = await openDrawer();
    expect(w.get('[data-testid="game-info-error"]').text()).toContain("Could not load this game's details.");
    expect(w.get('[data-testid="game-info-verification"]').text()).toBe("—");
    expect(w.get('[data-testid="game-info-path"]').text()).toBe("/games/g-o1");
    ipc.on("get_owned_game_details", details({ public_verification: "verified" } as Partial<OwnedGame>));
    await w.get('[data-testid="game-info-retry"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-testid="game-info-error"]').exists()).toBe(false);
    expect(w.get('[data-testid="game-info-verification"]').text()).toBe("Verified");
    w.unmount();
  });

  it.each<[string, () => unknown, string]>([
    ["an installed game", () => ({ path: "/games/g-o1", exists: true }), "/games/g-o1"],
    ["a game not on this PC", () => ({ path: "/games/g-o1", exists: false }), "Not installed"],
    ["a failed read", () => fakeError("disk unavailable"), "—"],
  ])("the install path of %s reads %j", async (_name, answer, text) => {
    ipc.on("get_game_install_path", answer as never);
    const w = await openDrawer();
    expect(w.get('[data-testid="game-info-path"]').text()).toBe(text);
    w.unmount();
  });

  it("a failed check shows its own message", async () => {
    ipc.on("check_game_compatibility", () => fakeError("Request failed: timeout"));
    const w = await openDrawer();
    expect(line(w)).toBe("Request failed: timeout");
    w.unmount();
  });
});

describe("the library's sort", () => {
  it("is the one left when the page comes back", async () => {
    ipc.on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Brass")]);
    const first = await mountLibrary("/");
    await first.wrapper.get('[data-testid="library-sort"]').setValue("name");
    first.wrapper.unmount();
    const { wrapper: w } = await mountLibrary("/");
    expect((w.get('[data-testid="library-sort"]').element as HTMLSelectElement).value).toBe("name");
    expect(w.get('[data-testid="library-count"]').text()).toBe("2 of 2 titles · sorted by name");
    w.unmount();
  });

  it("is kept over a session re-read and a restart", async () => {
    const file: Record<string, string> = {};
    const keep = (app: FakeIpc) =>
      app
        .on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Brass")])
        .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[String(p.key)] ?? null) : null))
        .on("local_store_set", (p) => {
          if (p.store === "library-local.json") file[String(p.key)] = String(p.valueJson);
          return null;
        })
        .on("local_store_save", null);
    keep(ipc);
    const first = await mountLibrary("/");
    await first.wrapper.get('[data-testid="library-sort"]').setValue("playtime");
    await flushPromises();
    first.wrapper.unmount();
    // The per-user stores emptied, as a change of session does.
    useOwnedLibraryStore().reset();
    const again = await mountLibrary("/");
    expect((again.wrapper.get('[data-testid="library-sort"]').element as HTMLSelectElement).value).toBe("playtime");
    again.wrapper.unmount();
    // A restart: a new application over the same settings file.
    keep(freshLibraryApp());
    const { wrapper: w } = await mountLibrary("/");
    expect((w.get('[data-testid="library-sort"]').element as HTMLSelectElement).value).toBe("playtime");
    expect(w.get('[data-testid="library-count"]').text()).toBe("2 of 2 titles · sorted by playtime");
    w.unmount();
  });

  it("keeps the search with it, and a sign-out forgets the search", async () => {
    ipc.on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Brass")]);
    const first = await mountLibrary("/");
    await first.wrapper
      .get('[data-testid="library-search"] input, input[data-testid="library-search"]')
      .setValue("emb");
    first.wrapper.unmount();
    const { wrapper: w } = await mountLibrary("/");
    const field = w.get('[data-testid="library-search"] input, input[data-testid="library-search"]');
    expect((field.element as HTMLInputElement).value).toBe("emb");
    expect(w.get('[data-testid="library-count"]').text()).toContain("1 of 2 titles");
    w.unmount();
    useOwnedLibraryStore().reset();
    expect(useOwnedLibraryStore().search).toBe("");
  });

  it("is named in the sentence's own words, in French too", async () => {
    ipc.on("get_user_library_list", [owned("o1", "Ember"), owned("o2", "Brass")]);
    i18n.global.locale.value = "fr";
    try {
      const { wrapper: w } = await mountLibrary("/");
      await w.get('[data-testid="library-sort"]').setValue("last_played");
      expect(w.get('[data-testid="library-count"]').text()).toBe("2 sur 2 titres · trié par dernière partie");
      w.unmount();
    } finally {
      i18n.global.locale.value = "en";
    }
  });
});

describe("one update state per game", () => {
  const u = (version: string, date: string) => ({ id: version, version, date }) as never;
  const updates = [u("1.2.0", "2026-01-01"), u("1.3.0", "2026-03-01")];
  it.each<[string, Partial<ReturnType<typeof owned>>, boolean, unknown]>([
    [
      "not installed, whatever the list says",
      { game_updates: updates, has_update_available: true },
      false,
      { kind: "absent" },
    ],
    [
      "an update waits",
      { game_updates: updates, has_update_available: true, installed_version: u("1.2.0", "2026-01-01") },
      true,
      { kind: "update", version: "1.3.0", installed: "1.2.0" },
    ],
    [
      "up to date on the newest build",
      { game_updates: updates, has_update_available: false },
      true,
      { kind: "current", installed: "1.3.0" },
    ],
    ["installed, nothing published", {}, true, { kind: "current", installed: null }],
  ])("%s", (_name, over, installed, state) => {
    expect(updateState(owned("o1", "Ember", over), installed)).toEqual(state);
  });
});

describe("rating and collections on the game page", () => {
  const collection = (id: string, kind: "manual" | "smart", items: string[]) => ({
    id,
    name: `Shelf ${id}`,
    kind,
    sort_order: 0,
    manual_items: items.map((owned_game_id) => ({ owned_game_id, role: "include" as const })),
    game_count: items.length,
    created_at: "",
    updated_at: "",
  });

  it("a star rates the game and the same star clears it; the rating is what the filter reads", async () => {
    ipc.on("set_library_rating", null).on("get_library_collections", []);
    const { wrapper: w } = await mountLibrary("/?game=o1", true);
    const value = () => w.get('[data-testid="rating-value"]').text();
    expect(value()).toBe("unrated");
    await w.get('[data-testid="rate-4"]').trigger("click");
    await flushPromises();
    expect(value()).toBe("4/5");
    expect(useGamePrefsStore().get("o1").rating).toBe(4);
    await w.get('[data-testid="rate-4"]').trigger("click");
    await flushPromises();
    expect(value()).toBe("unrated");
    expect(ipc.callsOf("set_library_rating").map((c) => c.payload)).toEqual([
      { key: "o1", rating: 4 },
      { key: "o1", rating: 0 },
    ]);
    w.unmount();
  });

  it("a box adds the game to a manual collection or takes it out, keeping the other games", async () => {
    ipc.on("get_library_collections", [
      collection("c1", "manual", ["o9"]),
      collection("c2", "manual", ["o1"]),
      collection("c3", "smart", []),
    ]);
    ipc.on("set_collection_items", (p: { collectionId: string; manualItems: CollectionManualItem[] }) => ({
      ...collection(p.collectionId, "manual", []),
      manual_items: p.manualItems,
    }));
    const { wrapper: w } = await mountLibrary("/?game=o1", true);
    expect(w.get('[data-testid="collections-count"]').text()).toBe("Collections · 1");
    expect(w.find('[data-testid="collection-member-c3"]').exists()).toBe(false);
    await w.get('[data-testid="collection-member-c1"]').setValue(true);
    await flushPromises();
    expect(w.get('[data-testid="collections-count"]').text()).toBe("Collections · 2");
    await w.get('[data-testid="collection-member-c2"]').setValue(false);
    await flushPromises();
    expect(w.get('[data-testid="collections-count"]').text()).toBe("Collections · 1");
    expect(ipc.callsOf("set_collection_items").map((c) => c.payload)).toEqual([
      {
        collectionId: "c1",
        manualItems: [
          { owned_game_id: "o9", role: "include" },
          { owned_game_id: "o1", role: "include" },
        ],
      },
      { collectionId: "c2", manualItems: [] },
    ]);
    w.unmount();
  });
});

describe("a running game", () => {
  it("shows Running on its primary button while its process runs, then Play again", async () => {
    const { wrapper: w } = await mountLibrary("/?game=o1", true);
    const button = () => w.get('[data-testid="game-primary"]');
    expect(button().text()).toBe("Play");
    ipc.emit("owned-game-running", { game_id: "g-o1", running: true });
    ipc.emit("owned-game-running", { game_id: "g-other", running: true });
    await flushPromises();
    expect(button().text()).toBe("Running");
    expect(button().attributes("aria-disabled")).toBe("true");
    ipc.emit("owned-game-running", { game_id: "g-o1", running: false });
    await flushPromises();
    expect(button().text()).toBe("Play");
    expect(button().attributes("aria-disabled")).toBeUndefined();
    w.unmount();
  });
});

describe("achievements on the overview", () => {
  const achievement = (id: string, unlocked_at: string | null) => ({
    id,
    key: id,
    title: `Feat ${id}`,
    description: "",
    unlocked_at,
  });
  it.each<[string, Partial<OwnedGame["game"]>, Partial<OwnedGame>, string[], string[]]>([
    [
      "one of two unlocked",
      { achievements: [achievement("a1", null), achievement("a2", null)] },
      { completed_achievements: [achievement("a2", new Date(Date.now() - 3600_000).toISOString())] },
      ["1/2 unlocked", "Feat a2", "Unlocked 1 hour ago"],
      ["Feat a1"],
    ],
    ["none in the catalogue", { achievements: [] }, {}, ["No achievements."], ["unlocked"]],
  ])("%s", async (_name, game, over, shown, hidden) => {
    const d = details(over);
    ipc.on("get_owned_game_details", { ...d, game: { ...d.game, ...game } });
    const { wrapper: w } = await mountLibrary("/?game=o1", true);
    const text = w.get('[data-testid="game-achievements"]').text();
    for (const s of shown) expect(text).toContain(s);
    for (const s of hidden) expect(text).not.toContain(s);
    w.unmount();
  });
});

describe("the game page's tabs", () => {
  const tabs = (w: Awaited<ReturnType<typeof mountLibrary>>["wrapper"]) =>
    w.findAll('[role="tab"]').map((b) => b.text());

  it("shows each page's tab only with its feature, Overview and DLC always", async () => {
    const cases: [Partial<Record<"guides" | "mods" | "store" | "forum" | "support", boolean>>, string[]][] = [
      [{}, ["Overview", "DLC"]],
      [
        { guides: true, mods: true, store: true, forum: true, support: true },
        ["Overview", "DLC", "Guides", "Mods", "Store", "Forums", "Support"],
      ],
      [{ store: true, support: true }, ["Overview", "DLC", "Store", "Support"]],
      [{ guides: true, forum: true }, ["Overview", "DLC", "Guides", "Forums"]],
    ];
    for (const [on, shown] of cases) {
      useFlagsStore().set({ guides: false, mods: false, store: false, forum: false, support: false, ...on });
      const { wrapper: w } = await mountLibrary("/?game=o1");
      expect(tabs(w)).toEqual(shown);
      w.unmount();
    }
  });

  it("opens the game's own guides, mods, store, forum and support pages", async () => {
    useFlagsStore().set({ guides: true, mods: true, store: true, forum: true, support: true });
    const cases: [string, string, Record<string, string>, Record<string, string>][] = [
      ["guides", "guides", {}, { gameId: "g-o1" }],
      ["mods", "mods", {}, { gameId: "g-o1" }],
      ["store", "game-store", { gameId: "g-o1" }, {}],
      ["forums", "game-forum", { gameId: "g-o1" }, {}],
      ["support", "support", {}, { game: "g-o1" }],
    ];
    for (const [tab, name, params, query] of cases) {
      const { wrapper: w, router } = await mountLibrary("/?game=o1");
      const push = vi.spyOn(router, "push").mockResolvedValue(undefined);
      await w.get(`[data-testid="game-tab-${tab}"]`).trigger("click");
      await flushPromises();
      const at = router.resolve(push.mock.calls[0]![0]);
      expect([at.name, at.params, at.query]).toEqual([name, params, query]);
      w.unmount();
    }
  });
});

describe("news on the overview", () => {
  const post = (id: string, title: string) => ({
    id,
    title,
    excerpt: "",
    cover_image: "",
    published_at: new Date(Date.now() - 2 * 3600_000).toISOString(),
    like_count: 0,
    dislike_count: 0,
    comment_count: 0,
    game: { id: "g-o1", title: "Ember", main_image: "" },
    is_owner: true,
    news_type: null,
  });

  it("lists the game's posts, a post opening the news dialog; none says so; off hides it", async () => {
    ipc.on("get_my_news_reactions", []);
    useFlagsStore().set({ "game-news": true });
    ipc.on("get_game_news", [post("n1", "Patch 1.2 is out")]);
    let { wrapper: w } = await mountLibrary("/?game=o1");
    expect(ipc.callsOf("get_game_news").at(-1)?.payload).toEqual({ gameId: "g-o1" });
    const card = w.get('[data-testid="game-news-post"]');
    expect(card.text()).toContain("Patch 1.2 is out");
    expect(card.text()).toContain("2 hours ago");
    await card.trigger("click");
    expect(useDialogStore().newsId).toBe("n1");
    w.unmount();

    ipc.on("get_game_news", []);
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.get('[data-testid="game-news"]').text()).toContain("No news for this game yet.");
    w.unmount();

    ipc.on("get_game_news", fakeError("API error 503 Service Unavailable"));
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.get('[data-testid="game-news"] [role="alert"]').text()).not.toBe("");
    w.unmount();

    useFlagsStore().set({ "game-news": false });
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.find('[data-testid="game-news"]').exists()).toBe(false);
    w.unmount();
  });
});

describe("friends on the overview", () => {
  it("lists friends playing the game, then those who own it, and says when none does", async () => {
    useFlagsStore().set({ friends: true });
    ipc.on("get_game_friends", [
      { id: "f1", pseudo: "Bea", status: "owned", hours_played: 3, avatar_url: null },
      { id: "f2", pseudo: "Cal", status: "wishlisted", hours_played: null, avatar_url: null },
      { id: "f3", pseudo: "Dee", status: "owned", hours_played: 1, avatar_url: null },
    ]);
    const friends = useFriendsStore();
    friends.$patch({
      records: [
        friendRecord("f3", "Dee", { current_game_id: "g-o1" }),
        friendRecord("f4", "Eve", { current_game_id: "g-other" }),
      ],
    });
    let { wrapper: w } = await mountLibrary("/?game=o1");
    expect(ipc.callsOf("get_game_friends").at(-1)?.payload).toEqual({ gameId: "g-o1" });
    const section = w.get('[data-testid="game-friends"]');
    expect(section.get("h3").text()).toBe("Friends · 1 in game");
    expect(section.findAll('[data-testid="game-friend"]').map((r) => r.text())).toEqual([
      expect.stringMatching(/Dee\s*Playing Ember/),
      expect.stringMatching(/Bea\s*owns this game/),
    ]);
    w.unmount();

    friends.$patch({ records: [] });
    ipc.on("get_game_friends", [{ id: "f2", pseudo: "Cal", status: "wishlisted", hours_played: null }]);
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.get('[data-testid="game-friends"]').text()).toContain("Friends · 0 in game");
    expect(w.get('[data-testid="game-friends-empty"]').text()).toBe("No friends own this game yet.");
    w.unmount();

    useFlagsStore().set({ friends: false });
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.find('[data-testid="game-friends"]').exists()).toBe(false);
    w.unmount();
  });
});

describe("patch notes on the overview", () => {
  const upd = (id: string, version: string) => ({
    id,
    version,
    date: new Date(Date.now() - 86400_000).toISOString(),
    status: "stable",
    changelog: `## Fixes\n- Fixed the ${version} crash`,
  });
  const installedAt = (id: string) =>
    [
      owned("o1", "Ember", {
        installed: true,
        installed_version: { id, game: null, date: "", version: "", status: "stable", markdown_zip_path: "" },
      }),
    ] as const;

  it("marks the installed update, says up to date only on the newest, and opens the dialog against it", async () => {
    useFlagsStore().set({ "game-updates": true });
    ipc.on("get_game_updates", [upd("u2", "1.2.0"), upd("u1", "1.1.0")]);
    ipc.on("get_user_library_list", [...installedAt("u1")]);
    let { wrapper: w } = await mountLibrary("/?game=o1");
    expect(ipc.callsOf("get_game_updates").at(-1)?.payload).toEqual({ gameId: "g-o1" });
    const section = w.get('[data-testid="game-patch-notes"]');
    const rows = section.findAll('[data-testid="game-patch-note"]');
    expect(rows.map((r) => r.text().includes("Installed"))).toEqual([false, true]);
    expect(rows[0]!.text()).toContain("v1.2.0");
    expect(rows[0]!.text()).toContain("yesterday");
    expect(rows[0]!.text()).toContain("Fixed the 1.2.0 crash");
    expect(section.find('[data-testid="game-patch-notes-current"]').exists()).toBe(false);
    await rows[0]!.trigger("click");
    expect(useDialogStore().update).toEqual({ updateId: "u2", gameId: "g-o1", installedVersionId: "u1" });
    w.unmount();

    useFlagsStore().set({ "game-updates": false });
    ({ wrapper: w } = await mountLibrary("/?game=o1"));
    expect(w.find('[data-testid="game-patch-notes"]').exists()).toBe(false);
    w.unmount();
  });

  it("says up to date when the newest update is the installed one", async () => {
    useFlagsStore().set({ "game-updates": true });
    ipc.on("get_game_updates", [upd("u2", "1.2.0"), upd("u1", "1.1.0")]);
    ipc.on("get_user_library_list", [...installedAt("u2")]);
    const { wrapper: w } = await mountLibrary("/?game=o1");
    const section = w.get('[data-testid="game-patch-notes"]');
    expect(section.get('[data-testid="game-patch-notes-current"]').text()).toBe("Up to date");
    expect(section.get('[data-testid="game-patch-note"]').text()).toContain("Installed");
    w.unmount();
  });
});

describe("DLC panel", () => {
  it("splits owned add-ons from those still for sale", () => {
    const d = details();
    const rows = dlcRows(d.owned_dlc!, d.game.dlc!, true);
    expect(rows.mine.map((r) => [r.owned.id, r.title])).toEqual([["od1", "Ashes"]]);
    expect(rows.available.map((x) => x.id)).toEqual(["d2"]);
  });

  it("shows an add-on installed and active only while its game is installed", () => {
    const d = details();
    const cases: [boolean, boolean, boolean, boolean, boolean][] = [
      // game installed, add-on installed, enabled -> shown installed, active
      [true, true, true, true, true],
      [true, true, false, true, false],
      [true, false, true, false, false],
      [false, true, true, false, false],
    ];
    for (const [game, installed, enabled, shownInstalled, active] of cases) {
      const owned = d.owned_dlc!.map((o) => ({ ...o, installed, enabled }));
      const [row] = dlcRows(owned, d.game.dlc!, game).mine;
      expect([row!.installed, row!.active]).toEqual([shownInstalled, active]);
    }
  });

  it("a game that is not installed shows its add-ons disabled and offers no install", async () => {
    ipc.on("get_user_library_list", [owned("o1", "Ember", { installed: false })]);
    ipc.on("get_game_install_path", { path: "/games/g-o1", exists: false });
    const { wrapper: w } = await mountLibrary("/?game=o1", true);
    await w.get('[data-testid="game-tab-dlc"]').trigger("click");
    await flushPromises();
    expect(w.get('[data-testid="dlc-state-od1"]').text()).toBe("disabled");
    expect(w.get('[data-testid="dlc-install-od1"]').attributes("disabled")).toBeDefined();
    expect(w.get('[data-testid="dlc-install-od1"]').text()).toBe("Install");
    w.unmount();
  });

  async function openDlc() {
    const { wrapper } = await mountLibrary("/?game=o1", true);
    await wrapper.get('[data-testid="game-tab-dlc"]').trigger("click");
    await flushPromises();
    return wrapper;
  }

  it("a switch shows its new state at once, keeps the answer, and restores its state when the command fails", async () => {
    const answer = deferred<{ id: string; installed: boolean; enabled: boolean }>();
    ipc.on("set_owned_dlc_enabled", () => answer.promise);
    const w = await openDlc();
    const state = () => w.get('[data-testid="dlc-state-od1"]').text();
    const toggle = () => w.get('[data-testid="dlc-enable-od1"] [role="switch"]');
    expect(w.text()).toContain("1 item in your library");
    expect(w.text()).toContain("Resellable");
    await toggle().trigger("click");
    expect(state()).toBe("disabled");
    answer.resolve({ id: "od1", installed: true, enabled: false });
    await flushPromises();
    expect(ipc.callsOf("set_owned_dlc_enabled")[0]!.payload).toEqual({ ownedDlcId: "od1", enabled: false });
    expect(state()).toBe("disabled");

    ipc.on("set_owned_dlc_installed", () => fakeError("disk full"));
    await w.get('[data-testid="dlc-install-od1"]').trigger("click");
    await flushPromises();
    expect(w.get('[data-testid="dlc-install-od1"]').text()).toBe("Uninstall");
    expect(useToastStore().toasts.map((x) => x.status)).toEqual(["disk full"]);
    w.unmount();
  });

  it("says it is loading, then the failure with its retry, then the add-ons; a later failed read keeps them", async () => {
    const first = deferred<void>();
    ipc.on("get_owned_game_details", async () => {
      await first.promise;
      return fakeError("API error 503 Service Unavailable");
    });
    const w = await openDlc();
    expect(w.get('[data-testid="dlc-loading"]').text()).toBe("Loading…");
    first.resolve();
    await flushPromises();
    expect(w.find('[data-testid="dlc-loading"]').exists()).toBe(false);
    expect(w.get('[data-testid="dlc-error"]').text()).toContain("Could not load this game's details.");

    ipc.on("get_owned_game_details", details());
    await w.get('[data-testid="dlc-retry"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-testid="dlc-error"]').exists()).toBe(false);
    expect(w.find('[data-testid="dlc-od1"]').exists()).toBe(true);

    // Playtime changed: the page reads the details again, and that read fails.
    let reads = 0;
    ipc.on("get_owned_game_details", () =>
      reads++ === 0 ? details({ hours: 13 }) : fakeError("API error 503 Service Unavailable"),
    );
    ipc.emit("library-playtime-updated", { game_id: "g-o1", hours: 13 });
    await flushPromises();
    expect(reads).toBe(2);
    expect(w.find('[data-testid="dlc-error"]').exists()).toBe(false);
    expect(w.find('[data-testid="dlc-od1"]').exists()).toBe(true);
    w.unmount();
  });

  it.each([true, false])("offers an add-on to the cart only where the store sells (sells: %s)", async (available) => {
    useWalletStore().market = { available, currency: "usd" } as never;
    const w = await openDlc();
    const add = w.get('[data-testid="dlc-add-d2"]');
    expect(add.attributes("disabled") === undefined).toBe(available);
    expect(add.attributes("title")).toBe(
      available ? undefined : "The Pylora store is not available in your country yet",
    );
    w.unmount();
  });

  it.each<[string, Partial<OwnedGame>, string]>([
    ["no owned add-on", { owned_dlc: [] }, "No add-on installed for this game."],
    [
      "every add-on owned",
      {
        owned_dlc: ["d1", "d2"].map((id) => ({
          id: `o${id}`,
          dlc_id: id,
          installed: false,
          enabled: false,
          hours: 0,
          last_played: null,
        })),
      },
      "You own all available add-ons for this game.",
    ],
  ])("with %s says so", async (_name, over, text) => {
    ipc.on("get_owned_game_details", details(over));
    const w = await openDlc();
    expect(w.text()).toContain(text);
    w.unmount();
  });
});

describe("share this game", () => {
  it("without friends says how to get some; with one, sends the game link and confirms", async () => {
    const { wrapper } = await mountLibrary("/?game=o1", true);
    await wrapper.get('[data-testid="game-share"]').trigger("click");
    expect(wrapper.get('[data-testid="share-no-friends"]').text()).toBe(
      "No friends yet — add friends to share a game.",
    );
    useFriendsStore().records = [friendRecord("f1", "bea")];
    ipc.on("create_conversation", chatConversation("c1", "f1")).on("send_message", chatMessage("m1", "t"));
    await flushPromises();
    await wrapper.get('[data-testid="share-to-f1"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("send_message")[0]!.payload).toEqual({
      conversationId: "c1",
      body: { content: "Check out Ember!", message_type: "GAME_LINK", metadata: { ...NO_CARD, game_id: "g-o1" } },
    });
    expect(useToastStore().toasts.map((x) => x.status)).toEqual(["Sent to bea"]);
    wrapper.unmount();
  });
});

describe("the local files' repair", () => {
  it("clears a failed check while the update mends the files, and checks them again once it is done", async () => {
    const repair = job({ id: "d1", game_id: "g-o1", owned_game_id: "o1", status: "updating", is_update: true });
    ipc.on("verify_game_integrity", { ok: false, checked: 10, failed: 1, missing: 0, bytes_checked: 0 });
    const { wrapper } = await mountLibrary("/?game=o1", true);
    const result = () => wrapper.find('[data-testid="verify-result"]');
    await wrapper.get('[data-testid="game-verify"]').trigger("click");
    await flushPromises();
    expect(result().text()).toContain("1 mismatched");
    ipc.emit("download-progress", repair);
    await flushPromises();
    expect(result().exists()).toBe(false);
    ipc.on("verify_game_integrity", { ok: true, checked: 10, failed: 0, missing: 0, bytes_checked: 10 });
    ipc.emit("download-progress", { ...repair, status: "completed", progress: 100 });
    await flushPromises();
    expect(ipc.callsOf("verify_game_integrity")).toHaveLength(2);
    expect(result().text()).toBe("All 10 files verified.");
    // A clean check asks for no further one after the next install.
    ipc.emit("download-progress", { ...repair, id: "d2", status: "completed", progress: 100 });
    await flushPromises();
    expect(ipc.callsOf("verify_game_integrity")).toHaveLength(2);
    wrapper.unmount();
  });
});

// The repair installs the same build again: its job has the id of the
// install it mends, and a small one may end before its start is answered.
describe.each(["menu", "files"])("a repair after a check from the game's %s", (from) => {
  it.each(["the start answered first", "the end reported first"])(
    "ends in Play and the files verified, %s",
    async (order) => {
      const installed = job({
        id: "g-o1:b1",
        game_id: "g-o1",
        owned_game_id: "o1",
        status: "completed",
        progress: 100,
      });
      const repair = { ...installed, status: "updating" as const, progress: 0 };
      let listed = [installed];
      ipc
        .on("list_downloads", () => listed)
        .on("verify_game_integrity", { ok: false, checked: 3, failed: 1, missing: 0, bytes_checked: 0 })
        .on("start_game_download", () => {
          if (order === "the end reported first") {
            listed = [installed];
            ipc.emit("download-progress", installed);
          } else listed = [repair];
          return repair;
        });
      const { wrapper } = await mountLibrary("/?game=o1", true);
      const primary = () => wrapper.get('[data-testid="game-primary"]');
      if (from === "menu") {
        await wrapper.get('[data-testid="game-manage"]').trigger("click");
        await wrapper.get('[data-testid="manage-verify"]').trigger("click");
      } else await wrapper.get('[data-testid="game-verify"]').trigger("click");
      await flushPromises();
      expect(primary().text()).toBe("Update");
      ipc.on("verify_game_integrity", { ok: true, checked: 3, failed: 0, missing: 0, bytes_checked: 3 });
      await primary().trigger("click");
      await flushPromises();
      if (order === "the start answered first") {
        listed = [installed];
        ipc.emit("download-progress", installed);
        await flushPromises();
      }
      expect(primary().text()).toBe("Play");
      expect(wrapper.get('[data-testid="verify-result"]').text()).toBe("All 3 files verified.");
      wrapper.unmount();
    },
  );
});

describe("manage menu", () => {
  it("offers the installed game's entries and reports the integrity check under the header", async () => {
    ipc.on("verify_game_integrity", { ok: false, checked: 10, failed: 1, missing: 2, bytes_checked: 0 });
    const { wrapper } = await mountLibrary("/?game=o1", true);
    await wrapper.get('[data-testid="game-manage"]').trigger("click");
    const ids = wrapper
      .get('[data-testid="game-manage-menu"]')
      .findAll("[data-testid]")
      .map((e) => e.attributes("data-testid"));
    expect(ids).toEqual([
      "manage-shortcut",
      "manage-browse",
      "manage-verify",
      "manage-auto-update",
      "manage-properties",
      "manage-uninstall",
    ]);
    await wrapper.get('[data-testid="manage-verify"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="game-error"]').text()).toBe(
      "Integrity check failed: 1 mismatched, 2 missing. Use Update to repair.",
    );
    wrapper.unmount();
  });

  it("after a failed check the game's button is Update, which installs its build again; a finished install ends it", async () => {
    const repair = job({ id: "d1", game_id: "g-o1", owned_game_id: "o1", status: "updating", is_update: true });
    ipc
      .on("verify_game_integrity", { ok: false, checked: 10, failed: 1, missing: 0, bytes_checked: 0 })
      .on("start_game_download", repair)
      .on("list_downloads", () => (ipc.callsOf("start_game_download").length ? [repair] : []));
    const { wrapper } = await mountLibrary("/?game=o1", true);
    const primary = () => wrapper.get('[data-testid="game-primary"]');
    expect(primary().text()).toBe("Play");
    await wrapper.get('[data-testid="game-manage"]').trigger("click");
    await wrapper.get('[data-testid="manage-verify"]').trigger("click");
    await flushPromises();
    expect(primary().text()).toBe("Update");
    await primary().trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_game_download").map((c) => c.payload)).toEqual([
      { gameId: "g-o1", title: "Ember", cover: "" },
    ]);
    // The install mends the files; the check that follows it finds them whole.
    ipc.on("verify_game_integrity", { ok: true, checked: 10, failed: 0, missing: 0, bytes_checked: 10 });
    ipc.emit("download-progress", { ...repair, status: "completed", progress: 100 });
    await flushPromises();
    expect(primary().text()).toBe("Play");
    expect(wrapper.get('[data-testid="verify-result"]').text()).toBe("All 10 files verified.");

    // A clean check leaves nothing to repair.
    await wrapper.get('[data-testid="game-manage"]').trigger("click");
    await wrapper.get('[data-testid="manage-verify"]').trigger("click");
    await flushPromises();
    expect(primary().text()).toBe("Play");
    wrapper.unmount();
  });
});
