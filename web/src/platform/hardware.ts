import { transport } from "@/ipc/transport";

/** What the hardware plug-in says about this machine, as the compatibility
 *  check needs it; unknown parts stay empty. */
export interface Hardware {
  cpu_model: string;
  gpu_model: string;
  ram_gb: number;
  os_name: string | null;
}

async function read(command: string): Promise<Record<string, unknown> | null> {
  try {
    const answer = await transport().invoke(`plugin:hwinfo|${command}`, {});
    return answer && typeof answer === "object" ? (answer as Record<string, unknown>) : null;
  } catch (e) {
    console.warn(`[hardware] ${command} unavailable:`, e);
    return null;
  }
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The OS label from a name and version: a Windows build of 22000 or more
 *  is Windows 11, a version "10." Windows 10; else both joined. */
export function osLabel(name: string, version: string): string {
  if (/windows/i.test(name)) {
    const build = Number(version.split(".")[2]);
    if (Number.isFinite(build) && build >= 22000) return "Windows 11";
    if (version.startsWith("10.")) return "Windows 10";
  }
  return [name, version].filter((x) => x !== "").join(" ");
}

/** A laptop by its graphics ("laptop", "max-q", "maxq") or its chassis. */
export function isLaptop(gpuModel: string, chassisSaysLaptop: boolean): boolean {
  return chassisSaysLaptop || /laptop|max-?q/i.test(gpuModel);
}

/** Memory in whole GB from megabytes. */
export const ramGb = (mb: number) => Math.round(mb / 1024);

/** Reads the hardware plug-in; each read that fails leaves its part unknown. */
export async function readHardware(): Promise<Hardware> {
  const [cpu, ram, gpu, os] = await Promise.all([
    read("get_cpu_info"),
    read("get_ram_info"),
    read("get_gpu_info"),
    read("get_os_info"),
  ]);
  // RAM comes in MB, or as a byte total.
  const ramMb = num(ram?.sizeMb) ?? ((num(ram?.total) ?? 0) / 1048576 || 0);
  const gpuEntry = Array.isArray(gpu) ? (gpu[0] as Record<string, unknown> | undefined) : gpu;
  const osName = osLabel(text(os?.name), text(os?.version));
  return {
    cpu_model: text(cpu?.model) || text(cpu?.name),
    gpu_model: text(gpuEntry?.model),
    ram_gb: ramGb(ramMb),
    os_name: osName === "" ? null : osName,
  };
}
