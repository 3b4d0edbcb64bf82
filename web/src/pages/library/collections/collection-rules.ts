// Collection membership, worked out in the page: the facts a rule looks at,
// taken from a library item or an owned game, each condition's test, and
// which games a smart, manual or hybrid collection holds.

import type {
  CollectionManualItem,
  LibraryCollection,
  LibraryItem,
  OwnedGameShort,
  RuleCondition,
  RuleGroup,
  RuleNode,
} from "@/ipc/types";
import { parseTime } from "../model";

/** What the rules know of one game. */
export interface RuleFacts {
  title: string;
  installed: boolean;
  hours: number | null;
  /** Milliseconds since the epoch, null when never played. */
  lastPlayed: number | null;
  rating: number | null;
  source: string;
  tags: string[];
  publisherId: string | null;
  favorite: boolean;
  friends: { id: string; status: string }[];
  hasUpdate: boolean;
  purchaseType: string | null;
  syncState: string | null;
  hasCloudSave: boolean;
  cloudExcluded: boolean;
  portability: string | null;
  storeCloud: boolean;
  emulatorKind: string | null;
  ownedGameId: string | null;
  externalGameId: string | null;
}

function ownedFacts(g: OwnedGameShort): Partial<RuleFacts> {
  return {
    tags: (g.tags ?? []).map((t) => t.name),
    publisherId: g.publisher?.id ?? null,
    favorite: g.is_favorite === true,
    friends: (g.friends ?? []).map((f) => ({ id: f.id, status: f.status })),
    hasUpdate: g.installed && g.has_update_available === true,
    purchaseType: g.purchase_type ?? null,
    ownedGameId: g.id,
  };
}

const BLANK: RuleFacts = {
  title: "",
  installed: false,
  hours: null,
  lastPlayed: null,
  rating: null,
  source: "pylora",
  tags: [],
  publisherId: null,
  favorite: false,
  friends: [],
  hasUpdate: false,
  purchaseType: null,
  syncState: null,
  hasCloudSave: false,
  cloudExcluded: false,
  portability: null,
  storeCloud: false,
  emulatorKind: null,
  ownedGameId: null,
  externalGameId: null,
};

/** The facts of an owned game on the owned-library road. */
export function factsOfOwned(g: OwnedGameShort, installed: boolean, rating: number | null): RuleFacts {
  return {
    ...BLANK,
    ...ownedFacts(g),
    title: g.game.title,
    installed,
    hours: g.hours ?? null,
    lastPlayed: parseTime(g.last_played),
    rating,
  };
}

/** The facts of a library item; `rating` overrides the item's own. */
export function factsOfItem(item: LibraryItem, rating: number | null = item.rating): RuleFacts {
  const cloud = item.cloud;
  const ext = item.external;
  return {
    ...BLANK,
    ...(item.pylora ? ownedFacts(item.pylora) : {}),
    title: item.title,
    installed: item.installed_here,
    hours: item.hours,
    lastPlayed: parseTime(item.last_played),
    rating,
    source: item.source,
    purchaseType: item.pylora ? (item.pylora.purchase_type ?? null) : "EXTERNAL",
    syncState: cloud?.state ?? null,
    hasCloudSave: cloud !== null && (cloud.head !== null || cloud.versions_kept > 0),
    cloudExcluded: cloud?.excluded === true || ext?.cloud_save_excluded === true,
    portability: cloud?.portability ?? ext?.portability ?? null,
    storeCloud: cloud?.store_cloud != null || ext?.store_cloud_reported === true,
    emulatorKind: ext?.emulator_kind ?? null,
    externalGameId: ext?.id ?? null,
  };
}

const DAY = 86_400_000;
const lower = (s: string) => s.toLocaleLowerCase();

/** The start of the calendar day a "YYYY-MM-DD" date names, in local time. */
function dayStart(date: string | null): number | null {
  if (!date) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
}

function matchAll<T>(match: string, listed: T[], has: (v: T) => boolean): boolean {
  if (listed.length === 0) return false;
  return match === "all" ? listed.every(has) : listed.some(has);
}

