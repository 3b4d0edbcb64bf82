import { defineStore } from "pinia";
import { ref } from "vue";
import { humanizeError } from "@/errors/humanize";
import { registerPerUserReset } from "./generation";

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

interface OpenConfirm {
  request: ConfirmRequest;
  resolve: (ok: boolean) => void;
}

export type SettingsSection = string;

/** Open flags and arguments of the global dialogs. */
export const useDialogStore = defineStore("dialogs", () => {
  const errorText = ref<string | null>(null);
  const confirmState = ref<OpenConfirm | null>(null);
  const settingsSection = ref<SettingsSection | null>(null);
  /** The section the settings open on when none is named; kept while closed. */
  const settingsLast = ref<SettingsSection>("account");
  const bugReportOpen = ref(false);
  /** The save-problem dialog: open with its save subject (null: the account). */
  const saveReport = ref<{ subject: string | null } | null>(null);
  const redeemOpen = ref(false);
  const depositOpen = ref(false);
  /** The premium checkout: its tier and billing interval while open. */
  const premium = ref<{ tier: string; interval: string } | null>(null);
  /** The upgrade prompt the save pages' plan offers open. */
  const upgradeOpen = ref(false);
  /** The edition checkout: what it sells while open. */
  const edition = ref<{ id: string; title: string; kind: string; gameId: string | null } | null>(null);
  const newsId = ref<string | null>(null);
  const update = ref<{ updateId: string; gameId: string; installedVersionId: string | null } | null>(null);

  /** Opens the error dialog with the humanised text; the same text while it
   *  is shown changes nothing. */
  function reportError(value: unknown): void {
    const text = humanizeError(value);
    if (errorText.value === text) return;
    errorText.value = text;
  }

  function closeError(): void {
    errorText.value = null;
  }

  /** At most one request is open: a new one declines the previous one. */
  function confirm(request: ConfirmRequest): Promise<boolean> {
    confirmState.value?.resolve(false);
    return new Promise<boolean>((resolve) => {
      confirmState.value = { request, resolve };
    });
  }

  function answerConfirm(ok: boolean): void {
    const open = confirmState.value;
    confirmState.value = null;
    open?.resolve(ok);
  }

  function openSettings(section?: SettingsSection): void {
    settingsLast.value = section ?? settingsLast.value;
    settingsSection.value = settingsLast.value;
  }
  const openBugReport = () => (bugReportOpen.value = true);
  const closeBugReport = () => (bugReportOpen.value = false);
  const openSaveReport = (subject: string | null) => (saveReport.value = { subject });
  const closeSaveReport = () => (saveReport.value = null);
  const openRedeem = () => (redeemOpen.value = true);
  const openDeposit = () => (depositOpen.value = true);
  const openPremium = (tier: string, interval: string) => (premium.value = { tier, interval });
  const openUpgrade = () => (upgradeOpen.value = true);
  const openEdition = (id: string, title: string, kind = "edition", gameId: string | null = null) =>
    (edition.value = { id, title, kind, gameId });
  const openNews = (id: string) => (newsId.value = id);
  const openUpdate = (updateId: string, gameId: string, installedVersionId: string | null) =>
    (update.value = { updateId, gameId, installedVersionId });
  const closeNews = () => (newsId.value = null);
  const closeUpdate = () => (update.value = null);

  // The dialogs that act for the signed-in account close when it changes:
  // the next account never finds a checkout, a deposit or a report opened
  // for the one before.
  registerPerUserReset("dialogs", () => {
    answerConfirm(false);
    errorText.value = null;
    settingsSection.value = null;
    bugReportOpen.value = false;
    saveReport.value = null;
    redeemOpen.value = false;
    depositOpen.value = false;
    premium.value = null;
    edition.value = null;
    newsId.value = null;
    update.value = null;
  });

  return {
    errorText,
    confirmState,
    settingsSection,
    settingsLast,
    bugReportOpen,
    saveReport,
    redeemOpen,
    depositOpen,
    premium,
    upgradeOpen,
    edition,
    newsId,
    update,
    reportError,
    closeError,
    confirm,
    answerConfirm,
    openSettings,
    openBugReport,
    closeBugReport,
    openSaveReport,
    closeSaveReport,
    openRedeem,
    openDeposit,
    openPremium,
    openUpgrade,
    openEdition,
    openNews,
    openUpdate,
    closeNews,
    closeUpdate,
  };
});
