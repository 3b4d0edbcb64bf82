import type { FlagSource } from "@/stores/flags";

// What the feature-flags section says of where the flags stand.

export type FlagStatus =
  | { kind: "local" } // no analytics service in this build
  | { kind: "awaiting" } // configured, no answer yet this session
  | { kind: "answered"; at: number };

export function flagStatus(state: { remote: boolean; answeredAt: number | null }): FlagStatus {
  if (!state.remote) return { kind: "local" };
  return state.answeredAt === null ? { kind: "awaiting" } : { kind: "answered", at: state.answeredAt };
}

/** The catalogue key of a flag's source. */
export function sourceKey(source: FlagSource): string {
  return `settings.flags.source.${source}`;
}
