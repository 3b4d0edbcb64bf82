import { transport, type EventHandler, type Unlisten } from "./transport";

// Module-level handles: each subscription is made once per application.
const once = new Map<string, Promise<Unlisten | null>>();

/**
 * Subscribes `handler` to `event` under `key` unless that key is already
 * subscribed. A missing event channel is logged and answers null.
 */
export function subscribeOnce(key: string, event: string, handler: EventHandler): Promise<Unlisten | null> {
  const existing = once.get(key);
  if (existing) return existing;
  const pending = transport()
    .listen(event, handler)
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
export function refCounted(event: string, handler: EventHandler) {
  let users = 0;
  let unlisten: Promise<Unlisten | null> | null = null;
  return {
    acquire(): void {
      if (users++ === 0) {
        unlisten = transport()
          .listen(event, handler)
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
