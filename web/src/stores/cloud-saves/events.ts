// What the native side and the real-time channel say about saves: a sync
// state patched into the item at once and read again once it settles, a
// share claim from a link, another machine's change, a share received.
import { subscribeOnce } from "@/ipc/events";
import type { LibraryCloud } from "@/ipc/types";
import { useRealtimeStore } from "../realtime";
import type { SavesContext } from "./context";

export function listenForSaves(
  ctx: SavesContext,
  shares: { claim: (token: string) => Promise<boolean>; loadShares: () => Promise<void> },
) {
  const { details, itemOf, loadDetail, loadUsage, refreshItems } = ctx;
  const { claim, loadShares } = shares;

  // "save-sync-changed" patches the item at once; once the states settle
  // (400 ms after the last one that is not "syncing") the items, the usage
  // and the settled subjects' details are read again.
  const settled = new Set<string>();
  // Only a title the cloud holds has a detail to read again: one whose detail
  // is shown, or whose state or record says it was backed up.
  const IN_CLOUD = ["synced", "conflict", "cloudonly"];
  function inCloud(subject: string): boolean {
    if (subject in details.value) return true;
    const cloud = itemOf(subject)?.cloud;
    return !!cloud && (IN_CLOUD.includes(cloud.state) || !!cloud.head || !!cloud.last_backup_at);
  }
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  async function listen(): Promise<void> {
    await subscribeOnce("cloud-saves:sync-changed", "save-sync-changed", (p) => {
      const item = itemOf(p.subject);
      if (item?.cloud) {
        const change: Partial<LibraryCloud> = { state: p.state, progress: p.progress, message: p.message };
        if (p.detection) change.detection = p.detection;
        if (p.candidate_path !== undefined) change.candidate_path = p.candidate_path ?? null;
        ctx.patch(p.subject, change);
      }
      if (p.state === "syncing") return;
      settled.add(p.subject);
      if (settleTimer) clearTimeout(settleTimer);
      settleTimer = setTimeout(() => {
        settleTimer = null;
        const subjects = [...settled];
        settled.clear();
        void Promise.all([refreshItems(), loadUsage(), ...subjects.filter(inCloud).map(loadDetail)]);
      }, 400);
    });
    await subscribeOnce("cloud-saves:share-claim", "save-share-claim", (p) => void claim(p.token));
    if (!realtimeOn) {
      realtimeOn = true;
      // Another machine changed a save: the items and every detail shown are read again.
      const realtime = useRealtimeStore();
      realtime.on("cloud_save_updated", () => {
        void Promise.all([refreshItems(), ...Object.keys(details.value).map(loadDetail)]);
      });
      realtime.on("cloud_save_share_received", () => void loadShares());
    }
  }
  let realtimeOn = false;

  return { listen };
}
