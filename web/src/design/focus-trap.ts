import { nextTick, onBeforeUnmount, watch, type Ref } from "vue";
import { giveFocusTo } from "./focus-keeper";

// Keeping the keyboard inside a dialog: what the Tab key can reach in it, the
// Tab key wrapping at both ends, and for a dialog in the page's flow (a
// drawer, a pop-over) the focus taken on opening, Escape to close and the
// focus given back to the element that had it. The modal frame (PqDialog)
// keeps its own stack of open dialogs and uses the same Tab rule.

export const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
  // A frame (the card form) is a stop of its own: the Tab key walks into it.
  "iframe",
].join(",");

/** The two edges of a modal frame that the Tab key meets on its way out of
 *  a frame inside it (whose keys the page never hears): each sends the focus
 *  back in at the other end. */
export const GUARD = "[data-pq-guard]";

/** The elements of `root` the Tab key stops at, in document order: shown
 *  ones only, and of a group of radio buttons the checked one (the first
 *  when none is), as the browser steps through them. */
export function focusablesIn(root: HTMLElement | null): HTMLElement[] {
  if (!root) return [];
  // Where the engine cannot tell what is shown, every element counts.
  const all = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => !e.matches(GUARD) && (e.checkVisibility?.() ?? true),
  );
  const radios = all.filter(
    (e): e is HTMLInputElement => e instanceof HTMLInputElement && e.type === "radio" && !!e.name,
  );
  const stopOf = new Map<string, HTMLInputElement>();
  for (const r of radios) if (!stopOf.has(r.name) || (r.checked && !stopOf.get(r.name)!.checked)) stopOf.set(r.name, r);
  return all.filter(
    (e) => !(e instanceof HTMLInputElement && e.type === "radio" && e.name) || stopOf.get(e.name) === e,
  );
}

/** Handles a Tab key press so that the focus stays inside `root`: past the
 *  last stop it wraps to the first and back; from outside it enters. */
export function keepTabInside(root: HTMLElement, e: KeyboardEvent): void {
  const items = focusablesIn(root);
  const active = document.activeElement;
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) {
    e.preventDefault();
    root.focus();
  } else if (!root.contains(active)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && (active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/** Puts the focus on the element marked data-autofocus (or autofocus) in
 *  `root`, else on its first stop, else on `root` itself. */
export function focusInto(root: HTMLElement | null, first: "marked" | "first-stop" = "first-stop"): void {
  if (!root) return;
  const marked = root.querySelector<HTMLElement>("[data-autofocus], [autofocus]");
  (marked ?? (first === "first-stop" ? focusablesIn(root)[0] : undefined) ?? root).focus();
}

/**
 * A dialog in the page's flow while `open` holds: on opening the focus goes
 * into `panel`, Tab stays inside, Escape calls `close`, and on closing the
 * focus goes back to the element that had it (when it is still there and the
 * focus was inside the panel or nowhere). Bind `onKeydown` to the panel.
 */
export function useFocusTrap(panel: Ref<HTMLElement | null>, open: () => boolean, close: () => void) {
  let opener: HTMLElement | null = null;

  function giveBack(): void {
    const back = opener;
    opener = null;
    const active = document.activeElement;
    const lost = active === null || active === document.body || !active.isConnected;
    if (back?.isConnected && (lost || panel.value?.contains(active))) giveFocusTo(back);
  }

  watch(
    open,
    (now) => {
      if (now) {
        const active = document.activeElement;
        opener = active instanceof HTMLElement && active !== document.body ? active : null;
        void nextTick(() => focusInto(panel.value));
      } else {
        // The panel is gone by the time the focus is checked.
        void nextTick(giveBack);
      }
    },
    { immediate: true },
  );
  onBeforeUnmount(() => {
    if (open()) void nextTick(giveBack);
  });

  function onKeydown(e: KeyboardEvent): void {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === "Tab" && panel.value) {
      keepTabInside(panel.value, e);
    }
  }

  return { onKeydown };
}
