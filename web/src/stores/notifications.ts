import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { FixedBugReport } from "@/ipc/generated/commands";
import { t } from "@/i18n";
import { formatDate } from "@/format/dates";
import { formatMoney } from "@/format/money";
import { createGeneration, optimistic, registerPerUserReset } from "./generation";
import { usePreferencesStore } from "./preferences";
import { useRealtimeStore } from "./realtime";
import type { NotificationPrefs } from "./prefs-record";

export type NotificationType =
  | "friend_request"
  | "friend_accepted"
  | "play_invite"
  | "sale"
  | "download_complete"
  | "achievement"
  | "support_reply"
  | "bug_fixed"
  | "plan_trial";

/** A catalogue message and its values, worded again in the language shown. */
export interface Phrase {
  key: string;
  values?: Record<string, string>;
}

export interface AppNotification {
  id: string;
  type: NotificationType;
  title: string;
  message: string;
  /** The catalogue messages the title and message were worded from, so a
   *  change of language words the inbox again; without one the texts stand. */
  says?: { title: Phrase; message?: Phrase };
  timestamp: number;
  actionable: boolean;
  data?: Record<string, unknown>;
}

export const MAX_NOTIFICATIONS = 100;

/** A notification's title and message in the language now shown. */
export function notificationText(n: AppNotification): { title: string; message: string } {
  const word = (p: Phrase | undefined, given: string) => (p ? t(p.key, p.values ?? {}) : given);
  return { title: word(n.says?.title, n.title), message: word(n.says?.message, n.message) };
}

/** A notification's texts from catalogue messages, worded now and kept for a
 *  change of language. */
export function worded(title: Phrase, message?: Phrase): Pick<AppNotification, "title" | "message" | "says"> {
  const say = (p: Phrase) => t(p.key, p.values ?? {});
  return { title: say(title), message: message ? say(message) : "", says: { title, message } };
}

const SWITCH: Partial<Record<NotificationType, keyof NotificationPrefs>> = {
  friend_request: "friendRequests",
  friend_accepted: "friendRequests",
  play_invite: "playInvites",
  sale: "marketplaceTrades",
  download_complete: "downloadsComplete",
  achievement: "achievements",
  support_reply: "support",
};

