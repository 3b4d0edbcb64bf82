import { OFFLINE_MARKER, errorHas } from "@/errors/humanize";
import { commands } from "@/ipc/commands";

// Product analytics. The service is configured by two build settings; without
// a project key nothing is ever sent. With a key, nothing is sent either
// until the user turns the `analyticsEnabled` preference on (it is off by
// default); session replay has its own switch, off by default too.

export interface AnalyticsClient {
  capture(event: string, properties: Record<string, unknown>): void;
  setReplay(on: boolean): void;
  optOut(): void;
  optIn(): void;
  identify(id: string, properties: Record<string, unknown>): void;
  reset(): void;
  /** Starts recording now and answers the session id with a link to its
   *  replay from `secondsBack` seconds ago. */
  startReplay?(secondsBack: number): { sessionId: string; url: string };
  /** The feature flags of the one using the app, from the service. */
  loadFlags?(): Promise<Record<string, unknown>>;
}

// Matched case-insensitively, all but the offline marker.
const DROPPED_EXCEPTIONS = [
  "resizeobserver loop",
  "aborterror",
  "the operation was aborted",
  "user not authenticated",
  "request failed: error sending request",
  "failed to fetch",
  "connection refused",
  "operation timed out",
  "networkerror when attempting to fetch",
].map((m) => new RegExp(m.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "i"));

/** Whether an exception report with this text is dropped before sending. */
export function shouldDropException(text: string): boolean {
  if (text === "") return false;
  if (errorHas(text, OFFLINE_MARKER, ...DROPPED_EXCEPTIONS)) return true;
  return errorHas(text, /API error 4\d\d/) && !errorHas(text, "FST_ERR_VALIDATION");
}

/** Drops properties with empty values. */
export function cleanProperties(props: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === "") continue;
    out[k] = v;
  }
  return out;
}

/** The path of a navigation as analytics records it: never its query or hash. */
export function navigationPath(path: string): string {
  return path.split(/[?#]/)[0]!;
}

class Analytics {
  private client: AnalyticsClient | null = null;
  private consent = false;
  private replay = false;
  private sessionSent = false;
  readonly environment: Record<string, unknown> = {};
  lastPath: string | null = null;
  private identified: string | null = null;
  private sessionId: string | null = null;
  private flagSink: ((flags: Record<string, unknown>) => void) | null = null;
  private flagFailed: ((error: unknown) => void) | null = null;

  get projectKey(): string | undefined {
    return import.meta.env.VITE_PQ_ANALYTICS_KEY || undefined;
  }

  /** The service's ingestion endpoint, as the build names it; none is built
   *  in, so a build without one sends nothing. */
  get host(): string | undefined {
    return import.meta.env.VITE_PQ_ANALYTICS_HOST || undefined;
  }

  /** Both build settings are needed to reach the service. */
  get configured(): boolean {
    return this.projectKey !== undefined && this.host !== undefined;
  }

  /** Whether the service client can record a session at all (ours has no
   *  session replay). */
  get recordsSessions(): boolean {
    return this.client?.startReplay !== undefined;
  }

  get capturing(): boolean {
    return this.client !== null && this.consent;
  }

  /** Installs the service client (only done when a project key is built in). */
  attach(client: AnalyticsClient): void {
    this.client = client;
    if (this.consent) client.optIn();
    else client.optOut();
    client.setReplay(this.consent && this.replay);
  }

  setConsent(enabled: boolean, replay: boolean): void {
    const changed = enabled !== this.consent;
    this.consent = enabled;
    this.replay = replay;
    if (this.client) {
      if (enabled) this.client.optIn();
      else this.client.optOut();
      this.client.setReplay(enabled && replay);
    }
    if (!enabled && this.sessionSent) {
      this.sessionSent = false;
      void commands.setDiagnosticsSession(null).catch(() => undefined);
    } else if (enabled && !this.sessionSent && this.sessionId !== null) {
      this.onSessionId(this.sessionId);
    }
    // Who the flags are for changed: they are asked for again.
    if (changed && this.client?.loadFlags && this.flagSink)
      void this.reloadFlags().catch((e: unknown) => this.flagFailed?.(e));
  }

  /** Where the flags the service delivers go (the flags store). */
  onFlags(sink: (flags: Record<string, unknown>) => void, failed: (error: unknown) => void): void {
    this.flagSink = sink;
    this.flagFailed = failed;
  }

  /** Asks the service for the flags and hands them on; rejects when there is
   *  no service or it could not be reached. */
  async reloadFlags(): Promise<void> {
    if (!this.client?.loadFlags) throw new Error("no analytics service in this build");
    const flags = await this.client.loadFlags();
    this.flagSink?.(flags);
  }

  /** A new analytics session id: the native side sends it with backend
   *  requests, but only while the user agreed to analytics. */
  onSessionId(id: string | null): void {
    this.sessionId = id;
    const value = this.consent ? id : null;
    this.sessionSent = value !== null;
    void commands.setDiagnosticsSession(value).catch(() => undefined);
  }

  register(props: Record<string, unknown>): void {
    Object.assign(this.environment, props);
  }

  capture(event: string, props: Record<string, unknown> = {}): void {
    if (!this.capturing) return;
    this.client!.capture(event, cleanProperties({ ...this.environment, ...props }));
  }

  /** Identifies the signed-in user; a different user resets the identity first. */
  identify(user: { id: string; email: string | null; pseudo: string | null }): void {
    if (this.identified !== null && this.identified !== user.id) this.client?.reset();
    this.identified = user.id;
    if (this.capturing) this.client!.identify(user.id, cleanProperties({ email: user.email, pseudo: user.pseudo }));
  }

  resetIdentity(): void {
    this.identified = null;
    this.client?.reset();
  }

  /** The replay a bug report carries: only while the service runs, the user
   *  agreed to analytics and session replay is on. Any failure leaves the
   *  report without one. */
  replayForBugReport(): { sessionId: string; url: string } | null {
    if (!this.client?.startReplay || !this.consent || !this.replay) return null;
    try {
      return this.client.startReplay(60);
    } catch (e) {
      console.warn("[analytics] could not start the replay for a bug report:", e);
      return null;
    }
  }

  recordNavigation(path: string): void {
    this.lastPath = navigationPath(path);
  }
}

export const analytics = new Analytics();
