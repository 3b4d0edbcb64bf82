import { describe, expect, it } from "vitest";
import type { LibraryItem, RuleCondition, RuleGroup } from "@/ipc/types";
import {
  conditionMatches,
  factsOfItem,
  groupMatches,
  isMember,
  type RuleFacts,
} from "@/pages/library/collections/collection-rules";
import {
  draftProblem,
  draftToSave,
  offeredFields,
  type CollectionDraft,
} from "@/pages/library/collections/collection-editor";
import { defaultFilter, filterOwned } from "@/pages/library/filters/filters";
import { owned } from "./library-fixtures";

const NOW = Date.parse("2026-03-01T12:00:00Z");
const DAY = 86_400_000;
const facts = (over: Partial<RuleFacts> = {}): RuleFacts => ({
  title: "Ember Cartographer",
  installed: true,
  hours: 12,
  lastPlayed: NOW - 3 * DAY,
  rating: 4,
  source: "pylora",
  tags: ["RPG", "Open World"],
  publisherId: "pub-a",
  favorite: false,
  friends: [{ id: "f1", status: "owns" }],
  hasUpdate: false,
  purchaseType: "BUYED",
  syncState: "synced",
  hasCloudSave: true,
  cloudExcluded: false,
  portability: "portable",
  storeCloud: false,
  emulatorKind: null,
  ownedGameId: "og-1",
  externalGameId: null,
  ...over,
});
const never = facts({ lastPlayed: null });
const unrated = facts({ rating: null });

describe("rule conditions", () => {
  it.each<[string, RuleCondition, RuleFacts, boolean]>([
    ["title, any case", { type: "title", op: "contains", value: "CARTO" }, facts(), true],
    [
      "publisher all with two ids",
      { type: "publisher", match: "all", publisher_ids: ["pub-a", "pub-b"] },
      facts(),
      false,
    ],
    ["publisher all with its one id", { type: "publisher", match: "all", publisher_ids: ["pub-a"] }, facts(), true],
    ["publisher any", { type: "publisher", match: "any", publisher_ids: ["pub-b", "pub-a"] }, facts(), true],
    [
      "publisher of a game without one",
      { type: "publisher", match: "any", publisher_ids: ["pub-a"] },
      facts({ publisherId: null }),
      false,
    ],
    ["never played, within days", { type: "last_played", op: "within_days", days: 30, date: null }, never, false],
    [
      "never played, before a date",
      { type: "last_played", op: "before", days: null, date: "2030-01-01" },
      never,
      false,
    ],
    ["never played, after a date", { type: "last_played", op: "after", days: null, date: "2000-01-01" }, never, false],
    ["played 3 days ago, within 7", { type: "last_played", op: "within_days", days: 7, date: null }, facts(), true],
    ["played 3 days ago, within 2", { type: "last_played", op: "within_days", days: 2, date: null }, facts(), false],
    [
      "played before a later date",
      { type: "last_played", op: "before", days: null, date: "2026-03-01" },
      facts(),
      true,
    ],
    [
      "played after its own day is not after",
      { type: "last_played", op: "after", days: null, date: "2026-02-28" },
      facts({ lastPlayed: new Date(2026, 1, 28, 15).getTime() }),
      false,
    ],
    ["hours between, max defaults to min", { type: "hours", op: "between", min: 12, max: null }, facts(), true],
    ["hours between 1 and 5", { type: "hours", op: "between", min: 1, max: 5 }, facts(), false],
    ["hours at most", { type: "hours", op: "lte", min: 12, max: null }, facts(), true],
    ["unrated never matches at most", { type: "rating", op: "lte", value: 5 }, unrated, false],
    ["rating exactly", { type: "rating", op: "eq", value: 4 }, facts(), true],
    ["source, legacy single value", { type: "source", value: "pylora" }, facts(), true],
    ["source, empty list", { type: "source", values: [], value: null }, facts(), false],
    ["tags all, any case", { type: "tag", match: "all", names: ["rpg", "open world"] }, facts(), true],
    ["tags all, one missing", { type: "tag", match: "all", names: ["rpg", "racing"] }, facts(), false],
    [
      "friend wishlisted only",
      { type: "friend", match: "any", friend_ids: ["f1"], status: "wishlisted" },
      facts(),
      false,
    ],
    [
      "friend with either status",
      { type: "friend", match: "any", friend_ids: ["f1"], status: "either" },
      facts(),
      true,
    ],
    [
      "friends all, one unknown",
      { type: "friend", match: "all", friend_ids: ["f1", "f2"], status: "owns" },
      facts(),
      false,
    ],
    ["purchase type", { type: "purchase_type", match: "any", values: ["BUYED"] }, facts(), true],
    ["sync state without a cloud state", { type: "sync_state", values: ["synced"] }, facts({ syncState: null }), false],
    ["emulator kind", { type: "emulator_kind", values: ["retroarch"] }, facts({ emulatorKind: "retroarch" }), true],
  ])("%s", (_name, c, f, expected) => {
    expect(conditionMatches(c, f, NOW)).toBe(expected);
  });

  it("reads an external item as purchased elsewhere, with its emulator and ids", () => {
    const item = {
      key: "external:ext-1",
      source: "emulator",
      title: "Star Courier",
      installed_here: true,
      hours: null,
      last_played: null,
      rating: null,
      pylora: null,
      external: {
        id: "ext-1",
        source: "emulator",
        external_id: "rom-1",
        title: "Star Courier",
        cloud_save_excluded: true,
        emulator_kind: "retroarch",
      },
      cloud: null,
    } as unknown as LibraryItem;
    const f = factsOfItem(item);
    expect([f.purchaseType, f.emulatorKind, f.externalGameId, f.ownedGameId, f.cloudExcluded]).toEqual([
      "EXTERNAL",
      "retroarch",
      "ext-1",
      null,
      true,
    ]);
  });
});