export const useNotificationStore = defineStore("notifications", () => {
  const items = ref<AppNotification[]>([]);
  const fixedBugs = ref<FixedBugReport[]>([]);
  const acknowledging = new Set<string>();
  const generation = createGeneration();

  const visible = computed(() => {
    const prefs = usePreferencesStore().prefs.notificationPrefs;
    return items.value
      .filter((n) => {
        const sw = SWITCH[n.type];
        return sw === undefined || prefs[sw];
      })
      .sort((a, b) => b.timestamp - a.timestamp);
  });
  const unreadCount = computed(() => visible.value.length);

  /** Adds a notification; a repeat of the same cause (same id) is dropped. */
  function add(n: AppNotification): boolean {
    if (items.value.some((x) => x.id === n.id)) return false;
    items.value = [n, ...items.value].sort((a, b) => b.timestamp - a.timestamp).slice(0, MAX_NOTIFICATIONS);
    return true;
  }

  function dismiss(id: string): void {
    items.value = items.value.filter((x) => x.id !== id);
  }

  /** Real-time "achievement_unlocked": the achievement's title and icon, once
   *  per achievement, while the achievements switch is on. */
  function achievementUnlocked(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    if (!usePreferencesStore().prefs.notificationPrefs.achievements) return;
    const p = payload as Record<string, unknown>;
    const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
    const title = text(p.title) ?? text(p.achievement_title) ?? text(p.key);
    if (!title) return;
    const cause = text(p.achievement_id) ?? `${text(p.game_id) ?? ""}:${text(p.key) ?? title}`;
    const at = text(p.unlocked_at) ? Date.parse(String(p.unlocked_at)) : NaN;
    add({
      id: `achievement:${cause}`,
      type: "achievement",
      ...worded({ key: "notifications.achievementUnlocked" }),
      message: title,
      timestamp: Number.isFinite(at) ? at : Date.now(),
      actionable: false,
      data: { icon: text(p.icon_url), gameId: text(p.game_id) },
    });
  }

  /** A fixed bug report as its notification, kept until "Got it". */
  function addFixedBug(b: FixedBugReport): void {
    const at = b.fixed_at ? Date.parse(b.fixed_at) : NaN;
    add({
      id: `bug_fixed:${b.id}`,
      type: "bug_fixed",
      ...worded(
        { key: "notifications.bugFixed" },
        b.fixed_in
          ? { key: "notifications.bugFixedIn", values: { reference: b.reference, version: b.fixed_in } }
          : { key: "notifications.bugFixedUpdate", values: { reference: b.reference } },
      ),
      timestamp: Number.isFinite(at) ? at : Date.now(),
      actionable: true,
      data: { reportId: b.id },
    });
  }

  /** Real-time "bug_report_fixed": one more fixed report. */
  function bugReportFixed(payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    const id = typeof p.id === "string" ? p.id : typeof p.report_id === "string" ? p.report_id : null;
    if (!id || typeof p.reference !== "string") return;
    const b: FixedBugReport = {
      id,
      reference: p.reference,
      description: typeof p.description === "string" ? p.description : "",
      fixed_in: typeof p.fixed_in === "string" ? p.fixed_in : null,
      fixed_at: typeof p.fixed_at === "string" ? p.fixed_at : null,
    };
    if (!fixedBugs.value.some((x) => x.id === id)) fixedBugs.value = [...fixedBugs.value, b];
    addFixedBug(b);
  }

  const field = (p: Record<string, unknown>, ...keys: string[]): unknown =>
    keys.map((k) => p[k]).find((v) => v !== undefined && v !== null);
  const textOf = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v : null);
  const numberOf = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

  /** Real-time "asset_sold": a game or DLC of the user's sold, with its payout. */
  function assetSold(payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    const kind = String(field(p, "asset_type", "asset_kind", "kind") ?? "").toLowerCase();
    const payout = numberOf(field(p, "payout", "net_amount", "amount"));
    const sold = t(kind === "dlc" ? "notifications.dlcSold" : "notifications.gameSold");
    const id = textOf(field(p, "listing_id", "asset_id", "id")) ?? String(Date.now());
    add({
      id: `sale:${id}`,
      type: "sale",
      title: t("notifications.sale"),
      message: payout !== null ? sold + t("notifications.credited", { amount: formatMoney(payout, "usd") }) : sold,
      timestamp: Date.now(),
      actionable: false,
      data: p,
    });
  }

  /** Real-time "support_ticket_updated": a request with unread replies. */
  function supportTicketUpdated(payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    const unread = field(p, "unread", "unread_count");
    if (!(unread === true || (typeof unread === "number" && unread > 0))) return;
    const id = textOf(field(p, "id", "ticket_id"));
    if (!id) return;
    const number = field(p, "number", "ticket_number") ?? id;
    add({
      id: `support_reply:${id}:${textOf(p.last_message_at) ?? Date.now()}`,
      type: "support_reply",
      ...worded(
        { key: "notifications.supportReply" },
        { key: "notifications.supportReplyBody", values: { number: String(number), subject: textOf(p.subject) ?? "" } },
      ),
      timestamp: Date.now(),
      actionable: false,
      data: { ticket: id },
    });
  }

  /** Real-time "plan_trial_ending": when it ends, and what happens then. */
  function planTrialEnding(payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    const ends = textOf(field(p, "trial_ends_at", "ends_at", "trial_end"));
    const when = ends ? formatDate(ends) : "";
    const card = field(p, "has_payment_method", "has_card", "card_saved") === true;
    const amount = numberOf(field(p, "amount", "renewal_amount", "price"));
    const interval = textOf(field(p, "interval", "billing_interval")) === "year" ? "year" : "month";
    const price = amount !== null ? formatMoney(amount, textOf(p.currency) ?? "usd") : null;
    const key = `notifications.trialEnding${card ? "Card" : "NoCard"}${price ? "Amount" : ""}`;
    add({
      id: `plan_trial:${ends ?? ""}`,
      type: "plan_trial",
      title: t("notifications.trialEnding"),
      message: t(key, { date: when, amount: price ?? "", interval: t(`notifications.per.${interval}`) }),
      timestamp: Date.now(),
      actionable: false,
      data: p,
    });
  }

  let listening = false;
  /** Follows the real-time causes of notifications this store owns. */
  function listen(): void {
    if (listening) return;
    listening = true;
    const rt = useRealtimeStore();
    rt.on("achievement_unlocked", achievementUnlocked);
    rt.on("bug_report_fixed", bugReportFixed);
    rt.on("asset_sold", assetSold);
    rt.on("support_ticket_updated", supportTicketUpdated);
    rt.on("plan_trial_ending", planTrialEnding);
  }

  /** The fixed reports still to acknowledge, read at each start: their
   *  notifications come back after a restart until "Got it". */
  async function loadFixedBugs(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.listFixedBugReports()),
      (list) => {
        fixedBugs.value = list;
        for (const b of list) addFixedBug(b);
      },
    );
  }

  /** "Got it": removed at once, restored on failure, never twice at once. */
  async function acknowledgeFixedBug(reportId: string): Promise<void> {
    if (acknowledging.has(reportId)) return;
    acknowledging.add(reportId);
    try {
      await optimistic({
        generation,
        apply: () => {
          const before = { bugs: fixedBugs.value, items: items.value };
          fixedBugs.value = fixedBugs.value.filter((b) => b.id !== reportId);
          items.value = items.value.filter((n) => !(n.type === "bug_fixed" && n.data?.reportId === reportId));
          return before;
        },
        restore: (before) => {
          fixedBugs.value = before.bugs;
          items.value = before.items;
        },
        run: async () => unwrap(await commands.acknowledgeFixedBugReport(reportId)),
      });
    } finally {
      acknowledging.delete(reportId);
    }
  }

  function reset(): void {
    generation.bump();
    items.value = [];
    fixedBugs.value = [];
    acknowledging.clear();
  }
  registerPerUserReset("notifications", reset);

  return {
    items,
    visible,
    unreadCount,
    fixedBugs,
    generation,
    add,
    achievementUnlocked,
    assetSold,
    supportTicketUpdated,
    planTrialEnding,
    listen,
    dismiss,
    loadFixedBugs,
    acknowledgeFixedBug,
    reset,
  };
});
