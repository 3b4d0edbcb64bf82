// One transport carries every command and event. The real one talks to the
// native side; the fake one (tests, plain browser) answers from scripts.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  /** Runs a command. Resolves with its JSON answer; rejects with the native
   *  error text (a string), or with an Error when the channel itself failed. */
  invoke(command: string, payload: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event. Rejects when no event channel exists. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

let current: Transport | null = null;

export function setTransport(transport: Transport): void {
  current = transport;
}

export function transport(): Transport {
  if (!current) throw new Error("IPC transport not installed");
  return current;
}
