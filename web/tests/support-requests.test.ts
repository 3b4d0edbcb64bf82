import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { DataExport, LibraryItem, OwnedGameShort, SupportTicketDetail, SupportTicketSummary } from "@/ipc/types";
import SupportPage from "@/pages/support/SupportPage.vue";
import SupportScopeRail from "@/pages/support/SupportScopeRail.vue";
import { createAppRouter } from "@/router";
import { requestErrorKey } from "@/errors/codes";
import { EXPORT_POLL_MS, exportPhase, useDataExportStore } from "@/stores/data-export";
import { useRealtimeStore } from "@/stores/realtime";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useSupportStore } from "@/stores/support";
import {
  categoriesFor,
  defaultEntry,
  draftProblem,
  entryOfQuery,
  GENERAL,
  launcherOf,
  listFilters,
  playtimeOf,
  purchaseOptions,
  requestBody,
  saveProblemScope,
  saveProblemSubject,
  type RequestDraft,
} from "@/stores/support-model";
import { deferred, freshApp } from "./support";

const summary = (id: string, over: Partial<SupportTicketSummary> = {}): SupportTicketSummary => ({
  id,
  number: Number(id.replace(/\D/g, "")) || 1,
  game_id: null,
  game_title: null,
  game_icon: null,
  category: "account",
  status: "open",
  subject: id,
  last_message_at: "2026-01-01T00:00:00Z",
  created_at: "2026-01-01T00:00:00Z",
  unread: false,
  ...over,
});
const detail = (s: SupportTicketSummary): SupportTicketDetail => ({
  ...s,
  owned_game_id: null,
  owned_dlc_id: null,
  payment_transaction_id: null,
  marketplace_listing_id: null,
  messages: [],
});
const owned = (id: string, gameId: string, title = gameId): OwnedGameShort => ({
  id,
  installed: false,
  game: { id: gameId, title, main_image: "" },
  is_favorite: false,
});
const externalItem = (id: string, title: string, cloud: boolean): LibraryItem =>
  ({
    key: `external:${id}`,
    source: "steam",
    title,
    external: { id, source: "steam", external_id: "1", title },
    cloud: cloud ? { subject: `external:${id}`, state: "synced" } : null,
    pylora: null,
  }) as unknown as LibraryItem;

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
});

describe("request categories and the query's preselection", () => {
  const on = (flags: string[]) => (f: string) => flags.includes(f);
  it.each([
    ["pylora", [], ["refund", "download", "crash", "achievements", "multiplayer", "cloud_saves", "other"]],
    ["external", [], ["backup_restore", "sync", "conflict", "detection", "launch", "other"]],
    ["general", [], ["account", "plan", "device", "privacy", "cloud_saves", "other"]],
    ["general", ["wallet"], ["account", "plan", "device", "privacy", "cloud_saves", "payment", "other"]],
    [
      "general",
      ["store-checkout", "marketplace"],
      ["account", "plan", "device", "privacy", "cloud_saves", "payment", "refund", "marketplace", "other"],
    ],
  ] as const)("%s with %j offers %j", (kind, flags, ids) => {
    expect(categoriesFor(kind, on([...flags])).map((e) => e.id)).toEqual(ids);
  });

  it.each([
    ["pylora", "1", null],
    ["pylora", "true", null],
    ["pylora", "refund", "refund"],
    // By category when no id matches: the first save topic.
    ["external", "cloud_saves", "backup_restore"],
    ["external", "sync", "sync"],
    ["general", "nothing", null],
  ] as const)("%s scope, new=%s opens on %s", (kind, value, id) => {
    expect(
      entryOfQuery(
        categoriesFor(kind, () => false),
        value,
      )?.id ?? null,
    ).toBe(id);
  });

  it("the save-problem dialog preselects cloud saves, Backup or restore for an added game", () => {
    expect(defaultEntry(categoriesFor("pylora", () => false))?.id).toBe("cloud_saves");
    expect(defaultEntry(categoriesFor("external", () => false))).toEqual({
      id: "backup_restore",
      category: "cloud_saves",
      topic: "backup_restore",
    });
  });
});

