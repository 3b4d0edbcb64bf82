// The market's search field takes Mod+F anywhere on the page, and a bare F
// when the user is not typing somewhere else.

type Key = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "target">;

const isTyping = (t: EventTarget | null): boolean => {
  const el = t as HTMLElement | null;
  return !!el && (el.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName));
};

export function takesMarketSearch(e: Key): boolean {
  if (e.key !== "f" && e.key !== "F") return false;
  if (e.ctrlKey || e.metaKey) return !e.altKey;
  return !e.altKey && !isTyping(e.target);
}
