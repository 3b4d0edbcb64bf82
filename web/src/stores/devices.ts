import { defineStore } from "pinia";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import type { DeviceInfo, GamePerformanceResponse, UpsertDeviceHardwareBody } from "@/ipc/generated/commands";

/** The user's devices, this computer's stored hardware and a game's frame
 *  rate on it. Nothing is kept: every read asks again. */
export const useDevicesStore = defineStore("devices", () => {
  /** The user's devices in the backend's order; none recorded is an empty list. */
  async function list(): Promise<DeviceInfo[]> {
    return unwrap(await commands.getUserDevices()).devices ?? [];
  }

  /** This computer's device address; null when it has none. */
  async function thisDevice(): Promise<string | null> {
    try {
      const id = unwrap(await commands.getDeviceId());
      return id === "" ? null : id;
    } catch (e) {
      console.warn("[devices] no device address:", e);
      return null;
    }
  }

  /** Stores this computer's hardware under its device address. */
  async function storeHardware(body: UpsertDeviceHardwareBody): Promise<void> {
    unwrap(await commands.upsertDeviceHardware(body));
  }

  async function performance(gameId: string, deviceId: string): Promise<GamePerformanceResponse | null> {
    return unwrap(await commands.getDeviceGamePerformance(gameId, deviceId));
  }

  return { list, thisDevice, storeHardware, performance };
});
