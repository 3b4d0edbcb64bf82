// The focus is never left on the page's body by the program: when the
// focused control is taken out of the page (a button replaced by its
// progress, a menu closed under the focus, a dialog step that ends) the focus
// goes to the control that took its place, else to the nearest part of the
// page still there (its first stop, or the part itself when it can hold the
// focus), else into the topmost open dialog, else to the page area. A control
// the focus is given back to while it is disabled (a "Check out" that waits
// for its purchase) takes it once it is enabled again, unless the user has
// put the focus somewhere else meanwhile.
import { focusablesIn } from "./focus-trap";

/** How long a disabled control given the focus may take to be enabled. */
const PENDING_MS = 10_000;

let last: HTMLElement | null = null;
// `last`'s ancestors at the time it took the focus, nearest first, with the
// control's test id (the one that replaces it usually carries the same).
let chain: HTMLElement[] = [];
let pending: { el: HTMLElement; chain: HTMLElement[]; until: number } | null = null;
// Where a part holding the focus was taken out of the page: the focus inside
// a frame (the card form) is seen by the page only as the frame's removal.
let removedAt: Element | null = null;
let started = false;

const lost = (): boolean => {
  const a = document.activeElement;
  return a === null || a === document.body || a === document.documentElement;
};

const ancestorsOf = (el: Element | null): HTMLElement[] => {
  const list: HTMLElement[] = [];
  for (let p = el; p; p = p.parentElement) if (p instanceof HTMLElement) list.push(p);
  return list;
};

/** Gives the focus to `el`; when it cannot take it yet (disabled), it takes
 *  it once it can, or the focus goes near it if it is taken out meanwhile. */
export function giveFocusTo(el: HTMLElement | null): void {
  if (!el?.isConnected) return;
  el.focus();
  if (document.activeElement !== el)
    pending = { el, chain: ancestorsOf(el.parentElement), until: Date.now() + PENDING_MS };
}

function canHold(el: HTMLElement): boolean {
  return el.tabIndex >= 0 || el.hasAttribute("tabindex");
}

/** Where the focus goes once `gone` (the control it was on) left the page. */
export function nextPlace(gone: HTMLElement | null, ancestors: HTMLElement[]): HTMLElement | null {
  const testid = gone?.dataset.testid;
  for (const part of ancestors) {
    if (!part.isConnected || part === document.body || part === document.documentElement) continue;
    if (testid) {
      const same = part.querySelector<HTMLElement>(`[data-testid="${testid.replace(/["\\]/g, "\\$&")}"]`);
      if (same && focusablesIn(part).includes(same)) return same;
    }
    const stop = focusablesIn(part)[0];
    if (stop) return stop;
    if (canHold(part)) return part;
  }
  const dialogs = [...document.querySelectorAll<HTMLElement>('[aria-modal="true"]')];
  const top = dialogs[dialogs.length - 1];
  if (top) return focusablesIn(top)[0] ?? top;
  return document.querySelector<HTMLElement>("main");
}

// The owner of what was taken away gives the focus back itself first (a
// dialog's opener, after its own next tick): the keeper looks once that has run.
let settling = false;
function settleSoon(): void {
  if (settling) return;
  settling = true;
  setTimeout(() => {
    settling = false;
    settle();
  }, 0);
}

function held(n: Node): boolean {
  const has = (el: Element | null | undefined) => !!el && (n === el || n.contains(el));
  if (has(last) || has(pending?.el)) return true;
  return n instanceof Element && (n.tagName === "IFRAME" || n.querySelector("iframe") !== null);
}

function onMutations(records: MutationRecord[]): void {
  if (!lost()) return;
  for (const r of records)
    for (const n of r.removedNodes) if (held(n) && r.target instanceof Element) removedAt = r.target;
  settleSoon();
}

function settle(): void {
  const at = removedAt;
  removedAt = null;
  if (!lost()) return;
  if (pending) {
    const { el, chain: near, until } = pending;
    if (el.isConnected && Date.now() < until) {
      el.focus();
      // Still disabled: it is waited for rather than the focus sent elsewhere.
      if (document.activeElement === el) pending = null;
      return;
    }
    pending = null;
    if (!el.isConnected) {
      nextPlace(el, near)?.focus({ preventScroll: true });
      return;
    }
  }
  let to: HTMLElement | null = null;
  if (last && !last.isConnected) to = nextPlace(last, chain);
  else if (at) to = nextPlace(null, ancestorsOf(at));
  last = null;
  chain = [];
  to?.focus({ preventScroll: true });
}

/** Starts keeping the focus for the whole page (once, at start-up). */
export function keepFocusInPage(): void {
  if (started) return;
  started = true;
  document.addEventListener("focusin", (e) => {
    const t = e.target;
    if (!(t instanceof HTMLElement)) return;
    last = t;
    chain = ancestorsOf(t.parentElement);
    if (pending && pending.el !== t) pending = null;
  });
  new MutationObserver(onMutations).observe(document.body, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["disabled"],
  });
}
