// The manage entries of an owned game, the same from its page's manage menu
// and from its row's context menu: desktop shortcut, install folder,
// integrity check and uninstall. Each reports one line of text, a failure
// or not; the caller shows it where it belongs (under the page's header, or
// as a toast).

import { errorTextOr } from "@/errors/humanize";
import { t } from "@/i18n";
import { unwrap } from "@/ipc/result";
import type { OwnedGameShort } from "@/ipc/types";
import { useDialogStore } from "@/stores/dialogs";
import { useOwnedLibraryStore } from "@/stores/library";
import { useLocalStorageStore } from "@/stores/local-storage";
import { verifyMessage, type VerifyWording } from "./model";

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
