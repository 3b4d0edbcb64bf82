// What the account section checks before a picture goes anywhere, and how it
// words the answers of the avatar commands.

import { errorHas } from "@/errors/humanize";
import type { CropBox } from "@/platform/avatar-image";

export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
/** The largest file read as an avatar; the crop sent is far smaller. */
export const AVATAR_MAX_BYTES = 10 * 1024 * 1024;

/** Why a chosen file is refused before it is read, or null when it may be. */
export function refuseFile(file: { type: string; size: number }): "avatar_type" | "avatar_too_large" | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(file.type)) return "avatar_type";
  if (file.size > AVATAR_MAX_BYTES) return "avatar_too_large";
  return null;
}

const ERRORS: Record<string, string> = {
  avatar_too_large: "settings.avatar.tooLarge",
  avatar_type: "settings.avatar.wrongType",
  media_storage_unconfigured: "settings.avatar.unavailable",
};

/** The catalogue key for a failed avatar command, by the code in its text. */
export function avatarErrorKey(error: string): string {
  for (const [code, key] of Object.entries(ERRORS)) if (errorHas(error, code)) return key;
  return "settings.avatar.failed";
}

/** The square kept from a `width` x `height` picture shown in a square view
 *  at `zoom` (1 = the short side fills the view), moved by `pan` (fractions of
 *  the free room on each axis, -1..1, 0 = centred). */
export function cropBox(width: number, height: number, zoom: number, pan: { x: number; y: number }): CropBox {
  const size = Math.min(width, height) / Math.max(1, zoom);
  const clamp = (v: number) => Math.max(-1, Math.min(1, v));
  const roomX = (width - size) / 2;
  const roomY = (height - size) / 2;
  return {
    x: Math.round(roomX + clamp(pan.x) * roomX),
    y: Math.round(roomY + clamp(pan.y) * roomY),
    size: Math.round(size),
  };
}
