import { describe, expect, it } from "vitest";
import { useDialogStore } from "@/stores/dialogs";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

describe("menu entries without their feature yet", () => {
  it("Report a bug says it is not available instead of closing with nothing shown", () => {
    freshApp();
    useDialogStore().openBugReport();
    expect(useToastStore().toasts.map((x) => [x.title, x.status])).toEqual([
      ["Report a bug", "Bug reports are not available in this version yet."],
    ]);
  });
});
