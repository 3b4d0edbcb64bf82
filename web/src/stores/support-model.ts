import type {
  CreateSupportTicketBody,
  LibraryItem,
  LibrarySource,
  OwnedGameShort,
  ReportFields,
  SupportDiagnostics,
  SupportPurchase,
  SupportTicketContext,
  SupportTicketSummary,
} from "@/ipc/types";

// What the support page and the save-problem dialog share: scopes and their
// list keys, the request categories of each scope, the other launchers, the
// purchase options of a refund and the body a new request sends.

export type Scope = { kind: "general" } | { kind: "pylora"; id: string } | { kind: "external"; id: string };
export type ScopeKind = Scope["kind"];

export const GENERAL: Scope = { kind: "general" };
export const ALL_KEY = "all";

export function scopeKey(scope: Scope): string {
  return scope.kind === "general" ? "general" : `${scope.kind}:${scope.id}`;
}

export function sameScope(a: Scope, b: Scope): boolean {
  return a.kind === b.kind && (a.kind === "general" || (b.kind !== "general" && a.id === b.id));
}

/** The scope a request belongs to. */
export function scopeOfTicket(t: Pick<SupportTicketSummary, "game_id" | "external_game_id">): Scope {
  if (t.game_id) return { kind: "pylora", id: t.game_id };
  if (t.external_game_id) return { kind: "external", id: t.external_game_id };
  return GENERAL;
}

export interface ListFilters {
  gameId: string | null;
  externalGameId: string | null;
  origin: string | null;
  status: string | null;
}

/** The filters `list_support_tickets` gets for a scope, or for every request. */
export function listFilters(scope: Scope | null): ListFilters {
  return {
    gameId: scope?.kind === "pylora" ? scope.id : null,
    externalGameId: scope?.kind === "external" ? scope.id : null,
    origin: scope?.kind === "general" ? "general" : null,
    status: null,
  };
}

/** The scope named by the page's query: `game`, else `external`, else general. */
export function scopeOfQuery(query: Record<string, unknown>): Scope {
  const text = (v: unknown) => (typeof v === "string" && v ? v : null);
  const game = text(query.game);
  if (game) return { kind: "pylora", id: game };
  const external = text(query.external);
  if (external) return { kind: "external", id: external };
  return GENERAL;
}

export function scopeQuery(scope: Scope): Record<string, string> {
  if (scope.kind === "pylora") return { game: scope.id };
  if (scope.kind === "external") return { external: scope.id };
  return {};
}

export const byLastMessage = <T extends { last_message_at: string }>(list: T[]): T[] =>
  [...list].sort((a, b) => Date.parse(b.last_message_at) - Date.parse(a.last_message_at));

// ---- categories ----

export interface CategoryEntry {
  /** The entry's own id: the category, or the save topic for topics. */
  id: string;
  category: string;
  topic: string | null;
}

const entry = (id: string): CategoryEntry => ({ id, category: id, topic: null });
const topic = (id: string): CategoryEntry => ({ id, category: "cloud_saves", topic: id });

export const SAVE_TOPICS = ["backup_restore", "sync", "conflict", "detection"];

/** The categories a scope offers, in order. */
export function categoriesFor(kind: ScopeKind, isOn: (flag: string) => boolean): CategoryEntry[] {
  if (kind === "pylora")
    return ["refund", "download", "crash", "achievements", "multiplayer", "cloud_saves", "other"].map(entry);
  if (kind === "external") return [...SAVE_TOPICS.map(topic), entry("launch"), entry("other")];
  const list = ["account", "plan", "device", "privacy", "cloud_saves"];
  if (isOn("store-checkout") || isOn("wallet")) list.push("payment");
  if (isOn("store-checkout")) list.push("refund");
  if (isOn("marketplace")) list.push("marketplace");
  list.push("other");
  return list.map(entry);
}

/** The entry a `new` query value preselects: by id, else by category. */
export function entryOfQuery(entries: CategoryEntry[], value: string): CategoryEntry | null {
  if (value === "1" || value === "true") return null;
  return entries.find((e) => e.id === value) ?? entries.find((e) => e.category === value) ?? null;
}

/** The i18n key of an entry's hint: "other" of an external game has its own. */
export function hintKey(e: CategoryEntry, kind: ScopeKind): string {
  if (e.topic) return `support.topics.${e.topic}.hint`;
  if (e.id === "other" && kind === "external") return "support.categories.otherExternal";
  return `support.categories.${e.id}.hint`;
}

export const labelKey = (e: CategoryEntry) =>
  e.topic ? `support.topics.${e.topic}.label` : `support.categories.${e.id}.label`;

