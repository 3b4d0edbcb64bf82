import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, nextTick, ref } from "vue";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import PqDialog from "@/design/PqDialog.vue";

const mounted: VueWrapper[] = [];
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount();
  document.body.innerHTML = "";
});

/** Mounts a template over the given values. */
function host(template: string, values: object = {}): VueWrapper {
  const w = mount(defineComponent({ components: { PqDialog }, setup: () => values, template }), {
    attachTo: document.body,
  });
  mounted.push(w);
  return w;
}

/** A page with a button that opened the dialog, and the dialog over it. */
function page(props: Record<string, unknown> = {}, content = "<button id='a'>A</button><button id='b'>B</button>") {
  const closes = ref(0);
  const open = ref(true);
  const w = host(
    `<button id="opener">open</button>
      <PqDialog :open="open" v-bind="props" class="mine" data-testid="panel" @close="closes++">${content}</PqDialog>`,
    { closes, open, props },
  );
  return { w, closes, open };
}
const panel = () => document.querySelector<HTMLElement>("[data-testid=panel]")!;
const key = (target: EventTarget, k: string, shiftKey = false) => {
  const e = new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
};

describe("dialog", () => {
  it("is a modal named by its title, plain or alerting, with its own class and attributes", async () => {
    for (const [alert, role] of [
      [false, "dialog"],
      [true, "alertdialog"],
    ] as const) {
      page({ title: "Remove Ember?", alert });
      await nextTick();
      const p = panel();
      expect([p.getAttribute("role"), p.getAttribute("aria-modal"), p.classList.contains("mine")]).toEqual([
        role,
        "true",
        true,
      ]);
      expect(document.getElementById(p.getAttribute("aria-labelledby")!)?.textContent).toBe("Remove Ember?");
      expect(p.parentElement!.classList.contains("pq-modal-backdrop")).toBe(true);
      mounted.pop()!.unmount();
    }
  });

  it("names itself by a heading of the content that takes the title id", async () => {
    host(`<PqDialog data-testid="panel" v-slot="{ titleId }"><h3 :id="titleId">Step two</h3></PqDialog>`);
    await nextTick();
    expect(document.getElementById(panel().getAttribute("aria-labelledby")!)?.textContent).toBe("Step two");
  });

  it("closes on Escape from inside or outside it and on a click on the backdrop, unless it may not be dismissed", async () => {
    for (const [dismissible, backdropCloses, byEscape, byBackdrop] of [
      [true, true, 2, 1],
      [true, false, 2, 0],
      [false, true, 0, 0],
    ] as const) {
      const { closes } = page({ title: "T", dismissible, backdropCloses });
      await nextTick();
      key(document.getElementById("a")!, "Escape");
      key(window, "Escape");
      const escaped = closes.value;
      panel().click();
      panel().parentElement!.click();
      expect([dismissible, backdropCloses, escaped, closes.value - escaped]).toEqual([
        dismissible,
        backdropCloses,
        byEscape,
        byBackdrop,
      ]);
      mounted.pop()!.unmount();
    }
  });

  it("leaves Escape to the topmost of two open dialogs", async () => {
    const { closes } = page({ title: "Below" });
    const top = ref(0);
    const w = host(`<PqDialog title="Above" data-testid="top" @close="top++"><button id="c">C</button></PqDialog>`, {
      top,
    });
    mounted.pop();
    await nextTick();
    const layers = [panel(), document.querySelector("[data-testid=top]")!].map((p) =>
      Number((p.parentElement as HTMLElement).style.zIndex),
    );
    expect(layers[1]).toBeGreaterThan(layers[0]!);
    key(document.getElementById("c")!, "Escape");
    key(document.body, "Escape");
    expect([top.value, closes.value]).toEqual([2, 0]);
    w.unmount();
    key(document.getElementById("a")!, "Escape");
    expect(closes.value).toBe(1);
  });

  it("takes the focus on opening, keeps Tab inside, and gives the focus back on closing", async () => {
    const { open } = page(
      { title: "T" },
      "<button id='a'>A</button><input id='x' data-autofocus><button id='b'>B</button>",
    );
    open.value = false;
    await nextTick();
    const opener = document.getElementById("opener")!;
    opener.focus();
    open.value = true;
    await flushPromises();
    expect(document.activeElement?.id).toBe("x");
    for (const [from, shift, to] of [
      ["b", false, "a"],
      ["a", true, "b"],
      ["opener", false, "a"],
      ["opener", true, "b"],
    ] as const) {
      document.getElementById(from)!.focus();
      const e = key(document.activeElement!, "Tab", shift);
      expect([from, shift, document.activeElement?.id, e.defaultPrevented]).toEqual([from, shift, to, true]);
    }
    document.getElementById("a")!.focus();
    expect(key(document.activeElement!, "Tab").defaultPrevented).toBe(false);
    open.value = false;
    await nextTick();
    expect(document.activeElement).toBe(opener);
  });

  it("wraps Tab at a group of radio buttons as the browser steps through it: at its checked one", async () => {
    page(
      { title: "Amount" },
      `<input type="radio" name="amount" id="r1"><input type="radio" name="amount" id="r2" checked>
        <input type="radio" name="amount" id="r3"><button id="go">Go</button>`,
    );
    await flushPromises();
    for (const [from, shift, to] of [
      ["r2", true, "go"],
      ["go", false, "r2"],
    ] as const) {
      document.getElementById(from)!.focus();
      const e = key(document.activeElement!, "Tab", shift);
      expect([from, shift, document.activeElement?.id, e.defaultPrevented]).toEqual([from, shift, to, true]);
    }
  });

  it("focuses the panel itself when nothing is marked to take the focus", async () => {
    page({ title: "T" });
    await flushPromises();
    expect(document.activeElement).toBe(panel());
  });
});
