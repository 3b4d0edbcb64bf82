// A long list drawn only where it shows: the rows inside the scrolling
// area's view plus a margin of rows each side, the rows above and below
// stood for by the list's own padding. The list may be a grid of equal
// columns (auto-filled from a least column width) or one column; every row
// has the same pitch, measured from the rows drawn. The item that holds the
// focus stays drawn wherever the list scrolls (out of the flow when it is
// outside the window), and the arrow keys, Home, End, Page Up and Page Down
// move the focus item by item, scrolling the target into view first.
//
// The template puts `list` on the element holding the items, draws `indexes`
// (or `drawn`, keying each item by its slot), gives each item
// `data-vindex` (its index among all items) and `itemStyle(index)`, binds
// `listStyle` on the list and `onKeydown`, `onFocusin` and `onFocusout` on it.
// Without a layout (a list not shown, a test document) it draws the first
// `fallback` items.

import {
  computed,
  nextTick,
  onBeforeUnmount,
  onBeforeUpdate,
  onMounted,
  onUpdated,
  ref,
  shallowRef,
  watch,
  type Ref,
} from "vue";

export interface VirtualRowsOptions {
  /** How many items the list holds. */
  count: () => number;
  /** The element whose children are the drawn items. */
  list: Ref<HTMLElement | null>;
  /** A grid's least column width in px (CSS `repeat(auto-fill, minmax(w, 1fr))`);
   *  null or absent for one column. */
  minColumnWidth?: () => number | null;
  /** The gap between columns in px. */
  columnGap?: () => number;
  /** The row pitch (height and gap) assumed before a row is measured. */
  estimate: () => number;
  /** The margin drawn beyond the view on each side, in px (at least a row). */
  margin?: number;
  /** Items drawn when the list has no layout. */
  fallback?: number;
  /** From the list's top to its first row, in px (a table's head). */
  offset?: () => number;
  /** Whether the list is drawn whole; by default while it holds 100 items or
   *  fewer (a page may ask the same of the whole library a filtered list
   *  comes from, so that filtering a large one never draws more). */
  whole?: () => boolean;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** The list itself when it scrolls, else the nearest ancestor that does,
 *  else the document's scrolling element. */
function scrollerOf(el: HTMLElement): HTMLElement {
  for (let p: HTMLElement | null = el; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll" || y === "overlay") return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** Whether the element is the document's own scrolling: its view is the window. */
const isPage = (s: HTMLElement) => s === document.scrollingElement || s === document.documentElement;

export function useVirtualRows(o: VirtualRowsOptions) {
  const margin = o.margin ?? 240;
  // The rows of the margin at the pitch of the moment.
  const overscan = () => Math.max(1, Math.ceil(margin / pitch.value));
  const fallback = o.fallback ?? 500;
  const gapOf = () => o.columnGap?.() ?? 0;
  const pitch = ref(o.estimate());
  const columns = ref(1);
  // The window of rows drawn, [firstRow, endRow).
  const firstRow = ref(0);
  const endRow = ref(Math.ceil((typeof window === "undefined" ? 800 : window.innerHeight) / pitch.value) + overscan());
  const laidOut = ref(true);
  /** The item that holds the focus, drawn wherever the window is. */
  const kept = ref<number | null>(null);
  const scroller = shallowRef<HTMLElement | null>(null);

  const count = computed(() => Math.max(0, o.count()));
  const rows = computed(() => Math.ceil(count.value / columns.value));

  // Drawn whole: a short list, or one without a layout (up to `fallback`).
  const whole = computed(() => !laidOut.value || (o.whole ? o.whole() : count.value <= 100));
  /** The first and the past-last item index of the window. */
  const first = computed(() => (whole.value ? 0 : Math.min(count.value, firstRow.value * columns.value)));
  const end = computed(() =>
    whole.value
      ? Math.min(count.value, laidOut.value ? count.value : fallback)
      : Math.min(count.value, endRow.value * columns.value),
  );
  /** The indexes to draw, in order: the window, and the kept item beside it. */
  const indexes = computed(() => {
    const out: number[] = [];
    const k = kept.value;
    if (k !== null && k < first.value && k < count.value) out.push(k);
    for (let i = first.value; i < end.value; i++) out.push(i);
    if (k !== null && k >= end.value && k < count.value) out.push(k);
    return out;
  });
  // Each drawn item's slot, the key its element is drawn under: an item keeps
  // its slot while it stays drawn, and a slot an item left goes to the next
  // item drawn. A list whose items change under a window that stays (a
  // filter, a sort) then updates its elements in place instead of making new
  // ones; a scroll moves the elements of the rows it leaves to the rows it
  // reaches; the kept item keeps its element (and the focus) wherever it is.
  const slotOf = new Map<number, number>();
  let slotsMade = 0;
  /** The indexes to draw, in order, each with its slot. */
  const drawn = computed(() => {
    const list = indexes.value;
    const stays = new Set(list);
    const free: number[] = [];
    for (const [i, slot] of slotOf)
      if (!stays.has(i)) {
        free.push(slot);
        slotOf.delete(i);
      }
    free.sort((a, b) => b - a);
    return list.map((index) => {
      let slot = slotOf.get(index);
      if (slot === undefined) {
        slot = free.pop() ?? slotsMade++;
        slotOf.set(index, slot);
      }
      return { index, slot };
    });
  });
  /** The height the rows before the window and after it stand for, in px
   *  (a table puts them in spacer rows). */
  const before = computed(() => (whole.value ? 0 : Math.floor(first.value / columns.value) * pitch.value));
  const after = computed(() =>
    whole.value ? 0 : Math.max(0, rows.value - Math.ceil(end.value / columns.value)) * pitch.value,
  );
  const listStyle = computed(() => {
    if (whole.value) return { position: "relative" as const };
    return { position: "relative" as const, paddingTop: `${before.value}px`, paddingBottom: `${after.value}px` };
  });
  /** The kept item outside the window sits where it belongs, out of the flow. */
  function itemStyle(index: number): Record<string, string> | undefined {
    if (whole.value || (index >= first.value && index < end.value)) return undefined;
    const el = o.list.value;
    const width = el ? el.clientWidth : 0;
    const cols = columns.value;
    const gap = gapOf();
    const cell = cols > 1 ? (width - gap * (cols - 1)) / cols : width;
    return {
      position: "absolute",
      top: `${(o.offset?.() ?? 0) + Math.floor(index / cols) * pitch.value}px`,
      left: `${(index % cols) * (cell + gap)}px`,
      width: `${cell}px`,
    };
  }

  function view(): { top: number; bottom: number } {
    const s = scroller.value!;
    const r = isPage(s) ? { top: 0, bottom: window.innerHeight } : s.getBoundingClientRect();
    return { top: Math.max(r.top, 0), bottom: Math.min(r.bottom, window.innerHeight) };
  }

  /** Where the list's first row stands in the window's coordinates: the list's
   *  top, less what it scrolled when it is its own scrolling area. */
  function origin(el: HTMLElement): number {
    const top = el.getBoundingClientRect().top + (o.offset?.() ?? 0);
    return scroller.value === el ? top + el.clientTop - el.scrollTop : top;
  }

  /** Works the window out again from where the list stands in the view. */
  function update(): void {
    const el = o.list.value;
    if (!el) return;
    scroller.value ??= scrollerOf(el);
    const rect = el.getBoundingClientRect();
    laidOut.value = rect.width > 0;
    if (!laidOut.value) return;
    const min = o.minColumnWidth?.() ?? null;
    const gap = gapOf();
    columns.value = min ? Math.max(1, Math.floor((el.clientWidth + gap) / (min + gap))) : 1;
    const v = view();
    const p = pitch.value;
    const top = origin(el);
    // Not held to the rows there are: the window's items are (first, end), so
    // a list that grows or shrinks is drawn right before this runs again.
    firstRow.value = Math.max(0, Math.floor((v.top - top) / p) - overscan());
    endRow.value = Math.max(firstRow.value, Math.ceil((v.bottom - top) / p) + overscan());
  }

  /** The row pitch from the rows drawn: the distance from the window's first
   *  row to its next, else one row's height and the list's row gap. */
  // Measured for the layout of the moment: a redraw in it needs no measuring
  // (which would lay the page out at once, in the middle of the update).
  let measured = false;
  function measure(): void {
    const el = o.list.value;
    if (measured || !el || !laidOut.value || end.value <= first.value) return;
    const at = (i: number) => el.querySelector<HTMLElement>(`:scope > [data-vindex="${i}"]`);
    const a = at(first.value);
    if (!a) return;
    const b = first.value + columns.value < end.value ? at(first.value + columns.value) : null;
    const p = b
      ? b.getBoundingClientRect().top - a.getBoundingClientRect().top
      : a.getBoundingClientRect().height + (parseFloat(getComputedStyle(el).rowGap) || 0);
    if (p <= 0) return;
    measured = true;
    if (Math.abs(p - pitch.value) > 0.5) {
      pitch.value = p;
      update();
    }
  }
  /** Measures again at the next update: the layout changed. */
  function remeasure(): void {
    measured = false;
    measure();
  }

  let frame = 0;
  const onScroll = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      update();
    });
  };
  let resize: ResizeObserver | null = null;
  // What the scroll events come from: the window when the page itself scrolls.
  let scrollSource: HTMLElement | Window | null = null;
  watch(scroller, (s) => {
    scrollSource?.removeEventListener("scroll", onScroll);
    scrollSource = s ? (isPage(s) ? window : s) : null;
    scrollSource?.addEventListener("scroll", onScroll, { passive: true });
    if (s && !isPage(s)) resize?.observe(s);
  });
  onMounted(() => {
    if (typeof ResizeObserver !== "undefined") {
      resize = new ResizeObserver(() => {
        update();
        remeasure();
      });
      if (o.list.value) resize.observe(o.list.value);
    }
    update();
    void nextTick(measure);
  });
  // The control that holds the focus in the list. Drawing the window again
  // may move its element among the others (a slot taken by another row comes
  // before it): a moved element loses the focus without the user moving it,
  // so the control takes it back once the list is drawn.
  let control: HTMLElement | null = null;
  let drawing = false;
  onBeforeUpdate(() => {
    drawing = true;
    redrawing();
  });
  // An element drawn with another item shows that item at once: what it held
  // before does not fade into it (a card's "Play" button fading into the
  // "Install" of the game now drawn there, as if pointed at, for every card a
  // keystroke changes). While the list is drawn again, and until the frame
  // after has taken its styles, its items run no transitions (styles.css).
  let redraws = 0;
  function redrawing(): void {
    const el = o.list.value;
    if (!el) return;
    const at = ++redraws;
    el.setAttribute("data-redrawing", "");
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (at === redraws) el.removeAttribute("data-redrawing");
      }, 0),
    );
  }
  onUpdated(() => {
    drawing = false;
    const active = document.activeElement;
    if (control?.isConnected && o.list.value?.contains(control) && (active === null || active === document.body))
      control.focus({ preventScroll: true });
    measure();
  });
  // Another layout (the grid turned into rows, say): its own pitch until measured.
  watch(
    () => [o.estimate(), o.minColumnWidth?.() ?? null],
    () => {
      pitch.value = o.estimate();
      measured = false;
      update();
    },
  );
  // A list that grows or shrinks is drawn from the window it had, without
  // laying the page out first; a list cut short above the window (nothing of
  // it left to draw there) takes its window again once drawn, and one the view
  // scrolled with follows on the scroll.
  watch(count, () => {
    if (kept.value !== null && kept.value >= count.value) kept.value = null;
  });
  watch(
    count,
    (n) => {
      if (laidOut.value && n > 0 && firstRow.value * columns.value >= n) update();
    },
    { flush: "post" },
  );
  watch(
    () => o.list.value,
    (el, old) => {
      if (old) resize?.unobserve(old);
      if (el) {
        resize?.observe(el);
        update();
      }
    },
  );
  onBeforeUnmount(() => {
    resize?.disconnect();
    scrollSource?.removeEventListener("scroll", onScroll);
    if (frame) cancelAnimationFrame(frame);
  });

  /** Scrolls the least so the item's row is in view ("nearest"), or to the
   *  top of the view ("start"), and draws the window there at once. */
  function scrollToIndex(index: number, align: "nearest" | "start" = "nearest"): void {
    const el = o.list.value;
    if (!el || !scroller.value || !laidOut.value) return;
    const v = view();
    const top = origin(el) + Math.floor(index / columns.value) * pitch.value;
    const s = scroller.value;
    const scrollBy = (dy: number) => {
      if (isPage(s)) window.scrollBy(0, dy);
      else s.scrollTop += dy;
    };
    if (align === "start" || top < v.top) scrollBy(top - v.top);
    else if (top + pitch.value > v.bottom) scrollBy(top + pitch.value - v.bottom);
    update();
  }

  /** The first item whose row shows at the top of the view. */
  function topIndex(): number {
    const el = o.list.value;
    if (!el || !scroller.value || !laidOut.value) return 0;
    const row = Math.floor((view().top - origin(el)) / pitch.value);
    return Math.max(0, Math.min(count.value - 1, row * columns.value));
  }

  const indexOf = (target: EventTarget | null): number | null => {
    const item = target instanceof Element ? target.closest<HTMLElement>("[data-vindex]") : null;
    if (!item || item.parentElement !== o.list.value) return null;
    return Number(item.dataset.vindex);
  };
  function onFocusin(e: FocusEvent): void {
    kept.value = indexOf(e.target);
    control = e.target instanceof HTMLElement ? e.target : null;
  }
  function onFocusout(e: FocusEvent): void {
    // The focus lost to a move while drawing comes back (above).
    if (drawing) return;
    const next = e.relatedTarget;
    if (!(next instanceof Node) || !o.list.value?.contains(next)) {
      kept.value = null;
      control = null;
    }
  }

  /** Moves the focus to an item: the same control of it as the one focused
   *  now (the card's open button, its action), scrolled into view first. */
  async function focusIndex(index: number, from: Element | null = null): Promise<void> {
    const el = o.list.value;
    if (!el) return;
    const current = from?.closest<HTMLElement>("[data-vindex]");
    const slot = current ? [...current.querySelectorAll(FOCUSABLE)].indexOf(from as Element) : 0;
    scrollToIndex(index);
    kept.value = index;
    await nextTick();
    const item = el.querySelector<HTMLElement>(`:scope > [data-vindex="${index}"]`);
    if (!item) return;
    const controls = [...item.querySelectorAll<HTMLElement>(FOCUSABLE)];
    (controls[Math.max(0, slot)] ?? controls[0] ?? item).focus();
  }

  function onKeydown(e: KeyboardEvent): void {
    if (e.altKey || e.metaKey || e.ctrlKey) return;
    const target = e.target as Element | null;
    if (target?.closest("input, textarea, select, [contenteditable]")) return;
    const at = indexOf(target);
    if (at === null) return;
    const cols = columns.value;
    const page = Math.max(1, Math.floor((scroller.value ? view().bottom - view().top : 0) / pitch.value)) * cols;
    const last = count.value - 1;
    const moves: Record<string, number> = {
      ArrowDown: at + cols,
      ArrowUp: at - cols,
      ...(cols > 1 ? { ArrowRight: at + 1, ArrowLeft: at - 1 } : {}),
      Home: 0,
      End: last,
      PageDown: at + page,
      PageUp: at - page,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    // An arrow past the first or the last row stays; a page goes as far as it can.
    const wanted = moves[e.key]!;
    if (e.key.startsWith("Arrow") && (wanted < 0 || wanted > last)) return;
    const to = Math.max(0, Math.min(last, wanted));
    if (to !== at) void focusIndex(to, target);
  }

  return {
    first,
    end,
    indexes,
    drawn,
    columns,
    pitch,
    listStyle,
    before,
    after,
    itemStyle,
    update,
    measure: remeasure,
    scrollToIndex,
    topIndex,
    focusIndex,
    onKeydown,
    onFocusin,
    onFocusout,
    kept,
  };
}
