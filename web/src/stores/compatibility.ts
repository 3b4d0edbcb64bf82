import { defineStore } from "pinia";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { CompatibilityCheckResponse, GameRequirements } from "@/ipc/types";
import { readHardware, type Hardware } from "@/platform/hardware";

/** The compatibility check of a game against this machine. */
export const useCompatibilityStore = defineStore("compatibility", () => {
  let hardware: Promise<Hardware> | null = null;

  /** Checks the game's requirements; the hardware is read once a session. */
  async function check(gameId: string, req: GameRequirements): Promise<CompatibilityCheckResponse> {
    hardware ??= readHardware();
    const hw = await hardware;
    return unwrap(
      await commands.checkGameCompatibility({
        ...hw,
        user_storage_type: null,
        user_free_space_gb: null,
        is_laptop: null,
        game_id: gameId,
        requirements: {
          storage_type: req.storage_type,
          min_storage_size: req.min_storage_size,
          min_ram: req.min_ram,
          min_cpu: req.min_cpu,
          min_gpu: req.min_gpu,
          reco_storage_size: req.reco_storage_size,
          reco_ram: req.reco_ram,
          reco_cpu: req.reco_cpu,
          reco_gpu: req.reco_gpu,
          os: req.os,
        },
      }),
    );
  }

  return { check };
});
