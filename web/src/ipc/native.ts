import { IPC_CONTENT_TYPE, NATIVE_EVENT_DOM_TYPE, commandUrl, isNativeEventDetail } from "./protocol";
import { KeptAnswers, type EventHandler, type Transport, type Unlisten } from "./transport";

/** The transport of the embedded page: fetch to the IPC scheme, events as
 *  DOM CustomEvents on `window`. */
export class NativeTransport implements Transport {
  private readonly kept = new KeptAnswers();

  constructor(
    private readonly target: Window = window,
    private readonly fetcher: typeof fetch = (...args) => fetch(...args),
  ) {}

  async invoke(command: string, payload: Record<string, unknown>, keep?: string): Promise<unknown> {
    // A fetch failure (no native side) throws a TypeError: a genuine
    // exception that the bindings pass on instead of wrapping.
    const response = await this.fetcher(commandUrl(command), {
      method: "POST",
      headers: { "Content-Type": IPC_CONTENT_TYPE },
      body: JSON.stringify(payload ?? {}),
    });
    const text = await response.text();
    if (!response.ok) throw text;
    if (text.trim() === "") return null;
    return this.kept.read(text, keep);
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const listener = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (isNativeEventDetail(detail) && detail.event === event) handler(detail.payload);
    };
    this.target.addEventListener(NATIVE_EVENT_DOM_TYPE, listener);
    return () => this.target.removeEventListener(NATIVE_EVENT_DOM_TYPE, listener);
  }
}
