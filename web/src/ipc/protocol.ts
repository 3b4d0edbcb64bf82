// The wire contract between the page and the native side. The native side
// matches these constants; nothing else in the web interface spells them.

/** Commands are POSTed to `${IPC_BASE}/${encodeURIComponent(name)}` with the
 *  JSON payload (an object with camelCase keys) as the body. */
export const IPC_BASE = "ipc://localhost";

/** A 2xx answer carries the command's JSON answer ("null" or an empty body
 *  for nothing). Any other status carries the command's error text as a
 *  plain UTF-8 body; it rejects the caller's promise with exactly that text. */
export const IPC_CONTENT_TYPE = "application/json";

/** A page that reads raw deflate bodies says so with this request header
 *  (value `BODY_CODING_DEFLATE_RAW`); the native side then codes a large
 *  answer's body so, and says it has with the `BODY_CODING_HEADER` answer
 *  header. Any other answer's body is as above. */
export const ACCEPT_BODY_CODING_HEADER = "X-Accept-Body-Coding";
export const BODY_CODING_HEADER = "X-Body-Coding";
export const BODY_CODING_DEFLATE_RAW = "deflate-raw";

/** Native events arrive as one DOM CustomEvent type dispatched on `window`. */
export const NATIVE_EVENT_DOM_TYPE = "pq-native-event";

/** The `detail` of every native event CustomEvent. */
export interface NativeEventDetail {
  /** The event's kebab-case name, e.g. "auth-offline-changed". */
  event: string;
  /** The event's JSON payload (null when it has none). */
  payload: unknown;
}

export function isNativeEventDetail(value: unknown): value is NativeEventDetail {
  return typeof value === "object" && value !== null && typeof (value as { event?: unknown }).event === "string";
}

export function commandUrl(command: string): string {
  return `${IPC_BASE}/${encodeURIComponent(command)}`;
}
