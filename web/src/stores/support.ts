import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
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

  function reset(): void {
    generation.bump();
    unread.value = 0;
  }
  registerPerUserReset("support", reset);

  return { unread, refreshUnread, reset };
});
