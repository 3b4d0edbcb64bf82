import { defineStore } from "pinia";
import { ref } from "vue";
import { commands, events } from "@/ipc/commands";
import { subscribeOnce } from "@/ipc/events";
import { registerPerUserReset } from "./generation";

export type RealtimeHandler = (data: unknown) => void;

/** The WebSocket's connected flag and the handlers per real-time type. */
export const useRealtimeStore = defineStore("realtime", () => {
  const connected = ref(false);
  const handlers = new Map<string, Set<RealtimeHandler>>();

  function dispatch(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as { type?: unknown; event_type?: unknown; data?: unknown };
    const type = typeof p.type === "string" ? p.type : typeof p.event_type === "string" ? p.event_type : null;
    if (!type) return;
    for (const h of [...(handlers.get(type) ?? [])]) {
      try {
        h(p.data);
      } catch (e) {
        console.warn(`[realtime] handler for ${type} failed:`, e);
      }
    }
  }

  async function subscribe(): Promise<void> {
    await subscribeOnce("realtime:status", events.wsStatus, (p) => {
      connected.value = (p as { connected?: unknown } | null)?.connected === true;
    });
    await subscribeOnce("realtime:event", events.wsEvent, dispatch);
  }

  function on(type: string, handler: RealtimeHandler): () => void {
    let set = handlers.get(type);
    if (!set) handlers.set(type, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  async function connect(): Promise<void> {
    await subscribe();
    const r = await commands.wsConnect();
    if (r.status === "error") throw new Error(r.error);
  }

  async function disconnect(): Promise<void> {
    connected.value = false;
    const r = await commands.wsDisconnect();
    if (r.status === "error") console.warn("[realtime] disconnect failed:", r.error);
  }

  function reset(): void {
    void disconnect();
  }
  registerPerUserReset("realtime", reset);

  return { connected, on, connect, disconnect, dispatch, reset };
});
