import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { errorHas } from "@/errors/humanize";
import { commands } from "@/ipc/commands";
import type { AccountProfile } from "@/ipc/generated/commands";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";
import { useRealtimeStore } from "./realtime";
import { useSessionStore } from "./session";

// The account profile (country, birth date, parental consents): loaded once
// per signed-in user outside an offline session, retried after a failure
// 15 s later, doubling up to 300 s; a load or a save resets the delay.

export const PROFILE_RETRY_FIRST_MS = 15_000;
export const PROFILE_RETRY_MAX_MS = 300_000;

/** The delay before the next try after `failures` failed loads in a row (1 or more). */
export function profileRetryDelay(failures: number): number {
  return Math.min(PROFILE_RETRY_MAX_MS, PROFILE_RETRY_FIRST_MS * 2 ** Math.max(0, failures - 1));
}

const SAVE_ERRORS = [
  "country_change_locked",
  "birthdate_already_set",
  "invalid_country",
  "invalid_birthdate",
  "invalid_parent_email",
  "parent_email_is_own",
  "minor_consent_required",
  "consent_recently_sent",
  "consent_daily_limit",
  "parental_consent_unavailable",
] as const;

/** The i18n key of a failed save's text: by the backend's code in it, else the generic one. */
export function profileErrorKey(error: unknown): string {
  const code = SAVE_ERRORS.find((c) => errorHas(error, c));
  return code ? `profile.errors.${code}` : "profile.errors.generic";
}

export const useProfileStore = defineStore("profile", () => {
  const session = useSessionStore();
  const generation = createGeneration();
  const profile = ref<AccountProfile | null>(null);
  const failures = ref(0);
  let retry: ReturnType<typeof setTimeout> | null = null;

  const incomplete = computed(() => profile.value !== null && !profile.value.complete);
  // After a sign-in the account is completed before the device's key is set
  // up: the other account dialogs wait until the first read has answered,
  // and while the profile is incomplete. A failed read holds nothing.
  const goesFirst = computed(
    () =>
      session.signedIn && !session.offline && (incomplete.value || (profile.value === null && failures.value === 0)),
  );
  const needsParent = computed(() => {
    const c = profile.value?.parental_consent;
    return !!c && c.required && c.state !== "confirmed";
  });

  // The backend holds the real-time connection of an account that waits for
  // a parent's agreement; once the agreement is confirmed it is opened again.
  function take(p: AccountProfile): void {
    const before = profile.value?.parental_consent;
    const waited = !!before && before.required && before.state !== "confirmed";
    profile.value = p;
    failures.value = 0;
    if (waited && p.parental_consent?.state === "confirmed")
      void useRealtimeStore()
        .connect()
        .catch((e: unknown) => console.warn("[profile] the real-time connection did not open again:", e));
  }

  function clearRetry(): void {
    if (retry !== null) clearTimeout(retry);
    retry = null;
  }

  async function load(): Promise<void> {
    clearRetry();
    if (!session.signedIn || session.offline) return;
    const started = generation.value;
    try {
      const p = unwrap(await commands.getAccountProfile());
      if (started !== generation.value) return;
      take(p);
    } catch (e) {
      if (started !== generation.value) return;
      failures.value++;
      console.warn("[profile] load failed:", e);
      retry = setTimeout(() => void load(), profileRetryDelay(failures.value));
    }
  }

  async function apply(work: () => Promise<AccountProfile>): Promise<AccountProfile | null> {
    const started = generation.value;
    const p = await work();
    if (started !== generation.value) return null;
    take(p);
    void load();
    return p;
  }

  /** Saves only what is given; throws the native error (see profileErrorKey). */
  const save = (country: string | null, birthdate: string | null) =>
    apply(async () => unwrap(await commands.updateAccountProfile(country, birthdate)));

  const requestConsent = (purpose: "account" | "premium", parentEmail: string, minorConsented: boolean) =>
    apply(async () => unwrap(await commands.requestParentalConsent(purpose, parentEmail, minorConsented)));

  function reset(): void {
    generation.bump();
    clearRetry();
    profile.value = null;
    failures.value = 0;
  }
  registerPerUserReset("profile", reset);

  return { profile, failures, incomplete, goesFirst, needsParent, load, save, requestConsent, reset };
});
