// The cloud-save road of the library: what a save's state asks of the user,
// its portability level, the history grouped by day, expiry, and the
// exclusion patterns of the save folder.

import type {
  CloudSaveDetail,
  CloudSaveShare,
  CloudSaveVersion,
  LibraryCloud,
  LibraryItem,
  SaveFolderEntry,
} from "@/ipc/types";

/** A time the backend sends, with a blank between date and time read as "T". */
function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text.trim().replace(" ", "T"));
  return Number.isFinite(ms) ? ms : null;
}

export const PORTABILITY_LEVELS = ["verified", "partial", "unsupported", "suspect", "unknown"] as const;
export type Portability = (typeof PORTABILITY_LEVELS)[number];

/** Any other or missing value counts as "unknown". */
export function portabilityOf(value: string | null | undefined): Portability {
  return (PORTABILITY_LEVELS as readonly string[]).includes(value ?? "") ? (value as Portability) : "unknown";
}

export const PORTABILITY_LOOK: Record<Portability, { tone: "patina" | "brass" | "danger" | "neutral"; icon: string }> =
  {
    verified: { tone: "patina", icon: "✓" },
    partial: { tone: "brass", icon: "!" },
    unsupported: { tone: "danger", icon: "✕" },
    suspect: { tone: "brass", icon: "!" },
    unknown: { tone: "neutral", icon: "i" },
  };

/** What the sync column's button does for a state. */
export type SyncAction = "confirm" | "folder" | "conflict" | "storage" | "restore" | "backup" | "cancel";

export function syncAction(cloud: Pick<LibraryCloud, "state" | "candidate_path" | "head">): SyncAction {
  switch (cloud.state) {
    case "candidate":
      return cloud.candidate_path ? "confirm" : "folder";
    case "unknown":
    case "observing":
    case "missing":
      return "folder";
    case "conflict":
      return "conflict";
    case "paused":
    case "device_limit":
      return "storage";
    case "cloudonly":
      return cloud.head ? "restore" : "backup";
    case "syncing":
      return "cancel";
    default:
      return "backup";
  }
}

/** The sync messages the native side sends, humanised; other texts stand. */
export function syncMessageKey(message: string): { key: string; named?: Record<string, unknown> } | null {
  if (message === "storage_full" || message === "nothing_to_back_up" || message === "device_limit")
    return { key: `saves.message.${message}` };
  const m = /^device_limit:(\d+)$/.exec(message);
  if (m)
    return m[1] === "1"
      ? { key: "saves.message.deviceLimitOne" }
      : { key: "saves.message.deviceLimitMax", named: { max: Number(m[1]) } };
  return null;
}

const DAY = 86_400_000;
const startOfDay = (ms: number) => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

export type DayLabel = { key: "today" | "yesterday" } | { key: "date"; at: number };

export interface DayGroup {
  day: number;
  label: DayLabel;
  versions: CloudSaveVersion[];
}

/** The versions newest first, grouped by local day. */
export function historyByDay(versions: CloudSaveVersion[], now = Date.now()): DayGroup[] {
  const sorted = [...versions].sort((a, b) => (parseTime(b.created_at) ?? 0) - (parseTime(a.created_at) ?? 0));
  const today = startOfDay(now);
  const groups: DayGroup[] = [];
  for (const v of sorted) {
    const day = startOfDay(parseTime(v.created_at) ?? 0);
    let group = groups.at(-1);
    if (!group || group.day !== day) {
      const label: DayLabel =
        day === today
          ? { key: "today" }
          : day === startOfDay(today - DAY / 2)
            ? { key: "yesterday" }
            : { key: "date", at: day };
      groups.push((group = { day, label, versions: [] }));
    }
    group.versions.push(v);
  }
  return groups;
}

/** The version ids that head a unit (or the whole save): these never expire. */
export function headIds(detail: Pick<CloudSaveDetail, "head" | "units">): Set<string> {
  const ids = new Set<string>();
  if (detail.head) ids.add(detail.head.id);
  for (const u of detail.units ?? []) if (u.head_version_id) ids.add(u.head_version_id);
  return ids;
}

/** Whole days until a version expires; null when it does not (a head, or no date). */
export function expiresInDays(v: CloudSaveVersion, heads: Set<string>, now = Date.now()): number | null {
  if (heads.has(v.id)) return null;
  const at = parseTime(v.expires_at);
  if (at === null) return null;
  return Math.max(0, Math.floor((startOfDay(at) - startOfDay(now)) / DAY));
}

