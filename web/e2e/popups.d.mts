// The table of pop-ups (popups.mjs) as the unit tests read it.
export interface Popup {
  component: string;
  labels: string[];
}
export const POPUPS: Popup[];
