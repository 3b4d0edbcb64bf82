/** Age of a notification: "just now", "{n}m ago", "{n}h ago", "{n}d ago". */
export function ageParts(timestamp: number, now: number): { key: string; n: number } {
  const seconds = Math.max(0, (now - timestamp) / 1000);
  if (seconds < 60) return { key: "time.justNow", n: 0 };
  if (seconds < 3600) return { key: "time.minutesAgo", n: Math.floor(seconds / 60) };
  if (seconds < 86400) return { key: "time.hoursAgo", n: Math.floor(seconds / 3600) };
  return { key: "time.daysAgo", n: Math.floor(seconds / 86400) };
}

/** Badge text: nothing for 0, "9+" above 9. */
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 9 ? "9+" : String(count);
}
