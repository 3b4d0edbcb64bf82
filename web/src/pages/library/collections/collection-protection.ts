// What a collection's card says of its members' saves: how many are not
// protected (an error, a missing folder, never backed up, or no version in
// the cloud yet), or that every one is backed up; nothing when no member's
// saves are followed.

import type { RuleFacts } from "./collection-rules";

const UNPROTECTED = new Set(["error", "missing", "never"]);

export function unprotectedCount(members: { facts: Pick<RuleFacts, "syncState" | "hasCloudSave"> }[]): number | null {
  const followed = members.filter((g) => g.facts.syncState !== null);
  if (followed.length === 0) return null;
  return followed.filter((g) => UNPROTECTED.has(g.facts.syncState!) || !g.facts.hasCloudSave).length;
}
