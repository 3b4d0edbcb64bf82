import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { unwrap, type CommandResult } from "@/ipc/result";
import { commands, events } from "@/ipc/commands";
import { subscribeOnce } from "@/ipc/events";
import type { AuthProfile, AuthResult, RememberedAccountsList, User } from "@/ipc/types";
import { createGeneration, shared } from "./generation";

export const useSessionStore = defineStore("session", () => {
  const user = ref<User | null>(null);
  const authenticated = ref(false);
  const offline = ref(false);
  const loading = ref(false);
  const initialised = ref(false);
  const error = ref<string | null>(null);
  const generation = createGeneration();

  const signedIn = computed(() => authenticated.value && user.value !== null);

  async function readSnapshot(): Promise<void> {
    const snap = await commands.authSnapshot();
    if (snap.status === "ok") {
      authenticated.value = snap.data.authenticated;
      offline.value = snap.data.offline;
      user.value = snap.data.authenticated ? snap.data.user : null;
    } else {
      console.warn("[session] auth snapshot failed:", snap.error);
    }
  }

  const init = shared(async () => {
    loading.value = true;
    try {
      // A failed restore answers `restored` false and is logged natively; an
      // error answer is only logged. The snapshot below is what the shell shows.
      const restored = await commands.restoreSession();
      if (restored.status === "error") console.warn("[session] restore failed:", restored.error);
    } catch (e) {
      console.warn("[session] restore failed:", e);
    }
    try {
      await readSnapshot();
    } catch (e) {
      console.warn("[session] initialisation failed:", e);
    } finally {
      loading.value = false;
      initialised.value = true;
    }
  });

  /** Restores the last session once; concurrent callers share the run. */
  function initialise(): Promise<void> {
    if (initialised.value) return Promise.resolve();
    return init.run();
  }

  function setOffline(value: boolean): void {
    offline.value = value;
  }

  function applyAuthResult(result: AuthResult): void {
    if (result.success && result.user) {
      generation.bump();
      user.value = result.user;
      authenticated.value = true;
      offline.value = result.offline;
      error.value = null;
    }
  }

  /** Forgets the signed-in user, with an optional message for the sign-in page. */
  function clear(message: string | null = null): void {
    generation.bump();
    user.value = null;
    authenticated.value = false;
    error.value = message;
  }

  async function startLogin(loginHint: string | null) {
    return commands.startLogin(loginHint);
  }

  /** Whether the account just signed in is missing from the accounts this
   *  device remembers: the secret store refused to keep it (a cancelled
   *  keyring prompt), so the next start asks to sign in again. */
  async function isRemembered(userId: string): Promise<boolean> {
    try {
      const list = await commands.listRememberedAccounts();
      return list.accounts.some((a) => a.id === userId);
    } catch (e) {
      console.warn("[session] remembered accounts unavailable:", e);
      return true;
    }
  }

  async function handleCallback(code: string, state: string) {
    const result = await commands.handleCallback(code, state);
    if (result.status === "ok") applyAuthResult(result.data);
    return result;
  }

  /** Failures come back in the answer (`success` false), never as a
   *  rejection; an error answer becomes such an answer with its text. */
  async function switchAccount(userId: string): Promise<AuthResult> {
    const result = await commands.switchAccount(userId);
    if (result.status === "error") {
      return { success: false, error: result.error, error_code: null, user: null, offline: false };
    }
    applyAuthResult(result.data);
    return result.data;
  }

  async function logout(full: boolean): Promise<void> {
    const result = await commands.logout(full);
    if (result.status === "error") console.warn("[session] logout failed:", result.error);
    clear();
  }

  /** Whether a usable token came back; an error answer counts as no. */
  async function forceRefresh(): Promise<boolean> {
    const refreshed = await commands.forceRefreshSession();
    if (refreshed.status === "error") {
      console.warn("[session] forced refresh failed:", refreshed.error);
      return false;
    }
    if (refreshed.data) await readSnapshot();
    return refreshed.data;
  }

  function listRememberedAccounts(): Promise<RememberedAccountsList> {
    return commands.listRememberedAccounts();
  }

  function forgetAccount(userId: string) {
    return commands.forgetAccount(userId);
  }

  // The account's profile and security, as the settings show them.
  // The profile read is also the fresh word on the picture: the session
  // restored from this machine's cache may name an address that no longer
  // answers, and the page's user record takes the profile's.
  // The profile names the account by the backend's id, not the sign-in's: an
  // answer counts for the user who was signed in when it was asked.
  async function profile(): Promise<CommandResult<AuthProfile>> {
    const asked = user.value?.id;
    const r = await commands.getAuthProfile();
    if (r.status === "ok" && user.value && user.value.id === asked && r.data.avatar_url !== undefined)
      user.value = { ...user.value, avatar_url: r.data.avatar_url };
    return r;
  }
  /** Reads the signed-in user's record again (after a profile or picture
   *  change), the fields the change just set kept as set; an answer for
   *  another user than the one who asked is dropped. */
  async function refreshUser(keep: Partial<User> = {}): Promise<void> {
    const asked = user.value?.id;
    const r = await commands.getCurrentUser();
    if (r.status === "error") {
      console.warn("[session] user record unavailable:", r.error);
      return;
    }
    if (r.data && asked && r.data.id === asked && user.value?.id === asked) user.value = { ...r.data, ...keep };
  }
  const updateProfile = (body: Parameters<typeof commands.updateAuthProfile>[0]) => commands.updateAuthProfile(body);
  const twoFactorStatus = () => commands.twoFactorStatus();
  /** Opens the account page on the web. */
  const openAccountPage = () => commands.openAccountPage();

  /** Sets or removes the account's picture; the user record takes the
   *  answer's address. */
  async function setAvatar(image: string | null): Promise<void> {
    const answer = unwrap(
      image === null ? await commands.removeAccountAvatar() : await commands.setAccountAvatar(image),
    );
    if (user.value) user.value = { ...user.value, avatar_url: answer.avatar_url };
  }

  return {
    user,
    authenticated,
    offline,
    loading,
    initialised,
    error,
    signedIn,
    generation,
    initialise,
    setOffline,
    clear,
    startLogin,
    handleCallback,
    switchAccount,
    logout,
    forceRefresh,
    listRememberedAccounts,
    isRemembered,
    forgetAccount,
    profile,
    refreshUser,
    updateProfile,
    twoFactorStatus,
    openAccountPage,
    setAvatar,
  };
});

/** What the shell does on each of the native side's sign-in events. */
export interface SignInHandlers {
  oauthCallback(payload: unknown): void;
  oauthCallbackError(payload: unknown): void;
  offlineChanged(payload: unknown): void;
  sessionLost(): void;
  storageError(): void;
  verified(payload: unknown): void;
}

/** Subscribes the handlers to the sign-in events, once per application. */
export function followSignInEvents(h: SignInHandlers): Promise<unknown> {
  return Promise.all([
    subscribeOnce("shell:oauth-callback", events.oauthCallback, (p) => h.oauthCallback(p)),
    subscribeOnce("shell:oauth-callback-error", events.oauthCallbackError, (p) => h.oauthCallbackError(p)),
    subscribeOnce("shell:auth-offline-changed", events.authOfflineChanged, (p) => h.offlineChanged(p)),
    subscribeOnce("shell:auth-session-lost", events.authSessionLost, () => h.sessionLost()),
    subscribeOnce("shell:auth-storage-error", events.authStorageError, () => h.storageError()),
    subscribeOnce("shell:auth-verified", events.authVerified, (p) => h.verified(p)),
  ]);
}
