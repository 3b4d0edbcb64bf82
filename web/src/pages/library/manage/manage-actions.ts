// The manage entries of an owned game, the same from its page's manage menu
// and from its row's context menu: desktop shortcut, install folder,
// integrity check and uninstall. Each reports one line of text, a failure
// or not; the caller shows it where it belongs (under the page's header, or
// as a toast).

import { errorTextOr } from "@/errors/humanize";
import { t } from "@/i18n";
import type { LibraryItem } from "@/ipc/types";
import { unwrap, type CommandResult } from "@/ipc/result";
import type { OwnedGameShort } from "@/ipc/types";
import { useDialogStore } from "@/stores/dialogs";
import { useToastStore } from "@/stores/toasts";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useLocalStorageStore } from "@/stores/local-storage";
import { externalId } from "../external/external";
import { verifyMessage, type VerifyWording } from "../model";

/** Shows a result line; `durationMs` when the line should not stay long. */
export type ManageReport = (text: string, error: boolean, durationMs?: number) => void;

/** How long the shortcut's confirmation stays. */
export const SHORTCUT_NOTICE_MS = 4000;

export function useGameManageActions(game: () => OwnedGameShort, report: ManageReport, wording: VerifyWording) {
  const library = useOwnedLibraryStore();
  const dialogs = useDialogStore();
  const localStorage = useLocalStorageStore();
  const gameId = () => game().game.id;
  const title = () => game().game.title;

  async function shortcut(): Promise<void> {
    const r = await library.createShortcut(gameId(), title());
    if (r.status === "error") report(errorTextOr(r.error, t("library.menu.failedShortcut")), true);
    else report(t("library.menu.shortcutCreated"), false, SHORTCUT_NOTICE_MS);
  }

  async function browse(): Promise<void> {
    const r = await library.openInstallFolder(gameId());
    if (r.status === "error") report(errorTextOr(r.error, t("library.failedOpenFolder")), true);
  }

  async function verify(): Promise<void> {
    try {
      const r = unwrap(await library.verify(gameId()));
      const m = verifyMessage(r, wording);
      report(t(m.key, m.values), !r.ok);
    } catch (e) {
      report(errorTextOr(e, t("library.failedVerify")), true);
    }
  }

  /** Asks first, with `message` under the title; answers whether the
   *  uninstall ran (whatever its outcome). The install state and the owned
   *  library are read again after it. */
  async function uninstall(message: string): Promise<boolean> {
    const ok = await dialogs.confirm({
      title: t("library.uninstallTitle", { title: title() }),
      message,
      confirmLabel: t("library.uninstall"),
      destructive: true,
    });
    if (!ok) return false;
    try {
      unwrap(await library.uninstall(gameId(), game().id));
    } catch (e) {
      report(errorTextOr(e, t("library.failedUninstall")), true);
    }
    void localStorage.refresh();
    await library.refresh().catch((e) => console.warn("[library] refresh failed:", e));
    return true;
  }

  return { shortcut, browse, verify, uninstall };
}

/** The manage entries of another launcher's game: rename, the program that
 *  starts it, its folder, and forgetting it on this PC or everywhere. Each
 *  reports one line; the items are read again after a change. */
export function useExternalGameManageActions(
  item: () => LibraryItem,
  report: ManageReport,
  reload: () => Promise<void>,
) {
  const dialogs = useDialogStore();
  const { manage } = useLibraryItemsStore();
  const id = () => externalId(item());

  const toasts = useToastStore();
  /** Runs one change; a failure is reported, and with `toast` also shown as
   *  a toast titled with the game's title. */
  async function run(
    work: () => Promise<CommandResult<unknown>>,
    failed: string,
    done?: string,
    toast = false,
  ): Promise<boolean> {
    const r = await work();
    if (r.status === "error") {
      report(errorTextOr(r.error, failed), true);
      if (toast) toasts.showError(item().title, failed, errorTextOr(r.error, "") || undefined);
      return false;
    }
    if (done) report(done, false, SHORTCUT_NOTICE_MS);
    await reload().catch((e) => console.warn("[library] refresh failed:", e));
    return true;
  }

  /** A blank title goes back to the one the launcher gives. */
  const rename = (title: string) =>
    run(() => manage.rename(item().key, title.trim() === "" ? null : title.trim()), t("library.external.failedRename"));
  const chooseProgram = () => run(() => manage.pickApp(id()), t("library.external.failedProgram"));
  const clearProgram = () => run(() => manage.clearApp(id()), t("library.external.failedProgram"));
  const reveal = async () => {
    const r = await manage.reveal(id());
    if (r.status === "error") report(errorTextOr(r.error, t("library.failedOpenFolder")), true);
  };
  const launch = async () => {
    const r = await manage.launch(id());
    if (r.status === "error") report(errorTextOr(r.error, t("library.external.failedLaunch")), true);
  };
  async function forgetHere(): Promise<boolean> {
    const ok = await dialogs.confirm({
      title: t("library.external.forgetHereTitle", { title: item().title }),
      message: t("library.external.forgetHereBody"),
      confirmLabel: t("library.external.forgetHere"),
    });
    if (!ok) return false;
    return run(
      () => manage.forgetHere(item().key, item().title),
      t("library.external.failedForget"),
      t("library.external.forgotten", { title: item().title }),
      true,
    );
  }
  /** Removes it from the account's library; `deleteSaves` drops its cloud saves too. */
  const forgetEverywhere = (deleteSaves: boolean) =>
    run(
      () => manage.forgetEverywhere(id(), deleteSaves),
      t("library.external.failedForget"),
      t("library.external.removed", { title: item().title }),
      true,
    );

  return { rename, chooseProgram, clearProgram, reveal, launch, forgetHere, forgetEverywhere };
}
