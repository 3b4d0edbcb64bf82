import { describe, expect, it } from "vitest";
import { defineComponent, nextTick, ref } from "vue";
import { mount } from "@vue/test-utils";
import PqCheckbox from "@/design/PqCheckbox.vue";
import PqFilePicker from "@/design/PqFilePicker.vue";
import PqRadio from "@/design/PqRadio.vue";
import PqRange from "@/design/PqRange.vue";
import PqTextField from "@/design/PqTextField.vue";

/** Mounts a template over the given reactive values. */
function host<T extends object>(template: string, values: T) {
  return mount(
    defineComponent({
      components: { PqCheckbox, PqFilePicker, PqRadio, PqRange, PqTextField },
      setup: () => values,
      template,
    }),
    {
      attachTo: document.body,
    },
  );
}

describe("form fields", () => {
  it("binds a text field and a text area both ways, casting with .number", async () => {
    for (const [template, typed, expected] of [
      ['<PqTextField v-model="v" data-testid="f" />', "Ember", "Ember"],
      ['<PqTextField v-model="v" multiline rows="2" data-testid="f" />', "two\nlines", "two\nlines"],
      ['<PqTextField v-model.number="v" type="number" data-testid="f" />', "42", 42],
    ] as const) {
      const v = ref<string | number>("7");
      const w = host(template, { v });
      const field = w.get("[data-testid=f]");
      expect((field.element as HTMLInputElement).value).toBe("7");
      await field.setValue(typed);
      expect(v.value).toBe(expected);
      v.value = "9";
      await nextTick();
      expect((field.element as HTMLInputElement).value).toBe("9");
      w.unmount();
    }
  });

  it("names a field by its label and hands attributes and listeners to the field", async () => {
    const keys: string[] = [];
    const w = host('<PqTextField v-model="v" label="Pseudo" class="mine" placeholder="p" @keydown.enter="hit" />', {
      v: ref(""),
      hit: () => keys.push("enter"),
    });
    const label = w.get("label").element as HTMLLabelElement;
    const input = w.get("input");
    expect([label.textContent?.trim(), label.control === input.element]).toEqual(["Pseudo", true]);
    expect([input.classes(), input.attributes("placeholder")]).toEqual([["mine"], "p"]);
    await input.trigger("keydown", { key: "Enter" });
    expect(keys).toEqual(["enter"]);
    const bare = host('<PqTextField v-model="v" data-testid="f" />', { v: ref("") });
    expect(bare.element.tagName).toBe("INPUT");
    w.unmount();
    bare.unmount();
  });

  it("offers focus, blur and select on the field", async () => {
    const field = ref<InstanceType<typeof PqTextField> | null>(null);
    const w = host('<PqTextField ref="field" v-model="v" />', { v: ref("abc"), field });
    field.value!.focus();
    expect(document.activeElement).toBe(w.get("input").element);
    field.value!.select();
    expect((w.get("input").element as HTMLInputElement).selectionEnd).toBe(3);
    field.value!.blur();
    expect(document.activeElement).toBe(document.body);
    w.unmount();
  });

  it("binds a check box both ways and names it by its label or slot", async () => {
    for (const template of [
      '<PqCheckbox v-model="v" label="Verified only" data-testid="c" />',
      '<PqCheckbox v-model="v" data-testid="c">Verified only</PqCheckbox>',
    ]) {
      const v = ref(false);
      const w = host(template, { v });
      const box = w.get("[data-testid=c]");
      expect([(w.get("label").element as HTMLLabelElement).control, w.get("label").text()]).toEqual([
        box.element,
        "Verified only",
      ]);
      await box.setValue(true);
      expect(v.value).toBe(true);
      v.value = false;
      await nextTick();
      expect((box.element as HTMLInputElement).checked).toBe(false);
      w.unmount();
    }
    const bare = host('<label>Agree <PqCheckbox v-model="v" /></label>', { v: ref(true) });
    expect(bare.findAll("label")).toHaveLength(1);
    expect((bare.get("label").element as HTMLLabelElement).control).toBe(bare.get("input").element);
    bare.unmount();
  });

  it("checks the radio button of the model's value and moves a slider's model", async () => {
    const policy = ref<string | null>("auto");
    const hours = ref(5);
    const w = host(
      '<PqRadio v-for="p in [\'auto\', \'never\']" :key="p" v-model="policy" :value="p" name="g" :data-testid="p" /><PqRange v-model="hours" min="0" max="10" data-testid="r" />',
      { policy, hours },
    );
    const checked = () =>
      ["auto", "never"].map((p) => (w.get(`[data-testid=${p}]`).element as HTMLInputElement).checked);
    expect(checked()).toEqual([true, false]);
    await w.get("[data-testid=never]").setValue(true);
    expect([policy.value, checked()]).toEqual(["never", [false, true]]);
    await w.get("[data-testid=r]").setValue("7");
    expect(hours.value).toBe(7);
    hours.value = 2;
    await nextTick();
    expect((w.get("[data-testid=r]").element as HTMLInputElement).value).toBe("2");
    w.unmount();
  });

  it("opens the file chooser on asking", () => {
    const picker = ref<InstanceType<typeof PqFilePicker> | null>(null);
    const w = host('<PqFilePicker ref="picker" accept="image/png" />', { picker });
    let clicked = 0;
    w.get("input").element.addEventListener("click", () => clicked++);
    picker.value!.open();
    expect([clicked, w.get("input").attributes("accept")]).toEqual([1, "image/png"]);
    w.unmount();
  });
});
