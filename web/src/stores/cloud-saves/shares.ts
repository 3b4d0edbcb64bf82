// A save version shared with a friend or by link: the lists, sharing and
// withdrawing, and the receiver's answer or claim.
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { CloudSaveShare, CloudSaveShareLink } from "@/ipc/types";
import { t } from "@/i18n";
import type { SavesContext } from "./context";

export function shareActions(ctx: SavesContext) {
  const { attempt, dialogs, generation, loadUsage, received, refreshItems, sent, toasts } = ctx;

  async function loadShares(): Promise<void> {
    try {
      await generation.guard(
        async () =>
          Promise.all([
            unwrap(await commands.listSaveShares("received")),
            unwrap(await commands.listSaveShares("sent")),
          ]),
        ([r, s]) => {
          received.value = r;
          sent.value = s;
        },
      );
    } catch (e) {
      console.warn("[saves] shares unavailable:", e);
    }
  }

  async function shareWith(subject: string, versionId: string, toUserId: string): Promise<CloudSaveShare | null> {
    const share = await attempt(subject, "saves.status.shareFailed", async () =>
      unwrap(await commands.shareSaveVersion(versionId, toUserId)),
    );
    await loadShares();
    return share ?? null;
  }

  async function shareLink(subject: string, versionId: string): Promise<CloudSaveShareLink | null> {
    const link = await attempt(subject, "saves.status.shareFailed", async () =>
      unwrap(await commands.createSaveShareLink(versionId)),
    );
    await loadShares();
    return link ?? null;
  }

  async function revoke(share: CloudSaveShare): Promise<void> {
    await attempt(null, "saves.status.shareFailed", async () => unwrap(await commands.revokeSaveShare(share.id)));
    await loadShares();
  }

  async function accept(share: CloudSaveShare): Promise<boolean> {
    const before = received.value;
    received.value = received.value.filter((s) => s.id !== share.id);
    const ok = await attempt(null, "saves.status.acceptFailed", async () =>
      unwrap(await commands.acceptSaveShare(share.id)),
    );
    if (ok === undefined) {
      received.value = before;
      return false;
    }
    toasts.show({ title: share.subject_title, status: t("saves.shares.accepted") });
    await Promise.all([loadShares(), refreshItems(), loadUsage()]);
    return true;
  }

  async function decline(share: CloudSaveShare): Promise<void> {
    const before = received.value;
    received.value = received.value.filter((s) => s.id !== share.id);
    const ok = await attempt(null, "saves.status.declineFailed", async () =>
      unwrap(await commands.declineSaveShare(share.id)),
    );
    if (ok === undefined) received.value = before;
  }

  /** A claim from a link opened outside the program: asked first. */
  async function claim(token: string): Promise<boolean> {
    const agreed = await dialogs.confirm({
      title: t("saves.claim.title"),
      message: t("saves.claim.body"),
      confirmLabel: t("saves.claim.confirm"),
    });
    if (!agreed) return false;
    const share = await attempt(null, "saves.status.claimFailed", async () =>
      unwrap(await commands.claimSaveShare(token)),
    );
    if (share === undefined) return false;
    toasts.show({ title: share.subject_title, status: t("saves.claim.done") });
    await Promise.all([loadShares(), refreshItems(), loadUsage()]);
    return true;
  }

  return { loadShares, shareWith, shareLink, revoke, accept, decline, claim };
}
