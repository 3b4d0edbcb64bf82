// The virtual rows over a made-up layout: the window in view and its margin,
// a short list drawn whole, the focused row kept, the arrow keys and the
// positions each row says.
import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref } from "vue";
import { useVirtualRows } from "./useVirtualRows";

// ---- the virtual rows, over a made-up layout: a scrolling area 600 px high
// at the top of the window, the list 100 px below its top, 800 px wide (three
// columns of at least 200 px, 16 px apart), rows 50 px apart.
const PITCH = 50;
const COLUMNS = 3;
const rect = (top: number, height: number, width: number) =>
  ({ top, bottom: top + height, left: 0, right: width, width, height, x: 0, y: top }) as DOMRect;
const realRect = HTMLElement.prototype.getBoundingClientRect;
const realWidth = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!;
function fakeLayout(): void {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (this.dataset.scroller !== undefined) return rect(0, 600, 800);
    if (this.dataset.list !== undefined) {
      const s = this.closest<HTMLElement>("[data-scroller]")!;
      return rect(100 - s.scrollTop, 100_000, 800);
    }
    if (this.dataset.vindex !== undefined) {
      const top = this.parentElement!.getBoundingClientRect().top;
      return rect(top + Math.floor(Number(this.dataset.vindex) / COLUMNS) * PITCH, 40, 200);
    }
    return rect(0, 0, 0);
  };
  Object.defineProperty(Element.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset?.list !== undefined ? 800 : 0;
    },
  });
}

function mountRows(count: number, { bySlot = false, names = ref("Game") } = {}) {
  let rows: ReturnType<typeof useVirtualRows> | null = null;
  const wrapper = mount(
    defineComponent({
      setup() {
        const list = ref<HTMLElement | null>(null);
        rows = useVirtualRows({
          count: () => count,
          list,
          minColumnWidth: () => 200,
          columnGap: () => 16,
          estimate: () => 80,
        });
        return () =>
          h("div", { "data-scroller": "", style: "overflow-y: auto; height: 600px" }, [
            h(
              "ul",
              {
                ref: list,
                "data-list": "",
                style: rows!.listStyle.value,
                onKeydown: rows!.onKeydown,
                onFocusin: rows!.onFocusin,
                onFocusout: rows!.onFocusout,
              },
              (bySlot ? rows!.drawn.value : rows!.indexes.value.map((i) => ({ index: i, slot: i }))).map(
                ({ index: i, slot }) =>
                  h(
                    "li",
                    {
                      key: slot,
                      "data-vindex": i,
                      "aria-setsize": count,
                      "aria-posinset": i + 1,
                      style: rows!.itemStyle(i),
                    },
                    [h("button", { "data-testid": `open-${i}` }, `${names.value} ${i}`), h("button", `Play ${i}`)],
                  ),
              ),
            ),
          ]);
      },
    }),
    { attachTo: document.body },
  );
  return { wrapper, rows: () => rows! };
}
const drawn = (w: ReturnType<typeof mount>) => w.findAll("li").map((li) => Number(li.attributes("data-vindex")));
const settle = async () => {
  await nextTick();
  await new Promise((r) => setTimeout(r, 30));
  await flushPromises();
};
async function scrollTo(w: ReturnType<typeof mount>, top: number): Promise<void> {
  const s = w.find("[data-scroller]").element as HTMLElement;
  s.scrollTop = top;
  s.dispatchEvent(new Event("scroll"));
  await settle();
}

