import type { ChatMessage } from "@/stores/friends";

/** Within this distance of the top, the chat loads the page before. */
export const LOAD_OLDER_PX = 60;
/** Within this distance of the bottom, an arriving message scrolls into view. */
export const FOLLOW_PX = 100;

const DAY_MS = 86_400_000;
const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** The heading of a message's day, by the local calendar: "today" and
 *  "yesterday" as keys for the caller to word, the weekday within the last
 *  7 days, else the short month and day. */
export function dayHeading(sentAt: string, now: Date, locale?: string): { key: "today" | "yesterday" } | string {
  const at = new Date(sentAt);
  if (Number.isNaN(at.getTime())) return "";
  const days = Math.round((startOfDay(now) - startOfDay(at)) / DAY_MS);
  if (days === 0) return { key: "today" };
  if (days === 1) return { key: "yesterday" };
  if (days > 1 && days < 7) return at.toLocaleDateString(locale, { weekday: "long" });
  return at.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The 24-hour time of a message. */
export function clockTime(sentAt: string, locale?: string): string {
  const at = new Date(sentAt);
  return Number.isNaN(at.getTime())
    ? ""
    : at.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

/** Messages (oldest first) in runs of one local day each. */
export function byDay(messages: ChatMessage[]): { day: number; messages: ChatMessage[] }[] {
  const runs: { day: number; messages: ChatMessage[] }[] = [];
  for (const m of messages) {
    const at = new Date(m.sent_at);
    const day = Number.isNaN(at.getTime()) ? -1 : startOfDay(at);
    const last = runs.at(-1);
    if (last && last.day === day) last.messages.push(m);
    else runs.push({ day, messages: [m] });
  }
  return runs;
}

/** Where a context menu of `w` x `h` opens for a pointer at (x, y): moved back
 *  inside a `width` x `height` window with `margin` to spare. */
export function clampMenu(x: number, y: number, width: number, height: number, w = 220, h = 280, margin = 8) {
  return {
    left: Math.max(margin, Math.min(x, width - w - margin)),
    top: Math.max(margin, Math.min(y, height - h - margin)),
  };
}
