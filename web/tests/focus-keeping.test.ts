// Where the keyboard's focus goes: the card form's frame is a Tab stop of a
// dialog, a control taken out of the page hands the focus to the one that
// replaced it or to the nearest part still there, a control given the focus
// while disabled takes it once enabled, and a context menu gives the focus
// back to what opened it.
import { mount } from "@vue/test-utils";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref } from "vue";
import { giveFocusTo, keepFocusInPage } from "@/design/focus-keeper";
import { focusablesIn } from "@/design/focus-trap";
import { useContextMenu } from "@/design/menu-button";
import PqDialog from "@/design/PqDialog.vue";

const settled = () => new Promise((r) => setTimeout(r, 10));
const html = (text: string) => {
  const host = document.createElement("div");
  host.innerHTML = text;
  document.body.append(host);
  return host;
};

beforeAll(() => keepFocusInPage());
afterEach(() => {
  document.body.innerHTML = "";
});

describe("the Tab stops of a dialog", () => {
  it("count the card form's frame and skip the dialog's edge guards", () => {
    const host = html(
      '<span tabindex="0" data-pq-guard></span><button>Back</button><iframe title="Card"></iframe><span tabindex="0" data-pq-guard></span>',
    );
    expect(focusablesIn(host).map((e) => e.tagName)).toEqual(["BUTTON", "IFRAME"]);
  });

  // Tab or Shift+Tab out of the frame lands on a guard: the focus goes to the
  // other end's stop, or to the dialog itself when that stop is the frame
  // (where Escape would never be heard).
  it.each([
    ["a button and the frame", true, "end", "BUTTON"],
    ["a button and the frame", true, "start", "DIV"],
    ["only the frame", false, "end", "DIV"],
    ["only the frame", false, "start", "DIV"],
  ])("with %s, leaving the frame by its %s edge", async (_, withButton, edge, to) => {
    const w = mount(PqDialog, {
      props: { title: "Pay" },
      slots: {
        default: () => [...(withButton ? [h("button", "Back")] : []), h("iframe", { title: "Card" })],
      },
      attachTo: document.body,
    });
    await nextTick();
    const guards = document.querySelectorAll<HTMLElement>("[data-pq-guard]");
    guards[edge === "start" ? 0 : 1]!.focus();
    expect(document.activeElement?.tagName).toBe(to);
    if (to === "DIV") expect(document.activeElement?.getAttribute("role")).toBe("dialog");
    w.unmount();
  });
});

describe("a focused control taken out of the page", () => {
  it.each([
    [
      "goes to the control that replaced it (same test id)",
      '<section><button>Other</button><span id="slot"><button data-testid="primary">Install</button></span></section>',
      '<button data-testid="primary">Downloading 3 %</button>',
      "Downloading 3 %",
    ],
    [
      "goes to the first stop of the nearest part still there",
      '<section><p>Text</p><span id="slot"><button>Scan again</button></span><button>Add a folder</button></section>',
      "<p>Scanning…</p>",
      "Add a folder",
    ],
  ])("%s", async (_, before, after, expected) => {
    html(before);
    document.querySelector<HTMLElement>("#slot button")!.focus();
    document.querySelector("#slot")!.innerHTML = after;
    expect(document.activeElement).toBe(document.body);
    await settled();
    expect(document.activeElement?.textContent).toBe(expected);
  });

  it("leaves the focus alone when its owner gave it back first", async () => {
    html('<button id="opener">Open</button><div id="panel"><button>Inside</button></div>');
    document.querySelector<HTMLElement>("#panel button")!.focus();
    document.querySelector("#panel")!.remove();
    document.querySelector<HTMLElement>("#opener")!.focus();
    await settled();
    expect(document.activeElement?.id).toBe("opener");
  });
});

describe("a control given the focus while disabled", () => {
  it("takes it once enabled, unless the user went elsewhere meanwhile", async () => {
    html(
      '<main tabindex="-1"><button id="checkout" disabled>Check out</button><button id="other">Other</button></main>',
    );
    const checkout = document.querySelector<HTMLButtonElement>("#checkout")!;
    giveFocusTo(checkout);
    expect(document.activeElement).not.toBe(checkout);
    checkout.disabled = false;
    await settled();
    expect(document.activeElement).toBe(checkout);

    checkout.blur();
    checkout.disabled = true;
    giveFocusTo(checkout);
    document.querySelector<HTMLElement>("#other")!.focus();
    checkout.disabled = false;
    await settled();
    expect(document.activeElement?.id).toBe("other");
  });
});

describe("a context menu", () => {
  const Menu = defineComponent({
    emits: ["close"],
    setup(_, { emit }) {
      const menu = ref<HTMLElement | null>(null);
      const { onMenuKey } = useContextMenu(
        menu,
        () => ({ x: 0, y: 0 }),
        () => emit("close"),
      );
      return () =>
        h("div", { ref: menu, role: "menu", onKeydown: onMenuKey }, [
          h("button", { role: "menuitem", tabindex: -1 }, "Play"),
          h("button", { role: "menuitem", tabindex: -1 }, "Game info"),
        ]);
    },
  });

  it("takes the focus, moves it by arrow and gives it back on Escape or when taken away", async () => {
    const card = html('<button id="card">Ember</button>').querySelector<HTMLElement>("#card")!;
    card.focus();
    const closed: number[] = [];
    const wrapper = mount(Menu, { attachTo: document.body, props: { onClose: () => closed.push(1) } });
    await nextTick();
    await nextTick();
    expect(document.activeElement?.textContent).toBe("Play");
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    expect(document.activeElement?.textContent).toBe("Game info");
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.activeElement).toBe(card);
    expect(closed).toEqual([1]);
    wrapper.unmount();

    // Taken away by its owner (an entry that closes it) with the focus inside.
    const shown = ref(true);
    const Owner = defineComponent(() => () => (shown.value ? h(Menu) : null));
    card.focus();
    const owner = mount(Owner, { attachTo: document.body });
    await nextTick();
    await nextTick();
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    shown.value = false;
    await nextTick();
    expect(document.activeElement).toBe(card);
    owner.unmount();
  });
});
