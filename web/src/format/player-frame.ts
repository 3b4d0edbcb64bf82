// The frame of an embedded video player (a streaming provider's player page
// inside a store description).
/** What a player frame may do, and nothing more:
 *  - allow-scripts: the player is a script (its controls, adaptive streaming);
 *  - allow-same-origin: the player keeps its own origin, so its requests to
 *    its delivery hosts and its stored settings work; it is never the app's
 *    origin, so this gives it nothing of the app's;
 *  - allow-presentation: the player may hand the video to a presentation
 *    display (casting).
 *  Left out: top navigation (a click in the player would move the window
 *  away from the app), pop-ups (new windows the player could open), forms,
 *  modal dialogs, downloads and pointer lock, none of which playback needs.
 *  Full screen is granted by `allowfullscreen`, not by the sandbox. */
export const PLAYER_FRAME_SANDBOX = ["allow-scripts", "allow-same-origin", "allow-presentation"] as const;

/** The frame markup of a player at `src` (an address already checked to be a
 *  player's). */
export function playerFrameHtml(src: string): string {
  const attribute = src.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
  return (
    `<iframe src="${attribute}" title="Video" loading="lazy" allowfullscreen ` +
    `sandbox="${PLAYER_FRAME_SANDBOX.join(" ")}" style="width:100%;aspect-ratio:16/9;border:0"></iframe>`
  );
}
