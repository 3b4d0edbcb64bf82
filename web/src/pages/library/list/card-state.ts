// The primary button of a library card or row for a game the library items
// list: its label, and the step a press takes.

import type { LibraryItem } from "@/ipc/types";

/** What the button says. */
export type ItemButton = "read_again" | "play" | "running" | "install" | "choose_app" | "not_here";

/** What a press does, in the order the cases are tried. */
export type ItemStep = "read_again" | "conflict" | "launch" | "open_page" | "pick_app" | "select";

/** An emulator's title: its emulator starts it, it has no app of its own. */
export const isEmulatorTitle = (item: LibraryItem) =>
  item.source === "emulator" || Boolean(item.external?.emulator_kind);

/** An external game on this machine whose app Pylora could not find. */
const needsApp = (item: LibraryItem) =>
  item.external !== null && item.installed_here && !item.launchable && !isEmulatorTitle(item);

/** `running`: the launcher started the game and it has not ended yet. */
export function itemButton(item: LibraryItem, running = false): ItemButton {
  if (item.forgotten_here) return "read_again";
  if (item.launchable) return running ? "running" : "play";
  if (item.pylora && !item.installed_here) return "install";
  if (needsApp(item)) return "choose_app";
  return "not_here";
}

/** A save in conflict is settled before anything starts, when cloud saves
 *  are on; a game that runs is not started twice. */
export function itemStep(item: LibraryItem, cloudSaves: boolean, running = false): ItemStep {
  if (item.forgotten_here) return "read_again";
  if (cloudSaves && item.cloud?.state === "conflict") return "conflict";
  if (item.launchable) return running ? "select" : "launch";
  if (item.pylora && !item.installed_here) return "open_page";
  if (needsApp(item)) return "pick_app";
  return "select";
}

/** The catalogue key of the button's label. */
export const ITEM_BUTTON_KEYS: Record<ItemButton, string> = {
  read_again: "library.card.readAgain",
  play: "library.play",
  running: "library.running",
  install: "library.install",
  choose_app: "library.card.chooseApp",
  not_here: "library.notHere",
};

/** The button's tone: the copper one for what starts the game. */
export const itemButtonTone = (b: ItemButton) => (b === "play" ? ("copper" as const) : ("flat" as const));

/** An item's play time as it is shown: the minutes of less than an hour
 *  (the item's whole hours would say 0), else the hours to a tenth; null
 *  when none is known. */
export function itemPlaytime(item: LibraryItem): { key: string; values: { n: number } } | null {
  const secs = item.external?.playtime_seconds;
  if (typeof secs === "number" && secs >= 0) {
    if (secs < 3600) return { key: "library.minutes", values: { n: Math.floor(secs / 60) } };
    return { key: "library.hours", values: { n: Math.round(secs / 360) / 10 } };
  }
  return typeof item.hours === "number" ? { key: "library.hours", values: { n: item.hours } } : null;
}

/** The emulator to bring back with a forgotten title read again, when it was forgotten too. */
export function emulatorToRestore(item: LibraryItem, forgotten: { slug: string }[]): string | null {
  const kind = item.external?.emulator_kind;
  if (!isEmulatorTitle(item) || !kind) return null;
  return forgotten.some((f) => f.slug === kind) ? kind : null;
}