export const WHOLE_FOLDER = "";
export interface UnitChip {
  key: string;
  label: string | null;
  kind: "unit" | "whole" | "other";
}

/** The filter chips when versions belong to more than one unit: the units,
 *  then the whole folder and "Other files" last; none for one unit. */
export function unitChips(detail: Pick<CloudSaveDetail, "units" | "versions">): UnitChip[] {
  const keys = new Set((detail.versions ?? []).map((v) => v.unit_key ?? WHOLE_FOLDER));
  if (keys.size < 2) return [];
  const units = detail.units ?? [];
  const kindOf = (key: string): UnitChip["kind"] =>
    key === WHOLE_FOLDER ? "whole" : units.find((u) => u.unit_key === key)?.kind === "other" ? "other" : "unit";
  const rank = { unit: 0, whole: 1, other: 2 };
  return [...keys]
    .map((key) => ({ key, kind: kindOf(key), label: units.find((u) => u.unit_key === key)?.label ?? null }))
    .sort((a, b) => rank[a.kind] - rank[b.kind] || (a.label ?? a.key).localeCompare(b.label ?? b.key));
}

/** A scanned entry's exclusion pattern. */
export function entryPattern(entry: Pick<SaveFolderEntry, "relative" | "is_dir">): string {
  const rel = entry.relative.replace(/\\/g, "/").replace(/^\/+|\/+$/g, "");
  return entry.is_dir ? `/${rel}/**` : `/${rel}`;
}

/** A pattern as shown: no leading "/", "/**" shortened to "/". */
export function displayPattern(pattern: string): string {
  return pattern.replace(/^\//, "").replace(/\/\*\*$/, "/");
}

/** A typed pattern made ready to store, or null when it leaves the folder:
 *  trimmed, backslashes as "/", no drive colon, no empty, "." or ".." segment. */
export function typedPattern(text: string): string | null {
  const p = text.trim().replace(/\\/g, "/");
  if (p === "" || p.includes(":")) return null;
  const body = p.startsWith("/") ? p.slice(1) : p;
  if (body.split("/").some((s) => s === "" || s === "." || s === "..")) return null;
  return p;
}

/** The entry's pattern is in force: its own, or a folder pattern above it. */
export function isLeftOut(patterns: string[], entry: Pick<SaveFolderEntry, "relative" | "is_dir">): boolean {
  const own = entryPattern(entry);
  if (patterns.includes(own)) return true;
  const rel = entry.relative.replace(/\\/g, "/").replace(/^\/+/, "");
  return patterns.some((p) => p.endsWith("/**") && rel.startsWith(`${p.slice(1, -3)}/`));
}

/** Toggles an entry's pattern; a folder's pattern replaces those below it. */
export function togglePattern(patterns: string[], entry: Pick<SaveFolderEntry, "relative" | "is_dir">): string[] {
  const own = entryPattern(entry);
  if (patterns.includes(own)) return patterns.filter((p) => p !== own);
  if (!entry.is_dir) return [...patterns, own];
  const prefix = own.slice(0, -2);
  return [...patterns.filter((p) => !p.startsWith(prefix)), own];
}

/** The same set of patterns, whatever their order. */
export const samePatterns = (a: string[], b: string[]) =>
  a.length === b.length && [...a].sort().join("\n") === [...b].sort().join("\n");

/** The name of a store's own cloud sync. */
export const STORE_CLOUD_NAMES: Record<string, string> = {
  steam: "Steam Cloud",
  gog: "GOG Galaxy",
  epic: "Epic Games Store",
  ubisoft: "Ubisoft Connect",
  ea: "EA app",
  battlenet: "Battle.net",
  xbox: "Xbox",
};

/**
 * Whether a share is of this library item's title: a game of another
 * launcher by its source and id there when the share names both, else an
 * owned game by its store game id. A share naming neither belongs to none.
 */
export function shareIsFor(
  share: Pick<CloudSaveShare, "subject_game_id" | "subject_source" | "subject_external_id">,
  item: Pick<LibraryItem, "pylora" | "external">,
): boolean {
  if (share.subject_source && share.subject_external_id)
    return item.external?.source === share.subject_source && item.external.external_id === share.subject_external_id;
  return !!share.subject_game_id && item.pylora?.game.id === share.subject_game_id;
}
