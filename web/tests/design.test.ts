import { describe, expect, it } from "vitest";
import { defineComponent, ref } from "vue";
import { mount } from "@vue/test-utils";
import { i18n } from "@/i18n";
import PqAvatar from "@/design/PqAvatar.vue";
import PqButton from "@/design/PqButton.vue";
import PqHeatMeter from "@/design/PqHeatMeter.vue";
import PqIconButton from "@/design/PqIconButton.vue";
import PqNativeSelect from "@/design/PqNativeSelect.vue";
import PqSelect from "@/design/PqSelect.vue";
import PqTooltip from "@/design/PqTooltip.vue";
import ExternalItemBadges from "@/pages/library/external/ExternalItemBadges.vue";
import { AVATAR_PALETTE, contrast, initialsOf, textOn } from "@/design/util";

const global = { plugins: [i18n] };
const options = (n: number) => Array.from({ length: n }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));

describe("design system", () => {
  it.each([
    [true, true, "off quota"],
    [false, true, null],
    [true, false, null],
  ])("a source badge of a save off the quota %j (cloud saves %j) says %j under it", (off, cloudSaves, note) => {
    const item = { key: "external:x", source: "steam", cloud: { state: "synced", off_quota: off } };
    const w = mount(ExternalItemBadges, { props: { item: item as never, cloudSaves }, global });
    expect(w.find(".pq-source-badge").text()).toBe("Steam");
    expect(w.find(".pq-source-badge__note").exists() ? w.get(".pq-source-badge__note").text() : null).toBe(note);
  });

  it("offers a search field from 13 options, or when asked", async () => {
    for (const [count, searchable, shown] of [
      [12, undefined, false],
      [13, undefined, true],
      [3, true, true],
      [20, false, false],
    ] as const) {
      const w = mount(PqSelect, {
        props: { modelValue: null, options: options(count), searchable },
        global,
        attachTo: document.body,
      });
      await w.get("button").trigger("click");
      expect(w.find(".pq-select__search").exists()).toBe(shown);
      w.unmount();
    }
  });

  it("filters the options and says when nothing matches", async () => {
    const w = mount(PqSelect, { props: { modelValue: "v1", options: options(15) }, global, attachTo: document.body });
    await w.get("button").trigger("click");
    await w.get(".pq-select__search").setValue("option 1");
    expect(w.findAll(".pq-select__option").map((o) => o.text())).toEqual([
      "Option 1",
      "Option 10",
      "Option 11",
      "Option 12",
      "Option 13",
      "Option 14",
    ]);
    await w.get(".pq-select__search").setValue("zzz");
    expect(w.get(".pq-select__empty").text()).toBe("No matches");
    await w.get(".pq-select__search").setValue("");
    await w.findAll(".pq-select__option")[3]!.trigger("click");
    expect(w.emitted("update:modelValue")![0]).toEqual(["v3"]);
    w.unmount();
  });

  it("puts the focus in its list, moves it by arrow and closes the list alone on Escape", async () => {
    const escapes: string[] = [];
    const outer = (e: KeyboardEvent) => escapes.push(e.key);
    document.addEventListener("keydown", outer);
    const w = mount(PqSelect, { props: { modelValue: "v1", options: options(3) }, global, attachTo: document.body });
    const trigger = w.get(".pq-select__trigger");
    await trigger.trigger("keydown", { key: "ArrowDown" });
    await new Promise((r) => setTimeout(r, 0));
    const label = () => document.activeElement?.textContent?.trim();
    expect(label()).toBe("Option 1");
    for (const [key, expected] of [
      ["ArrowDown", "Option 2"],
      ["ArrowDown", "Option 0"],
      ["ArrowUp", "Option 2"],
      ["Home", "Option 0"],
      ["End", "Option 2"],
    ] as const) {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      expect(label(), key).toBe(expected);
    }
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await w.vm.$nextTick();
    expect(w.find(".pq-select__panel").exists()).toBe(false);
    expect(document.activeElement).toBe(trigger.element);
    expect(escapes).not.toContain("Escape");
    expect(w.emitted("update:modelValue")).toBeUndefined();
    // Closed, Escape goes on to what holds the list (a dialog closes).
    await trigger.trigger("keydown", { key: "Escape" });
    expect(escapes).toContain("Escape");
    document.removeEventListener("keydown", outer);
    w.unmount();
  });

  it("styles a bare button only with the classes it is given", async () => {
    for (const [variant, classes] of [
      ["bare", ["pq-rail__chip"]],
      ["flat", ["pq-button", "pq-focus", "pq-button--flat", "pq-button--md", "pq-rail__chip"]],
    ] as const) {
      let clicks = 0;
      const w = mount(PqButton, {
        props: { variant },
        attrs: { class: "pq-rail__chip", "aria-pressed": "true", onClick: () => clicks++ },
        slots: { default: "Recent" },
      });
      expect(w.element.tagName).toBe("BUTTON");
      expect(w.classes().sort()).toEqual([...classes].sort());
      expect(w.attributes()).toMatchObject({ type: "button", "aria-pressed": "true" });
      expect(w.text()).toBe("Recent");
      await w.trigger("click");
      expect(clicks).toBe(1);
      await w.setProps({ disabled: true });
      expect(w.attributes("disabled")).toBeDefined();
    }
    expect(mount(PqButton, { props: { variant: "bare", type: "submit" } }).attributes("type")).toBe("submit");
  });

  it("keeps the bound values of a native select's options", async () => {
    const Host = defineComponent({
      components: { PqNativeSelect },
      setup: () => ({ hours: ref<number | null>(10), changes: ref<unknown[]>([]) }),
      template: `
        <PqNativeSelect v-model="hours" class="pq-field" data-testid="hours" label="Hours"
          @update:model-value="changes.push($event)">
          <option :value="null">any</option>
          <option v-for="h in [1, 10, 100]" :key="h" :value="h">{{ h }} h</option>
        </PqNativeSelect>`,
    });
    const w = mount(Host);
    const select = w.get("select");
    expect(select.attributes()).toMatchObject({ class: "pq-field", "data-testid": "hours", "aria-label": "Hours" });
    expect((select.element as HTMLSelectElement).selectedIndex).toBe(2);
    await select.setValue("100");
    await select.setValue("any");
    expect(w.vm.changes).toEqual([100, null]);
    expect(w.vm.hours).toBeNull();
    w.vm.hours = 1;
    await w.vm.$nextTick();
    expect((select.element as HTMLSelectElement).selectedIndex).toBe(1);
  });

  it("labels icon buttons by their title and the badge they show, and caps the badge", () => {
    const w = mount(PqIconButton, { props: { icon: "bell", title: "Notifications", badge: 12 }, global });
    expect(w.attributes("aria-label")).toBe("Notifications 9+");
    expect(w.attributes("title")).toBe("Notifications");
    expect(w.get(".pq-icon-button__badge").text()).toBe("9+");
    const none = mount(PqIconButton, { props: { icon: "bell", title: "N", label: "Bell", badge: 0 }, global });
    expect(none.attributes("aria-label")).toBe("Bell");
    expect(none.find(".pq-icon-button__badge").exists()).toBe(false);
  });

  it.each(AVATAR_PALETTE)("initials on %s read at 4.5:1 or better", (bg) => {
    expect(contrast(textOn(bg), bg)).toBeGreaterThanOrEqual(4.5);
  });

  it("shows initials when there is no picture", () => {
    expect(initialsOf("ada quenfel lovelace")).toBe("AQ");
    expect(initialsOf("  élodie ")).toBe("É");
    expect(initialsOf("")).toBe("?");
    const w = mount(PqAvatar, { props: { name: "Ada Quenfel", seed: "u1" }, global });
    // Drawn by the style sheet, so a control holding the avatar is named by its label alone.
    expect(w.get(".pq-avatar__initials").attributes("data-initials")).toBe("AQ");
    expect(w.text()).toBe("");
  });

  it("clamps the heat meter to 0..100", () => {
    expect(mount(PqHeatMeter, { props: { value: 140 } }).attributes("aria-valuenow")).toBe("100");
    expect(mount(PqHeatMeter, { props: { value: Number.NaN } }).attributes("aria-valuenow")).toBe("0");
  });
});

describe("tooltip", () => {
  it("shows on hover, hides on a click and stays hidden while focus remains, until the pointer leaves", async () => {
    const w = mount(PqTooltip, { props: { label: "Library" }, slots: { default: "<a href='#'>L</a>" } });
    const open = () => w.classes().includes("pq-tooltip--open");
    await w.trigger("pointerenter");
    expect(open()).toBe(true);
    await w.trigger("pointerdown");
    await w.trigger("click");
    await w.trigger("focusin");
    expect(open()).toBe(false);
    await w.trigger("pointerleave");
    await w.trigger("pointerenter");
    expect(open()).toBe(true);
    await w.trigger("focusout");
    expect(open()).toBe(false);
  });
});
