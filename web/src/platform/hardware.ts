import { transport } from "@/ipc/transport";

/** What this machine is, as the compatibility check needs it; unknown parts
 *  stay empty. */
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
  const osName = [text(os?.name), text(os?.version)].filter((x) => x !== "").join(" ");
  return {
    cpu_model: text(cpu?.model) || text(cpu?.name),
    gpu_model: text(gpu?.model),
    ram_gb: Math.round(ramMb / 1024),
    os_name: osName === "" ? null : osName,
  };
}
