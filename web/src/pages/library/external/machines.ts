// The machines that know an external game: which one is this machine, and
// each one's name as the cloud saves know it.

import type { CloudSaveMachines, ExternalGameInstall } from "@/ipc/types";

/** This machine: the install that carries this machine's device address. */
export const isThisDevice = (m: ExternalGameInstall, deviceId: string | null) =>
  deviceId !== null && m.device_id === deviceId;

/** The cloud saves' name of a machine, or null when they do not know it. */
export function knownMachineName(m: ExternalGameInstall, machines: CloudSaveMachines | null): string | null {
  const known = machines?.devices.find(
    (d) =>
      d.id === m.user_device_id || (d.device_id && (d.device_id === m.device_id || d.device_id === m.user_device_id)),
  );
  return known?.label || null;
}

/** The installs with this machine first. */
export function thisMachineFirst(installs: readonly ExternalGameInstall[], deviceId: string | null) {
  return [...installs].sort((a, b) => Number(isThisDevice(b, deviceId)) - Number(isThisDevice(a, deviceId)));
}
