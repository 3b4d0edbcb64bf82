// Times as the backend and the native side send them.

/** A time the backend sends, with a blank between date and time read as "T". */
export function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text.trim().replace(" ", "T"));
  return Number.isFinite(ms) ? ms : null;
}