describe("rule groups and membership", () => {
  const title = (value: string): RuleCondition => ({ type: "title", op: "contains", value });
  it.each<[string, RuleGroup, boolean]>([
    ["an empty or group", { logic: "or", conditions: [] }, false],
    ["an empty and group", { logic: "and", conditions: [] }, false],
    ["and with one failing", { logic: "and", conditions: [title("ember"), title("zzz")] }, false],
    ["or with one holding", { logic: "or", conditions: [title("zzz"), title("ember")] }, true],
    [
      "and with an empty nested or",
      { logic: "and", conditions: [title("ember"), { logic: "or", conditions: [] }] },
      false,
    ],
    [
      "nested or holding",
      { logic: "and", conditions: [title("ember"), { logic: "or", conditions: [title("zzz"), title("carto")] }] },
      true,
    ],
  ])("%s", (_name, g, expected) => {
    expect(groupMatches(g, facts(), NOW)).toBe(expected);
  });

  const rules: RuleGroup = { logic: "and", conditions: [title("ember")] };
  it.each<[string, Parameters<typeof isMember>[0], boolean]>([
    ["smart by its rules", { kind: "smart", rules, manual_items: [] }, true],
    [
      "smart ignores an include",
      { kind: "smart", rules: null, manual_items: [{ owned_game_id: "og-1", role: "include" }] },
      false,
    ],
    [
      "manual by its include",
      { kind: "manual", rules: null, manual_items: [{ owned_game_id: "og-1", role: "include" }] },
      true,
    ],
    ["manual ignores rules", { kind: "manual", rules, manual_items: [] }, false],
    [
      "hybrid by an include alone",
      { kind: "hybrid", rules: null, manual_items: [{ owned_game_id: "og-1", role: "include" }] },
      true,
    ],
    [
      "an exclude beats the rules",
      { kind: "hybrid", rules, manual_items: [{ owned_game_id: "og-1", role: "exclude" }] },
      false,
    ],
    [
      "an exclude of another game",
      { kind: "hybrid", rules, manual_items: [{ external_game_id: "og-1", role: "exclude" }] },
      true,
    ],
  ])("%s", (_name, c, expected) => {
    expect(isMember(c, facts(), NOW)).toBe(expected);
  });

  it("filters the owned list by a smart collection's rules", () => {
    const games = [owned("o1", "Ember"), owned("o2", "Brass Lantern")];
    const collection = {
      id: "c",
      name: "E",
      kind: "smart" as const,
      sort_order: 0,
      rules,
      manual_items: [],
      game_count: 0,
      created_at: "",
      updated_at: "",
    };
    const kept = filterOwned(
      games,
      { ...defaultFilter(), collection: "c" },
      {
        installed: () => false,
        ratingOf: () => null,
        collections: [collection],
      },
    );
    expect(kept.map((g) => g.id)).toEqual(["o1"]);
  });
});

describe("collection editor", () => {
  const draft = (over: Partial<CollectionDraft>): CollectionDraft => ({
    name: "Picks",
    kind: "smart",
    rules: { logic: "and", conditions: [] },
    items: [],
    ...over,
  });
  const oneRule: RuleGroup = {
    logic: "and",
    conditions: [{ logic: "or", conditions: [{ type: "installed", value: true }] }],
  };
  it.each<[string, Partial<CollectionDraft>, string | null]>([
    ["blank name first", { name: "  ", kind: "manual" }, "nameRequired"],
    [
      "manual without a pinned game",
      { kind: "manual", items: [{ owned_game_id: "o", role: "exclude" }] },
      "manualNeedsGame",
    ],
    [
      "smart without a rule",
      { kind: "smart", rules: { logic: "and", conditions: [{ logic: "or", conditions: [] }] } },
      "smartNeedsRule",
    ],
    ["hybrid with neither", { kind: "hybrid" }, "hybridNeedsEither"],
    ["hybrid with a pinned game", { kind: "hybrid", items: [{ owned_game_id: "o", role: "include" }] }, null],
    ["smart with a nested rule", { rules: oneRule }, null],
  ])("%s", (_name, over, expected) => {
    expect(draftProblem(draft(over))).toBe(expected);
  });

  it("saves no rules for a manual collection and no items for a smart one", () => {
    const items = [{ owned_game_id: "o", role: "include" as const }];
    expect(draftToSave(draft({ kind: "manual", rules: oneRule, items }))).toEqual({ rules: null, items });
    expect(draftToSave(draft({ kind: "smart", rules: oneRule, items }))).toEqual({ rules: oneRule, items: [] });
  });

  it("offers the fields the library has facts for", () => {
    const base = offeredFields([facts({ ownedGameId: null, syncState: null })]);
    expect(base).toEqual(["title", "installed", "hours", "last_played", "rating"]);
    const all = offeredFields([
      facts(),
      facts({ source: "emulator", ownedGameId: null, externalGameId: "e", emulatorKind: "mgba" }),
    ]);
    expect(all).toEqual(expect.arrayContaining(["source", "publisher", "sync_state", "store_cloud", "emulator_kind"]));
  });
});