describe("virtual rows", () => {
  beforeEach(fakeLayout);
  afterEach(() => {
    HTMLElement.prototype.getBoundingClientRect = realRect;
    Object.defineProperty(Element.prototype, "clientWidth", realWidth);
    document.body.innerHTML = "";
  });

  it("draws the rows in view and a margin, the others stood for by the list's padding", async () => {
    const { wrapper } = mountRows(1000);
    await settle();
    // In view: rows 0 to 10 (the list starts 100 px down); a margin of 240 px
    // is five rows: rows 0 to 14, three games each.
    expect(drawn(wrapper)).toEqual(Array.from({ length: 45 }, (_, i) => i));
    await scrollTo(wrapper, 5000);
    // The view shows the rows from 98 to 110; with the margin, rows 93 to 114.
    const shown = drawn(wrapper);
    expect(shown[0]).toBe(93 * COLUMNS);
    expect(shown.at(-1)).toBe(115 * COLUMNS - 1);
    const ul = wrapper.find("ul").element as HTMLElement;
    expect(ul.style.paddingTop).toBe(`${93 * PITCH}px`);
    expect(ul.style.paddingBottom).toBe(`${(334 - 115) * PITCH}px`);
    // Each drawn game says where it stands among all of them.
    const li = wrapper.find('[data-vindex="300"]');
    expect([li.attributes("aria-setsize"), li.attributes("aria-posinset")]).toEqual(["1000", "301"]);
    wrapper.unmount();
  });

  it("a list of up to 100 is drawn whole; from 101 on only its window", async () => {
    const short = mountRows(100);
    await settle();
    expect(drawn(short.wrapper)).toEqual(Array.from({ length: 100 }, (_, i) => i));
    expect((short.wrapper.find("ul").element as HTMLElement).style.paddingBottom).toBe("");
    short.wrapper.unmount();
    const long = mountRows(101);
    await settle();
    expect(drawn(long.wrapper)).toHaveLength(45);
    expect((long.wrapper.find("ul").element as HTMLElement).style.paddingBottom).toBe(`${(34 - 15) * PITCH}px`);
    long.wrapper.unmount();
  });

  it("keeps the focused game drawn, out of the flow where it belongs, while the list scrolls away", async () => {
    const { wrapper } = mountRows(1000);
    await settle();
    const button = wrapper.find('[data-testid="open-4"]').element as HTMLElement;
    button.focus();
    expect(document.activeElement).toBe(button);
    await scrollTo(wrapper, 5000);
    expect(drawn(wrapper)[0]).toBe(4);
    expect(document.activeElement).toBe(button);
    const kept = wrapper.find('[data-vindex="4"]').element as HTMLElement;
    expect(kept.style.position).toBe("absolute");
    expect(kept.style.top).toBe(`${1 * PITCH}px`);
    // Back in view, it is in the flow again.
    await scrollTo(wrapper, 0);
    expect((wrapper.find('[data-vindex="4"]').element as HTMLElement).style.position).toBe("");
    wrapper.unmount();
  });

  it("draws each item in a slot that outlives a change of the items and a scroll, the focused one's with it", async () => {
    const names = ref("Game");
    const { wrapper, rows } = mountRows(1000, { bySlot: true, names });
    await settle();
    const elementOf = (i: number) => wrapper.find(`[data-vindex="${i}"]`).element;
    const before = drawn(wrapper).map(elementOf);
    // The items change under a window that stays (a filter, a sort): the same
    // elements show them.
    names.value = "Title";
    await settle();
    expect(drawn(wrapper).map(elementOf)).toEqual(before);
    expect(wrapper.find('[data-testid="open-7"]').text()).toBe("Title 7");
    // Scrolled away, the rows in view take the slots the others left: no more
    // slots than items drawn at once, the focused item's kept apart.
    const button = wrapper.find('[data-testid="open-4"]').element as HTMLElement;
    button.focus();
    await scrollTo(wrapper, 5000);
    const slots = rows().drawn.value.map((d) => d.slot);
    expect(new Set(slots).size).toBe(slots.length);
    expect(Math.max(...slots)).toBeLessThan(slots.length);
    expect(rows().drawn.value.find((d) => d.index === 4)?.slot).toBe(4);
    await scrollTo(wrapper, 0);
    expect(elementOf(4)).toBe(before[4]);
    expect(document.activeElement).toBe(button);
    wrapper.unmount();
  });

  it.each<[string, number, number]>([
    ["ArrowDown goes a row down", 4, 7],
    ["ArrowUp goes a row up", 4, 1],
    ["ArrowRight goes to the next game", 4, 5],
    ["ArrowLeft goes to the one before", 4, 3],
    ["ArrowUp on the first row stays", 1, 1],
    ["Home goes to the first game", 500, 0],
    ["End goes to the last game", 4, 999],
    ["PageDown goes a view down", 4, 4 + 12 * COLUMNS],
  ])("%s, scrolled into view, the same control focused", async (_, from, to) => {
    const { wrapper, rows } = mountRows(1000);
    await settle();
    rows().scrollToIndex(from);
    await settle();
    const key = _.split(" ")[0]!;
    const start = wrapper.find(`[data-vindex="${from}"] button:last-child`).element as HTMLElement;
    start.focus();
    start.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await settle();
    const target = wrapper.find(`[data-vindex="${to}"]`);
    expect(target.exists()).toBe(true);
    expect(document.activeElement).toBe(target.find("button:last-child").element);
    // Its row lies inside the view.
    const top = (target.element as HTMLElement).getBoundingClientRect().top;
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top + PITCH).toBeLessThanOrEqual(600);
    wrapper.unmount();
  });
});
