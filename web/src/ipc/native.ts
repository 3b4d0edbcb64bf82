import {
  ACCEPT_BODY_CODING_HEADER,
  BODY_CODING_DEFLATE_RAW,
  BODY_CODING_HEADER,
  IPC_CONTENT_TYPE,
  NATIVE_EVENT_DOM_TYPE,
  commandUrl,
  isNativeEventDetail,
} from "./protocol";
import { KeptAnswers, type EventHandler, type Transport, type Unlisten } from "./transport";

// The web view hands a custom scheme's body over in small pieces, each a
// turn of the native side's main loop: a large answer (the library of 50,000
// games is 137 MB) comes far sooner coded, where the page can read it.
const REQUEST_HEADERS: Record<string, string> =
  typeof DecompressionStream === "function"
    ? { "Content-Type": IPC_CONTENT_TYPE, [ACCEPT_BODY_CODING_HEADER]: BODY_CODING_DEFLATE_RAW }
    : { "Content-Type": IPC_CONTENT_TYPE };

/** A raw deflate body's text, decoded as it arrives. (Read piece by piece:
 *  in the window's engine this is some 30% quicker than a `Response` made
 *  of the decompressed stream.) */
async function inflatedText(body: ReadableStream<BufferSource>): Promise<string> {
  const reader = body.pipeThrough(new DecompressionStream(BODY_CODING_DEFLATE_RAW)).getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join("");
}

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
      headers: REQUEST_HEADERS,
      body: JSON.stringify(payload ?? {}),
    });
    const text =
      response.headers.get(BODY_CODING_HEADER) === BODY_CODING_DEFLATE_RAW && response.body
        ? await inflatedText(response.body)
        : await response.text();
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
