/** Initials of up to two words of a name ("?" when empty). */
export function initialsOf(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toUpperCase())
    .join("");
}

export interface SelectPlacement {
  /** Opens above the trigger instead of below. */
  above: boolean;
  top: number;
  left: number;
  width: number;
  maxHeight: number;
}

/**
 * Where a select's list opens: below its trigger, or above when less than
 * 200 px remain below and more above; 120 to 360 px high; at least the
 * trigger's width (160 px minimum), at most 420 px or the window width less
 * 16 px; 4 px from the trigger.
 */
export function selectPlacement(
  trigger: { top: number; bottom: number; left: number; width: number },
  viewport: { width: number; height: number },
): SelectPlacement {
  const gap = 4;
  const below = viewport.height - trigger.bottom - gap;
  const aboveSpace = trigger.top - gap;
  const above = below < 200 && aboveSpace > below;
  const room = above ? aboveSpace : below;
  const maxHeight = Math.max(120, Math.min(360, room - 8));
  const width = Math.min(Math.max(trigger.width, 160), 420, viewport.width - 16);
  const left = Math.max(8, Math.min(trigger.left, viewport.width - 8 - width));
  const top = above ? trigger.top - gap - maxHeight : trigger.bottom + gap;
  return { above, top, left, width, maxHeight };
}