describe("who handles an added game", () => {
  const names = { publisher: "the game's publisher", emulator: "RetroArch", display: "Shown" };
  it.each([
    ["curseforge", "432/1234", "Mojang", true],
    ["curseforge", "778/1", "CurseForge", true],
    ["epic", "x", "Epic Games", true],
    ["hytale", "x", "Hytale", false],
    ["amazon", "x", "Amazon", false],
    ["emulator", "x", "RetroArch", false],
    ["manual", "x", "the game's publisher", false],
    ["somewhere", "x", "Shown", false],
  ])("%s %s → %s (page %s)", (source, id, name, page) => {
    const l = launcherOf(source, id, names);
    expect(l.name).toBe(name);
    expect(l.page !== null).toBe(page);
  });
});

describe("the request sent", () => {
  const base = (over: Partial<RequestDraft> = {}): RequestDraft => ({
    scope: GENERAL,
    entry: { id: "account", category: "account", topic: null },
    subject: "  Locked out  ",
    body: "  I cannot sign in. ",
    versionId: null,
    shareFileList: true,
    purchase: null,
    ownedGameId: null,
    listingId: "l-1",
    listingReference: "  ",
    achievementKey: null,
    diagnostics: null,
    saveReport: null,
    ...over,
  });

  it("lists filters by scope, status always null", () => {
    expect(
      [null, GENERAL, { kind: "pylora", id: "g" }, { kind: "external", id: "e" }].map((s) => listFilters(s as never)),
    ).toEqual([
      { gameId: null, externalGameId: null, origin: null, status: null },
      { gameId: null, externalGameId: null, origin: "general", status: null },
      { gameId: "g", externalGameId: null, origin: null, status: null },
      { gameId: null, externalGameId: "e", origin: null, status: null },
    ]);
  });

  it("trims its texts, keeps picks of other categories out and sends no empty context", () => {
    expect(requestBody(base())).toEqual({
      game_id: null,
      external_game_id: null,
      category: "account",
      save_topic: null,
      save_version_id: null,
      share_file_list: null,
      subject: "Locked out",
      body: "I cannot sign in.",
      owned_game_id: null,
      owned_dlc_id: null,
      payment_transaction_id: null,
      marketplace_listing_id: null,
      context: null,
    });
  });

  it("carries a save version with its file-list switch, the topic and the save report", () => {
    const report = { game_id: "external:e" } as never;
    const b = requestBody(
      base({
        scope: { kind: "external", id: "e" },
        entry: { id: "sync", category: "cloud_saves", topic: "sync" },
        versionId: "v-3",
        shareFileList: false,
        saveReport: report,
        listingReference: "ORD-9",
      }),
    );
    expect(b).toMatchObject({
      external_game_id: "e",
      category: "cloud_saves",
      save_topic: "sync",
      save_version_id: "v-3",
      share_file_list: false,
      marketplace_listing_id: null,
      context: { save_report: report, listing_reference: "ORD-9" },
    });
  });

  it("a refund names the purchase, and the owned game only for a game line", () => {
    const [line] = purchaseOptions(
      [
        {
          payment_transaction_id: "pt-1",
          paid_at: null,
          amount: 500,
          currency: "eur",
          lines: [{ asset_id: "g", kind: "game", title: "G", game_id: "g", playtime_seconds: null }],
        },
      ],
      "g",
    );
    const refund = { id: "refund", category: "refund", topic: null };
    const scope = { kind: "pylora", id: "g" } as const;
    expect(requestBody(base({ scope, entry: refund, purchase: line!, ownedGameId: "og-1" }))).toMatchObject({
      game_id: "g",
      payment_transaction_id: "pt-1",
      owned_game_id: "og-1",
    });
    const dlc = { ...line!, kind: "dlc" };
    expect(requestBody(base({ scope, entry: refund, purchase: dlc, ownedGameId: "og-1" })).owned_game_id).toBeNull();
  });

  it("a store-game scope offers only that game's purchase lines, priced by line or by purchase", () => {
    const options = purchaseOptions(
      [
        {
          payment_transaction_id: "pt-1",
          paid_at: null,
          amount: 900,
          currency: "eur",
          lines: [
            { asset_id: "g", kind: "game", title: "G", game_id: "g", unit_price: 700, playtime_seconds: 0 },
            { asset_id: "h", kind: "game", title: "H", game_id: "h", playtime_seconds: 0 },
          ],
        },
      ],
      "g",
    );
    expect(options.map((o) => [o.title, o.price.amount])).toEqual([["G", 700]]);
    expect(
      purchaseOptions(
        [
          {
            payment_transaction_id: "p",
            paid_at: null,
            amount: 900,
            currency: "eur",
            lines: [{ asset_id: "h", kind: "game", title: "H", game_id: "h", playtime_seconds: 0 }],
          },
        ],
        null,
      )[0]!.price.amount,
    ).toBe(900);
  });

  it.each([
    ["ab", "body", "account", null, "support.form.subjectTooShort"],
    ["  abc  ", "   ", "account", null, "support.form.bodyMissing"],
    ["abc", "body", "refund", null, "support.form.purchaseMissing"],
    ["abc", "body", "account", null, null],
  ])("subject %j, body %j, %s → %s", (subject, body, category, purchase, problem) => {
    expect(draftProblem({ subject, body, entry: { id: category, category, topic: null }, purchase })).toBe(problem);
  });

  it.each([
    [null, { key: "none" }],
    [0, { key: "none" }],
    [89, { key: "minutes", minutes: 1 }],
    [3599, { key: "minutes", minutes: 60 }],
    [5400, { key: "hours", hours: "1.5" }],
  ])("playtime of %s seconds", (seconds, text) => {
    expect(playtimeOf(seconds)).toEqual(text);
  });
});

