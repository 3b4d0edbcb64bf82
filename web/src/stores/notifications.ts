import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { FixedBugReport } from "@/ipc/generated/commands";
import { t } from "@/i18n";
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

export interface AppNotification {
  id: string;
  type: NotificationType;
  title: string;
  message: string;
  timestamp: number;
  actionable: boolean;
  data?: Record<string, unknown>;
}

export const MAX_NOTIFICATIONS = 100;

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
      title: t("notifications.achievementUnlocked"),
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
      title: t("notifications.bugFixed"),
      message: b.fixed_in
        ? t("notifications.bugFixedIn", { reference: b.reference, version: b.fixed_in })
        : t("notifications.bugFixedUpdate", { reference: b.reference }),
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

  let listening = false;
  /** Follows the real-time causes of notifications this store owns. */
  function listen(): void {
    if (listening) return;
    listening = true;
    useRealtimeStore().on("achievement_unlocked", achievementUnlocked);
    useRealtimeStore().on("bug_report_fixed", bugReportFixed);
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
    listen,
    dismiss,
    loadFixedBugs,
    acknowledgeFixedBug,
    reset,
  };
});
