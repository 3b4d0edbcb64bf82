import {
  computed,
  nextTick,
  onBeforeUnmount,
  onMounted,
  ref,
  useId,
  type ComponentPublicInstance,
  type Ref,
} from "vue";
import { FOCUSABLE } from "./focus-trap";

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
  /** Told whenever the menu closes (Escape, Tab, a press outside, a choice),
   *  for a menu whose owner keeps it shown. */
  onClose?: () => void;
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

export function useMenuButton({ trigger, menu, root, onClose }: MenuButtonParts): MenuButton {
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
    const was = open.value;
    if (open.value) {
      open.value = false;
      document.removeEventListener("pointerdown", onOutside);
    }
    if (refocus) elementOf(trigger.value)?.focus();
    if (was) onClose?.();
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

  // Taken away with the focus on an entry: the focus goes back to the trigger.
  onBeforeUnmount(() => close(!!menu.value?.contains(document.activeElement)));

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

/**
 * A menu opened at the pointer (a right click, Shift+F10 or the context-menu
 * key) over a row or card, shown while its owner keeps it: the element that
 * had the focus, else the control under the pointer, stands for its trigger.
 * The menu takes the focus at once; `close` is called when it closes.
 */
export function useContextMenu(
  menu: Ref<HTMLElement | null>,
  at: () => { x: number; y: number },
  close: () => void,
): MenuButton {
  const trigger = ref<HTMLElement | null>(null);
  const button = useMenuButton({ trigger, menu, root: menu, onClose: close });
  // Escape closes it wherever the focus is (a pointer may have taken it away).
  const onEscape = (e: KeyboardEvent) => {
    if (e.key === "Escape" && button.open.value) button.close(!!menu.value?.contains(document.activeElement));
  };
  onBeforeUnmount(() => document.removeEventListener("keydown", onEscape));
  onMounted(() => {
    document.addEventListener("keydown", onEscape);
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== document.body && !menu.value?.contains(active)) {
      trigger.value = active;
    } else {
      const { x, y } = at();
      // Not every engine can say what lies under a point.
      const under = (document.elementsFromPoint?.(x, y) ?? []).find((e) => !menu.value?.contains(e));
      trigger.value = under?.closest<HTMLElement>(FOCUSABLE) ?? null;
    }
    button.show();
  });
  return button;
}
