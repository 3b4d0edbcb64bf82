// The library's Updates tab: the installed games waiting for an update, the
// ones updated lately, the one-line wording of a changelog, and the tabs.

import type { DownloadProgressEvent, GameUpdate, OwnedGameShort } from "@/ipc/types";
import { rowStatus } from "@/stores/downloads";
import { parseTime } from "../model";

export type LibraryTab = "all" | "updates" | "collections" | "emulators";

type TabFlag = "downloads" | "library-tab-updates" | "library-tab-collections" | "emulators" | "library-tab-emulators";

/** "All games" always; "Updates" only with downloads and its own switch on;
 *  "Collections" with its switch; "Emulators" with emulators and its switch. */
export function libraryTabs(isOn: (flag: TabFlag) => boolean): LibraryTab[] {
  const tabs: LibraryTab[] = ["all"];
  if (isOn("downloads") && isOn("library-tab-updates")) tabs.push("updates");
  if (isOn("library-tab-collections")) tabs.push("collections");
  if (isOn("emulators") && isOn("library-tab-emulators")) tabs.push("emulators");
  return tabs;
}

/** The newest of a game's listed versions by date, else the last listed. */
export function newestUpdate(updates: GameUpdate[] | null | undefined): GameUpdate | null {
  if (!updates || updates.length === 0) return null;
  let best = updates[updates.length - 1]!;
  for (const u of updates) if ((parseTime(u.date) ?? -Infinity) > (parseTime(best.date) ?? -Infinity)) best = u;
  return best;
}

/** Installed games with an update waiting, by title. */
export function pendingUpdates(games: OwnedGameShort[]): OwnedGameShort[] {
  return games
    .filter((g) => g.installed && g.has_update_available === true)
    .sort((a, b) => a.game.title.localeCompare(b.game.title));
}

/** Installed games without a waiting update whose installed version has a
 *  date, newest first. */
export function recentlyUpdated(games: OwnedGameShort[], limit = 8): OwnedGameShort[] {
  return games
    .filter((g) => g.installed && g.has_update_available !== true && parseTime(g.installed_version?.date) !== null)
    .sort((a, b) => parseTime(b.installed_version?.date)! - parseTime(a.installed_version?.date)!)
    .slice(0, limit);
}

/** A job of the game is under way (queued, running or paused). */
export function updating(job: DownloadProgressEvent | null): boolean {
  return job !== null && ["queued", "downloading", "updating", "paused"].includes(rowStatus(job.status));
}

export type DayText =
  { key: "today" | "yesterday" } | { key: "dayAgo" | "daysAgo" | "monthAgo" | "monthsAgo"; n: number };

/** How long ago, in whole days under 30, else in whole months of 30 days. */
export function daysAgo(text: string | null | undefined, now = Date.now()): DayText | null {
  const at = parseTime(text);
  if (at === null) return null;
  const days = Math.max(0, Math.floor((now - at) / 86_400_000));
  if (days === 0) return { key: "today" };
  if (days === 1) return { key: "yesterday" };
  if (days < 30) return { key: "daysAgo", n: days };
  const months = Math.floor(days / 30);
  return { key: months === 1 ? "monthAgo" : "monthsAgo", n: months };
}

/** The first section of a changelog as one line: its title, ": " and its
 *  first non-empty line without a list marker (the title alone when there is
 *  none), cut to `max` characters with "…". Text is cut before each line
 *  starting with "##" and blanks, each piece's first line its heading;
 *  text without any such line is one section titled "Changes". */
export function changelogSummary(text: string | null | undefined, max = 80): string | null {
  const body = (text ?? "").trim();
  if (body === "") return null;
  const sections = /^##\s/m.test(body)
    ? body
        .split(/^##\s+/m)
        .filter((p) => p.trim() !== "")
        .map((p) => {
          const [head, ...rest] = p.split("\n");
          return { title: head!.replace(/^\[[A-Za-z0-9_]+\]\s*/, "").trim(), content: rest.join("\n") };
        })
        .filter((s) => s.title !== "")
    : [{ title: "Changes", content: body }];
  const first = sections[0];
  if (!first) return null;
  const line = first.content
    .split("\n")
    .map((l) => l.trim())
    .find((l) => l !== "");
  const summary = line ? `${first.title}: ${line.replace(/^[-*]\s+/, "")}` : first.title;
  return summary.length > max ? `${summary.slice(0, max - 1)}…` : summary;
}

export type UpdateState =
  | { kind: "absent" }
  | { kind: "update"; version: string; installed: string | null }
  | { kind: "current"; installed: string | null };

/** The one reading of an owned game's update state that every panel shows:
 *  nothing for a game that is not installed; an update when one waits; else
 *  up to date, on the installed build's version, or on the newest published
 *  one when the install names none (an up-to-date install holds it). */
export function updateState(game: OwnedGameShort, installed: boolean): UpdateState {
  if (!installed) return { kind: "absent" };
  const newest = newestUpdate(game.game_updates);
  const own = game.installed_version?.version ?? null;
  if (game.has_update_available === true && newest) return { kind: "update", version: newest.version, installed: own };
  return { kind: "current", installed: own ?? newest?.version ?? null };
}
