import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { errorHas, pinLockSeconds } from "@/errors/humanize";
import { commands } from "@/ipc/commands";
import type { AccountKeyRow, LocalStoreName } from "@/ipc/generated/commands";
import { unwrap } from "@/ipc/result";
import { createGeneration, registerPerUserReset } from "./generation";
import { useSessionStore } from "./session";

// This device's account keys: whether it may sign purchases and resales
// ("registered"), is new to the account ("new_device"), or the account has
// no key yet ("first_time"); play-only mode per user in "wallet-prefs.json";
// the account's key list. Bootstrap runs are chained so two never overlap,
// and answers for a user who is no longer current are dropped.

export const WALLET_PREFS_STORE: LocalStoreName = "wallet-prefs.json";
export type WalletStatus = "unknown" | "first_time" | "registered" | "new_device";
export type KeyDialog = "first_login" | "device_verification" | "recovery" | null;
/** Which dialogs a bootstrap run may open: none (a re-read), the device
 *  verification (every start; play-only keeps it shut), or also the
 *  first-login setup (only right after a sign-in, so "Play only for now"
 *  holds until the user signs in again). */
export type KeyDialogs = "none" | "device" | "first_login";

/** The native refusal when the user clicked "Cancel" in the signing dialog. */
export const DECLINED_BY_USER = "Signing error: Declined by the user";
export const isDeclined = (e: unknown) => errorHas(e, DECLINED_BY_USER);

export { pinLockSeconds };

/** Active: not revoked and not expired at `now`. */
export function isActiveKey(k: AccountKeyRow, now = Date.now()): boolean {
  if (k.revoked_at) return false;
  return !k.expires_at || Date.parse(k.expires_at) > now;
}

