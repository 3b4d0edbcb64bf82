import { defineStore } from "pinia";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { CompatibilityCheckResponse } from "@/ipc/types";
import type { PrimaryStorageInfo, StoreGameRequirements } from "@/ipc/generated/commands";
import { isLaptop, readHardware, type Hardware } from "@/platform/hardware";
import { useDevicesStore } from "./devices";

/** This machine as the check sends it: the plug-in's figures with the
 *  native OS label, the system drive and the laptop rule applied. */
export interface Machine extends Hardware {
  storage: PrimaryStorageInfo | null;
  is_laptop: boolean;
}

const orNull = async <T>(read: () => Promise<T>): Promise<T | null> => {
  try {
    return await read();
  } catch (e) {
    console.warn("[compatibility] hardware read failed:", e);
    return null;
  }
};

/** The compatibility check of a game against this machine. */
export const useCompatibilityStore = defineStore("compatibility", () => {
  /** Gathers the machine anew; each native read may fail to nothing. */
  async function readMachine(): Promise<Machine> {
    const [hw, os, , storage, chassis] = await Promise.all([
      readHardware(),
      orNull(() => commands.getOsDisplayInfo()),
      orNull(() => commands.getCpuHardwareDetails()),
      orNull(() => commands.getPrimaryStorageInfo()),
      orNull(() => commands.getChassisHint()),
    ]);
    return {
      ...hw,
      os_name: os?.label || hw.os_name,
      storage,
      is_laptop: isLaptop(hw.gpu_model, chassis?.is_laptop === true),
    };
  }

  /** Checks the game's requirements against the machine (read when not given). */
  async function check(
    gameId: string,
    req: StoreGameRequirements,
    given?: Machine,
  ): Promise<CompatibilityCheckResponse> {
    const m = given ?? (await readMachine());
    return unwrap(
      await commands.checkGameCompatibility({
        cpu_model: m.cpu_model,
        gpu_model: m.gpu_model,
        ram_gb: m.ram_gb,
        os_name: m.os_name,
        user_storage_type: m.storage?.kind ?? null,
        user_free_space_gb: m.storage?.free_space_gb ?? null,
        is_laptop: m.is_laptop,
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

  /** Stores the machine as this device's hardware, then reads the game's
   *  frame rate on it; null when there is no device address or no figure. */
  async function recordAndReadFrameRate(gameId: string, m: Machine): Promise<number | null> {
    const devices = useDevicesStore();
    const deviceId = await devices.thisDevice();
    if (!deviceId) return null;
    await devices.storeHardware({
      device_id: deviceId,
      cpu_model: m.cpu_model,
      gpu_model: m.gpu_model,
      ram_gb: m.ram_gb,
      storage_type: m.storage?.kind ?? null,
      os_name: m.os_name,
      is_laptop: m.is_laptop,
    });
    const figures = await devices.performance(gameId, deviceId);
    return figures ? Math.round(figures.avg_fps) : null;
  }

  return { readMachine, check, recordAndReadFrameRate };
});
