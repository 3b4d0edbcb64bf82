import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import type { BugLogPreview, CreatedBugReport, SendBugReportInput } from "@/ipc/generated/commands";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";

export const useSupportStore = defineStore("support", () => {
  const unread = ref(0);
  const generation = createGeneration();

  async function refreshUnread(): Promise<void> {
    await generation.guard(
      async () => unwrap(await commands.getSupportUnreadCount()),
      (r) => (unread.value = r.count),
    );
  }

  /** The log sample a bug report would carry for this window. */
  async function previewBugLogs(windowMinutes: number): Promise<BugLogPreview> {
    return unwrap(await commands.previewBugReportLogs(windowMinutes));
  }

  async function sendBugReport(input: SendBugReportInput): Promise<CreatedBugReport> {
    return unwrap(await commands.sendBugReport(input));
  }

  function reset(): void {
    generation.bump();
    unread.value = 0;
  }
  registerPerUserReset("support", reset);

  return { unread, refreshUnread, previewBugLogs, sendBugReport, reset };
});
