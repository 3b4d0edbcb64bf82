// Console forwarding: console.error and console.warn still print, and also
// go to the program log through write_frontend_log, at most 20 messages per
// one-second window; the rest are counted and reported once the window ends.
// A command's failure (an ApiError) is written as its text: its stack only
// shows where the answer was unwrapped, so the log keeps stacks for faults.
import { ApiError } from "@/ipc/result";

export const FORWARD_LIMIT = 20;
export const FORWARD_WINDOW_MS = 1000;

export type LogSink = (level: "error" | "warn", message: string) => Promise<unknown> | unknown;

export function formatArg(arg: unknown): string {
  if (typeof arg === "string") return arg;
  if (arg instanceof ApiError) return `${arg.name}: ${arg.message}`;
  if (arg instanceof Error) return arg.stack ?? `${arg.name}: ${arg.message}`;
  try {
    const json = JSON.stringify(arg);
    return json === undefined ? String(arg) : json;
  } catch {
    return String(arg);
  }
}

export function formatArgs(args: readonly unknown[]): string {
  return args.map(formatArg).join(" ");
}

/** The rate-limited sender; `now` and timers are injectable for tests. */
export function createForwarder(
  sink: LogSink,
  clock: { now: () => number; setTimeout: (fn: () => void, ms: number) => unknown } = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  },
) {
  let windowStart = -Infinity;
  let sent = 0;
  let dropped = 0;
  const send = (level: "error" | "warn", message: string) => {
    try {
      void Promise.resolve(sink(level, message)).catch(() => undefined);
    } catch {
      // the log command failing is ignored
    }
  };
  return (level: "error" | "warn", message: string) => {
    const now = clock.now();
    if (now - windowStart >= FORWARD_WINDOW_MS) {
      windowStart = now;
      sent = 0;
      dropped = 0;
      clock.setTimeout(() => {
        if (dropped > 0) send("warn", `${dropped} console messages dropped (over ${FORWARD_LIMIT}/s)`);
        dropped = 0;
      }, FORWARD_WINDOW_MS);
    }
    if (sent < FORWARD_LIMIT) {
      sent++;
      send(level, message);
    } else {
      dropped++;
    }
  };
}

let installed = false;

export function installConsoleForwarding(sink: LogSink): void {
  if (installed) return;
  installed = true;
  const forward = createForwarder(sink);
  for (const level of ["error", "warn"] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      original(...args);
      forward(level, formatArgs(args));
    };
  }
  window.addEventListener("error", (e) => forward("error", formatArg(e.error ?? e.message)));
  window.addEventListener("unhandledrejection", (e) => forward("error", `Unhandled rejection: ${formatArg(e.reason)}`));
}