describe("the save-problem dialog's scope and subject", () => {
  const games = [owned("og-1", "g-1")];
  const items = [externalItem("e-1", "Half-Life", true)];
  it.each([
    [{ game_id: "pylora:g-1" }, "pylora:og-1", { kind: "pylora", id: "g-1" }],
    [{ game_id: "pylora:g-9" }, "pylora:og-9", GENERAL],
    [{ game_id: "external:e-1" }, "external:e-1", { kind: "external", id: "e-1" }],
    [{ game_id: "external:e-2" }, "external:e-2", GENERAL],
    [null, null, GENERAL],
  ])("report %j subject %s → %j", (report, subject, scope) => {
    expect(saveProblemScope(report as never, subject, games, items)).toEqual(scope);
  });

  it("cuts the subject to 120 characters", () => {
    expect(saveProblemSubject("T".repeat(200), "Save problem")).toHaveLength(120);
    expect(saveProblemSubject("", "Save problem")).toBe("Save problem");
    expect(saveProblemSubject("Half-Life", "Save problem")).toBe("Save problem — Half-Life");
  });
});

describe("the support store", () => {
  function seed(tickets: SupportTicketSummary[], unread: number) {
    ipc
      .on("list_support_tickets", { tickets, total: tickets.length })
      .on("get_support_unread_count", { count: unread })
      .on("get_support_ticket", (p) => detail({ ...tickets.find((t) => t.id === p.ticketId)!, unread: false }));
  }

  it("opening an unread request lowers the count once", async () => {
    seed([summary("t1", { unread: true }), summary("t2")], 3);
    const s = useSupportStore();
    await Promise.all([s.loadAll(), s.loadTickets(GENERAL), s.loadUnread()]);
    await s.openTicket("t1");
    expect(s.unreadCount).toBe(2);
    await s.openTicket("t1");
    expect(s.unreadCount).toBe(2);
    expect(s.allTickets().find((t) => t.id === "t1")?.unread).toBe(false);
    expect(s.unreadFor(GENERAL)).toBe(0);
  });

  it("a reply moves the request to open and to the top of its list", async () => {
    seed([summary("t1", { last_message_at: "2026-01-03T00:00:00Z" }), summary("t2", { status: "pending_user" })], 0);
    ipc.on("reply_support_ticket", (p) => ({
      id: "m",
      author_kind: "user",
      author_pseudo: "ada",
      body: p.body,
      created_at: "2026-02-01T00:00:00Z",
    }));
    const s = useSupportStore();
    await s.loadTickets(GENERAL);
    await s.reply("t2", "here");
    expect(s.tickets(GENERAL).map((t) => [t.id, t.status])).toEqual([
      ["t2", "open"],
      ["t1", "open"],
    ]);
  });

  it("a close shows closed at once and restores the lists when it fails", async () => {
    seed([summary("t1")], 0);
    const answer = deferred<unknown>();
    ipc.on("close_support_ticket", () => answer.promise as never);
    const s = useSupportStore();
    await s.loadTickets(GENERAL);
    const closing = s.close("t1");
    expect(s.tickets(GENERAL)[0]!.status).toBe("closed");
    answer.resolve(fakeError("Request failed with status 500"));
    await expect(closing).rejects.toThrow();
    expect(s.tickets(GENERAL)[0]!.status).toBe("open");
  });

  it("a created request goes first into its scope's list and the all list", async () => {
    seed([summary("t1")], 0);
    const s = useSupportStore();
    await Promise.all([s.loadAll(), s.loadTickets(GENERAL)]);
    ipc.on("create_support_ticket", detail(summary("t9", { last_message_at: "2026-03-01T00:00:00Z" })));
    ipc.on("list_support_tickets", () => new Promise(() => undefined) as never);
    await s.create({ category: "account", subject: "abc", body: "x" });
    expect(s.allTickets().map((t) => t.id)).toEqual(["t9", "t1"]);
    expect(s.tickets(GENERAL).map((t) => t.id)).toEqual(["t9", "t1"]);
  });

  it("a real-time update patches the request and re-reads the count; a second subscribe adds nothing", async () => {
    seed([summary("t1")], 0);
    const s = useSupportStore();
    await s.loadAll();
    s.subscribe();
    s.subscribe();
    ipc.on("get_support_unread_count", { count: 1 });
    useRealtimeStore().dispatch({
      type: "support_ticket_updated",
      data: { id: "t1", status: "pending_user", unread: true, last_message_at: "2026-05-01T00:00:00Z" },
    });
    await flushPromises();
    expect(s.allTickets()[0]).toMatchObject({ status: "pending_user", unread: true });
    expect(s.unreadCount).toBe(1);
    expect(ipc.callsOf("get_support_unread_count")).toHaveLength(1);
  });

  it("drops a list answered after a sign-out", async () => {
    const answer = deferred<unknown>();
    ipc.on("list_support_tickets", () => answer.promise as never);
    const s = useSupportStore();
    const loading = s.loadAll();
    s.reset();
    answer.resolve({ tickets: [summary("t1")], total: 1 });
    await loading;
    expect(s.allTickets()).toEqual([]);
  });
});