export const useAccountKeysStore = defineStore("account-keys", () => {
  const session = useSessionStore();
  const generation = createGeneration();
  const walletStatus = ref<WalletStatus>("unknown");
  const dialog = ref<KeyDialog>(null);
  const keys = ref<AccountKeyRow[]>([]);
  const hasSoftwareKey = ref(false);
  const hasRecoveryKey = ref(false);
  const isTestAccount = ref(false);
  const playOnly = ref(false);
  const localKeyId = ref<string | null>(null);
  const trustLevel = ref<"trusted" | "ephemeral" | null>(null);
  const logSubjectId = ref<string | null>(null);

  const canPurchase = computed(() => walletStatus.value === "registered" && !playOnly.value && !isTestAccount.value);
  const canSell = computed(() => canPurchase.value && hasRecoveryKey.value);
  const activeKeys = computed(() => keys.value.filter((k) => isActiveKey(k)));

  const prefKey = (name: string, userId: string) => `${name}:${userId}`;
  async function readPref(name: string, userId: string): Promise<boolean> {
    const r = await commands.localStoreGet(WALLET_PREFS_STORE, prefKey(name, userId));
    return r.status === "ok" && r.data === "true";
  }
  async function writePref(name: string, userId: string, on: boolean): Promise<void> {
    if (on) await commands.localStoreSet(WALLET_PREFS_STORE, prefKey(name, userId), "true");
    else await commands.localStoreDelete(WALLET_PREFS_STORE, prefKey(name, userId));
  }

  let chain: Promise<void> = Promise.resolve();
  /** Reads the account's keys and this device's key; `dialogs` says which
   *  dialog the run may open. */
  function bootstrap(dialogs: KeyDialogs = "device"): Promise<void> {
    chain = chain.catch(() => undefined).then(() => run(dialogs));
    return chain;
  }

  async function run(dialogs: KeyDialogs): Promise<void> {
    const userId = session.user?.id;
    if (!userId) return;
    const started = generation.value;
    const current = () => started === generation.value && session.user?.id === userId;
    try {
      const list = unwrap(await commands.listAccountKeys());
      const local = unwrap(await commands.getLocalAccountKeyInfo());
      const ready = await readPref("walletReady", userId);
      const onlyPlay = await readPref("playOnly", userId);
      if (!current()) return;
      keys.value = list.keys;
      logSubjectId.value = list.log_subject_id ?? null;
      hasRecoveryKey.value = list.has_recovery_key ?? false;
      isTestAccount.value = list.is_test_account ?? false;
      hasSoftwareKey.value = local.has_software_key;
      playOnly.value = onlyPlay;
      const known = local.key_id ? list.keys.find((k) => k.id === local.key_id && isActiveKey(k)) : undefined;
      localKeyId.value = known ? known.id : null;
      trustLevel.value = known ? (known.trust_level === "ephemeral" ? "ephemeral" : "trusted") : null;
      if (isTestAccount.value) {
        walletStatus.value = "first_time";
        return;
      }
      if (list.keys.length === 0) {
        walletStatus.value = "first_time";
        if (dialogs === "first_login") dialog.value = "first_login";
      } else if (known || ready) {
        walletStatus.value = "registered";
      } else {
        walletStatus.value = "new_device";
        if (dialogs !== "none" && !onlyPlay) dialog.value = "device_verification";
      }
    } catch (e) {
      console.warn("[account-keys] bootstrap failed:", e);
      if (current()) walletStatus.value = "unknown";
    }
  }

  async function setPlayOnly(on: boolean): Promise<void> {
    const userId = session.user?.id;
    if (!userId) return;
    await writePref("playOnly", userId, on);
    playOnly.value = on;
    if (on) dialog.value = null;
  }

  /** Enrols a new key: prepare, sign the entry with the new key itself,
   *  enrol; then marks the device ready and reads again. */
  async function enrol(
    kind: "software" | "ephemeral" | "recovery",
    publicKey: { public_key_spki_hex: string; key_type: string; trust_level: string },
    options: { pin?: string; label: string; addedVia: string; otp?: { code: string; verificationId: string } },
  ): Promise<void> {
    const userId = session.user?.id;
    const addedBy = localKeyId.value ?? activeKeys.value[0]?.id ?? null;
    const prepared = unwrap(
      await commands.prepareAccountKey({
        key_type: publicKey.key_type,
        trust_level: publicKey.trust_level,
        public_key_spki_hex: publicKey.public_key_spki_hex,
        added_via: options.addedVia,
        added_by_key_id: addedBy,
      }),
    );
    const keyId = kind === "recovery" ? "pending" : kind;
    const signed = unwrap(await commands.signOwnershipPayload(prepared.payload_hex, keyId, options.pin ?? null));
    unwrap(
      await commands.enrollAccountKey({
        key_type: publicKey.key_type,
        trust_level: publicKey.trust_level,
        public_key_spki_hex: publicKey.public_key_spki_hex,
        label: options.label,
        added_via: options.addedVia,
        payload_id: prepared.payload_id,
        signature_hex: signed.signature_hex,
        otp_code: options.otp?.code ?? null,
        otp_verification_id: options.otp?.verificationId ?? null,
        added_by_key_id: addedBy,
      }),
    );
    if (userId && kind !== "recovery") {
      await writePref("walletReady", userId, true);
      await writePref("playOnly", userId, false);
    }
    dialog.value = null;
    await bootstrap("none");
  }

  /** Revokes another key with this machine's key. */
  async function revoke(keyId: string, pin: string | null): Promise<void> {
    const own = localKeyId.value;
    if (!own) throw new Error("This machine has no signing key that can revoke another key.");
    const prepared = unwrap(await commands.prepareRevokePayload(keyId, own, "user_revoked"));
    const signed = unwrap(await commands.signOwnershipPayload(prepared.payload_hex, own, pin));
    unwrap(
      await commands.revokeAccountKey(keyId, {
        revoked_by_key_id: own,
        reason: "user_revoked",
        payload_id: prepared.payload_id,
        signature_hex: signed.signature_hex,
      }),
    );
    await bootstrap("none");
  }

  // The steps the key dialogs run.
  const createSoftwareKey = async (pin: string) => unwrap(await commands.createSoftwareAccountKey(pin));
  const createEphemeralKey = async () => unwrap(await commands.createEphemeralAccountKey());
  const sendOtp = async () => unwrap(await commands.sendAccountKeyOtp());
  const generatePhrase = async () => unwrap(await commands.generateRecoveryPhrase());
  /** Words are sent trimmed and lower-cased. */
  const confirmPhrase = async (answers: { index: number; word: string }[]) =>
    unwrap(
      await commands.confirmRecoveryPhrase(answers.map((a) => ({ index: a.index, word: a.word.trim().toLowerCase() }))),
    );

  function reset(): void {
    generation.bump();
    walletStatus.value = "unknown";
    dialog.value = null;
    keys.value = [];
    hasSoftwareKey.value = false;
    hasRecoveryKey.value = false;
    isTestAccount.value = false;
    playOnly.value = false;
    localKeyId.value = null;
    trustLevel.value = null;
    logSubjectId.value = null;
  }
  registerPerUserReset("account-keys", reset);

  return {
    walletStatus,
    dialog,
    keys,
    activeKeys,
    hasSoftwareKey,
    hasRecoveryKey,
    isTestAccount,
    playOnly,
    localKeyId,
    trustLevel,
    logSubjectId,
    canPurchase,
    canSell,
    bootstrap,
    setPlayOnly,
    createSoftwareKey,
    createEphemeralKey,
    sendOtp,
    generatePhrase,
    confirmPhrase,
    enrol,
    revoke,
    reset,
  };
});
