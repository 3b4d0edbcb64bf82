import { defineStore } from "pinia";
import { registerPerUserReset } from "../generation";
import { backupActions } from "./backups";
import { createSavesContext } from "./context";
import { listenForSaves } from "./events";
import { folderActions } from "./folders";
import { shareActions } from "./shares";
import { storageActions } from "./storage";

export type { ConflictKeep } from "./backups";
export type { ExclusionReview } from "./folders";

/** The cloud-save part of the library: each subject's detail, the storage
 *  usage, machines and shares, and the operations on a save with their
 *  toasts. The items themselves stay in the library items store, patched
 *  here while an operation runs. Its parts (backups, folders, storage,
 *  shares, events) share one context. */
export const useCloudSavesStore = defineStore("cloudSaves", () => {
  const ctx = createSavesContext();
  const { generation, details, usage, detached, machines, received, sent } = ctx;
  const backups = backupActions(ctx);
  const folders = folderActions(ctx);
  const storage = storageActions(ctx);
  const shares = shareActions(ctx);
  const { listen } = listenForSaves(ctx, shares);

  function reset(): void {
    generation.bump();
    details.value = {};
    usage.value = null;
    detached.value = [];
    machines.value = null;
    received.value = [];
    sent.value = [];
    folders.confirmFor.value = null;
    folders.folderFor.value = null;
    backups.conflictFor.value = null;
    folders.review.value?.answer(null);
    folders.review.value = null;
  }
  registerPerUserReset("cloud-saves", reset);

  return {
    details,
    usage,
    detached,
    machines,
    received,
    sent,
    itemOf: ctx.itemOf,
    loadDetail: ctx.loadDetail,
    loadUsage: ctx.loadUsage,
    loadStorage: ctx.loadStorage,
    loadMachines: ctx.loadMachines,
    ...backups,
    ...folders,
    ...storage,
    ...shares,
    listen,
    reset,
  };
});
