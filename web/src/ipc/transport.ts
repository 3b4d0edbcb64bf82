// One transport carries every command and event. The real one talks to the
// native side; the fake one (tests, plain browser) answers from scripts.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  /** Runs a command. Resolves with its JSON answer; rejects with the native
   *  error text (a string), or with an Error when the channel itself failed.
   *  With `keep`, see `KeptAnswers`. */
  invoke(command: string, payload: Record<string, unknown>, keep?: string): Promise<unknown>;
  /** Subscribes to a native event. Rejects when no event channel exists. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

/** The last answer read under each name a caller keeps it by: an answer
 *  whose JSON text is the very text read last under its name is answered
 *  with the value read then, not read again. A large list asked again
 *  unchanged (the owned library read again, say: tens of megabytes at
 *  50,000 games) then costs one comparison of the texts, and
 *  its caller sees at once that nothing changed (the same value). Whoever
 *  asks with a name must treat what it is answered as read-only. */
export class KeptAnswers {
  private readonly last = new Map<string, { text: string; value: unknown }>();

  read(text: string, keep: string | undefined): unknown {
    if (keep === undefined) return JSON.parse(text);
    const last = this.last.get(keep);
    if (last?.text === text) return last.value;
    const value: unknown = JSON.parse(text);
    this.last.set(keep, { text, value });
    return value;
  }
}

let current: Transport | null = null;

export function setTransport(transport: Transport): void {
  current = transport;
}

export function transport(): Transport {
  if (!current) throw new Error("IPC transport not installed");
  return current;
}
