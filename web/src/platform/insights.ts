import type { AnalyticsClient } from "./analytics";

// The client of our analytics service ("insights"): the feature flags of the
// one using the app, and the events captured while the user agreed to share
// usage data. The service takes JSON sent as plain text (no preflight) at
// "{host}/flags" and "{host}/capture", each carrying the build's project key:
//
//   POST {host}/flags    {"project_key", "distinct_id"}  -> {"flags": {name: bool}}
//   POST {host}/capture  {"project_key", "distinct_id", "session_id", "event", "properties"}
//
// The anonymous id stays on this machine in local storage; an identified
// user is known by the account's id. No session is recorded: the client has
// no session replay.

export const INSIGHTS_ID_KEY = "pylora.insights.distinct-id";
const FLAGS_TIMEOUT_MS = 10_000;

export interface InsightsOptions {
  host: string;
  projectKey: string;
  storage?: Storage | null;
  fetch?: typeof fetch;
  newId?: () => string;
}

export interface InsightsClient extends AnalyticsClient {
  /** This launch's session id (36 characters), for the backend's diagnostics header. */
  readonly sessionId: string;
  loadFlags(): Promise<Record<string, unknown>>;
}

/** The flags of a "/flags" answer: its `flags` object, else an error. */
export function readFlagsAnswer(body: unknown): Record<string, unknown> {
  const flags = typeof body === "object" && body !== null ? (body as { flags?: unknown }).flags : undefined;
  if (typeof flags !== "object" || flags === null || Array.isArray(flags))
    throw new Error("the analytics service answered without flags");
  return flags as Record<string, unknown>;
}

export function createInsightsClient(options: InsightsOptions): InsightsClient {
  const send = options.fetch ?? ((input, init) => fetch(input, init));
  const newId = options.newId ?? (() => crypto.randomUUID());
  const host = options.host.replace(/\/+$/, "");
  let anonymousId = options.storage?.getItem(INSIGHTS_ID_KEY) ?? null;
  if (!anonymousId) {
    anonymousId = newId();
    try {
      options.storage?.setItem(INSIGHTS_ID_KEY, anonymousId);
    } catch (e) {
      console.warn("[analytics] could not keep the anonymous id:", e);
    }
  }
  let identified: string | null = null;
  let capturing = false;
  const sessionId = newId();
  const distinctId = () => identified ?? anonymousId!;

  const post = (path: string, body: Record<string, unknown>, init: RequestInit = {}) =>
    send(`${host}${path}`, {
      method: "POST",
      headers: { "content-type": "text/plain" },
      body: JSON.stringify({ project_key: options.projectKey, distinct_id: distinctId(), ...body }),
      ...init,
    });

  return {
    sessionId,
    async loadFlags() {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), FLAGS_TIMEOUT_MS);
      try {
        const answer = await post("/flags", {}, { signal: controller.signal });
        if (!answer.ok) throw new Error(`the analytics service answered ${answer.status}`);
        return readFlagsAnswer(await answer.json());
      } finally {
        clearTimeout(timer);
      }
    },
    capture(event, properties) {
      if (!capturing) return;
      void post("/capture", { session_id: sessionId, event, properties }, { keepalive: true }).catch((e: unknown) =>
        console.warn("[analytics] an event could not be sent:", e),
      );
    },
    setReplay() {
      // No session replay in this client.
    },
    optOut() {
      capturing = false;
    },
    optIn() {
      capturing = true;
    },
    identify(id) {
      identified = id;
    },
    reset() {
      identified = null;
    },
  };
}
