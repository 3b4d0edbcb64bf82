// What a press on a library card's primary button does for a game the
// library items list (another launcher's, an emulator's, a folder's, or an
// owned game forgotten here): read it again, settle its save conflict,
// launch it, choose its app, or select it. Failures show as toasts titled
// with the game.

import { useI18n } from "vue-i18n";
import { errorTextOr } from "@/errors/humanize";
import type { LibraryItem } from "@/ipc/types";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useEmulatorsStore } from "@/stores/emulators";
import { splitLaunchOptions, useGamePrefsStore } from "@/stores/game-prefs";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useToastStore } from "@/stores/toasts";
import { emulatorToRestore, isEmulatorTitle, itemStep } from "./card-state";
import { externalId } from "../external/external";

export interface ItemPrimaryContext {
  cloudSaves: () => boolean;
  emulators: () => boolean;
  /** Selects the game (opens the side panel). */
  select: (item: LibraryItem) => void;
  /** Opens the game's page. */
  openPage: (item: LibraryItem) => void;
  /** Launches an owned game; the external ones launch here. */
  launchOwned?: (item: LibraryItem) => Promise<void>;
}

/** The last part of a path, with either separator. */
const fileName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function useItemPrimary(ctx: ItemPrimaryContext) {
  const { t } = useI18n();
  const items = useLibraryItemsStore();
  const saves = useCloudSavesStore();
  const emulators = useEmulatorsStore();
  const gamePrefs = useGamePrefsStore();
  const toasts = useToastStore();

  async function launch(item: LibraryItem): Promise<void> {
    if (item.pylora) {
      await ctx.launchOwned?.(item);
      return;
    }
    const args = splitLaunchOptions(gamePrefs.get(item.key).launchOptions);
    const r = await items.manage.launch(externalId(item), args.length ? args : null);
    if (r.status === "error") toasts.showError(item.title, errorTextOr(r.error, t("library.external.failedLaunch")));
  }

  /** Reads a forgotten game again; an emulator's title brings its forgotten
   *  emulator back too. The library is scanned again after it. */
  async function readAgain(item: LibraryItem): Promise<void> {
    const r = await items.manage.readAgain(item.key);
    if (r.status === "error") {
      toasts.showError(item.title, t("library.card.failedReadAgain"));
      return;
    }
    if (isEmulatorTitle(item)) {
      await emulators.load().catch((e) => console.warn("[library] emulators unavailable:", e));
      const slug = emulatorToRestore(item, emulators.forgotten);
      const restored = slug ? await emulators.restore(slug) : null;
      if (slug && restored?.status !== "ok") toasts.showError(item.title, t("library.card.failedReadAgain"));
    }
    await items.scan(ctx.cloudSaves(), ctx.emulators());
  }

  async function pickApp(item: LibraryItem): Promise<void> {
    const r = await items.manage.pickApp(externalId(item));
    if (r.status === "error") {
      toasts.showError(item.title, t("library.card.failedApp"));
      return;
    }
    if (!r.data?.app) return;
    toasts.show({
      title: t("library.card.appSet"),
      status: t("library.card.appSetBody", { app: fileName(r.data.app) }),
    });
    await items.refresh(ctx.cloudSaves(), ctx.emulators());
  }

  async function press(item: LibraryItem): Promise<void> {
    switch (itemStep(item, ctx.cloudSaves(), items.running.has(item.key))) {
      case "read_again":
        return readAgain(item);
      case "conflict": {
        const subject = item.cloud!.subject;
        saves.conflictFor = item.launchable ? { subject, launch: () => launch(item) } : { subject };
        return;
      }
      case "launch":
        return launch(item);
      case "open_page":
        return ctx.openPage(item);
      case "pick_app":
        return pickApp(item);
      default:
        return ctx.select(item);
    }
  }

  return { press, readAgain };
}