/** Whether one condition holds for the game. */
export function conditionMatches(c: RuleCondition, f: RuleFacts, now: number): boolean {
  switch (c.type) {
    case "title":
      return lower(f.title).includes(lower(c.value));
    case "installed":
      return f.installed === c.value;
    case "hours": {
      const h = f.hours ?? 0;
      if (c.op === "lte") return h <= c.min;
      if (c.op === "between") return h >= c.min && h <= (c.max ?? c.min);
      return h >= c.min;
    }
    case "last_played": {
      if (f.lastPlayed === null) return false;
      if (c.op === "before" || c.op === "after") {
        const start = dayStart(c.date);
        if (start === null) return false;
        return c.op === "before" ? f.lastPlayed < start : f.lastPlayed >= start + DAY;
      }
      return now - f.lastPlayed <= (c.days ?? 30) * DAY;
    }
    case "rating":
      if (f.rating === null) return false;
      if (c.op === "lte") return f.rating <= c.value;
      if (c.op === "eq") return f.rating === c.value;
      return f.rating >= c.value;
    case "source": {
      const values = c.values ?? (c.value !== null ? [c.value] : []);
      return values.includes(f.source);
    }
    case "tag": {
      const tags = new Set(f.tags.map(lower));
      return matchAll(c.match, c.names, (n) => tags.has(lower(n)));
    }
    case "publisher":
      if (c.publisher_ids.length === 0) return false;
      return c.match === "all"
        ? c.publisher_ids.every((id) => id === f.publisherId)
        : f.publisherId !== null && c.publisher_ids.includes(f.publisherId);
    case "favorite":
      return f.favorite === c.value;
    case "friend":
      return matchAll(c.match, c.friend_ids, (id) =>
        f.friends.some((x) => x.id === id && (c.status === "either" || x.status === (c.status || "owns"))),
      );
    case "has_update":
      return f.hasUpdate === c.value;
    case "purchase_type":
      return f.purchaseType !== null && c.values.includes(f.purchaseType);
    case "sync_state":
      return f.syncState !== null && (c.values ?? []).includes(f.syncState);
    case "has_cloud_save":
      return f.hasCloudSave === c.value;
    case "cloud_excluded":
      return f.cloudExcluded === c.value;
    case "portability":
      return f.portability !== null && (c.values ?? []).includes(f.portability);
    case "store_cloud":
      return f.storeCloud === c.value;
    case "emulator_kind":
      return f.emulatorKind !== null && (c.values ?? []).includes(f.emulatorKind);
  }
  return false;
}

export const isGroup = (n: RuleNode): n is RuleGroup => "logic" in n && "conditions" in n;

/** Whether a group holds; a group with no condition never does. */
export function groupMatches(g: RuleGroup, f: RuleFacts, now: number): boolean {
  if (g.conditions.length === 0) return false;
  const holds = (n: RuleNode) => (isGroup(n) ? groupMatches(n, f, now) : conditionMatches(n, f, now));
  return g.logic === "or" ? g.conditions.some(holds) : g.conditions.every(holds);
}

/** The conditions of a rule tree, nested groups counted through. */
export function ruleCount(g: RuleGroup | null | undefined): number {
  if (!g) return 0;
  return g.conditions.reduce((n, c) => n + (isGroup(c) ? ruleCount(c) : 1), 0);
}

const sameItem = (m: CollectionManualItem, f: RuleFacts) =>
  (f.ownedGameId !== null && m.owned_game_id === f.ownedGameId) ||
  (f.externalGameId !== null && m.external_game_id === f.externalGameId);

export type CollectionShape = Pick<LibraryCollection, "kind" | "rules" | "manual_items">;

/** Whether a game belongs to the collection: an "exclude" entry keeps it
 *  out; "manual" holds its "include" entries, "smart" what its rules
 *  match, "hybrid" either. */
export function isMember(c: CollectionShape, f: RuleFacts, now = Date.now()): boolean {
  const items = c.manual_items ?? [];
  if (items.some((m) => m.role === "exclude" && sameItem(m, f))) return false;
  const included = items.some((m) => m.role !== "exclude" && sameItem(m, f));
  if (c.kind === "manual") return included;
  const ruled = c.rules ? groupMatches(c.rules, f, now) : false;
  return c.kind === "smart" ? ruled : included || ruled;
}

/** The games of the list the collection holds. */
export function membersOf<T>(c: CollectionShape, list: T[], facts: (x: T) => RuleFacts, now = Date.now()): T[] {
  return list.filter((x) => isMember(c, facts(x), now));
}
