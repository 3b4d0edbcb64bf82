import { describe, expect, it } from "vitest";
import { useDialogStore } from "@/stores/dialogs";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

describe("the bug report", () => {
  it("Report a bug opens its dialog rather than a notice", () => {
    freshApp();
    useDialogStore().openBugReport();
    expect(useDialogStore().bugReportOpen).toBe(true);
    expect(useToastStore().toasts).toEqual([]);
  });
});
