// The second line of a library row and the short label of its sync state:
// what the row says about the game's saves at a glance.

import type { LibraryItem } from "@/ipc/types";
import { syncMessageKey } from "@/stores/saves-model";
import { relativeText, relativeTime, rowSize } from "../model";
import { parseTime } from "../time";

type T = (key: string, named?: Record<string, unknown>, plural?: number) => string;

/** The sync message as the user reads it; other texts stand as sent. */
function humanMessage(message: string | null | undefined, t: T): string | null {
  if (!message) return null;
  const known = syncMessageKey(message);
  return known ? t(known.key, known.named ?? {}) : message;
}

/** The row's second line for a game with a cloud state, or one forgotten
 *  here; null when the row has nothing to say about its saves. */
export function rowSecondLine(
  item: Pick<LibraryItem, "cloud" | "forgotten_here">,
  t: T,
  now = Date.now(),
): string | null {
  const cloud = item.cloud;
  const stored = cloud?.stored_bytes ?? 0;
  if (item.forgotten_here)
    return stored > 0 ? t("library.rowLine.forgottenSize", { size: rowSize(stored) }) : t("library.rowLine.forgotten");
  if (!cloud) return null;
  const when = relativeText(relativeTime(cloud.last_backup_at, now), (k, n, p) => t(k, n, p));
  switch (cloud.state) {
    case "syncing":
      return humanMessage(cloud.message, t) ?? t("library.rowLine.syncing");
    case "never":
      return t("library.rowLine.never");
    case "observing":
      return t("library.rowLine.observing");
    case "unknown":
      return t("library.rowLine.unknown");
    case "candidate":
      return cloud.candidate_path || t("library.rowLine.candidate");
    case "missing":
      return t("library.rowLine.missing");
    case "error":
      return humanMessage(cloud.message, t) ?? t("library.rowLine.error");
    case "conflict":
      return t("library.rowLine.conflict");
    case "paused":
      return t("library.rowLine.paused");
    case "device_limit":
      return t("library.rowLine.device_limit");
    case "cloudonly":
      return t("library.rowLine.cloudonly", { when, size: rowSize(stored) });
    default:
      return t("library.rowLine.other", { when, size: rowSize(stored) });
  }
}

/** Whether a game played here since its last backup has changes that wait
 *  for the network: the last play is newer than the last backup (or there is
 *  none), and the game's saves are watched. */
export function hasLocalChanges(item: LibraryItem): boolean {
  const cloud = item.cloud;
  if (!cloud || cloud.excluded || item.forgotten_here || !item.last_played) return false;
  if (cloud.state === "unknown" || cloud.state === "observing" || cloud.state === "cloudonly") return false;
  const played = parseTime(item.last_played);
  if (played === null) return false;
  const backup = parseTime(cloud.last_backup_at);
  return backup === null || played > backup;
}
