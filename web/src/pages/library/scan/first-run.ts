// The first run of the library on this PC for an account: when it is due,
// how far the scan has come, and what its step line says.

import { computed, type ComputedRef } from "vue";
import type { LibraryScanProgress } from "@/ipc/types";
import { useFlagsStore } from "@/stores/flags";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { SOURCE_LABELS, SOURCE_ORDER } from "../external/external";

/** Every source the scan reads, the owned library aside. */
export const SCANNED_SOURCES = SOURCE_ORDER.filter((s) => s !== "pylora");

/** Due once the preferences are loaded, with library sync on, for a
 *  signed-in user whose id is not yet among the scanned accounts. */
export function firstRunDue(
  prefsLoaded: boolean,
  librarySync: boolean,
  userId: string | undefined,
  scanned: readonly string[],
): boolean {
  return prefsLoaded && librarySync && userId !== undefined && !scanned.includes(userId);
}

export function useFirstRunDue(): ComputedRef<boolean> {
  const prefs = usePreferencesStore();
  const flags = useFlagsStore();
  const session = useSessionStore();
  return computed(() =>
    firstRunDue(prefs.loaded, flags.isOn("library-sync"), session.user?.id, prefs.prefs.scannedAccounts),
  );
}

/** The bar in percent: 100 when done, 96 while discovery still runs, else the
 *  share of the sources already reported, kept between 8 and 92. */
export function firstRunPercent(progress: LibraryScanProgress | null, discovering: boolean, done: boolean): number {
  if (done) return 100;
  if (discovering) return 96;
  const reported = progress?.sources.length ?? 0;
  const share = Math.round((reported / SCANNED_SOURCES.length) * 100);
  return Math.min(92, Math.max(8, share));
}

export type StepLine =
  { key: "discovering" } | { key: "manifests" } | { key: "source"; source: string } | { key: "step"; step: string };

/** What the step line says: discovery, else the source or step the scan
 *  reported, else the launchers' manifests being read. */
export function firstRunStep(progress: LibraryScanProgress | null, discovering: boolean): StepLine {
  if (discovering) return { key: "discovering" };
  const step = progress?.step ?? "";
  if (step === "") return { key: "manifests" };
  if (step in SOURCE_LABELS) return { key: "source", source: SOURCE_LABELS[step as keyof typeof SOURCE_LABELS] };
  return { key: "step", step };
}
