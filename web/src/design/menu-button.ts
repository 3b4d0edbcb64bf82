import { computed, nextTick, onBeforeUnmount, ref, useId, type ComponentPublicInstance, type Ref } from "vue";

// A menu button's keyboard and focus: the trigger says it opens a menu and
// whether it is open; opening puts the focus on the menu's first entry (last
// with ArrowUp), ArrowDown and ArrowUp move over the entries and wrap, Home
// and End jump, Escape closes and gives the focus back to the trigger, Tab
// closes and moves on from the trigger, a pointer press outside closes. An
// entry is an element with role "menuitem", "menuitemradio" or
// "menuitemcheckbox" that is not disabled; entries take tabindex -1, the
// arrows reach them.

const ENTRY = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

type Target = HTMLElement | ComponentPublicInstance | null;

const elementOf = (t: Target): HTMLElement | null =>
  t instanceof HTMLElement ? t : ((t?.$el as HTMLElement | undefined) ?? null);

/** The template refs a menu button works on: the trigger, the element with
 *  role "menu", and the part a pointer press inside leaves open (trigger and
 *  popup; the trigger alone when absent). */
export interface MenuButtonParts {
  trigger: Ref<Target>;
  menu: Ref<HTMLElement | null>;
  root?: Ref<HTMLElement | null>;
}

export interface MenuButton {
  open: Ref<boolean>;
  /** The trigger's attributes (`v-bind`). */
  triggerAttrs: Ref<Record<string, string>>;
  menuId: string;
  toggle: () => void;
  show: (at?: "first" | "last") => void;
  /** Closes; with `refocus` the focus goes back to the trigger. */
  close: (refocus?: boolean) => void;
  /** Closes, puts the focus on the trigger, then runs the action: a dialog
   *  the action opens returns the focus there. */
  choose: (action: () => unknown) => void;
  onTriggerKey: (e: KeyboardEvent) => void;
  onMenuKey: (e: KeyboardEvent) => void;
}

export function useMenuButton({ trigger, menu, root }: MenuButtonParts): MenuButton {
  const open = ref(false);
  const menuId = `pq-menu-${useId()}`;

  const entries = (): HTMLElement[] =>
    menu.value
      ? [...menu.value.querySelectorAll<HTMLElement>(ENTRY)].filter(
          (e) => !e.hasAttribute("disabled") && e.getAttribute("aria-disabled") !== "true",
        )
      : [];

  function onOutside(e: PointerEvent): void {
    const inside = root?.value ?? elementOf(trigger.value);
    if (inside && !inside.contains(e.target as Node)) close(false);
  }

  function focusEntry(at: "first" | "last" | number): void {
    const list = entries();
    if (list.length === 0) return;
    const i = at === "first" ? 0 : at === "last" ? list.length - 1 : (at + list.length) % list.length;
    list[i]?.focus();
  }

  function show(at: "first" | "last" = "first"): void {
    if (!open.value) {
      open.value = true;
      document.addEventListener("pointerdown", onOutside);
    }
    void nextTick(() => focusEntry(at));
  }

  function close(refocus = true): void {
    if (open.value) {
      open.value = false;
      document.removeEventListener("pointerdown", onOutside);
    }
    if (refocus) elementOf(trigger.value)?.focus();
  }

  function toggle(): void {
    if (open.value) close();
    else show();
  }

  function choose(action: () => unknown): void {
    close(true);
    action();
  }

  function onTriggerKey(e: KeyboardEvent): void {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      show(e.key === "ArrowDown" ? "first" : "last");
    }
  }

  function onMenuKey(e: KeyboardEvent): void {
    const list = entries();
    const at = list.indexOf(document.activeElement as HTMLElement);
    switch (e.key) {
      case "ArrowDown":
      case "ArrowUp":
        e.preventDefault();
        focusEntry(at < 0 ? (e.key === "ArrowDown" ? "first" : "last") : at + (e.key === "ArrowDown" ? 1 : -1));
        break;
      case "Home":
      case "End":
        e.preventDefault();
        focusEntry(e.key === "Home" ? "first" : "last");
        break;
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        close(true);
        break;
      case "Tab":
        // The focus moves on from the trigger, as if the menu were not there.
        elementOf(trigger.value)?.focus();
        close(false);
        break;
    }
  }

  onBeforeUnmount(() => close(false));

  const triggerAttrs = computed((): Record<string, string> => ({
    "aria-haspopup": "menu",
    "aria-expanded": String(open.value),
    ...(open.value ? { "aria-controls": menuId } : {}),
  }));

  return {
    open,
    triggerAttrs,
    menuId,
    toggle,
    show,
    close,
    choose,
    onTriggerKey,
    onMenuKey,
  };
}