describe("the support rail", () => {
  const plugins = () => ({ plugins: [getActivePinia()!, i18n] });
  it.each([
    [8, false],
    [9, true],
  ])("with %i games the filter shown is %s", (n, shown) => {
    const games = Array.from({ length: n }, (_, i) => owned(`og-${i}`, `g-${i}`, `Game ${i}`));
    const w = mount(SupportScopeRail, {
      props: { scope: GENERAL, owned: games, added: [], sourceText: () => "" },
      global: plugins(),
    });
    expect(w.find('[data-testid="support-rail-filter"]').exists()).toBe(shown);
  });
});

describe("the data export", () => {
  afterEach(() => vi.useRealTimers());
  const exp = (status: string, over: Partial<DataExport> = {}): DataExport => ({
    id: "x",
    status,
    requested_at: "2026-01-01T00:00:00Z",
    completed_at: null,
    expires_at: null,
    size_bytes: null,
    sha256: null,
    ...over,
  });

  it.each([
    [null, "none"],
    [exp("pending"), "pending"],
    [exp("running"), "running"],
    [exp("ready"), "ready"],
    [exp("failed"), "failed"],
    [exp("expired"), "expired"],
    [exp("archived"), "other"],
  ])("%j is %s", (e, phase) => {
    expect(exportPhase(e)).toBe(phase);
  });

  it.each([
    ["Request failed with status 409: export_in_progress", "support.export.inProgress"],
    ["Request failed with status 429: export_recent", "support.export.recent"],
    ["Request failed with status 500", null],
  ])("request error %s → %s", (text, key) => {
    expect(requestErrorKey(text)).toBe(key);
  });

  it("reads the state every 5 s while it is prepared, and stops once ready", async () => {
    vi.useFakeTimers();
    const answers = [exp("pending"), exp("running"), exp("ready")];
    ipc.on("get_data_export", () => answers.shift() ?? exp("ready"));
    const s = useDataExportStore();
    await s.load();
    for (let i = 0; i < 4; i++) await vi.advanceTimersByTimeAsync(EXPORT_POLL_MS);
    expect(ipc.callsOf("get_data_export")).toHaveLength(3);
    expect(s.current?.status).toBe("ready");
  });

  it("downloads into the picked folder with its progress; no folder, no download", async () => {
    ipc.on("pick_data_export_folder", "/home/p/out").on("download_data_export", (p) => {
      ipc.emit("data-export-progress", { step: "Downloading your cloud saves", done: 1, total: 2 });
      return `${(p as { folder: string }).folder}/pylora-export-20260101.zip`;
    });
    const s = useDataExportStore();
    expect(await s.download(true)).toBe("/home/p/out/pylora-export-20260101.zip");
    expect(ipc.callsOf("download_data_export")[0]!.payload).toEqual({ folder: "/home/p/out", includeSaves: true });
    expect(s.progress).toEqual({ step: "Downloading your cloud saves", done: 1, total: 2 });
    ipc.on("pick_data_export_folder", null);
    expect(await s.download(false)).toBeNull();
    expect(ipc.callsOf("download_data_export")).toHaveLength(1);
  });
});

