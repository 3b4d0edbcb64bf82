import type { EventPayloads } from "./generated/commands";
import { transport, type EventHandler, type Unlisten } from "./transport";

/** The payload of `E`: its declared record for an event the native side
 *  emits, unknown for one it does not emit yet. */
export type EventPayload<E extends string> = E extends keyof EventPayloads ? EventPayloads[E] : unknown;

/** A handler of the event `E`. */
export type PayloadHandler<E extends string> = (payload: EventPayload<E>) => void;

// Module-level handles: each subscription is made once per application.
const once = new Map<string, Promise<Unlisten | null>>();

/**
 * Subscribes `handler` to `event` under `key` unless that key is already
 * subscribed. A missing event channel is logged and answers null.
 */
export function subscribeOnce<E extends string>(
  key: string,
  event: E,
  handler: PayloadHandler<E>,
): Promise<Unlisten | null> {
  const existing = once.get(key);
  if (existing) return existing;
  const pending = transport()
    .listen(event, handler as EventHandler)
    .catch((e: unknown) => {
      console.warn(`[events] ${event} unavailable:`, e);
      once.delete(key);
      return null;
    });
  once.set(key, pending);
  return pending;
}

/** Ends a subscription made by `subscribeOnce`. */
export async function unsubscribe(key: string): Promise<void> {
  const pending = once.get(key);
  once.delete(key);
  const unlisten = await pending;
  unlisten?.();
}

/** A subscription that lives while at least one user holds it. */
export function refCounted<E extends string>(event: E, handler: PayloadHandler<E>) {
  let users = 0;
  let unlisten: Promise<Unlisten | null> | null = null;
  return {
    acquire(): void {
      if (users++ === 0) {
        unlisten = transport()
          .listen(event, handler as EventHandler)
          .catch((e: unknown) => {
            console.warn(`[events] ${event} unavailable:`, e);
            return null;
          });
      }
    },
    release(): void {
      if (users === 0) return;
      if (--users === 0 && unlisten) {
        const p = unlisten;
        unlisten = null;
        void p.then((u) => u?.());
      }
    },
    get users() {
      return users;
    },
  };
}

/** Test helper: forgets every once-per-application subscription. */
export function resetSubscriptionsForTests(): void {
  once.clear();
}
