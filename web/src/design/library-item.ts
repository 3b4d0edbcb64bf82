// What a library card and a library row both show of a game: its title and
// cover, the button of its next action, whether it is the one selected, and
// the test id its controls are named by. One definition for both, so the grid
// and the list take the same props from the same card model.

import type { PropType } from "vue";

export const libraryItemProps = {
  title: { type: String, required: true },
  cover: { type: String as PropType<string | null>, default: null },
  actionLabel: { type: String, required: true },
  actionTone: { type: String as PropType<"copper" | "flat">, default: "flat" },
  actionDisabled: { type: Boolean, default: false },
  selected: { type: Boolean, default: false },
  testId: { type: String, default: "" },
} as const;

/** The events of both: the cover and title open the game, the button runs
 *  its action. */
export type LibraryItemEmits = { open: [event: MouseEvent]; action: [] };
