// Global keyboard shortcuts. Mod is Control (Command on macOS).

export type ShortcutAction = "search" | "zoom-in" | "zoom-out" | "zoom-reset" | "escape";

export function shortcutFor(
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">,
  mac: boolean,
): ShortcutAction | null {
  if (e.key === "Escape") return "escape";
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey) return null;
  switch (e.key) {
    case "k":
    case "K":
      return "search";
    case "=":
    case "+":
      return "zoom-in";
    case "-":
    case "_":
      return "zoom-out";
    case "0":
      return "zoom-reset";
    default:
      return null;
  }
}
