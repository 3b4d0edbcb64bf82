// The primary button of a library card or row for a game the library items
// list: its label, and the step a press takes.

import type { LibraryItem } from "@/ipc/types";

/** What the button says. */
export type ItemButton = "read_again" | "play" | "install" | "choose_app" | "not_here";

/** What a press does, in the order the cases are tried. */
export type ItemStep = "read_again" | "conflict" | "launch" | "open_page" | "pick_app" | "select";

/** An emulator's title: its emulator starts it, it has no app of its own. */
export const isEmulatorTitle = (item: LibraryItem) =>
  item.source === "emulator" || Boolean(item.external?.emulator_kind);

/** An external game on this machine whose app Pylora could not find. */
const needsApp = (item: LibraryItem) =>
  item.external !== null && item.installed_here && !item.launchable && !isEmulatorTitle(item);

export function itemButton(item: LibraryItem): ItemButton {
  if (item.forgotten_here) return "read_again";
  if (item.launchable) return "play";
  if (item.pylora && !item.installed_here) return "install";
  if (needsApp(item)) return "choose_app";
  return "not_here";
}

/** A save in conflict is settled before anything starts, when cloud saves are on. */
export function itemStep(item: LibraryItem, cloudSaves: boolean): ItemStep {
  if (item.forgotten_here) return "read_again";
  if (cloudSaves && item.cloud?.state === "conflict") return "conflict";
  if (item.launchable) return "launch";
  if (item.pylora && !item.installed_here) return "open_page";
  if (needsApp(item)) return "pick_app";
  return "select";
}

/** The catalogue key of the button's label. */
export const ITEM_BUTTON_KEYS: Record<ItemButton, string> = {
  read_again: "library.card.readAgain",
  play: "library.play",
  install: "library.install",
  choose_app: "library.card.chooseApp",
  not_here: "library.notHere",
};

/** The button's tone: the copper one for what starts the game. */
export const itemButtonTone = (b: ItemButton) => (b === "play" ? ("copper" as const) : ("flat" as const));

/** The emulator to bring back with a forgotten title read again, when it was forgotten too. */
export function emulatorToRestore(item: LibraryItem, forgotten: { slug: string }[]): string | null {
  const kind = item.external?.emulator_kind;
  if (!isEmulatorTitle(item) || !kind) return null;
  return forgotten.some((f) => f.slug === kind) ? kind : null;
}
