// The codes and known words inside error texts that callers act on: the
// backend's JSON code, a save action's refusal, a refused data export. Only
// this folder looks into an error's text; the rest of the interface asks here.
import { errorText } from "./humanize";

/** The backend's error code inside an error text: the JSON from its first
 *  "{" to its last "}", its `code`, else its `error`. */
export function errorCode(error: unknown): string | null {
  const text = error == null ? "" : errorText(error);
  const a = text.indexOf("{");
  const b = text.lastIndexOf("}");
  if (a < 0 || b <= a) return null;
  try {
    const o = JSON.parse(text.slice(a, b + 1)) as { code?: unknown; error?: unknown };
    if (typeof o.code === "string") return o.code;
    if (typeof o.error === "string") return o.error;
  } catch {
    return null;
  }
  return null;
}

export const ACTION_ERROR_CODES = [
  "save_excluded",
  "storage_quota_exceeded",
  "device_limit_exceeded",
  "archive_too_large",
  "invalid_template",
  "invalid_files",
  "upload_incomplete",
  "save_conflict",
  "version_gone",
] as const;

/** The known code a cloud-save action's error contains, if any. */
export function actionErrorCode(error: unknown): string | null {
  const text = errorText(error);
  return ACTION_ERROR_CODES.find((c) => text.includes(c)) ?? null;
}

/** The catalogue key of a refused data-export request, or null for its own text. */
export function requestErrorKey(error: unknown): string | null {
  const text = errorText(error);
  if (text.includes("export_in_progress")) return "support.export.inProgress";
  if (text.includes("export_recent")) return "support.export.recent";
  return null;
}

/** Whether a payment's error says its outcome is not known yet (its answer
 *  was lost on the way): nothing of that purchase may be undone until it is. */
export function paymentOutcomeUnknown(error: unknown): boolean {
  return errorText(error).includes("whether it went through is not known yet");
}

/** Whether a change was declined in the launcher's own confirmation window
 *  (the user kept what they had): a choice, not a failure to report. */
export function changeDeclined(error: unknown): boolean {
  return errorText(error).includes("declined in the launcher's confirmation window");
}

/** Whether a payment or purchase was not sent because an earlier one of the
 *  same items waits for its outcome (the cart page then names that one). */
export function heldElsewhere(error: unknown): boolean {
  return errorText(error).includes("an earlier payment of the same items is waiting for its outcome");
}