/** The label of a request's category: its save topic's when it has one. */
export function ticketCategoryKey(t: { category: string; save_topic?: string | null }): string {
  return t.save_topic && SAVE_TOPICS.includes(t.save_topic)
    ? `support.topics.${t.save_topic}.label`
    : `support.categories.${t.category}.label`;
}

/** Categories whose request carries this machine's diagnostics. */
export function diagnosticsApply(category: string, kind: ScopeKind): boolean {
  return ["crash", "download", "device", "launch"].includes(category) || (category === "other" && kind === "pylora");
}

// ---- launchers ----

export interface Launcher {
  name: string;
  page: string | null;
}

/** The other launchers' own support pages. */
export const LAUNCHER_SUPPORT_PAGES: Partial<Record<LibrarySource, string>> = {
  steam: "https://help.steampowered.com/",
  epic: "https://www.epicgames.com/help/",
  gog: "https://support.gog.com/",
  itch: "https://itch.io/support",
  ubisoft: "https://www.ubisoft.com/help",
  ea: "https://help.ea.com/",
  battlenet: "https://support.blizzard.com/",
  xbox: "https://support.xbox.com/",
  minecraft: "https://help.minecraft.net/",
  curseforge: "https://support.curseforge.com/",
};

const LAUNCHER_NAMES: Partial<Record<LibrarySource, string>> = {
  steam: "Steam",
  epic: "Epic Games",
  gog: "GOG",
  itch: "itch.io",
  ubisoft: "Ubisoft",
  ea: "EA",
  battlenet: "Battle.net",
  xbox: "Xbox",
  minecraft: "Mojang",
  curseforge: "CurseForge",
  hytale: "Hytale",
  amazon: "Amazon",
};

/** Who handles a game added from another source. `publisher` names the
 *  manual games' launcher; `emulator` is the emulator's label. */
export function launcherOf(
  source: string,
  externalId: string,
  names: { publisher: string; emulator: string | null; display: string },
): Launcher {
  const s = source as LibrarySource;
  if (s === "curseforge" && externalId.startsWith("432/"))
    return { name: "Mojang", page: LAUNCHER_SUPPORT_PAGES.minecraft ?? null };
  if (s === "emulator") return { name: names.emulator ?? names.display, page: null };
  if (s === "manual") return { name: names.publisher, page: null };
  const name = LAUNCHER_NAMES[s];
  if (!name) return { name: names.display, page: null };
  return { name, page: LAUNCHER_SUPPORT_PAGES[s] ?? null };
}

// ---- the rail ----

export interface AddedGame {
  id: string;
  title: string;
  source: string;
  item: LibraryItem | null;
}

/** The external games of the rail: library items from another source that
 *  have a cloud save or a request, then the ones only requests name; each
 *  once, by title. */
export function addedGames(items: LibraryItem[], tickets: SupportTicketSummary[]): AddedGame[] {
  const asked = new Set(tickets.map((t) => t.external_game_id).filter((x): x is string => !!x));
  const out = new Map<string, AddedGame>();
  for (const i of items) {
    const e = i.external;
    if (!e || e.source === "pylora" || out.has(e.id)) continue;
    if (!i.cloud && !asked.has(e.id)) continue;
    out.set(e.id, { id: e.id, title: i.title, source: e.source, item: i });
  }
  for (const t of tickets) {
    const id = t.external_game_id;
    if (!id || out.has(id)) continue;
    out.set(id, { id, title: t.external_game_title ?? id, source: t.external_game_source ?? "", item: null });
  }
  return [...out.values()].sort((a, b) => a.title.localeCompare(b.title));
}

export const RAIL_FILTER_FROM = 9;

/** A scope's save subject: the cloud-save item's, else one made of its id. */
export function saveSubjectOf(scope: Scope, items: LibraryItem[], owned: OwnedGameShort[]): string | null {
  if (scope.kind === "general") return null;
  if (scope.kind === "external") {
    const item = items.find((i) => i.external?.id === scope.id);
    return item?.cloud?.subject ?? `external:${scope.id}`;
  }
  const game = owned.find((g) => g.game.id === scope.id);
  const item = game ? items.find((i) => i.pylora?.id === game.id) : undefined;
  if (item?.cloud) return item.cloud.subject;
  return game ? `pylora:${game.id}` : null;
}

// ---- refunds ----

export interface PurchaseOption {
  value: string;
  transactionId: string;
  assetId: string;
  kind: string;
  title: string;
  price: { amount: number; currency: string };
  paidAt: string | null;
  playtimeSeconds: number | null;
}

