import type { EventPayload } from "./events";
import type { CommandAnswers, CommandArguments } from "./generated/commands";
import { KeptAnswers, type EventHandler, type Transport, type Unlisten } from "./transport";

/** What the native side answers `C` with when it succeeds: the declared
 *  answer of a described command, anything for one without a native body. */
export type FakeAnswer<C extends string> = C extends keyof CommandAnswers ? CommandAnswers[C] : unknown;
/** The payload `C` is sent: its declared arguments, or any object. */
export type FakeArguments<C extends string> = C extends keyof CommandArguments
  ? CommandArguments[C]
  : Record<string, unknown>;
/** A scripted outcome: the answer, a native error text (`fakeError`), or
 *  nothing for a command whose answer may be null. */
export type FakeOutcome<C extends string> =
  FakeAnswer<C> | FakeErrorValue | (null extends FakeAnswer<C> ? void : never);

/** What crosses the native channel is a copy, as JSON: a scripted answer or
 *  event that its script changes later does not change what the page holds. */
const wire = <T>(value: T): T => (value === null ? value : (JSON.parse(JSON.stringify(value)) as T));

/** A task of its own, soon after this one: a message to itself, which no
 *  timer's least delay holds back. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** A scripted answer as a function of the payload. Throw a string (or return
 *  `fakeError(text)`) to reject like a native error text. */
export type FakeHandler<C extends string = string> = (
  payload: FakeArguments<C>,
) => FakeOutcome<C> | Promise<FakeOutcome<C>>;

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
  private readonly handlers = new Map<string, (payload: Record<string, unknown>) => unknown>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  /** When false, `listen` rejects as if no event channel existed. */
  eventsAvailable = true;
  /** When true, a command is answered in a task of its own, as the native
   *  channel's answers come (a fetch's response), not within the caller's
   *  task: what the page does after asking (drawing a frame, say) is not held
   *  up by the answer. Off in tests, which flush the answers they script. */
  answersInTask = false;
  /** Commands asked and not answered yet. */
  pending = 0;
  private readonly kept = new KeptAnswers();

  /** Scripts `command`: a handler of its payload, or the one outcome. A
   *  described command must be answered in its declared result form. */
  on<C extends string>(command: C, handler: FakeHandler<C> | FakeOutcome<C>): this {
    this.handlers.set(
      command,
      typeof handler === "function" ? (handler as (payload: Record<string, unknown>) => unknown) : () => handler,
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

  async invoke(command: string, payload: Record<string, unknown>, keep?: string): Promise<unknown> {
    this.calls.push({ command, payload });
    this.pending++;
    try {
      return await this.answer(command, payload, keep);
    } finally {
      this.pending--;
    }
  }

  private async answer(command: string, payload: Record<string, unknown>, keep?: string): Promise<unknown> {
    if (this.answersInTask) await nextTask();
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    const value = await handler(payload);
    if (typeof value === "object" && value !== null && ERROR in value) {
      throw (value as FakeErrorValue)[ERROR];
    }
    // Across the channel as JSON, as `wire` copies; read under `keep` when named.
    return value === undefined ? null : this.kept.read(JSON.stringify(value), keep);
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.eventsAvailable) throw new Error(`event channel unavailable (${event})`);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Delivers a native event to every listener. */
  emit<E extends string>(event: E, payload: EventPayload<E> | null = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(wire(payload));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
