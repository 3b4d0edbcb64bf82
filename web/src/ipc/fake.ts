import type { EventHandler, Transport, Unlisten } from "./transport";

/** A scripted answer: a value, or a function of the payload. Throw a string
 *  (or return `fakeError(text)`) to reject like a native error text. */
export type FakeHandler = (payload: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  command: string;
  payload: Record<string, unknown>;
}

const ERROR = Symbol("fake-error");
interface FakeErrorValue {
  [ERROR]: string;
}

/** Makes a scripted handler reject with the native error `text`. */
export function fakeError(text: string): FakeErrorValue {
  return { [ERROR]: text };
}

/**
 * In-memory IPC for tests and for running the page in a plain browser.
 * Commands without a script reject with the native side's own text for an
 * unknown command.
 */
export class FakeIpc implements Transport {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  /** When false, `listen` rejects as if no event channel existed. */
  eventsAvailable = true;

  on(command: string, handler: FakeHandler): this;
  on(command: string, value: unknown): this;
  on(command: string, handler: unknown): this {
    this.handlers.set(
      command,
      typeof handler === "function" ? (handler as FakeHandler) : () => handler,
    );
    return this;
  }

  off(command: string): this {
    this.handlers.delete(command);
    return this;
  }

  callsOf(command: string): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  async invoke(command: string, payload: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, payload });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    const value = await handler(payload);
    if (typeof value === "object" && value !== null && ERROR in value) {
      throw (value as FakeErrorValue)[ERROR];
    }
    return value === undefined ? null : value;
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.eventsAvailable) throw new Error(`event channel unavailable (${event})`);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Delivers a native event to every listener. */
  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