/** One option per purchase line; a store-game scope keeps its game's lines. */
export function purchaseOptions(purchases: SupportPurchase[], gameId: string | null): PurchaseOption[] {
  const out: PurchaseOption[] = [];
  for (const p of purchases) {
    p.lines.forEach((l, i) => {
      if (gameId !== null && l.game_id !== gameId && l.asset_id !== gameId) return;
      out.push({
        value: `${p.payment_transaction_id}#${i}`,
        transactionId: p.payment_transaction_id,
        assetId: l.asset_id,
        kind: l.kind,
        title: l.title,
        price: { amount: l.unit_price ?? p.amount, currency: p.currency },
        paidAt: p.paid_at,
        playtimeSeconds: l.playtime_seconds,
      });
    });
  }
  return out;
}

export type Playtime = { key: "none" } | { key: "minutes"; minutes: number } | { key: "hours"; hours: string };

export function playtimeOf(seconds: number | null): Playtime {
  if (!seconds) return { key: "none" };
  if (seconds < 3600) return { key: "minutes", minutes: Math.round(seconds / 60) };
  return { key: "hours", hours: (seconds / 3600).toFixed(1) };
}

// ---- sending ----

export const SUBJECT_MAX = 120;
export const BODY_MAX = 5000;

export interface RequestDraft {
  scope: Scope;
  entry: CategoryEntry;
  subject: string;
  body: string;
  versionId: string | null;
  shareFileList: boolean;
  purchase: PurchaseOption | null;
  /** The owned-library entry of the refunded asset, when there is one. */
  ownedGameId: string | null;
  listingId: string | null;
  listingReference: string;
  achievementKey: string | null;
  diagnostics: SupportDiagnostics | null;
  saveReport: ReportFields | null;
}

/** The catalogue key of the first thing that keeps the draft from being sent. */
export function draftProblem(d: Pick<RequestDraft, "subject" | "body" | "entry" | "purchase">): string | null {
  if (d.subject.trim().length < 3) return "support.form.subjectTooShort";
  if (!d.body.trim()) return "support.form.bodyMissing";
  if (d.entry.category === "refund" && !d.purchase) return "support.form.purchaseMissing";
  return null;
}

export function requestBody(d: RequestDraft): CreateSupportTicketBody {
  const saves = d.entry.category === "cloud_saves" && d.scope.kind !== "general";
  const version = saves ? d.versionId : null;
  const context: SupportTicketContext = { ...(d.diagnostics ?? {}) };
  if (d.achievementKey) context.achievement_key = d.achievementKey;
  if (d.listingReference.trim()) context.listing_reference = d.listingReference.trim();
  if (d.saveReport) context.save_report = d.saveReport;
  const refund = d.entry.category === "refund" ? d.purchase : null;
  return {
    game_id: d.scope.kind === "pylora" ? d.scope.id : null,
    external_game_id: d.scope.kind === "external" ? d.scope.id : null,
    category: d.entry.category,
    save_topic: d.entry.topic,
    save_version_id: version,
    share_file_list: version ? d.shareFileList : null,
    subject: d.subject.trim(),
    body: d.body.trim(),
    owned_game_id: refund && refund.kind !== "dlc" ? d.ownedGameId : null,
    owned_dlc_id: null,
    payment_transaction_id: refund?.transactionId ?? null,
    marketplace_listing_id: d.entry.category === "marketplace" ? d.listingId : null,
    context: Object.keys(context).length ? context : null,
  };
}

// ---- the save-problem dialog ----

/** The dialog's scope: the owned store game the report names, else the
 *  external game the subject names, else the account. */
export function saveProblemScope(
  report: ReportFields | null,
  subject: string | null,
  owned: OwnedGameShort[],
  items: LibraryItem[],
): Scope {
  const gameId = report?.game_id.startsWith("pylora:") ? report.game_id.slice("pylora:".length) : null;
  if (gameId && owned.some((g) => g.game.id === gameId)) return { kind: "pylora", id: gameId };
  const ext = subject?.startsWith("external:") ? subject.slice("external:".length) : null;
  if (ext && items.some((i) => i.external?.id === ext)) return { kind: "external", id: ext };
  return GENERAL;
}

/** The entry first chosen: "cloud_saves" by id, else by category, else the first. */
export function defaultEntry(entries: CategoryEntry[]): CategoryEntry | null {
  return (
    entries.find((e) => e.id === "cloud_saves") ??
    entries.find((e) => e.category === "cloud_saves") ??
    entries[0] ??
    null
  );
}

export function saveProblemSubject(title: string | null | undefined, prefix: string): string {
  return (title ? `${prefix} — ${title}` : prefix).slice(0, SUBJECT_MAX);
}
