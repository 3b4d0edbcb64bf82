/** Initials of up to two words of a name ("?" when empty). */
export function initialsOf(name: string | null | undefined): string {
  // Bidi controls and invisible characters are no letters of a name: an
  // initial is never one of them.
  const words = (name ?? "")
    .replace(/[\p{Cf}\p{Cc}\p{Zl}\p{Zp}]/gu, "")
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toUpperCase())
    .join("");
}

/** The backgrounds of initials avatars, picked by a seed. */
export const AVATAR_PALETTE = ["#98623a", "#377867", "#4f7fa3", "#82502c", "#2c665a", "#d9a441", "#5e3620", "#8ab4d6"];

/** A colour's relative luminance (WCAG), from "#rrggbb". */
export function luminance(hex: string): number {
  const channel = (i: number) => {
    const v = parseInt(hex.slice(1 + i * 2, 3 + i * 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
}

/** The contrast ratio of two "#rrggbb" colours (1 to 21). */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

/** Dark or white text, whichever reads better on a "#rrggbb" background. */
export function textOn(background: string): string {
  const dark = "#0a0b0a";
  const light = "#ffffff";
  return contrast(dark, background) >= contrast(light, background) ? dark : light;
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
