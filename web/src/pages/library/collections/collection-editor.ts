// The collection editor's model: the condition a new rule starts as, which
// fields the library offers, the draft's checks in the order they are told,
// and the manual items a draft saves.

import type { CollectionKind, CollectionManualItem, RuleCondition, RuleGroup } from "@/ipc/types";
import { ruleCount, type RuleFacts } from "./collection-rules";

export type ConditionType = RuleCondition["type"];

/** The condition each field adds, with its default values. */
export function newCondition(type: ConditionType): RuleCondition {
  switch (type) {
    case "title":
      return { type, op: "contains", value: "" };
    case "hours":
      return { type, op: "gte", min: 1, max: null };
    case "last_played":
      return { type, op: "within_days", days: 30, date: null };
    case "rating":
      return { type, op: "gte", value: 4 };
    case "source":
      return { type, values: [], value: null };
    case "tag":
      return { type, match: "any", names: [] };
    case "publisher":
      return { type, match: "any", publisher_ids: [] };
    case "friend":
      return { type, match: "any", friend_ids: [], status: "owns" };
    case "purchase_type":
      return { type, match: "any", values: ["BUYED"] };
    case "sync_state":
    case "portability":
    case "emulator_kind":
      return { type, values: [] };
    default:
      return { type, value: true };
  }
}

/** "Add nested group" adds an "or" group. */
export const newGroup = (): RuleGroup => ({ logic: "or", conditions: [] });

/** The fields "Add condition…" offers for the library it is given. */
export function offeredFields(facts: RuleFacts[]): ConditionType[] {
  const out: ConditionType[] = ["title", "installed", "hours", "last_played", "rating"];
  if (new Set(facts.map((f) => f.source)).size > 1) out.push("source");
  if (facts.some((f) => f.ownedGameId !== null))
    out.push("tag", "publisher", "favorite", "friend", "has_update", "purchase_type");
  if (facts.some((f) => f.syncState !== null))
    out.push("sync_state", "has_cloud_save", "cloud_excluded", "portability");
  if (facts.some((f) => f.externalGameId !== null)) out.push("store_cloud");
  if (facts.some((f) => f.emulatorKind !== null)) out.push("emulator_kind");
  return out;
}

/** What the rule editor offers: the fields, and the values a list
 *  condition can pick from, by condition type. */
export interface RuleChoices {
  fields: ConditionType[];
  values: Partial<Record<ConditionType, { value: string; label: string }[]>>;
}

/** A game of the library as the editor and the collections tab see it. */
export interface EditorGame {
  key: string;
  title: string;
  cover: string | null;
  facts: RuleFacts;
}

export const PURCHASE_TYPES = ["OFFERED", "GIFTED", "BUYED", "RETURNED", "PROMO", "USED", "EXTERNAL"] as const;

export interface CollectionDraft {
  name: string;
  kind: CollectionKind;
  rules: RuleGroup;
  items: CollectionManualItem[];
}

export const NAME_LIMIT = 120;

/** The message key of the draft's first fault, in the order they are told,
 *  or null when it can be saved. */
export function draftProblem(d: CollectionDraft): string | null {
  if (d.name.trim() === "") return "nameRequired";
  const pinned = d.items.some((m) => m.role !== "exclude");
  const rules = ruleCount(d.rules) > 0;
  if (d.kind === "manual" && !pinned) return "manualNeedsGame";
  if (d.kind === "smart" && !rules) return "smartNeedsRule";
  if (d.kind === "hybrid" && !rules && !pinned) return "hybridNeedsEither";
  return null;
}

/** What the draft saves: rules only where the kind has them, manual items
 *  only where it has a manual part (a smart collection keeps none). */
export function draftToSave(d: CollectionDraft): { rules: RuleGroup | null; items: CollectionManualItem[] } {
  return {
    rules: d.kind === "manual" ? null : d.rules,
    items: d.kind === "smart" ? [] : d.kind === "manual" ? d.items.filter((m) => m.role !== "exclude") : d.items,
  };
}

/** The manual entry of a game, if it has an id to pin. */
export function manualKey(f: RuleFacts): CollectionManualItem | null {
  if (f.ownedGameId) return { owned_game_id: f.ownedGameId, role: "include" };
  if (f.externalGameId) return { external_game_id: f.externalGameId, role: "include" };
  return null;
}

/** The role the draft gives a game, or null. */
export function roleOf(items: CollectionManualItem[], f: RuleFacts): "include" | "exclude" | null {
  const m = items.find(
    (x) =>
      (f.ownedGameId !== null && x.owned_game_id === f.ownedGameId) ||
      (f.externalGameId !== null && x.external_game_id === f.externalGameId),
  );
  return m ? m.role : null;
}

/** The items with the game set to `role` (null takes it out). */
export function withRole(
  items: CollectionManualItem[],
  f: RuleFacts,
  role: "include" | "exclude" | null,
): CollectionManualItem[] {
  const key = manualKey(f);
  if (!key) return items;
  const rest = items.filter(
    (x) =>
      !(
        (f.ownedGameId !== null && x.owned_game_id === f.ownedGameId) ||
        (f.externalGameId !== null && x.external_game_id === f.externalGameId)
      ),
  );
  return role === null ? rest : [...rest, { ...key, role }];
}