describe("the support page opened without a scope", () => {
  const ada = summary("t-1041", { game_id: "g-7", game_title: "Silent Circuit", unread: true });
  const mountSupport = async (path: string) => {
    const ada = { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null };
    ipc.on("auth_snapshot", { authenticated: true, offline: false, user: ada });
    useSessionStore().$patch({ authenticated: true, user: ada });
    useFlagsStore().set({ support: true });
    const router = createAppRouter(true);
    await router.push(path);
    const w = mount(SupportPage, { global: { plugins: [getActivePinia()!, i18n, router] }, attachTo: document.body });
    await flushPromises();
    return { w, router };
  };
  it.each<[string, SupportTicketSummary[], string, string | undefined]>([
    ["leads to the game holding the unread reply", [summary("t-1"), ada], "/support", "g-7"],
    [
      "stays on the account when its own request is unread",
      [summary("t-1", { unread: true }), ada],
      "/support",
      undefined,
    ],
    ["stays where the query asks", [ada], "/support?new=1", undefined],
    ["stays on the account with nothing unread", [summary("t-1")], "/support", undefined],
  ])("%s", async (_name, all, path, game) => {
    ipc.on("list_support_tickets", (p) => ({
      tickets: p.gameId ? all.filter((t) => t.game_id === p.gameId) : p.origin ? all.filter((t) => !t.game_id) : all,
      total: all.length,
    }));
    ipc.on("get_support_unread_count", { count: all.filter((t) => t.unread).length });
    const { w, router } = await mountSupport(path);
    expect(router.currentRoute.value.query.game).toBe(game);
    if (game) expect(document.body.querySelector('[data-testid="support-ticket-t-1041"]')).not.toBeNull();
    w.unmount();
  });
  it("stays on what the user opened before the requests arrived", async () => {
    const all = deferred<{ tickets: SupportTicketSummary[]; total: number }>();
    ipc.on("list_support_tickets", (p) => (p.origin === null && !p.gameId ? all.promise : { tickets: [], total: 0 }));
    ipc.on("get_support_unread_count", { count: 1 });
    const { w, router } = await mountSupport("/support");
    (document.body.querySelector('[data-testid="support-scope-general"]') as HTMLElement).click();
    await flushPromises();
    all.resolve({ tickets: [ada], total: 1 });
    await flushPromises();
    expect(router.currentRoute.value.query.game).toBeUndefined();
    w.unmount();
  });
});
