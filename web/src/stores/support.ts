import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import type {
  BugLogPreview,
  CreateSupportTicketBody,
  CreatedBugReport,
  Emulator,
  MyListing,
  OwnedGame,
  ReportFields,
  SendBugReportInput,
  SupportDiagnostics,
  SupportPurchase,
  SupportTicketDetail,
  SupportTicketMessage,
  SupportTicketSummary,
} from "@/ipc/generated/commands";
import { unwrap } from "@/ipc/result";
import { ALL_KEY, byLastMessage, listFilters, scopeKey, scopeOfTicket, type Scope } from "./support-model";
import { humanizeError } from "@/errors/humanize";
import { createGeneration, registerPerUserReset } from "./generation";
import { useRealtimeStore } from "./realtime";

/** A request as the lists hold it: the detail's own fields without messages. */
function summaryOf(d: SupportTicketDetail): SupportTicketSummary {
  const { messages: _messages, ...rest } = d;
  return rest as SupportTicketSummary;
}

// Support requests by list key ("all", "general", "pylora:<game>",
// "external:<id>"), the open request's detail, the unread count, and the
// reads the new-request form attaches (purchases, diagnostics, the save
// report, listings, achievements). Bug reports go through here too.
export const useSupportStore = defineStore("support", () => {
  const unreadCount = ref(0);
  const loadError = ref<string | null>(null);
  const lists = ref<Record<string, SupportTicketSummary[]>>({});
  const loading = ref<Record<string, boolean>>({});
  const details = ref<Record<string, SupportTicketDetail>>({});
  const generation = createGeneration();

  const tickets = (scope: Scope) => lists.value[scopeKey(scope)] ?? [];
  const allTickets = () => lists.value[ALL_KEY] ?? [];
  const isLoading = (scope: Scope | null) => loading.value[scope ? scopeKey(scope) : ALL_KEY] === true;

  /** Unread requests of a scope: its own list once loaded, else the "all" list's. */
  function unreadFor(scope: Scope): number {
    const key = scopeKey(scope);
    const list = lists.value[key] ?? allTickets().filter((t) => scopeKey(scopeOfTicket(t)) === key);
    return list.filter((t) => t.unread).length;
  }

  async function loadUnread(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getSupportUnreadCount()),
      (r) => (unreadCount.value = r.count),
    );
  }

  async function loadList(scope: Scope | null, force: boolean): Promise<void> {
    const key = scope ? scopeKey(scope) : ALL_KEY;
    if (!force && (lists.value[key] || loading.value[key])) return;
    loading.value = { ...loading.value, [key]: true };
    const f = listFilters(scope);
    const started = generation.value;
    try {
      await generation.guard(
        async () => unwrap(await commands.listSupportTickets(f.gameId, f.externalGameId, f.origin, f.status)),
        (r) => {
          lists.value = { ...lists.value, [key]: r.tickets };
          loadError.value = null;
        },
      );
    } catch (e) {
      if (started === generation.value) loadError.value = humanizeError(e);
    } finally {
      if (started === generation.value) loading.value = { ...loading.value, [key]: false };
    }
  }
  const loadTickets = (scope: Scope, force = false) => loadList(scope, force);
  const loadAll = (force = false) => loadList(null, force);

  /** Patches a request wherever a list holds it. */
  function patchEverywhere(id: string, change: Partial<SupportTicketSummary>): void {
    const next: Record<string, SupportTicketSummary[]> = {};
    for (const [key, list] of Object.entries(lists.value))
      next[key] = list.map((t) => (t.id === id ? { ...t, ...change } : t));
    lists.value = next;
  }

  function putDetail(d: SupportTicketDetail): void {
    details.value = { ...details.value, [d.id]: d };
  }

  async function openTicket(id: string): Promise<SupportTicketDetail | null> {
    let opened: SupportTicketDetail | null = null;
    await generation.guard(
      async () => unwrap(await commands.getSupportTicket(id)),
      (d) => {
        const known = Object.values(lists.value)
          .flat()
          .filter((t) => t.id === id);
        const wasUnread = known.length ? known.some((t) => t.unread) : !details.value[id] && d.unread;
        putDetail({ ...d, unread: false });
        patchEverywhere(id, { unread: false, status: d.status, last_message_at: d.last_message_at });
        if (wasUnread) unreadCount.value = Math.max(0, unreadCount.value - 1);
        opened = details.value[id] ?? null;
      },
    );
    return opened;
  }

  async function create(body: CreateSupportTicketBody): Promise<SupportTicketDetail> {
    const started = generation.value;
    const d = unwrap(await commands.createSupportTicket(body));
    if (started !== generation.value) return d;
    putDetail(d);
    const summary = summaryOf(d);
    const put = (key: string) => {
      const list = lists.value[key] ?? [];
      const at = list.findIndex((t) => t.id === d.id);
      const next = at === -1 ? [summary, ...list] : list.map((t) => (t.id === d.id ? summary : t));
      lists.value = { ...lists.value, [key]: byLastMessage(next) };
    };
    const scope = scopeOfTicket(d);
    put(scopeKey(scope));
    put(ALL_KEY);
    void loadTickets(scope, true);
    void loadAll(true);
    return d;
  }

  async function reply(id: string, body: string): Promise<SupportTicketMessage> {
    const started = generation.value;
    const message = unwrap(await commands.replySupportTicket(id, body));
    if (started !== generation.value) return message;
    const change = { status: "open", last_message_at: message.created_at };
    const d = details.value[id];
    if (d) putDetail({ ...d, ...change, messages: [...d.messages, message] });
    patchEverywhere(id, change);
    for (const [key, list] of Object.entries(lists.value)) lists.value[key] = byLastMessage(list);
    void openTicket(id).catch((e) => console.warn("[support] request re-read failed:", e));
    return message;
  }

  async function close(id: string): Promise<void> {
    const started = generation.value;
    const before = { lists: lists.value, detail: details.value[id] };
    if (before.detail) putDetail({ ...before.detail, status: "closed" });
    patchEverywhere(id, { status: "closed" });
    try {
      unwrap(await commands.closeSupportTicket(id));
    } catch (e) {
      if (started === generation.value) {
        lists.value = before.lists;
        if (before.detail) putDetail(before.detail);
      }
      throw e;
    } finally {
      if (started === generation.value) void openTicket(id).catch((e) => console.warn("[support] re-read failed:", e));
    }
  }

  let subscribed = false;
  let unsubscribe: (() => void) | null = null;
  function subscribe(): void {
    if (subscribed) return;
    subscribed = true;
    unsubscribe = useRealtimeStore().on("support_ticket_updated", (data) => {
      const p = (data ?? {}) as Partial<SupportTicketSummary> & { id?: string; ticket_id?: string };
      const id = p.id ?? p.ticket_id;
      if (typeof id !== "string") return;
      const change: Partial<SupportTicketSummary> = {};
      for (const k of ["status", "subject", "last_message_at", "unread"] as const)
        if (p[k] !== undefined) Object.assign(change, { [k]: p[k] });
      patchEverywhere(id, change);
      loadUnread().catch((e) => console.warn("Support unread count unavailable:", e));
    });
  }

  // What the new-request form attaches.
  let purchaseCache: SupportPurchase[] | null = null;
  const markPurchasesStale = () => (purchaseCache = null);
  async function purchases(): Promise<SupportPurchase[]> {
    if (purchaseCache) return purchaseCache;
    const started = generation.value;
    const list = unwrap(await commands.getSupportPurchases()).purchases;
    if (started === generation.value) purchaseCache = list;
    return list;
  }
  let listingCache: Promise<MyListing[]> | null = null;
  function listings(): Promise<MyListing[]> {
    listingCache ??= commands.getOwnerListings().then(unwrap);
    listingCache.catch(() => (listingCache = null));
    return listingCache;
  }
  const diagnostics = async (gameId: string | null): Promise<SupportDiagnostics> =>
    unwrap(await commands.collectSupportDiagnostics(gameId));
  const saveReport = async (subject: string | null): Promise<ReportFields> =>
    unwrap(await commands.buildSaveReport(subject));
  const gameDetails = async (ownedId: string): Promise<OwnedGame | null> =>
    unwrap(await commands.getOwnedGameDetails(ownedId));
  let catalog: Promise<Emulator[]> | null = null;
  const emulatorCatalog = () => (catalog ??= commands.listEmulatorCatalog().then(unwrap));
  const openExternal = async (url: string) => unwrap(await commands.openExternalUrl(url));

  /** The log sample a bug report would carry for this window. */
  async function previewBugLogs(windowMinutes: number): Promise<BugLogPreview> {
    return unwrap(await commands.previewBugReportLogs(windowMinutes));
  }

  async function sendBugReport(input: SendBugReportInput): Promise<CreatedBugReport> {
    return unwrap(await commands.sendBugReport(input));
  }

  function reset(): void {
    generation.bump();
    unreadCount.value = 0;
    loadError.value = null;
    lists.value = {};
    loading.value = {};
    details.value = {};
    purchaseCache = null;
    listingCache = null;
    unsubscribe?.();
    unsubscribe = null;
    subscribed = false;
  }
  registerPerUserReset("support", reset);

  return {
    unreadCount,
    loadError,
    lists,
    details,
    tickets,
    allTickets,
    isLoading,
    unreadFor,
    loadUnread,
    loadTickets,
    loadAll,
    openTicket,
    create,
    reply,
    close,
    subscribe,
    purchases,
    markPurchasesStale,
    listings,
    diagnostics,
    saveReport,
    gameDetails,
    emulatorCatalog,
    openExternal,
    previewBugLogs,
    sendBugReport,
    reset,
  };
});
